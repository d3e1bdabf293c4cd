// What the MCP page shows of the user's own servers: each configured server with its connection
// state, and which servers another client has set up that the list does not hold yet.
import type { McpServerConfig, McpServerInfo } from "../../bindings";

export interface ServerState {
  name: string;
  configured: boolean;
  enabled: boolean;
  connected: boolean;
  tools: string[];
}

// One state per configured server, in the list's order, then the connections the manager still
// holds for servers taken off the list (they keep running until disconnected).
export function serverStates(configured: readonly McpServerConfig[], info: readonly McpServerInfo[]): ServerState[] {
  const live = new Map(info.map((i) => [i.name, i]));
  const out: ServerState[] = configured.map((c) => {
    const i = live.get(c.name);
    return { name: c.name, configured: true, enabled: c.enabled ?? true, connected: i?.connected ?? false, tools: i?.tools.map((x) => x.name) ?? [] };
  });
  const names = new Set(configured.map((c) => c.name));
  for (const i of info) {
    if (!names.has(i.name)) out.push({ name: i.name, configured: false, enabled: false, connected: i.connected, tools: i.tools.map((x) => x.name) });
  }
  return out;
}

// After a connect: the enabled servers that did not come up (the command itself answers nothing
// of each server's outcome).
export function failedToConnect(states: readonly ServerState[]): string[] {
  return states.filter((s) => s.configured && s.enabled && !s.connected).map((s) => s.name);
}

// Discovered servers the user's list does not hold yet (by name, as the manager keys them).
export function newlyFound(found: readonly McpServerConfig[], configured: readonly McpServerConfig[]): McpServerConfig[] {
  const names = new Set(configured.map((c) => c.name));
  return found.filter((f) => !names.has(f.name));
}

// The command line an outside MCP client runs to reach Orvalo's own server.
export function serveCommand(binary: string): string {
  const quoted = /[\s"'\\$`]/.test(binary) ? `'${binary.replace(/'/g, "'\\''")}'` : binary;
  return `${quoted} --mcp-serve`;
}
