// The History page with 300 dictations in the real history database: the list counts them all,
// reads and draws those on and near the screen, scrolls to the oldest and searches them through
// the core's paged read (the test counts the page's commands: never the whole list), a row is kept
// and deleted with its confirmation (the list follows in place, without reading the history
// again), and the history is exported through the save dialog and imported into a fresh account.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, startApplication } from "./lib/harness.mjs";
import { activeWindow, commandCounts, countCommands, installScriptedModel, invokeFromPage, saveInSaveDialog, sql } from "./lib/history.mjs";
import { chooseInFileChooser } from "./lib/dialogs.mjs";
import { scrollToEnd } from "./lib/lists.mjs";

const kRows = 300;
const topics = ["budget", "holiday", "garden", "invoice", "kitchen"];

function seedRows(now) {
  return Array.from({ length: kRows }, (_, i) => ({
    synced_from: `seed:${i}`,
    file_name: `orvalo-${now - i * 60}`,
    timestamp: now - i * 60,
    saved: false,
    title: `Recording ${i}`,
    transcription_text: `dictation number ${i} about the ${topics[i % topics.length]}`,
    post_processed_text: `Dictation number ${i} about the ${topics[i % topics.length]}.`,
    is_agent: false,
    app_name: i % 2 === 0 ? "Gedit" : "Slack",
    kind: "dictation",
  }));
}

let app;
before(async () => {
  installScriptedModel();
  app = await startApplication("history");
});
after(async () => {
  await app?.stop();
});

async function rowTexts(browser) {
  return await browser.execute(() => Array.from(document.querySelectorAll("li.history-row"), (e) => e.innerText));
}

async function rowCount(browser) {
  return (await rowTexts(browser)).length;
}

async function openHistory(browser) {
  await browser.$("nav").$("button=History").click();
  await browser.$("h1=History").waitForDisplayed({ timeout: 20000 });
}

