// A vocabulary brought over from another dictation app: a prepared Wispr Flow store in the home
// folder is found by the Import and export tab, imported, and its words, corrections and snippets
// are in the settings; a second import adds nothing.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { run, startApplication } from "./lib/harness.mjs";
import { installScriptedModel, invokeFromPage } from "./lib/history.mjs";

let app;
before(async () => {
  const folder = path.join(process.env.HOME, "Library", "Application Support", "Wispr Flow");
  fs.mkdirSync(folder, { recursive: true });
  run("sqlite3", [path.join(folder, "flow.sqlite"), [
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

test("a Wispr Flow dictionary is found, imported once, and its entries kept", async () => {
  const { browser } = app;
  const message = () => browser.$("#vocab-wispr-message");
  await app.step("the Import and export tab says Wispr Flow's dictionary was found", async () => {
    await browser.$("nav").$("button=History").click();
    await browser.$("#history-tab-transfer").click();
    await app.waitForText("Wispr Flow's dictionary was found on this computer.");
    await app.screenshot("history_vocab_found");
  });
  await app.step("Import adds its words, corrections and snippets", async () => {
    await browser.$("#vocab-wispr").click();
    await app.waitForText("Added words: 2, corrections: 1, snippets: 1. Already in Orvalo: 0.");
    const s = await invokeFromPage(browser, "get_app_settings");
    assert.ok(s.custom_words.includes("Kubernetes") && s.custom_words.includes("Orvalo"), JSON.stringify(s.custom_words));
    assert.ok(!s.custom_words.includes("forgotten"));
    assert.ok(s.dictionary.some((d) => d.from === "gonna" && d.to === "going to"), JSON.stringify(s.dictionary));
    assert.ok(s.snippets.some((x) => x.trigger === "sig" && x.expansion === "Best, Ann"), JSON.stringify(s.snippets));
    await app.screenshot("history_vocab_imported");
  });
  await app.step("a second import finds everything already there", async () => {
    await browser.$("#vocab-wispr").click();
    await browser.waitUntil(async () => /Added words: 0, corrections: 0, snippets: 0\. Already in Orvalo: 4\./.test(await (await message()).getText()), {
      timeout: 20000,
      timeoutMsg: "the second import's report",
    });
  });
});
