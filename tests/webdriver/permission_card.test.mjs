// The permission card on the recording overlay through the built application: a stand-in
// `claude` (in ~/.local/bin, as its installer leaves it) asks, through the approval server its
// command line names (`orvalo --approve-serve`, spoken to over MCP as Claude Code does), to run
// a command that removes a folder. The card comes while the panel is in its small "thinking"
// state (344 x 56) and shows the command whole with its own title; the page fills the card's
// window; Deny reaches the agent.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually, startApplication } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/history.mjs";
import { stored, presetSettings } from "./lib/settings.mjs";

const home = process.env.HOME ?? "";
const claude = path.join(home, ".local", "bin", "claude");
const go = path.join(home, "standin-go");
const decisions = path.join(home, "standin-decisions.jsonl");
const command = "rm -rf ~/old-builds";

let app;

// Claude Code as far as this test needs it: the stream's start, then (once the test lets it) one
// permission request through the configured approval server, then an answer that says what it
// was told. Every wait has a deadline.
const standin = String.raw`#!/usr/bin/env node
const fs = require("node:fs");
const { spawn } = require("node:child_process");
const args = process.argv.slice(2);
if (args[0] === "--help") { console.log("  --system-prompt-snapshot"); process.exit(0); }
const say = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const home = process.env.HOME;
const finish = (text) => { say({ type: "result", is_error: false, result: text }); process.exit(0); };
setTimeout(() => finish("the stand-in gave up waiting"), 120000).unref();
say({ type: "system", subtype: "init", session_id: "standin-1" });
const at = args.indexOf("--mcp-config");
if (at < 0) finish("no approval server was configured");
const server = JSON.parse(fs.readFileSync(args[at + 1], "utf8")).mcpServers.orvalo_approval;
const child = spawn(server.command, server.args, { env: { ...process.env, ...server.env }, stdio: ["pipe", "pipe", "inherit"] });
let buffered = "";
const waiting = new Map();
child.stdout.on("data", (chunk) => {
  buffered += chunk;
  for (let nl; (nl = buffered.indexOf("\n")) >= 0; ) {
    const message = JSON.parse(buffered.slice(0, nl));
    buffered = buffered.slice(nl + 1);
    if (waiting.has(message.id)) { waiting.get(message.id)(message); waiting.delete(message.id); }
  }
});
let next = 0;
const call = (method, params) => new Promise((resolve) => {
  const id = ++next;
  waiting.set(id, resolve);
  child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
});
const goFile = home + "/standin-go";
const started = Date.now();
(async () => {
  while (!fs.existsSync(goFile)) {
    if (Date.now() - started > 60000) finish("the test never let the stand-in ask");
    await new Promise((r) => setTimeout(r, 50));
  }
  const command = fs.readFileSync(goFile, "utf8");
  await call("initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "claude-code", version: "1" } });
  child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");
  const answer = await call("tools/call", { name: "approve", arguments: { tool_name: "Bash", input: { command }, tool_use_id: "toolu_1" } });
  const decision = JSON.parse(answer.result.content[0].text);
  fs.appendFileSync(home + "/standin-decisions.jsonl", JSON.stringify({ command, decision }) + "\n");
  child.stdin.end();
  const text = decision.behavior === "allow" ? "Removed the old builds." : "I was not allowed to remove the old builds.";
  say({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text } } });
  finish(text);
})();
`;

before(async () => {
  installScriptedModel();
  fs.mkdirSync(path.dirname(claude), { recursive: true });
  fs.writeFileSync(claude, standin, { mode: 0o755 });
  presetSettings({
    experimental_enabled: true,
    agent_enabled: true,
    quick_ask_target: "claude_code",
    tts_provider: "none",
    agent_remember_approvals: true,
  });
  app = await startApplication("permission_card");
});

after(async () => {
  await app?.stop();
});

// What the overlay's page shows of the card, and how it fits the window.
function cardLayout() {
  const card = document.getElementById("permission");
  const body = card?.querySelector(".permission-body");
  const box = (el) => (el ? el.getBoundingClientRect().toJSON() : null);
  return {
    shown: !!card && !card.classList.contains("hidden"),
    kind: card?.dataset.kind ?? "",
    title: card?.querySelector(".permission-title")?.textContent ?? "",
    primary: card?.querySelector(".permission-primary")?.textContent ?? "",
    secondary: card?.querySelector(".permission-secondary")?.textContent ?? "",
    viewport: { width: innerWidth, height: innerHeight },
    body: box(body),
    bodyScroll: body ? { scrollHeight: body.scrollHeight, clientHeight: body.clientHeight } : null,
    line: box(card?.querySelector(".permission-secondary")),
    deny: box(document.getElementById("permission-deny")),
    allow: box(document.getElementById("permission-allow")),
  };
}

