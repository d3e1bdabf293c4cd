// The meeting prompt as a person meets it: a stand-in call application (a program named "zoom"
// that records from the default microphone and shows a "Zoom Meeting" window) starts a call; the
// main window's page hears of it from call detection and the prompt panel offers to record it.
// Record starts a meeting of that call; when the call ends the prompt counts down and stops the
// recording. A new call is then opted out for good with "Never for this app". The modes without a
// call behind them (a silent recording, a calendar heads-up) are shown through the prompt's command.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, invokeCommand, run, startApplication, within } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/dictation.mjs";
import { historyDatabase } from "./lib/history.mjs";
import { startPulse } from "./lib/pulse.mjs";

let app;
let pulse;
let call = null;

// Starts the stand-in call; resolves once it records and shows its window.
async function startCall(title) {
  const child = spawn(process.env.ORVALO_TEST_FAKE_CALL_APP, [title], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  await eventually(() => {
    if (child.exitCode !== null) throw new Error(`the call application exited: ${out}`);
    return out.includes("ready");
  }, { timeout: 10000, what: "the call application's start" });
  return child;
}

async function endCall() {
  if (!call) return;
  const child = call;
  call = null;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.stdin.end();
  child.kill("SIGTERM");
  await within(10000, "the call application's exit", gone);
}

before(async () => {
  pulse = await startPulse();
  installScriptedModel();
  app = await startApplication("meeting_prompt");
});
after(async () => {
  await endCall().catch(() => call?.kill("SIGKILL"));
  await app?.stop();
  await pulse?.stop();
});

function runtimeState() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, "runtime-state.json"), "utf8"));
  } catch {
    return {};
  }
}


function meetingRows() {
  const db = historyDatabase();
  if (!db) return [];
  const out = run("sqlite3", ["-json", db, "SELECT source, status FROM meetings ORDER BY started_at"]);
  return out.trim() === "" ? [] : JSON.parse(out);
}

async function promptButton(browser, answer) {
  const button = await browser.$(`button[data-answer="${answer}"]`);
  await button.waitForDisplayed({ timeout: 10000 });
  return button;
}

test("a detected call is offered, recorded, and its end stops the recording after the countdown", async () => {
  const { browser } = app;
  let main;
  await app.step("the page is up", async () => {
    main = await browser.getWindowHandle();
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
  });
  await app.step("a call starting in the call application brings up the prompt", async () => {
    call = await startCall("Weekly Sync - Zoom Meeting");
    await eventually(() => app.log().includes("meeting-app-snapshot changed: [zoom]"), { timeout: 30000, what: "the call's detection" });
    await app.switchToWindowTitled("meeting_prompt");
    await app.waitForText("Zoom call detected. Record it?");
    const text = await app.visibleText();
    for (const label of ["Record", "Not now", "Never for this app"]) assert.ok(text.includes(label), `${label} in ${text}`);
    await app.screenshot("meeting_prompt_detect");
  });
  await app.step("Record starts a meeting of the call", async () => {
    await (await promptButton(browser, "record")).click();
    await eventually(() => runtimeState().meeting_active === true, { timeout: 30000, what: "the meeting's start" });
    assert.deepEqual(meetingRows(), [{ source: "zoom", status: "recording" }]);
    await browser.switchToWindow(main);
    await eventually(async () => (await invokeCommand(browser, "get_active_meeting_prompt")).ok === null, { timeout: 20000, what: "the prompt's hide" });
  });
  await app.step("the call's end brings the countdown", async () => {
    await endCall();
    await eventually(async () => (await invokeCommand(browser, "get_active_meeting_prompt")).ok?.mode === "ended", { timeout: 30000, what: "the ended prompt" });
    await app.switchToWindowTitled("meeting_prompt");
    await app.waitForText("Your Zoom call has ended.");
    await app.waitForText(/Recording stops in \d+ s\./);
    assert.equal(runtimeState().meeting_active, true);
    await app.screenshot("meeting_prompt_ended");
  });
  await app.step("at zero the countdown stops the recording", async () => {
    await eventually(() => runtimeState().meeting_active === false, { timeout: 90000, what: "the automatic stop" });
    await eventually(() => meetingRows().length === 1 && meetingRows()[0].status !== "recording", { timeout: 60000, what: "the stopped meeting's row" });
    assert.equal(meetingRows()[0].source, "zoom");
    assert.ok(app.output().includes("[prompt] countdown reached zero"), "the countdown's own stop");
  });
  await app.step("a new call is opted out with Never for this app", async () => {
    await browser.switchToWindow(main);
    call = await startCall("Retro - Zoom Meeting");
    await eventually(async () => (await invokeCommand(browser, "get_active_meeting_prompt")).ok?.mode === "detect", { timeout: 30000, what: "the second call's prompt" });
    await app.switchToWindowTitled("meeting_prompt");
    await app.waitForText("Zoom call detected. Record it?");
    await (await promptButton(browser, "never")).click();
    await browser.switchToWindow(main);
    await eventually(async () => {
      const s = await invokeCommand(browser, "get_app_settings");
      return (s.ok?.meetings_detect_disabled_apps ?? []).includes("zoom");
    }, { timeout: 20000, what: "zoom among the opted-out applications" });
    assert.equal(meetingRows().length, 1);
    assert.equal(runtimeState().meeting_active, false);
  });
});

test("a silent recording and a calendar heads-up have their own prompt", async () => {
  const { browser } = app;
  const main = await browser.getWindowHandle();
  for (const [mode, data, sentence, buttons] of [
    ["idle", { mode: "idle", capture_mode: "local", kind: "zoom", display_name: "Zoom", seconds: 15, has_link: false },
      "Nothing has been heard for 15 min. Still recording?", ["Keep recording", "Stop now"]],
    ["upcoming", { mode: "upcoming", capture_mode: "local", kind: "calendar", display_name: "Design review", seconds: 5, has_link: true },
      "Starts in 5 min. It has a meeting link.", ["Join & record", "Dismiss"]],
  ]) {
    await app.step(`the ${mode} prompt`, async () => {
      await browser.switchToWindow(main);
      assert.deepEqual(await invokeCommand(browser, "show_meeting_prompt", { data }), { ok: null });
      await app.switchToWindowTitled("meeting_prompt");
      const text = await app.waitForText(sentence);
      for (const b of buttons) assert.ok(text.includes(b), `${b} in ${text}`);
      await app.screenshot(`meeting_prompt_${mode}`);
    });
  }
  await app.step("Dismiss hides the heads-up and records nothing", async () => {
    await (await promptButton(browser, "dismiss")).click();
    await browser.switchToWindow(main);
    await eventually(async () => (await invokeCommand(browser, "get_active_meeting_prompt")).ok === null, { timeout: 10000, what: "the prompt's hide" });
    assert.equal(meetingRows().length, 1);
    assert.equal(app.log().includes("PANIC"), false);
  });
});
