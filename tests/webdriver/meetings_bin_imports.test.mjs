// The Meetings page's Recently deleted and Import views. Two meetings recorded from the page are
// moved to Recently deleted, where each is listed with the days left before the 30-day clean-up;
// one is restored (back in the library, its rows in history.db exactly as before) and the other
// deleted for good (its meetings-bin folder gone). An Otter transcript export and a Granola CSV
// export, written here in the formats those applications export, are chosen in the desktop's file
// chooser, previewed (the rows the page read shown before anything is written) and imported (the
// count said in words, the meetings in the library and in history.db); importing the CSV again
// skips both, and the page says why. A recording file chosen the same way becomes a meeting that
// is transcribed while the page follows its state.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, eventually, run } from "./lib/harness.mjs";
import { historyDatabase, sql as query } from "./lib/history.mjs";
import { completionsSeen, meetingStopped, recordingActive } from "./lib/meetings.mjs";
import { DictationDesktop } from "./lib/desktop.mjs";
import { chooseInFileChooser } from "./lib/dialogs.mjs";

const desktop = new DictationDesktop();
let app;
before(async () => ({ app } = await desktop.start("meetings_bin_imports")));
after(() => desktop.stop());

const meetingRows = () => query("SELECT id, title, status, source FROM meetings ORDER BY started_at");
const rowOfMeeting = (id) => query(`SELECT * FROM meetings WHERE id = '${id}'`);
// The meeting's segments as stored, without their row ids (a restore gives them new ones).
const segmentsOf = (id) =>
  query(`SELECT meeting_id, speaker, speaker_name, speaker_name_manual, start_ms, end_ms, text FROM meeting_segments WHERE meeting_id = '${id}' ORDER BY rowid`);

function binEntry(id) {
  const account = path.dirname(historyDatabase());
  return path.join(account, "meetings-bin", id);
}

const click = (selector) => clickWhenReady(app.browser, selector);

async function textOf(selector) {
  return await (await app.browser.$(selector)).getText();
}

async function recordOne(title) {
  const started = await app.browser.executeAsync((title, done) => {
    window.__ORVALO__.invoke("start_meeting", { title, source: null, attendees: null, continues: null, callId: null, modeOverride: null })
      .then((m) => done({ ok: m }), (e) => done({ error: String(e) }));
  }, title);
  assert.ok(started.ok, JSON.stringify(started));
  const id = started.ok.id;
  await eventually(() => recordingActive(), { timeout: 30000, what: `${title}'s recording` });
  const ended = completionsSeen(app);
  await click("button.rec-stop");
  await meetingStopped(app, ended, { what: `${title}'s stop` });
  await eventually(() => !["recording", "processing"].includes(meetingRows().find((m) => m.id === id)?.status ?? "recording"),
    { timeout: 60000, what: `${title} saved` });
  return id;
}

const binRow = (id) => app.browser.$(`li.bin-row[data-id="${id}"]`);
const libraryRow = (id) => app.browser.$(`li.meeting-row[data-id="${id}"]`);

