// Deleting a meeting at once from its own page, past Recently deleted. Two meetings are written
// into the history database, one with a folder of recordings. "Delete now…" asks once more; "Keep
// it" changes nothing; "Delete for good" removes the meeting's rows, segments and folder, the page
// goes back to the library, the other meeting stays, and Recently deleted holds nothing. A delete
// the database refuses (a trigger written for the test aborts the delete of one meeting's
// segments) shows the refusal in words and the meeting stays where it was.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, eventually, run, startApplication } from "./lib/harness.mjs";
import { historyDatabase, installScriptedModel, sql } from "./lib/history.mjs";
import { fillMeeting } from "./lib/lists.mjs";

const kGone = "mtg-1700000000001";
const kKept = "mtg-1700000000002";
const kStuck = "mtg-1700000000003";
const now = Date.now();

let app;
let folder;
before(async () => {
  installScriptedModel();
  app = await startApplication("meeting_delete_now_first");
  await app.waitForText("Home");
  await app.stop();
  fillMeeting(kGone, "Scratch call", 6, now - 3 * 3600_000);
  fillMeeting(kKept, "Quarterly review", 6, now - 2 * 3600_000);
  fillMeeting(kStuck, "Board meeting", 6, now - 3600_000);
  run("sqlite3", [historyDatabase(), `CREATE TRIGGER refuse_delete BEFORE DELETE ON meeting_segments WHEN OLD.meeting_id = '${kStuck}'
    BEGIN SELECT RAISE(ABORT, 'this meeting is held by the test'); END;`]);
  folder = path.join(path.dirname(historyDatabase()), "meetings", kGone);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "mic.wav"), Buffer.alloc(4096));
  app = await startApplication("meeting_delete_now");
});
after(async () => {
  await app?.stop();
});

const click = (selector) => clickWhenReady(app.browser, selector);
const meetingIds = () => sql("SELECT id FROM meetings ORDER BY started_at").map((r) => r.id);
const segmentCount = (id) => sql(`SELECT COUNT(*) AS n FROM meeting_segments WHERE meeting_id = '${id}'`)[0].n;
const binEntry = (id) => path.join(path.dirname(historyDatabase()), "meetings-bin", id);

async function openMeeting(id, title) {
  await app.openPage("Meetings");
  await click(`li.meeting-row[data-id="${id}"] button.meeting-open`);
  await app.waitForHeading(title);
}

test("a meeting is deleted at once from its page, after a second question", async () => {
  const { browser } = app;
  await app.step("Delete now asks once more, and Keep it leaves the meeting as it was", async () => {
    await openMeeting(kGone, "Scratch call");
    await click("button.meeting-delete-now-button");
    await app.waitForText("Delete “Scratch call” now? It will not go to Recently deleted and cannot be restored.");
    // The two answers side by side, neither label broken, whatever the question's length.
    const answers = await browser.execute(() =>
      [".meeting-delete-confirm", ".meeting-delete-cancel"].map((sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return { top: r.top, height: r.height };
      }),
    );
    assert.equal(answers[0].top, answers[1].top, `Keep it beside Delete for good: ${JSON.stringify(answers)}`);
    assert.equal(answers[0].height, answers[1].height, `no label wrapped: ${JSON.stringify(answers)}`);
    await app.screenshot("meeting_delete_now_question");
    await click("button.meeting-delete-cancel");
    await (await browser.$("button.meeting-delete-now-button")).waitForDisplayed();
    assert.deepEqual(meetingIds(), [kGone, kKept, kStuck]);
    assert.equal(segmentCount(kGone), 6);
    assert.ok(fs.existsSync(path.join(folder, "mic.wav")));
  });
  await app.step("Delete for good removes its rows and recordings and goes back to the library", async () => {
    await click("button.meeting-delete-now-button");
    await click("button.meeting-delete-confirm");
    await app.waitForHeading("Meetings");
    await eventually(async () => !(await browser.$(`li.meeting-row[data-id="${kGone}"]`).isExisting()), { what: "its row gone" });
    assert.ok(await browser.$(`li.meeting-row[data-id="${kKept}"]`).isExisting());
    assert.deepEqual(meetingIds(), [kKept, kStuck]);
    assert.equal(segmentCount(kGone), 0);
    assert.equal(segmentCount(kKept), 6);
    assert.equal(fs.existsSync(folder), false, "the meeting's folder is removed");
    assert.equal(fs.existsSync(binEntry(kGone)), false, "nothing is kept in Recently deleted");
    await app.screenshot("meeting_delete_now_library");
  });
  await app.step("Recently deleted does not list it", async () => {
    await click("button=Recently deleted");
    await app.waitForText("Nothing is in Recently deleted.");
    assert.equal((await browser.$$("li.bin-row")).length, 0);
  });
  await app.step("a delete the database refuses is shown in words and the meeting stays", async () => {
    await click("button=Library");
    await click(`li.meeting-row[data-id="${kStuck}"] button.meeting-open`);
    await app.waitForHeading("Board meeting");
    await click("button.meeting-delete-now-button");
    await click("button.meeting-delete-confirm");
    const error = await browser.$(".meeting-delete-error");
    await error.waitForDisplayed({ timeout: 20000 });
    assert.match(await error.getText(), /^That did not work: .*this meeting is held by the test/);
    await app.screenshot("meeting_delete_now_refused");
    assert.equal(await app.heading(), "Board meeting");
    assert.deepEqual(meetingIds(), [kKept, kStuck]);
    assert.equal(segmentCount(kStuck), 6);
  });
});
