// Importing a file that is not a history export: a small file of NUL bytes is refused by its first
// bytes and a 2 GB file of zeros by its size (a sparse file: no disk), each with a sentence the
// person can act on, and nothing is added to the history.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually, run, startApplication } from "./lib/harness.mjs";
import { installScriptedModel, sql } from "./lib/history.mjs";
import { chooseInFileChooser } from "./lib/dialogs.mjs";

let app;
before(async () => {
  installScriptedModel();
  app = await startApplication("history_import_refusals");
});
after(async () => {
  await app?.stop();
});

async function importMessage(browser) {
  return await browser.execute(() => document.getElementById("history-import-message")?.textContent ?? "");
}

test("a file of NUL bytes and a 2 GB file of zeros are refused in words and add nothing", async () => {
  const { browser } = app;
  const nul = path.join(process.env.HOME, "not-an-export.txt");
  fs.writeFileSync(nul, Buffer.alloc(4096));
  const huge = path.join(process.env.HOME, "zeros.txt");
  fs.closeSync(fs.openSync(huge, "w"));
  fs.truncateSync(huge, 2 * 1024 * 1024 * 1024);
  await app.step("the History page's Transfer tab", async () => {
    await app.waitForText("Home");
    await browser.$("nav").$("button=History").click();
    await browser.$("h1=History").waitForDisplayed({ timeout: 20000 });
    await browser.$("#history-tab-transfer").click();
  });
  const cases = [
    { file: nul, sentence: "This file isn't text, so it can't be an Orvalo history export.", shot: "history_import_not_text" },
    { file: huge, sentence: "This file is too large (over 128 MB) to be an Orvalo history export.", shot: "history_import_too_large" },
  ];
  for (const c of cases) {
    await app.step(`importing ${path.basename(c.file)} says why it cannot`, async () => {
      await browser.$("button=Import…").click();
      await chooseInFileChooser("Import history", c.file);
      await eventually(async () => (await importMessage(browser)) === c.sentence, {
        timeout: 30000,
        what: `the sentence "${c.sentence}"`,
      });
      await app.screenshot(c.shot);
      assert.equal(sql("SELECT count(*) AS n FROM transcription_history")[0].n, 0);
    });
  }
});
