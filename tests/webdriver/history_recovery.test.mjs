// The kept recording of a dictation whose transcription failed, on the History page: it is
// offered with its length, transcribed again with another speech model chosen there (the
// project's scripted Whisper model under two catalogue names), and the text becomes a new row.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, startApplication } from "./lib/harness.mjs";
import { historyDatabase, installScriptedModel, invokeFromPage, sql } from "./lib/history.mjs";

// What the scripted model hears in any speech.
const kSentence = "and so my fellow americans";

let app;
before(async () => {
  installScriptedModel();
  fs.copyFileSync(process.env.ORVALO_TEST_SCRIPTED_WHISPER_MODEL, path.join(dataDir, "models", "whisper-medium-q4_1.bin"));
  app = await startApplication("history_recovery");
});
after(async () => {
  await app?.stop();
});

test("a kept recording is transcribed again with another model and lands in the history", async () => {
  const { browser } = app;
  let recording;
  await app.step("a failed dictation's recording is kept in the account's folder", async () => {
    const db = await eventually(() => historyDatabase(), { what: "the history database" });
    recording = path.join(path.dirname(db), "recovery", "last-recording.wav");
    fs.mkdirSync(path.dirname(recording), { recursive: true });
    fs.copyFileSync(process.env.ORVALO_TEST_JFK_WAV, recording);
    assert.deepEqual(sql("SELECT id FROM transcription_history"), []);
  });
  await app.step("the History page offers it with its length", async () => {
    await browser.$("nav").$("button=History").click();
    const text = await app.waitForText("A recording that wasn't transcribed");
    assert.match(text, /11\.0 s recorded/);
    await app.screenshot("history_recovery");
  });
  let other;
  await app.step("the model not in use is chosen and the recording transcribed again", async () => {
    const current = await eventually(async () => await invokeFromPage(browser, "get_current_model"), { what: "a model in use" });
    other = current === "medium" ? { id: "small", name: "Whisper Small" } : { id: "medium", name: "Whisper Medium" };
    const select = await browser.$("#recovery-model");
    await select.selectByVisibleText(other.name);
    await browser.$("button=Transcribe again").click();
    await eventually(() => sql("SELECT transcription_text FROM transcription_history").length === 1, {
      timeout: 60000,
      what: "the new history row",
    });
    assert.match(sql("SELECT transcription_text FROM transcription_history")[0].transcription_text.toLowerCase(), new RegExp(kSentence));
  });
  await app.step("the page shows the new row, the card is gone, the recording deleted", async () => {
    await eventually(async () => new RegExp(kSentence, "i").test(await browser.$("li.history-row").getText()), {
      timeout: 20000,
      what: "the row on the page",
    });
    await eventually(async () => !(await browser.$("#recovery-model").isExisting()), { what: "the card's controls gone" });
    assert.ok(!fs.existsSync(recording));
    await app.screenshot("history_recovery_done");
  });
  await app.step("the model chosen for the retry is the one in use", async () => {
    await browser.$("nav").$("button=Models").click();
    const row = await browser.$(`div[data-model-id=${other.id}]`);
    await eventually(async () => /In use/.test(await row.getText()), { what: `${other.name} in use` });
  });
});
