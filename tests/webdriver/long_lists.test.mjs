// Long lists as a person uses them: a history of 5,000 dictations and a meeting of 3,000 segments
// written into the history database. The History page draws only the rows on screen, reaches the
// oldest by scrolling and by the keyboard, finds a row far down, and Keep and Delete change the
// list in place without reading it again; a dictation added elsewhere shows at the top after a
// read of the pages shown only. The page never reads the whole list. The meeting's transcript scrolls to its end, and naming a voice
// shows the name on its blocks from the first to the last; a title or a name longer than the
// meeting keeps is refused in words and stays in its field.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually, startApplication } from "./lib/harness.mjs";
import { commandCounts, countCommands, installScriptedModel, invokeFromPage, sql } from "./lib/history.mjs";
import { drawnRows, fillHistory, fillMeeting, scrollToEnd } from "./lib/lists.mjs";

const kRows = 5000;
const kSegments = 3000; // 1,000 blocks of three, "you" and "them:1" in turn
const kMeeting = "mtg-1700000000000";
const now = Math.floor(Date.now() / 1000);

let app;
before(async () => {
  installScriptedModel();
  app = await startApplication("long_lists_first");
  await app.waitForText("Home");
  await app.stop();
  fillHistory(kRows, now);
  fillMeeting(kMeeting, "Quarterly planning", kSegments, (now - 3600) * 1000);
  app = await startApplication("long_lists");
});
after(async () => {
  await app?.stop();
});

const focusedPosition = (browser) => browser.execute(() => Number(document.activeElement?.getAttribute("aria-posinset") ?? 0));

