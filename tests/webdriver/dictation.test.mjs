// A dictation from a plain start, as a person makes one: a downloaded speech model (the project's
// scripted Whisper model under the name of Whisper Small) and no settings file; the default
// dictation shortcut (Alt and Super, as fn is held on a Mac) is held with XTest while the speech
// sample plays into the microphone. The recording overlay's page shows that it listens; once the
// keys are let go the dictation lands in the history.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, run, startApplication } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/dictation.mjs";
import { historyDatabase } from "./lib/history.mjs";
import { readWavSamples, startPulse } from "./lib/pulse.mjs";

// What the scripted model hears in any speech.
const kSentence = "and so my fellow americans";

let app;
let pulse;
let keysDown = false;
before(async () => {
  pulse = await startPulse();
  installScriptedModel();
  app = await startApplication("dictation");
});
after(async () => {
  if (keysDown) run("xdotool", ["keyup", "Super_L", "Alt_L"]);
  await app?.stop();
  await pulse?.stop();
});

function phase() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, "runtime-state.json"), "utf8")).phase ?? "";
  } catch {
    return "";
  }
}

// The history database, in the account's folder under the data folder.

// The history's dictations, oldest first.
function dictations() {
  const db = historyDatabase();
  if (!db) return [];
  const out = run("sqlite3", ["-json", db, "SELECT kind, transcription_text FROM transcription_history ORDER BY id"]);
  return out.trim() === "" ? [] : JSON.parse(out);
}

test("a held default shortcut records, the overlay shows it, and the dictation is kept", async () => {
  const { browser } = app;
  let main;
  await app.step("the page has set up the shortcuts", async () => {
    main = await browser.getWindowHandle();
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the shortcuts' set-up" });
    assert.deepEqual(dictations(), []);
  });
  await app.step("holding Alt and Super starts a recording", async () => {
    run("xdotool", ["keydown", "Alt_L", "Super_L"]);
    keysDown = true;
    await eventually(() => phase() === "recording", { timeout: 20000, what: "the recording phase" });
  });
  await app.step("the recording overlay says it is listening", async () => {
    await app.switchToWindowTitled("recording_overlay");
    await app.waitForText("Listening");
    await app.screenshot("dictation_overlay_recording");
  });
  await app.step("the speech sample plays into the microphone", async () => {
    await pulse.play(readWavSamples(process.env.ORVALO_TEST_JFK_WAV));
  });
  await app.step("letting go transcribes and keeps the dictation", async () => {
    run("xdotool", ["keyup", "Super_L", "Alt_L"]);
    keysDown = false;
    await eventually(() => dictations().length === 1, { timeout: 120000, what: "the dictation's history row" });
    assert.deepEqual(dictations(), [{ kind: "dictation", transcription_text: kSentence }]);
    await eventually(() => phase() === "idle", { timeout: 20000, what: "the idle phase" });
  });
  await app.step("the overlay no longer says it is listening", async () => {
    await eventually(async () => !(await app.visibleText()).includes("Listening"), { timeout: 20000, what: "the overlay's hide" });
  });
  await app.step("a screenshot of the main window after the dictation", async () => {
    await browser.switchToWindow(main);
    await app.screenshot("dictation_main_window");
    assert.equal(app.log().includes("PANIC"), false);
  });
});
