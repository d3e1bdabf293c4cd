// A vocabulary brought over from another dictation app: a prepared Wispr Flow store in the home
// folder is found by the Import and export tab, reviewed and added, and its words, corrections and
// snippets are in the settings; a second review finds nothing new. Entries added to the store later
// are previewed without those already here, and only the ticked ones are added.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { run, startApplication } from "./lib/harness.mjs";
import { installScriptedModel, invokeFromPage } from "./lib/history.mjs";

let app;
const store = () => path.join(process.env.HOME, "Library", "Application Support", "Wispr Flow", "flow.sqlite");
before(async () => {
  fs.mkdirSync(path.dirname(store()), { recursive: true });
  run("sqlite3", [store(), [
    "CREATE TABLE Dictionary (id INTEGER PRIMARY KEY, phrase TEXT, replacement TEXT, isSnippet INTEGER, isDeleted INTEGER);",
    "INSERT INTO Dictionary (phrase, replacement, isSnippet, isDeleted) VALUES",
    "('Kubernetes', NULL, 0, 0), (' Orvalo ', '', 0, 0), ('gonna', 'going to', 0, 0),",
    "('sig', 'Best, Ann', 1, 0), ('forgotten', NULL, 0, 1);",
  ].join(" ")]);
  installScriptedModel();
  app = await startApplication("history_vocab");
});
after(async () => {
  await app?.stop();
});

test("a Wispr Flow dictionary is found, reviewed, added once, and its entries kept", async () => {
  const { browser } = app;
  const message = () => browser.$("#vocab-wispr-message");
  await app.step("the Import and export tab says Wispr Flow's dictionary was found", async () => {
    await browser.$("nav").$("button=History").click();
    await browser.$("#history-tab-transfer").click();
    await app.waitForText("Wispr Flow's dictionary was found on this computer.");
    await app.screenshot("history_vocab_found");
  });
  await app.step("Review… then Add the ticked ones adds its words, corrections and snippets", async () => {
    await browser.$("#vocab-wispr").click();
    await app.waitForText("Entries from Wispr Flow not in Orvalo yet: 4.");
    await browser.$("button=Add the ticked ones").click();
    await app.waitForText("Added words: 2, corrections: 1, snippets: 1. Already in Orvalo: 0.");
    const s = await invokeFromPage(browser, "get_app_settings");
    assert.ok(s.custom_words.includes("Kubernetes") && s.custom_words.includes("Orvalo"), JSON.stringify(s.custom_words));
    assert.ok(!s.custom_words.includes("forgotten"));
    assert.ok(s.dictionary.some((d) => d.from === "gonna" && d.to === "going to"), JSON.stringify(s.dictionary));
    assert.ok(s.snippets.some((x) => x.trigger === "sig" && x.expansion === "Best, Ann"), JSON.stringify(s.snippets));
    await app.screenshot("history_vocab_imported");
  });
  await app.step("a second review finds everything already there", async () => {
    await browser.$("#vocab-wispr").click();
    await app.waitForText("Everything in Wispr Flow's dictionary is already in Orvalo.");
    assert.equal(await browser.$$("#vocab-preview-wispr input[type=checkbox]").length, 0);
    await browser.$("#vocab-preview-wispr").$("button=Discard").click();
    await browser.$("#vocab-preview-wispr").waitForExist({ reverse: true, timeout: 20000 });
    assert.equal(await (await message()).getText(), "");
  });
});

test("new entries in the store are previewed alone, and an unticked one is not added", async () => {
  const { browser } = app;
  const preview = () => browser.$("#vocab-preview-wispr");
  const labels = async () => {
    const items = await preview().$$("li.vocab-item label");
    const out = [];
    for (const item of items) out.push(await item.getText());
    return out;
  };
  run("sqlite3", [store(), [
    "INSERT INTO Dictionary (phrase, replacement, isSnippet, isDeleted) VALUES",
    "('Grafana', NULL, 0, 0), ('Prometheus', NULL, 0, 0), ('thx', 'thanks', 0, 0), ('KUBERNETES', NULL, 0, 0);",
  ].join(" ")]);
  await app.step("Review… lists only what is not in Orvalo yet, every entry ticked", async () => {
    await browser.$("#vocab-wispr").click();
    await app.waitForText("Entries from Wispr Flow not in Orvalo yet: 3.");
    assert.deepEqual(await labels(), ["Grafana", "Prometheus", "thx → thanks"]);
    for (const box of await preview().$$("input[type=checkbox]")) assert.equal(await box.isSelected(), true);
  });
  await app.step("Prometheus unticked, the ticked ones are added", async () => {
    await preview().$("label*=Prometheus").click();
    assert.equal(await preview().$("label*=Prometheus").$("input").isSelected(), false);
    await app.screenshot("history_vocab_preview");
    await preview().$("button=Add the ticked ones").click();
    await app.waitForText("Added words: 1, corrections: 1, snippets: 0. Already in Orvalo: 0.");
    const s = await invokeFromPage(browser, "get_app_settings");
    assert.ok(s.custom_words.includes("Grafana"), JSON.stringify(s.custom_words));
    assert.ok(!s.custom_words.includes("Prometheus"), JSON.stringify(s.custom_words));
    assert.equal(s.custom_words.filter((w) => w.toLowerCase() === "kubernetes").length, 1, JSON.stringify(s.custom_words));
    assert.ok(s.dictionary.some((d) => d.from === "thx" && d.to === "thanks"), JSON.stringify(s.dictionary));
    await app.screenshot("history_vocab_preview_added");
  });
  await app.step("a later review offers only the unticked one", async () => {
    await browser.$("#vocab-wispr").click();
    await app.waitForText("Entries from Wispr Flow not in Orvalo yet: 1.");
    assert.deepEqual(await labels(), ["Prometheus"]);
  });
});
