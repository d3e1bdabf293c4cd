import { describe, expect, it } from "vitest";
import { failedToConnect, newlyFound, serveCommand, serverStates } from "./mcp_logic";

const cfg = (name: string, enabled?: boolean) => ({ name, command: "/bin/" + name, args: [], enabled });

describe("the user's MCP servers", () => {
  it("shows each configured server with its state, then live ones taken off the list", () => {
    const states = serverStates(
      [cfg("files"), cfg("off", false), cfg("broken")],
      [
        { name: "old", connected: true, tools: [{ name: "t", description: "" }] },
        { name: "files", connected: true, tools: [{ name: "echo", description: "" }, { name: "read", description: "d" }] },
      ],
    );
    expect(states).toEqual([
      { name: "files", configured: true, enabled: true, connected: true, tools: ["echo", "read"] },
      { name: "off", configured: true, enabled: false, connected: false, tools: [] },
      { name: "broken", configured: true, enabled: true, connected: false, tools: [] },
      { name: "old", configured: false, enabled: false, connected: true, tools: ["t"] },
    ]);
    expect(failedToConnect(states)).toEqual(["broken"]);
  });

  it("offers only discovered servers the list does not have", () => {
    expect(newlyFound([cfg("files"), cfg("web")], [cfg("files")]).map((c) => c.name)).toEqual(["web"]);
  });

  it.each([
    ["/usr/bin/orvalo", "/usr/bin/orvalo --mcp-serve"],
    ["/opt/My Apps/orvalo", "'/opt/My Apps/orvalo' --mcp-serve"],
    ["/tmp/it's/orvalo", "'/tmp/it'\\''s/orvalo' --mcp-serve"],
  ])("gives the serve command for %s", (binary, line) => {
    expect(serveCommand(binary)).toBe(line);
  });
});