test("300 dictations scroll and search without loading them again; export and import", async () => {
  const { browser } = app;
  const exported = path.join(process.env.HOME, "history-export.txt");
  await app.step("300 rows go into the history database", async () => {
    await app.waitForText("Home");
    const added = await invokeFromPage(browser, "import_restored_history", { entries: seedRows(Math.floor(Date.now() / 1000)) });
    assert.equal(added, kRows);
    assert.equal(sql("SELECT count(*) AS n FROM transcription_history")[0].n, kRows);
  });
  await app.step("the History page lists all 300 and draws those on screen", async () => {
    await openHistory(browser);
    await app.waitForText("300 of 300");
    const drawn = await rowCount(browser);
    assert.ok(drawn > 0 && drawn < 60, `${drawn} rows drawn`);
    const first = await browser.$("li.history-row").getText();
    assert.match(first, /Dictation number 0 about the budget\./);
    assert.match(first, /Into Gedit/);
    await app.screenshot("history_list");
  });
  await countCommands(browser);
  await app.step("the list scrolls to the oldest row, and a search narrows the list", async () => {
    const last = await scrollToEnd(browser, "#history-list");
    assert.match(last.text, /Dictation number 299 about the kitchen\./);
    assert.equal(last.of, kRows);
    await app.screenshot("history_oldest");
    const search = await browser.$("#history-search");
    await search.setValue("garden number 27");
    // garden rows are those with i % 5 == 2: 27, 127, 227, 272 and 277 hold "27"
    await app.waitForText("5 of 300");
    const texts = await rowTexts(browser);
    assert.deepEqual(texts.map((t) => /number (\d+)/.exec(t)[1]), ["27", "127", "227", "272", "277"]);
    await app.screenshot("history_search");
  });
  await app.step("scrolling and searching read pages of the list, never the whole of it", async () => {
    const counts = await commandCounts(browser);
    assert.deepEqual(Object.keys(counts), ["get_history_entries_page"], JSON.stringify(counts));
  });
  await app.step("the raw text of a row is there beside the polished one", async () => {
    const row = await browser.$("li.history-row");
    await row.$("summary=What was heard").click();
    assert.match(await row.getText(), /dictation number 27 about the garden/);
  });
  await app.step("Keep marks the row kept in place, without reading the list again", async () => {
    const second = () => browser.$("li.history-row:nth-child(2)");
    assert.match(await (await second()).getText(), /number 127 /);
    await (await second()).$("button=Keep").click();
    await eventually(async () => /Kept/.test(await (await second()).getText()), { what: "the row marked kept" });
    assert.equal(sql("SELECT saved FROM transcription_history WHERE transcription_text LIKE 'dictation number 127 %'")[0].saved, 1);
    const counts = await commandCounts(browser);
    assert.equal(counts.toggle_history_entry_saved, 1);
    for (const read of ["get_history_entries", "get_history_entries_since", "count_dictations"]) assert.equal(counts[read], undefined, JSON.stringify(counts));
  });
  await app.step("Delete asks first; Cancel keeps the row, Delete removes it", async () => {
    const row = () => browser.$("li.history-row");
    await (await row()).$("button=Delete").click();
    await app.waitForText("Delete this dictation?");
    await app.screenshot("history_delete_confirm");
    await (await row()).$("button=Cancel").click();
    assert.equal(sql("SELECT count(*) AS n FROM transcription_history")[0].n, kRows);
    await (await row()).$("button=Delete").click();
    await (await row()).$("div[role=alertdialog]").$("button=Delete").click();
    await app.waitForText("4 of 299");
    assert.equal(sql("SELECT count(*) AS n FROM transcription_history")[0].n, kRows - 1);
    assert.deepEqual(await rowTexts(browser).then((rows) => rows.map((t) => /number (\d+)/.exec(t)[1])), ["127", "227", "272", "277"]);
    const counts = await commandCounts(browser);
    assert.equal(counts.delete_history_entry, 1);
    assert.equal(counts.get_history_entries, undefined, JSON.stringify(counts));
  });
  await app.step("the history is exported through the save dialog", async () => {
    const main = activeWindow();
    await browser.$("#history-tab-transfer").click();
    await browser.$("button=Export…").click();
    await saveInSaveDialog(main, exported);
    await app.waitForText(`${kRows - 1} items were saved.`);
    const text = fs.readFileSync(exported, "utf8");
    assert.match(text, /^\{"format":"orvalo-history"/);
    await app.screenshot("history_exported");
  });
});

test("the export is imported into a fresh account", async () => {
  const exported = path.join(process.env.HOME, "history-export.txt");
  await app.step("the application starts again with no account data", async () => {
    await app.stop();
    fs.renameSync(dataDir, `${dataDir}.before`);
    installScriptedModel();
    app = await startApplication("history_fresh");
    await openHistory(app.browser);
    await app.waitForText("No dictations yet.");
  });
  const { browser } = app;
  await app.step("Import… opens the file chooser, where the export's path is typed", async () => {
    await browser.$("#history-tab-transfer").click();
    await browser.$("button=Import…").click();
    await chooseInFileChooser("Import history", exported);
    await app.waitForText(`${kRows - 1} of ${kRows - 1} items were added.`, { timeout: 30000 });
    await app.screenshot("history_imported");
  });
  await app.step("the rows are in the new account's history, and importing again adds none", async () => {
    assert.equal(sql("SELECT count(*) AS n FROM transcription_history")[0].n, kRows - 1);
    assert.equal(sql("SELECT saved FROM transcription_history WHERE transcription_text LIKE 'dictation number 127 %'")[0].saved, 1);
    assert.deepEqual(sql("SELECT count(*) AS n FROM transcription_history WHERE transcription_text LIKE 'dictation number 27 %'"), [{ n: 0 }]);
    await browser.$("button=Import…").click();
    await chooseInFileChooser("Import history", exported);
    await app.waitForText(`0 of ${kRows - 1} items were added.`, { timeout: 30000 });
    assert.equal(sql("SELECT count(*) AS n FROM transcription_history")[0].n, kRows - 1);
  });
  await app.step("the list shows them", async () => {
    await browser.$("#history-tab-list").click();
    await app.waitForText(`${kRows - 1} of ${kRows - 1}`);
  });
  await app.step("Clear history asks first, then deletes every row", async () => {
    await browser.$("button=Clear history").click();
    await app.waitForText("Delete every dictation and read-aloud item? This can't be undone.");
    await app.screenshot("history_clear_confirm");
    await browser.$("div[role=alertdialog]").$("button=Clear history").click();
    await app.waitForText(`${kRows - 1} items were deleted.`);
    await app.waitForText("No dictations yet.");
    assert.equal(sql("SELECT count(*) AS n FROM transcription_history")[0].n, 0);
  });
});