test("binned meetings are restored or deleted for good; Otter and Granola exports are previewed and imported", async () => {
  const { browser } = app;
  let keep;
  let drop;
  let keptRow;
  let keptSegments;
  await app.step("two meetings are recorded from the Meetings page", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
    await click("button.nav-item=Meetings");
    await app.waitForText("No meetings yet.");
    keep = await recordOne("Quarterly review");
    drop = await recordOne("Scratch call");
    await eventually(async () => (await browser.$$("li.meeting-row")).length === 2, { timeout: 20000, what: "both rows" });
    keptRow = rowOfMeeting(keep);
    keptSegments = segmentsOf(keep);
    assert.equal(keptRow.length, 1);
  });
  await app.step("Recently deleted starts empty", async () => {
    await click("#meetings-tab-bin");
    await app.waitForText("Nothing is in Recently deleted.");
    await app.screenshot("meetings_bin_empty");
    await click("#meetings-tab-library");
  });
  await app.step("both are moved to Recently deleted and listed there with 30 days left", async () => {
    for (const id of [keep, drop]) {
      await (await (await libraryRow(id)).$("button.meeting-bin")).click();
      await eventually(() => !meetingRows().some((m) => m.id === id), { timeout: 20000, what: `${id}'s rows gone` });
    }
    await app.waitForText("No meetings yet.");
    await click("#meetings-tab-bin");
    await (await binRow(keep)).waitForExist({ timeout: 20000 });
    await (await binRow(drop)).waitForExist({ timeout: 20000 });
    const keepText = await (await binRow(keep)).getText();
    assert.match(keepText, /Quarterly review/);
    assert.match(keepText, /Erased for good in 30 days/);
    assert.match(keepText, /Recorded .*deleted /);
    assert.match(await (await binRow(drop)).getText(), /Scratch call[\s\S]*Erased for good in 30 days/);
    assert.ok(fs.existsSync(path.join(binEntry(keep), "deleted-meeting.json")));
    await app.screenshot("meetings_bin_listed");
  });
  await app.step("Restore puts the meeting back in the library with its rows exactly as they were", async () => {
    await (await (await binRow(keep)).$("button.bin-restore")).click();
    await app.waitForText("“Quarterly review” is back in your library.");
    await eventually(async () => !(await (await binRow(keep)).isExisting()), { timeout: 10000, what: "the restored entry gone from the bin" });
    assert.deepEqual(rowOfMeeting(keep), keptRow);
    assert.deepEqual(segmentsOf(keep), keptSegments);
    assert.equal(fs.existsSync(binEntry(keep)), false);
    await app.screenshot("meetings_bin_restored");
    await click("#meetings-tab-library");
    await (await libraryRow(keep)).waitForExist({ timeout: 10000 });
    assert.match(await (await libraryRow(keep)).getText(), /Quarterly review/);
    await click("#meetings-tab-bin");
  });
  await app.step("Delete for good asks once more, then erases the meeting's folder", async () => {
    await (await (await binRow(drop)).$("button.bin-erase")).click();
    await app.waitForText("Delete “Scratch call” and its recording for good? This can't be undone.");
    assert.ok(fs.existsSync(binEntry(drop)), "one click erases nothing");
    await app.screenshot("meetings_bin_confirm");
    await click("button.bin-erase-confirm");
    await app.waitForText("“Scratch call” was deleted for good.");
    await eventually(() => !fs.existsSync(binEntry(drop)), { timeout: 10000, what: "the meetings-bin folder removed" });
    await app.waitForText("Nothing is in Recently deleted.");
    assert.equal(meetingRows().some((m) => m.id === drop), false);
    await app.screenshot("meetings_bin_erased");
  });

  const exportsDir = path.join(process.env.HOME, "Downloads");
  fs.mkdirSync(exportsDir, { recursive: true });
  const otter = path.join(exportsDir, "Weekly sync.txt");
  fs.writeFileSync(otter, [
    "Weekly sync",
    "Recorded on: Mar 05, 2024",
    "",
    "Ada Lovelace  0:00",
    "Good morning, everyone.",
    "",
    "Ben Carter  0:07",
    "Morning. The release is on track.",
    "",
    "Ada Lovelace  1:02",
    "Great, let's ship it on Friday.",
    "",
  ].join("\n"));
  let otterId;
  await app.step("an Otter export chosen in the file chooser is previewed before anything is written", async () => {
    await click("#meetings-tab-imports");
    await app.waitForText("An Otter export");
    await (await browser.$("input.import-self-name")).setValue("Ada");
    await click("#import-otter button.import-choose-file");
    await chooseInFileChooser("Choose the export", otter, { reopen: () => click("#import-otter button.import-choose-file") });
    await app.waitForText("1 meeting found in Weekly sync.txt. Every one has a transcript.", { timeout: 30000 });
    const rows = await browser.$$("#import-otter tr.import-sample-row");
    assert.equal(rows.length, 1);
    const cells = await rows[0].getText();
    assert.match(cells, /Weekly sync/);
    assert.match(cells, /Mar 5, 2024/);
    assert.match(cells, /3 lines/);
    assert.equal(meetingRows().some((m) => m.source === "otter-import"), false, "the preview writes nothing");
    await app.screenshot("meetings_import_otter_preview");
  });
  await app.step("importing it says the count and puts the meeting in the library", async () => {
    await click("#import-otter button.import-confirm");
    await app.waitForText("1 meeting was imported.", { timeout: 30000 });
    const found = query("SELECT id, title, started_at FROM meetings WHERE source = 'otter-import'");
    assert.equal(found.length, 1);
    otterId = found[0].id;
    assert.ok(otterId.startsWith("otter-Weekly sync"), otterId);  // the file's name, then its content's mark
    assert.deepEqual({ ...found[0], id: undefined }, { id: undefined, title: "Weekly sync", started_at: Date.UTC(2024, 2, 5) });
    assert.deepEqual(
      query(`SELECT speaker, text FROM meeting_segments WHERE meeting_id = '${otterId}' ORDER BY start_ms`),
      [
        { speaker: "you", text: "Good morning, everyone." },
        { speaker: "them:1", text: "Morning. The release is on track." },
        { speaker: "you", text: "Great, let's ship it on Friday." },
      ]);
    await app.screenshot("meetings_import_otter_done");
    await click("#meetings-tab-library");
    await (await libraryRow(otterId)).waitForExist({ timeout: 10000 });
    assert.match(await (await libraryRow(otterId)).getText(), /Weekly sync/);
    await click("#meetings-tab-imports");
  });

  const granola = path.join(exportsDir, "granola.csv");
  fs.writeFileSync(granola, [
    "document_title,created_at,summary",
    "Design review,2024-03-06T15:00:00Z,\"Intro line",
    "## Decisions",
    "- ship the beta\"",
    "Roadmap,2024-03-07 09:00:00,Plan for Q2",
    "",
  ].join("\n"));
  await app.step("a Granola CSV export is previewed with its rows", async () => {
    await click("#import-granola button.import-choose-file");
    await chooseInFileChooser("Choose the export", granola, { reopen: () => click("#import-granola button.import-choose-file") });
    await app.waitForText("2 meetings found in granola.csv. None of them has a transcript.", { timeout: 30000 });
    const rows = await browser.$$("#import-granola tr.import-sample-row");
    assert.equal(rows.length, 2);
    assert.match(await rows[0].getText(), /Design review.*Mar 6, 2024.*25 characters.*none/s);
    assert.match(await rows[1].getText(), /Roadmap.*Mar 7, 2024.*11 characters.*none/s);
    await app.screenshot("meetings_import_granola_preview");
  });
  await app.step("importing it says both were imported; importing it again says both were skipped and why", async () => {
    await click("#import-granola button.import-confirm");
    await app.waitForText("2 meetings were imported.", { timeout: 30000 });
    assert.deepEqual(query("SELECT title FROM meetings WHERE source = 'granola-import' ORDER BY started_at"),
      [{ title: "Design review" }, { title: "Roadmap" }]);
    await click("#import-granola button.import-choose-file");
    await chooseInFileChooser("Choose the export", granola, { reopen: () => click("#import-granola button.import-choose-file") });
    await app.waitForText("2 meetings found in granola.csv.", { timeout: 30000 });
    await click("#import-granola button.import-confirm");
    await app.waitForText("No meeting was imported. All of them are already in your library, or could not be read.", { timeout: 30000 });
    assert.equal(query("SELECT id FROM meetings WHERE source = 'granola-import'").length, 2);
    await app.screenshot("meetings_import_granola_again");
  });
  await app.step("a recording chosen in the file chooser becomes a meeting whose state the page follows", async () => {
    const recording = path.join(exportsDir, "Standup recording.wav");
    fs.copyFileSync(process.env.ORVALO_TEST_JFK_WAV, recording);
    await click("button.import-recording-choose");
    await chooseInFileChooser("Import a recording", recording, { reopen: () => click("button.import-recording-choose") });
    await app.waitForText("“Standup recording” is being transcribed.", { timeout: 30000 });
    const [row] = query("SELECT id, source FROM meetings WHERE title = 'Standup recording'");
    assert.equal(row?.source, "upload");
    await eventually(() => query(`SELECT status FROM meetings WHERE id = '${row.id}'`)[0]?.status === "ready",
      { timeout: 120000, what: "the recording transcribed" });
    await app.waitForText("“Standup recording”: Ready", { timeout: 20000 });
    await app.screenshot("meetings_import_recording");
  });
  await app.step("a file that is no export is refused in words", async () => {
    const notes = path.join(exportsDir, "notes.csv");
    fs.writeFileSync(notes, "when,where\n2024-01-01,home\n");
    await click("#import-granola button.import-choose-file");
    await chooseInFileChooser("Choose the export", notes, { reopen: () => click("#import-granola button.import-choose-file") });
    await app.waitForText("This doesn't look like a Granola export: it has no title, summary or transcript column.", { timeout: 30000 });
    await app.screenshot("meetings_import_refused");
    assert.equal(app.log().includes("PANIC"), false);
  });
});
