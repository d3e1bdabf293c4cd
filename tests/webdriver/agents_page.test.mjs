// The Agents page through the built application: a question asked on the page is answered by a
// stand-in custom command (a real Quick Ask turn) and listed with an earlier conversation stored
// as the core stores it; that one is resumed and the agent panel shows it; a remembered approval
// is revoked and gone from the stored settings; the tool audit log reads as sentences; and a
// stand-in `claude` program installed in ~/.local/bin and running in a project folder is shown as
// a coding agent found on this computer and as a running session.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, startApplication } from "./lib/harness.mjs";
import { historyDatabase, installScriptedModel, sql } from "./lib/history.mjs";
import { SettingsUi, stored, presetSettings } from "./lib/settings.mjs";
import { drawnRows, scrollToEnd } from "./lib/lists.mjs";

const home = process.env.HOME ?? "";
const answerer = path.join(home, "bin", "standin-answer");
const claude = path.join(home, ".local", "bin", "claude");
const project = path.join(home, "projects", "demo-app");
const kept = "command:curl -s https://example.com/data.json";
const revoked = "fetch:docs.example.org";

let app;
let agent;
let mainWindow;

function writeScript(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text, { mode: 0o755 });
}

before(async () => {
  installScriptedModel();
  // The custom command Quick Ask runs: it answers with the question in its words.
  writeScript(answerer, '#!/bin/sh\nprintf "Stand-in answer: %s\\n" "$1"\n');
  // A coding agent program as its installer leaves it, and one session of it running in a
  // project folder (the kernel names a script's process after the script's file).
  writeScript(claude, "#!/bin/sh\nwhile :; do sleep 1; done\n");
  fs.mkdirSync(project, { recursive: true });
  presetSettings({
    experimental_enabled: true,
    agent_enabled: true,
    quick_ask_target: "custom",
    quick_ask_command: `${answerer} {prompt}`,
    tts_provider: "none",
    agent_remember_approvals: true,
    agent_allowed_requests: [kept, revoked],
  });
  app = await startApplication("agents_page");
  mainWindow = await app.browser.getWindowHandle();
});

after(async () => {
  await app?.stop();
  agent?.kill("SIGTERM");
});

const sqlText = (s) => `'${s.replaceAll("'", "''")}'`;

// An earlier conversation as the core stores it: one history row with is_agent 1 and its turns.
function storeEarlierConversation() {
  const turns = [
    { question: "Plan a weekend trip to Oslo", answer: "Take the early train and book the fjord cruise." },
    { question: "And where should we stay?", answer: "Stay near the central station, it keeps everything close." },
  ];
  const ts = Math.floor(Date.now() / 1000) - 3 * 3600;
  sql(
    "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, is_agent, agent_response, agent_session) " +
      `VALUES ('agent-${ts}', ${ts}, 0, 'Quick Ask', ${sqlText(turns[0].question)}, 1, ${sqlText(JSON.stringify(turns))}, NULL)`,
  );
  return sql("SELECT id FROM transcription_history WHERE is_agent = 1 ORDER BY id DESC LIMIT 1")[0].id;
}

// Tool records as the core appends them to the open account's log (sorted keys, compact).
function writeAuditLog(folder) {
  const records = [
    { args: { city: "Oslo" }, decision: "allowed", reason: null, tool: "get_weather", ts: "2026-03-01T09:15:02.250+00:00" },
    { args: { url: "https://example.com/report" }, decision: "user_rejected", reason: null, tool: "open_url", ts: "2026-03-01T09:16:00+00:00" },
    { args: { name: "Terminal" }, decision: "denied", reason: "app is on the hardcoded shell-capable deny-list", tool: "open_app", ts: "2026-03-01T09:17:30+00:00" },
  ];
  fs.writeFileSync(path.join(folder, "audit.log.jsonl"), records.map((r) => JSON.stringify(r) + "\n").join(""), { mode: 0o600 });
}

async function rowOf(selector, text) {
  return await eventually(async () => {
    for (const row of await app.browser.$$(selector)) {
      if ((await row.getText()).includes(text)) return row;
    }
    return null;
  }, { what: `a row ${selector} reading "${text}"` });
}