const inside = (r, v) => r && r.top >= 0 && r.left >= 0 && r.bottom <= v.height + 0.5 && r.right <= v.width + 0.5 && r.height > 0;

test("a shell command's card shows the command whole with its own title, after the small thinking state", async () => {
  const mainWindow = await app.browser.getWindowHandle();

  await app.step("a request for the agent is asked on the Agents page", async () => {
    await app.openPage("Agents");
    const field = await app.browser.$("#agents-ask");
    await field.waitForDisplayed({ timeout: 20000 });
    await field.setValue("delete my old builds folder");
    await (await app.browser.$("#agents-ask-save")).click();
    await eventually(() => app.log().includes("approval: listening on 127.0.0.1:"), { what: "the approval listener" });
  });

  await app.step("the panel shows the agent thinking, in its small size", async () => {
    await app.switchToWindowTitled("recording_overlay");
    await eventually(async () => (await app.browser.execute(() => document.getElementById("pill")?.dataset.state)) === "thinking", {
      what: "the thinking state",
    });
    // The panel as the plain overlay shows a state: 344 x 56. Its page follows.
    await app.browser.executeAsync((done) => {
      window.__ORVALO__.invoke("plugin:window|set_size", { value: { width: 344, height: 56 } }).then(() => done(), () => done());
    });
    await eventually(async () => {
      const rect = await app.browser.getWindowRect();
      const height = await app.browser.execute(() => innerHeight);
      return rect.height === 56 && height === 56;
    }, { what: "the panel and its page at 56 px" });
  });

  let layout;
  await app.step("the agent asks to remove a folder: the card names it whole, with a command's title", async () => {
    fs.writeFileSync(go, command);
    layout = await eventually(async () => {
      const l = await app.browser.execute(cardLayout);
      return l.shown ? l : null;
    }, { timeout: 30000, what: "the permission card" });
    assert.equal(layout.title, "Allow your agent to run this command?");
    assert.equal(layout.kind, "run_command");
    assert.equal(layout.primary, "rm");
    assert.equal(layout.secondary, command);
  });

  await app.step("the page fills the card's window and shows the command, Deny and Allow within it", async () => {
    layout = await eventually(async () => {
      const l = await app.browser.execute(cardLayout);
      const rect = await app.browser.getWindowRect();
      return l.viewport.height === rect.height && l.viewport.width === rect.width && l.viewport.height >= 140 ? l : null;
    }, { what: "the page's viewport following the card's window" });
    assert.ok(inside(layout.line, layout.viewport), `the command line is cut off: ${JSON.stringify(layout)}`);
    assert.ok(layout.body.height > 0 && layout.bodyScroll.scrollHeight <= layout.bodyScroll.clientHeight, JSON.stringify(layout));
    assert.ok(inside(layout.deny, layout.viewport) && inside(layout.allow, layout.viewport), JSON.stringify(layout));
    assert.equal(await (await app.browser.$(".permission-secondary")).getText(), command);
    await app.screenshot("permission_card_command");
  });

  await app.step("Deny answers the agent no and takes the card away", async () => {
    await (await app.browser.$("#permission-deny")).click();
    await eventually(() => fs.existsSync(decisions) && fs.readFileSync(decisions, "utf8").trim() !== "", { what: "the agent's answer" });
    const [answer] = fs.readFileSync(decisions, "utf8").trim().split("\n").map((l) => JSON.parse(l));
    assert.equal(answer.command, command);
    assert.equal(answer.decision.behavior, "deny");
    await eventually(async () => !(await app.browser.execute(cardLayout)).shown, { what: "the card going" });
    await eventually(() => app.log().includes("approval: Bash denied"), { what: "the denial in the log" });
    const kept = stored().settings.agent_allowed_requests ?? [];
    assert.ok(!kept.some((k) => k.includes("old-builds")), `a command that removes a folder is never remembered: ${kept}`);
    await app.waitForText("I was not allowed to remove the old builds.", { rendered: true });
    await app.browser.switchToWindow(mainWindow);
  });
});
