// The user's own MCP servers through the built application: a server another client has set up is
// found and added, Connect starts it (the stand-in MCP server) and its tools show, Disconnect ends
// it, a server that cannot start is named, and the command outside clients run is shown.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually, processAlive, startApplication } from "./lib/harness.mjs";
import { SettingsUi, expectStored } from "./lib/settings.mjs";

const standIn = path.join(import.meta.dirname, "..", "fixtures", "mcp_client", "fake_mcp_server.py");
const work = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "mcp-servers-"));
const pidFile = path.join(work, "server.pid");
const claudeConfig = path.join(process.env.XDG_CONFIG_HOME ?? path.join(process.env.HOME ?? "", ".config"), "Claude", "claude_desktop_config.json");

let app;
let ui;
before(async () => {
  // Claude Desktop on this computer has the stand-in server set up.
  fs.mkdirSync(path.dirname(claudeConfig), { recursive: true });
  fs.writeFileSync(claudeConfig, JSON.stringify({ mcpServers: { "stand-in": { command: "python3", args: [standIn, "--pid-file", pidFile] } } }));
  app = await startApplication("settings_mcp_servers");
  ui = new SettingsUi(app);
});
after(async () => {
  await app?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

async function rowText(id) {
  const row = await ui.$(`#${id}-row`);
  await row.waitForExist({ timeout: 20000 });
  return (await row.getText()).replace(/\s+/g, " ");
}

async function waitForRow(id, pattern, what) {
  let seen = "";
  try {
    return await eventually(async () => {
      seen = await rowText(id);
      return pattern.test(seen) ? seen : null;
    }, { timeout: 30000, what });
  } catch (e) {
    e.message += `\n--- the row read: ${seen}`;
    throw e;
  }
}

test("a server found in another client is added, connected with its tools shown, and disconnected", async () => {
  await app.step("open MCP", () => ui.open("mcp"));
  await app.step("the command outside clients run names this program with --mcp-serve", async () => {
    const field = await ui.control("mcp-serve-command");
    const line = await eventually(async () => ((await field.getValue()) || null), { what: "the serve command" });
    assert.match(line, /orvalo'? --mcp-serve$/);
    assert.ok(line.startsWith("/"), line);
  });
  await app.step("Look for servers finds the stand-in server of Claude Desktop", async () => {
    await (await ui.control("mcp-discover-button")).click();
    await waitForRow("mcp-found-stand-in", /python3 .*fake_mcp_server\.py/, "the found server");
  });
  await app.step("Add puts it in the list", async () => {
    await (await ui.$(`button[aria-label="Add stand-in"]`)).click();
    await expectStored("mcp_servers", (list) => (list ?? []).some((s) => s.name === "stand-in" && s.command === "python3" && s.args?.[0] === standIn));
    await waitForRow("mcp-tools-stand-in", /Not connected/, "the added server's state");
    await waitForRow("mcp-discover", /already in your list/, "the found list emptied");
  });
  await app.step("Connect starts the server and its tools show", async () => {
    await (await ui.control("mcp-connect-button")).click();
    await waitForRow("mcp-tools-stand-in", /Connected\. Tools: .*\becho\b/, "the connected state");
    const pid = Number(fs.readFileSync(pidFile, "utf8").trim());
    assert.ok(pid > 0 && processAlive(pid), `the server runs (${pid})`);
  });
  await app.step("a screenshot of the connected server", () => app.screenshot("settings_mcp_connected"));
  await app.step("Disconnect ends it", async () => {
    const pid = Number(fs.readFileSync(pidFile, "utf8").trim());
    await (await ui.$(`button[aria-label="Disconnect stand-in"]`)).click();
    await waitForRow("mcp-tools-stand-in", /Not connected/, "the disconnected state");
    await eventually(() => !processAlive(pid), { timeout: 20000, what: `the server's process ${pid} ending` });
  });
});

test("a server that cannot start is named after Connect", async () => {
  await app.step("a server with a missing program is added", async () => {
    await ui.addItem("mcp_servers", { name: "missing", command: path.join(work, "no-such-program"), args: "" });
    await expectStored("mcp_servers", (list) => (list ?? []).some((s) => s.name === "missing"));
  });
  await app.step("Connect names it and the stand-in server still connects", async () => {
    await (await ui.control("mcp-connect-button")).click();
    await ui.waitForMessage("mcp-connect", "Could not connect to missing.", { timeout: 30000 });
    await waitForRow("mcp-tools-stand-in", /Connected\. Tools:/, "the stand-in connected again");
    assert.match(await rowText("mcp-tools-missing"), /Not connected/);
  });
  await app.step("a screenshot of the refusal", () => app.screenshot("settings_mcp_failed"));
});