test("the Agents page lists, resumes and asks on, revokes, reads the tool log and finds the agents", async () => {
  let earlierId;
  await app.step("an earlier conversation and the tool log are on disk", async () => {
    const db = await eventually(() => historyDatabase(), { what: "the history database" });
    earlierId = storeEarlierConversation();
    writeAuditLog(path.dirname(db));
  });

  await app.step("the Agents page opens", () => app.openPage("Agents"));

  await app.step("a question asked on the page is answered by the custom command and listed", async () => {
    const field = await app.browser.$("#agents-ask");
    await field.waitForDisplayed({ timeout: 20000 });
    await field.setValue("what is a monad");
    await (await app.browser.$("#agents-ask-save")).click();
    await app.waitForText("Asked. The answer shows in the Quick Ask panel.");
    const row = await rowOf(".agents-conversation", "what is a monad");
    await (await row.$("summary")).click();
    await eventually(async () => (await row.getText()).includes("Stand-in answer: what is a monad"), { what: "the answer in the conversation" });
    const stored = sql("SELECT agent_response FROM transcription_history WHERE is_agent = 1 AND transcription_text = 'what is a monad'");
    assert.equal(stored.length, 1, JSON.stringify(stored));
    assert.deepEqual(JSON.parse(stored[0].agent_response), [{ question: "what is a monad", answer: "Stand-in answer: what is a monad" }]);
  });

  await app.step("both conversations are listed, the most recent first", async () => {
    const earlier = await rowOf(".agents-conversation", "Plan a weekend trip to Oslo");
    assert.match(await earlier.getText(), /2 questions/);
    const ids = [];
    for (const row of await app.browser.$$(".agents-conversation")) ids.push(Number(await row.getAttribute("data-conversation-id")));
    assert.equal(ids.length, 2, `conversations listed: ${ids}`);
    assert.equal(ids[1], earlierId, `the earlier conversation is not listed last: ${ids}`);
    await (await earlier.$("summary")).click();
    await eventually(async () => (await earlier.getText()).includes("Stay near the central station"), { what: "the earlier conversation's turns" });
    await app.screenshot("agents_page_conversations");
  });

  await app.step("the earlier conversation is resumed and the agent panel shows it", async () => {
    const earlier = await rowOf(".agents-conversation", "Plan a weekend trip to Oslo");
    await (await earlier.$("button=Resume")).click();
    await rowOf(".agents-conversation", "Resumed.");
    await eventually(() => app.log().includes(`Quick Ask: resuming conversation ${earlierId} (2 turns`), { what: "the resume in the log" });
    await app.switchToWindowTitled("recording_overlay");
    const text = await app.waitForText("Stay near the central station, it keeps everything close.", { rendered: true });
    assert.ok(text.includes("Plan a weekend trip to Oslo"), text);
    await app.screenshot("agents_page_resumed_panel");
    await app.browser.switchToWindow(mainWindow);
  });

  await app.step("the remembered approvals are listed, and one is revoked", async () => {
    const site = await rowOf(".agents-approval", "docs.example.org");
    assert.match(await site.getText(), /Read pages from this site/);
    const command = await rowOf(".agents-approval", "curl -s https://example.com/data.json");
    assert.match(await command.getText(), /Run this command/);
    await (await app.browser.$("#agents-approvals")).scrollIntoView();
    await app.screenshot("agents_page_approvals");
    await (await site.$("button=Revoke")).click();
    const listed = () => app.browser.execute(() => [...document.querySelectorAll(".agents-approval")].map((e) => e.dataset.request));
    await eventually(async () => {
      const now = await listed();
      return now.length === 1 && now[0] === kept;
    }, { what: "the revoked approval leaving the list" });
    await eventually(() => {
      const list = stored().settings.agent_allowed_requests;
      return Array.isArray(list) && !list.includes(revoked) && list.includes(kept);
    }, { what: "the revoke in the stored settings" });
    for (const file of fs.readdirSync(dataDir, { recursive: true }).filter((f) => path.basename(String(f)) === "settings_store.json")) {
      assert.ok(!fs.readFileSync(path.join(dataDir, String(file)), "utf8").includes(revoked), `${file} still holds the revoked approval`);
    }
    await rowOf(".agents-approval", "curl -s https://example.com/data.json");
  });

  await app.step("the tool log reads as what each call did and whether it went ahead", async () => {
    await (await app.browser.$("#agents-audit-refresh")).click();
    const weather = await rowOf(".agents-audit", "Weather");
    assert.match(await weather.getText(), /Weather: Oslo[\s\S]*2026[\s\S]*Allowed/);
    const link = await rowOf(".agents-audit", "Open a link");
    assert.match(await link.getText(), /Open a link: https:\/\/example\.com\/report[\s\S]*You refused it, or didn't answer/);
    const refused = await rowOf(".agents-audit", "Open an app");
    assert.match(await refused.getText(), /Open an app: Terminal[\s\S]*Refused: app is on the hardcoded shell-capable deny-list/);
    const order = await app.browser.execute(() => [...document.querySelectorAll(".agents-audit")].map((e) => e.dataset.tool));
    assert.deepEqual(order, ["open_app", "open_url", "get_weather"]);
    await (await app.browser.$("#agents-audit")).scrollIntoView();
    await app.screenshot("agents_page_audit");
  });

  await app.step("a long tool log shows its newest 500 records and draws only those on screen", async () => {
    // 1,200 more calls after the three above, appended as the core appends them.
    const log = path.join(path.dirname(historyDatabase()), "audit.log.jsonl");
    let more = "";
    for (let i = 0; i < 1200; i++) {
      const ts = new Date(Date.UTC(2026, 3, 1, 8, 0, i)).toISOString();
      more += JSON.stringify({ args: { city: `City ${i}` }, decision: "allowed", reason: null, tool: "get_weather", ts }) + "\n";
    }
    fs.appendFileSync(log, more);
    await (await app.browser.$("#agents-audit-refresh")).click();
    const list = "#agents-audit-list";
    const rows = await eventually(async () => {
      const r = await drawnRows(app.browser, list);
      return r.length > 0 && r[0].of === 500 ? r : null;
    }, { what: "the log's newest 500 records listed" });
    assert.ok(rows.length < 60, `${rows.length} records drawn`);
    assert.match(rows[0].text, /Weather:\s+City 1199\n/);
    const last = await scrollToEnd(app.browser, list);
    assert.equal(last.at, 500);
    assert.match(last.text, /Weather:\s+City 700\n/);
    assert.ok((await drawnRows(app.browser, list)).length < 60);
    await app.screenshot("agents_page_audit_long");
  });

  await app.step("the stand-in claude is found on this computer and shown running in its project", async () => {
    // Started only now: with a session open, Quick Ask first offers every question to it.
    agent = spawn(claude, [], { cwd: project, stdio: "ignore" });
    const found = await app.browser.$("#agents-target-claude_code-row");
    await found.waitForDisplayed({ timeout: 20000 });
    assert.match(await found.getText(), /Claude Code[\s\S]*Found at ~\/\.local\/bin\/claude/);
    assert.match(await (await app.browser.$("#agents-targets-missing-row")).getText(), /Codex/);
    await (await app.browser.$("#agents-sessions-refresh")).click();
    const session = await rowOf(".agents-session", "demo-app");
    assert.match(await session.getText(), /Claude Code in demo-app/);
    assert.equal(Number(await session.getAttribute("data-pid")), agent.pid);
    await (await app.browser.$("#agents-targets")).scrollIntoView();
    await app.screenshot("agents_page_agents");
  });

  await app.step("a question with the session open is offered to it, and Ask Orvalo instead answers it here", async () => {
    await (await app.browser.$("#agents-ask")).setValue("what is a functor");
    await (await app.browser.$("#agents-ask-save")).click();
    await app.switchToWindowTitled("recording_overlay");
    const orvalo = await eventually(async () => {
      const buttons = await app.browser.$$("#agent-options .agent-option");
      const labels = [];
      for (const b of buttons) labels.push(await b.getText());
      if (labels.length !== 2) return null;
      assert.deepEqual(labels, ["Claude Code · demo-app", "Ask Orvalo instead"]);
      return buttons[1];
    }, { what: "the offer of the open session in the agent panel" });
    assert.equal(await (await app.browser.$("#agent-options")).getAttribute("data-kind"), "session");
    await app.screenshot("agents_page_session_offer");
    await orvalo.click();
    await app.browser.switchToWindow(mainWindow);
    // The resumed conversation is still the open one: the answer continues it.
    await eventually(() => {
      const row = sql(`SELECT agent_response FROM transcription_history WHERE id = ${earlierId}`)[0];
      const turns = row ? JSON.parse(row.agent_response) : [];
      return turns.length === 3 && turns[2].question === "what is a functor" && turns[2].answer === "Stand-in answer: what is a functor";
    }, { what: "the answer appended to the resumed conversation" });
    const earlier = await rowOf(".agents-conversation", "Plan a weekend trip to Oslo");
    await eventually(async () => /3 questions/.test(await earlier.getText()) && (await earlier.getText()).includes("Stand-in answer: what is a functor"), {
      what: "the continued conversation on the page",
    });
  });

  await app.step("asked to go back to an earlier conversation, the panel offers it and its button resumes it", async () => {
    await (await app.browser.$("#agents-ask")).setValue("go back to my last conversation");
    await (await app.browser.$("#agents-ask-save")).click();
    await app.switchToWindowTitled("recording_overlay");
    const offered = await eventually(async () => {
      const buttons = await app.browser.$$("#agent-options .agent-option");
      if (buttons.length !== 1) return null;
      return (await buttons[0].getText()) === "what is a monad" ? buttons[0] : null;
    }, { what: "the earlier conversation offered in the agent panel" });
    assert.equal(await (await app.browser.$("#agent-options")).getAttribute("data-kind"), "resume");
    await app.screenshot("agents_page_resume_offer");
    await offered.click();
    await eventually(() => /Quick Ask: resuming conversation \d+ \(1 turns/.test(app.log()), { what: "the offered conversation resumed" });
    const text = await app.waitForText("Stand-in answer: what is a monad", { rendered: true });
    assert.ok(text.includes("what is a monad"), text);
    await app.browser.switchToWindow(mainWindow);
  });

  await app.step("Settings › Quick Ask and agents revokes the last remembered approval too", async () => {
    const ui = new SettingsUi(app);
    await ui.open("agents");
    const item = await ui.control("agent_allowed_requests-row");
    await eventually(async () => (await item.getText()).includes("curl -s https://example.com/data.json"), { what: "the remembered command in Settings" });
    await (await item.$("button=Revoke")).click();
    await eventually(() => {
      const list = stored().settings.agent_allowed_requests;
      return Array.isArray(list) && list.length === 0;
    }, { what: "the stored approvals emptied" });
    await app.waitForText("0 kept.");
    await app.screenshot("agents_page_settings_revoked");
  });
});