test("a history of 5,000 dictations", async () => {
  const { browser } = app;
  await app.step("the page lists all of them and draws only a screenful", async () => {
    await app.openPage("History");
    await app.waitForText(`${kRows} of ${kRows}`, { timeout: 60000 });
    const rows = await drawnRows(browser, "#history-list");
    assert.ok(rows.length > 3 && rows.length < 60, `${rows.length} rows drawn`);
    assert.equal(rows[0].of, kRows);
    assert.match(rows[0].text, /Dictation number 0 about the budget\./);
    // beyond the box it draws three rows ahead, no more (each list drawn anew makes them all at once)
    const beyond = () =>
      browser.execute(() => {
        const list = document.querySelector("#history-list");
        const box = list.getBoundingClientRect();
        const rows = Array.from(list.querySelectorAll(":scope > [aria-posinset]"), (r) => r.getBoundingClientRect());
        return { below: rows.filter((r) => r.top >= box.bottom).length, shown: rows.filter((r) => r.bottom > box.top && r.top < box.bottom).length };
      });
    const drawn = await eventually(async () => {
      const b = await beyond();
      return b.below <= 3 && b.shown > 0 ? b : null;
    }, { timeout: 15000, what: "at most three rows drawn below the box" });
    assert.equal(drawn.below, 3, JSON.stringify(drawn));
  });
  await countCommands(browser);
  await app.step("scrolled to its end, the list shows the oldest dictation", async () => {
    const last = await scrollToEnd(browser, "#history-list");
    assert.equal(last.at, kRows);
    assert.match(last.text, /Dictation number 4999 about the kitchen\./);
    await app.screenshot("long_history_oldest");
    // the end was read as a page of its own, not the rows in between
    const held = await browser.execute(() => document.querySelectorAll("#history-list > [aria-posinset]").length);
    assert.ok(held < 60, `${held} rows drawn`);
    const counts = await commandCounts(browser);
    assert.ok(counts.get_history_entries_page >= 1 && counts.get_history_entries_page < 10, JSON.stringify(counts));
    assert.equal(counts.get_history_entries, undefined, JSON.stringify(counts));
  });
  await app.step("the keyboard moves between rows: Home to the first, End to the last, arrows by one", async () => {
    await browser.execute(() => document.querySelector("#history-list > [aria-posinset]")?.focus());
    await browser.keys("Home");
    await eventually(async () => (await focusedPosition(browser)) === 1, { what: "the first row focused" });
    await browser.keys("ArrowDown");
    await eventually(async () => (await focusedPosition(browser)) === 2, { what: "the second row focused" });
    await browser.keys("End");
    await eventually(async () => (await focusedPosition(browser)) === kRows, { what: "the last row focused" });
    await browser.keys("ArrowUp");
    await eventually(async () => (await focusedPosition(browser)) === kRows - 1, { what: "the row before the last focused" });
    // the row keeps the focus when its text arrives
    await eventually(async () => /Dictation number 4998 about the invoice\./.test(await browser.execute(() => document.activeElement.innerText)), {
      what: "the focused row read",
    });
    assert.equal(await focusedPosition(browser), kRows - 1);
    await app.screenshot("long_history_keyboard");
  });
  await app.step("a search finds a row far down", async () => {
    await browser.$("#history-search").setValue("number 4321 about");
    await app.waitForText(`1 of ${kRows}`);
    const rows = await drawnRows(browser, "#history-list");
    assert.equal(rows.length, 1);
    assert.match(rows[0].text, /Dictation number 4321 about the holiday\./);
    await app.screenshot("long_history_search");
  });
  await app.step("Keep and Delete change the list in place", async () => {
    const row = () => browser.$("li.history-row");
    await (await row()).$("button=Keep").click();
    await eventually(async () => /Kept/.test(await (await row()).getText()), { what: "the row marked kept" });
    assert.equal(sql("SELECT saved FROM transcription_history WHERE transcription_text LIKE 'dictation number 4321 %'")[0].saved, 1);
    await (await row()).$("button=Delete").click();
    await (await row()).$("div[role=alertdialog]").$("button=Delete").click();
    await app.waitForText(`0 of ${kRows - 1}`);
    assert.equal(sql("SELECT count(*) AS n FROM transcription_history")[0].n, kRows - 1);
    const counts = await commandCounts(browser);
    assert.equal(counts.toggle_history_entry_saved, 1);
    assert.equal(counts.delete_history_entry, 1);
    for (const read of ["get_history_entries", "get_history_entries_since", "count_dictations"]) assert.equal(counts[read], undefined, JSON.stringify(counts));
  });
  await app.step("a dictation stored elsewhere shows at the top after reading only the pages shown", async () => {
    const search = await browser.$("#history-search");
    await search.click();
    await browser.keys(["Control", "a"]);
    await browser.keys("Backspace");
    await app.waitForText(`${kRows - 1} of ${kRows - 1}`);
    await countCommands(browser);
    const added = await invokeFromPage(browser, "import_restored_history", {
      entries: [{ synced_from: "elsewhere:1", file_name: `orvalo-${now + 5}`, timestamp: now + 5, saved: false, title: "Recording new", transcription_text: "a brand new dictation", is_agent: false, kind: "dictation" }],
    });
    assert.equal(added, 1);
    await app.waitForText(`${kRows} of ${kRows}`);
    await browser.execute(() => (document.querySelector("#history-list").scrollTop = 0));
    await eventually(async () => /a brand new dictation/.test((await drawnRows(browser, "#history-list"))[0]?.text ?? ""), { what: "the new row at the top" });
    const counts = await commandCounts(browser);
    assert.ok(counts.get_history_entries_page >= 1 && counts.get_history_entries_page <= 6, JSON.stringify(counts));
    assert.equal(counts.get_history_entries, undefined, JSON.stringify(counts));
    assert.equal(counts.get_history_entries_since, undefined, JSON.stringify(counts));
    await app.screenshot("long_history_added");
  });
  await app.step("a delete in the whole list takes the row out in place and the next one moves up", async () => {
    await countCommands(browser);
    const third = () => browser.$('#history-list > li.history-row[aria-posinset="3"]');
    assert.match(await (await third()).getText(), /Dictation number 1 about the holiday\./);
    await (await third()).$("button=Delete").click();
    await (await third()).$("div[role=alertdialog]").$("button=Delete").click();
    await app.waitForText(`${kRows - 1} of ${kRows - 1}`);
    await eventually(async () => /Dictation number 2 about the garden\./.test(await (await third()).getText()), { what: "the next row in its place" });
    assert.equal(sql("SELECT count(*) AS n FROM transcription_history WHERE transcription_text LIKE 'dictation number 1 about%'")[0].n, 0);
    const counts = await commandCounts(browser);
    assert.equal(counts.delete_history_entry, 1);
    assert.equal(counts.get_history_entries, undefined, JSON.stringify(counts));
    // the pages shown are completed and the count read again, nothing more
    assert.ok((counts.get_history_entries_page ?? 0) <= 4, JSON.stringify(counts));
    await app.screenshot("long_history_deleted");
  });
});

