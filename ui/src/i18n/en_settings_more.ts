// English sentences of the settings rows that reach the core's tools: the MCP servers' connections,
// discovery and serve command; the sounds, the laptop microphone, updates and the data folder; the
// model's load state; reading a link or a file aloud; saving the logs and the dictionary import.

export const enSettingsMore: Record<string, string> = {
  "settings.mcp.serveCommand": "Command for other clients",
  "settings.mcp.serveCommand.desc": "An MCP client that is not listed below runs this to reach Orvalo's server.",
  "settings.mcp.connect": "Connections",
  "settings.mcp.connect.desc": "Start every enabled server of the list and read its tools. Servers already running are restarted.",
  "settings.mcp.connect.none": "Add a server to the list first.",
  "settings.mcp.connectButton": "Connect",
  "settings.mcp.connecting": "Connecting…",
  "settings.mcp.connect.failed": "Could not connect to {names}. Check the command and its arguments; the log has the reason.",
  "settings.mcp.state.connected": "Connected. Tools: {tools}",
  "settings.mcp.state.connectedNoTools": "Connected, no tools.",
  "settings.mcp.state.disabled": "Turned off, not connected.",
  "settings.mcp.state.offList": "No longer in your list: disconnect it to stop it.",
  "settings.mcp.disconnect": "Disconnect",
  "settings.mcp.discover": "Servers from other clients",
  "settings.mcp.discover.desc": "Look for MCP servers Claude Desktop already has set up on this computer, to add them here.",
  "settings.mcp.discoverButton": "Look for servers",
  "settings.mcp.discover.none": "No other client on this computer has MCP servers set up.",
  "settings.mcp.discover.allAdded": "Every server found is already in your list.",
  "settings.mcp.discover.found": "Servers found that your list does not have yet: {count}.",
  "settings.mcp.discover.add": "Add",
};
