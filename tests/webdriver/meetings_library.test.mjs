// The Meetings page with meetings recorded on it: a meeting recorded from the page's own button
// (paused and resumed on the way, then stopped), one discarded (a second click confirms), one recorded under a title. The
// library lists them by day with their state, length, folder and source; the search finds one by
// its title; a folder is made, a meeting filed into it, the folder renamed and deleted; a meeting
// is moved to Recently deleted. Every change is read back from the account's database.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, dataDir, eventually, run } from "./lib/harness.mjs";
import { historyDatabase } from "./lib/history.mjs";
import { completionsSeen, meetingStopped, recordingActive } from "./lib/meetings.mjs";
import { DictationDesktop } from "./lib/desktop.mjs";

const desktop = new DictationDesktop();
let app;
before(async () => ({ app } = await desktop.start("meetings_library")));
after(() => desktop.stop());


function meetingRows() {
  const db = historyDatabase();
  if (!db) return [];
  const out = run("sqlite3", ["-json", db, "SELECT id, title, status, folder FROM meetings ORDER BY started_at"]);
  return out.trim() === "" ? [] : JSON.parse(out);
}


const click = (selector) => clickWhenReady(app.browser, selector);

async function rowOf(id) {
  return await app.browser.$(`li.meeting-row[data-id="${id}"]`);
}

test("meetings recorded from the page are listed, searched, filed and binned", async () => {
  const { browser } = app;
  await app.step("the Meetings page starts empty", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
    await click("button.nav-item=Meetings");
    await app.waitForText("No meetings yet.");
  });
  let first;
  await app.step("Record a meeting records, Pause and Resume hold and go on, Stop finishes it", async () => {
    await click("button.rec-start");
    await eventually(() => recordingActive(), { timeout: 30000, what: "the recording's start" });
    await app.waitForText(/Recording \d+:\d\d/);
    await eventually(() => meetingRows().length === 1, { timeout: 10000, what: "the recording's row" });
    first = meetingRows()[0].id;
    await (await rowOf(first)).waitForExist({ timeout: 10000 });
    assert.match(await (await rowOf(first)).getText(), /Recording/);
    await app.screenshot("meetings_recording");
    await click("button.rec-pause");
    await app.waitForText(/Paused at \d+:\d\d/);
    await click("button.rec-pause=Resume");
    await app.waitForText(/Recording \d+:\d\d/);
    const ended = completionsSeen(app);
    await click("button.rec-stop");
    await meetingStopped(app, ended);
    await eventually(() => meetingRows()[0]?.status !== "recording", { timeout: 60000, what: "the stopped row" });
    await app.waitForText("Record a meeting");
  });
  await app.step("Discard throws a recording away", async () => {
    await click("button.rec-start");
    await eventually(() => recordingActive(), { timeout: 30000, what: "the second recording's start" });
    await click("button.rec-cancel");
    assert.equal(recordingActive(), true, "one click discards nothing");
    await click("button.rec-cancel-confirm");
    await eventually(() => !recordingActive(), { timeout: 30000, what: "the discard" });
    await eventually(() => meetingRows().length === 1, { timeout: 30000, what: "the discarded row's removal" });
  });
  let budget;
  await app.step("a meeting recorded under a title is listed beside the first", async () => {
    const started = await browser.executeAsync((done) => {
      window.__ORVALO__.invoke("start_meeting", { title: "Budget planning", source: null, attendees: null, continues: null, callId: null, modeOverride: null })
        .then((m) => done({ ok: m }), (e) => done({ error: String(e) }));
    });
    assert.ok(started.ok, JSON.stringify(started));
    budget = started.ok.id;
    const ended = completionsSeen(app);
    await click("button.rec-stop");
    await meetingStopped(app, ended, { what: "the titled recording's stop" });
    await eventually(async () => (await (await rowOf(budget)).isExisting()) && !(await (await rowOf(budget)).getText()).includes("Recording"),
      { timeout: 60000, what: "the titled meeting's row" });
    const text = await app.waitForText("Budget planning");
    assert.match(text, /Today/);
    assert.equal((await browser.$$("li.meeting-row")).length, 2);
  });
  await app.step("the search finds the meeting by its title", async () => {
    await (await browser.$("input.meeting-search")).setValue("budget");
    await eventually(async () => (await browser.$$("li.meeting-row")).length === 1, { timeout: 10000, what: "one row left" });
    assert.ok(await (await rowOf(budget)).isExisting());
    await app.screenshot("meetings_search");
    await (await browser.$("input.meeting-search")).setValue("no such words");
    await app.waitForText("No meeting matches.");
    // Emptied as a person does, with the keys (a driver's clear sends no input event).
    await (await browser.$("input.meeting-search")).click();
    await browser.keys(["Control", "a"]);
    await browser.keys("Backspace");
    await eventually(async () => (await browser.$$("li.meeting-row")).length === 2, { timeout: 10000, what: "both rows back" });
  });
  await app.step("a new folder takes a meeting", async () => {
    await (await browser.$("input.folder-name")).setValue("Clients");
    await click("button.folder-save");
    await (await browser.$("button.folder-chip=Clients")).waitForExist({ timeout: 10000 });
    await (await (await rowOf(budget)).$("select.meeting-folder")).selectByVisibleText("Clients");
    await eventually(() => meetingRows().find((m) => m.id === budget)?.folder === "Clients", { timeout: 10000, what: "the meeting filed" });
    await eventually(async () => (await (await rowOf(budget)).getText()).includes("in Clients"), { timeout: 10000, what: "the row's folder" });
    await click("button.folder-chip=Clients");
    await eventually(async () => (await browser.$$("li.meeting-row")).length === 1, { timeout: 10000, what: "the folder's one meeting" });
    await app.screenshot("meetings_folder");
  });
  await app.step("renaming the folder moves its meeting along; deleting it leaves the meeting unfiled", async () => {
    await click("button.folder-rename");
    await (await browser.$("input.folder-name")).setValue("Customers");
    await click("button.folder-save");
    await eventually(() => meetingRows().find((m) => m.id === budget)?.folder === "Customers", { timeout: 10000, what: "the folder's new name" });
    await eventually(async () => (await browser.$("button.folder-chip.current").getText()) === "Customers",
      { timeout: 10000, what: "the renamed folder still chosen" });
    await click("button.folder-delete");
    await eventually(() => meetingRows().find((m) => m.id === budget)?.folder === null, { timeout: 10000, what: "the meeting unfiled" });
    await eventually(async () => !(await browser.$("button.folder-chip=Customers").isExisting()), { timeout: 10000, what: "the folder's chip gone" });
    assert.equal(meetingRows().length, 2);
  });
  await app.step("Move to Recently deleted takes the meeting out of the library and keeps it in the bin", async () => {
    await (await (await rowOf(first)).$("button.meeting-bin")).click();
    await eventually(() => meetingRows().length === 1, { timeout: 20000, what: "the binned meeting's rows gone" });
    await eventually(async () => !(await (await rowOf(first)).isExisting()), { timeout: 10000, what: "the binned row gone" });
    const snapshot = fs.readdirSync(dataDir, { recursive: true }).map(String)
      .find((f) => f.endsWith(path.join("meetings-bin", first, "deleted-meeting.json")));
    assert.ok(snapshot, "the bin's snapshot of the meeting");
    await app.screenshot("meetings_library");
    assert.equal(app.log().includes("PANIC"), false);
  });
});