test("a meeting of 3,000 segments", async () => {
  const { browser } = app;
  const list = "#transcript-blocks";
  await app.step("its page opens and draws only the blocks on screen", async () => {
    await app.openPage("Meetings");
    await countCommands(browser);
    const open = await browser.$(`li.meeting-row[data-id="${kMeeting}"] button.meeting-open`);
    await open.waitForClickable({ timeout: 30000 });
    await open.click();
    await app.waitForText("Quarterly planning");
    const rows = await eventually(async () => {
      const r = await drawnRows(browser, list);
      return r.length > 0 ? r : null;
    }, { what: "the transcript's first blocks" });
    assert.equal(rows[0].of, kSegments / 3);
    assert.ok(rows.length < 80, `${rows.length} blocks drawn`);
    assert.match(rows[0].text, /segment 0 of the meeting segment 1 of the meeting segment 2 of the meeting/);
    // read in parts: the first 600 segments, then the other 2,400 in one more part
    const counts = await eventually(async () => {
      const c = await commandCounts(browser);
      return (c.get_meeting_detail_part ?? 0) >= 2 ? c : null;
    }, { what: "the meeting's second part read" });
    assert.equal(counts.get_meeting_detail, undefined, JSON.stringify(counts));
    assert.equal(counts.get_meeting_detail_part, 2, JSON.stringify(counts));
  });
  await app.step("the transcript scrolls to its end", async () => {
    const last = await scrollToEnd(browser, list);
    assert.equal(last.at, kSegments / 3);
    assert.match(last.text, /segment 2999 of the meeting/);
    await app.screenshot("long_transcript_end");
  });
  await countCommands(browser);
  await app.step("naming the voice of the last block shows the name on every block of that voice", async () => {
    const block = await browser.$(`${list} > li.transcript-block[aria-posinset="${kSegments / 3}"]`);
    await block.$("button.speaker-name").click();
    await block.$("input.rename-name").setValue("Ana Lopez");
    assert.equal(await block.$("input.rename-everywhere").isSelected(), true);
    await block.$("button.rename-save").click();
    await eventually(async () => (await block.$("button.speaker-name").getText()) === "Ana Lopez", { what: "the last block named" });
    await browser.execute((list) => (document.querySelector(list).scrollTop = 0), list);
    await eventually(async () => {
      const rows = await drawnRows(browser, list);
      return rows[0]?.at === 1 && /^You/.test(rows[0].text) && /^Ana Lopez/.test(rows[1]?.text ?? "");
    }, { what: "the second block, the first of that voice, named" });
    const named = sql(`SELECT speaker_names FROM meetings WHERE id = '${kMeeting}'`)[0].speaker_names;
    assert.deepEqual(JSON.parse(named), { "them:1": "Ana Lopez" });
    const counts = await commandCounts(browser);
    assert.equal(counts.set_meeting_speaker_name, 1, JSON.stringify(counts));
    assert.equal(counts.set_meeting_segment_speaker_name, undefined, JSON.stringify(counts));
    // the page reads the meeting again in two parts (600 segments, then the rest), never whole
    assert.equal(counts.get_meeting_detail, undefined, JSON.stringify(counts));
    assert.ok((counts.get_meeting_detail_part ?? 0) <= 4, JSON.stringify(counts));
    await app.screenshot("long_transcript_renamed");
  });
  await app.step("naming one block only names that block, and the page reads the meeting once for it", async () => {
    await countCommands(browser);
    const block = await browser.$(`${list} > li.transcript-block[aria-posinset="1"]`);
    await block.$("button.speaker-name").click();
    await block.$("input.rename-name").setValue("Dana");
    await block.$("input.rename-everywhere").click();
    assert.equal(await block.$("input.rename-everywhere").isSelected(), false);
    await block.$("button.rename-save").click();
    await eventually(async () => (await block.$("button.speaker-name").getText()) === "Dana", { what: "the first block named" });
    const rows = await drawnRows(browser, list);
    assert.match(rows[2].text, /^You/);
    assert.deepEqual(sql(`SELECT id FROM meeting_segments WHERE meeting_id = '${kMeeting}' AND speaker_name = 'Dana' ORDER BY id`).length, 3);
    const counts = await commandCounts(browser);
    // one command names the block's three segments, in one change the page reads once
    assert.equal(counts.set_meeting_segments_speaker_name, 1, JSON.stringify(counts));
    assert.equal(counts.set_meeting_segment_speaker_name, undefined, JSON.stringify(counts));
    assert.equal(counts.get_meeting_detail, undefined, JSON.stringify(counts));
    assert.ok((counts.get_meeting_detail_part ?? 0) <= 2, JSON.stringify(counts));
    await app.screenshot("long_transcript_block_named");
  });
  await app.step("a title or a name longer than what is kept is refused in words and stays in its field", async () => {
    const title = "T".repeat(301);
    await browser.execute(() => document.querySelector("#meeting-title-field").scrollIntoView({ block: "center" }));
    await (await browser.$("#meeting-title-field")).setValue(title);
    await (await browser.$("button.title-save")).click();
    const said = await (await browser.$(".title-error")).getText();
    assert.equal(said, "Not saved: this is 301 characters long and at most 300 can be kept. Shorten it and save again.");
    assert.equal(await (await browser.$("#meeting-title-field")).getValue(), title);
    assert.equal(sql(`SELECT title FROM meetings WHERE id = '${kMeeting}'`)[0].title, "Quarterly planning");
    await browser.execute(() => document.querySelector(".title-error").scrollIntoView({ block: "center" }));
    await app.screenshot("long_transcript_title_refused");

    await browser.execute((list) => (document.querySelector(list).scrollTop = 0), list);
    const block = await browser.$(`${list} > li.transcript-block[aria-posinset="1"]`);
    await block.$("button.speaker-name").click();
    const name = "名".repeat(201);
    // The field is filled with the present name as it opens: typed over until it holds the new one.
    await eventually(async () => {
      await block.$("input.rename-name").setValue(name);
      return (await block.$("input.rename-name").getValue()) === name;
    }, { what: "the long name typed into the field" });
    await block.$("button.rename-save").click();
    assert.equal(await block.$(".rename-error").getText(), "Not saved: this is 201 characters long and at most 200 can be kept. Shorten it and save again.");
    assert.equal(await block.$("input.rename-name").getValue(), name);
    assert.equal(sql(`SELECT count(*) AS n FROM meeting_segments WHERE meeting_id = '${kMeeting}' AND length(speaker_name) > 200`)[0].n, 0);
    await browser.execute(() => document.querySelector(".rename-error").scrollIntoView({ block: "center" }));
    await app.screenshot("long_transcript_name_refused");
  });
});
