// The models page's "Choose File…": the desktop's file chooser opens, the person types the path
// of a whisper.cpp model they already have, and the page says the model was added and lists it.
// Deleting the model dictation uses says first that dictation will then need another.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually, run, startApplication } from "./lib/harness.mjs";
import { chooseInFileChooser } from "./lib/dialogs.mjs";

let app;
before(async () => {
  app = await startApplication("models_page");
});
after(async () => {
  await app?.stop();
});

test("a model file chosen in the file chooser is added to the list", async () => {
  const { browser } = app;
  const downloads = path.join(process.env.HOME, "Downloads");
  fs.mkdirSync(downloads, { recursive: true });
  const model = path.join(downloads, "ggml-my-model.bin");
  fs.copyFileSync(process.env.ORVALO_TEST_SCRIPTED_WHISPER_MODEL, model);

  await app.step("the models page, opened from the sidebar, is shown without the model", async () => {
    await app.openPage("Models");
    const text = await app.waitForText("Add a model file");
    assert.ok(!text.includes("was added"), text);
  });
  await app.step("Choose File… opens the file chooser, where the model's path is typed", async () => {
    await browser.$("button=Choose File…").click();
    await chooseInFileChooser("Add a model file", model);
  });
  await app.step("the page says the model was added and lists it as custom", async () => {
    // The model's name comes from its file name.
    await app.waitForText("Ggml My Model was added.", { timeout: 60000 });
    const row = await browser.$("aria/Ggml My Model");
    const text = await row.getText();
    assert.match(text, /Custom/);
    assert.match(text, /On this computer/);
  });
  await app.step("the model file is in the models folder", async () => {
    const models = path.join(process.env.XDG_DATA_HOME, "com.tesk.orvalo", "models");
    const copied = fs.readdirSync(models).filter((f) => f.endsWith(".bin"));
    assert.equal(copied.length, 1, `models folder holds ${copied.join(", ")}`);
    assert.equal(fs.statSync(path.join(models, copied[0])).size, fs.statSync(model).size);
  });
  await app.step("a screenshot of the added model", async () => {
    await app.screenshot("models_page_added");
  });
  await app.step("deleting the model in use says dictation will need another; Cancel keeps it", async () => {
    const row = await browser.$("aria/Ggml My Model");
    if (!/In use/.test(await row.getText())) {
      await (await browser.$("aria/Use Ggml My Model")).click();
      await eventually(async () => /In use/.test(await row.getText()), { timeout: 20000, what: "the model in use" });
    }
    await (await browser.$("aria/Delete Ggml My Model")).click();
    const question = await row.$("[role=alertdialog]");
    await question.waitForDisplayed({ timeout: 10000 });
    assert.match(await question.getText(), /the model dictation uses: once it is deleted, dictation needs another model/);
    await app.screenshot("models_page_delete_in_use");
    await (await question.$("button=Cancel")).click();
    await eventually(async () => !(await question.isExisting()), { timeout: 10000, what: "the question gone" });
    const models = path.join(process.env.XDG_DATA_HOME, "com.tesk.orvalo", "models");
    assert.equal(fs.readdirSync(models).filter((f) => f.endsWith(".bin")).length, 1);
  });
});
