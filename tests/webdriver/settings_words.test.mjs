// What the settings pages say, read against what they do. Privacy's retention rule in the real
// history database: the page says "older than 3 days are deleted" and a dictation four days old is
// gone while a newer one, a saved old one and a read-aloud entry stay; "Dictations kept" at 0 asks
// first, and keeping deletes nothing; a refused count shows the stored one again. Polish offers
// only prompts the core can select, and an empty API key is refused, not "saved".
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually, startApplication } from "./lib/harness.mjs";
import { installScriptedModel, invokeFromPage, sql } from "./lib/history.mjs";
import { SettingsUi, expectStored, stored } from "./lib/settings.mjs";

const kDay = 24 * 60 * 60;

let app;
let ui;
before(async () => {
  installScriptedModel();
  app = await startApplication("settings_words");
  ui = new SettingsUi(app);
});
after(async () => {
  await app?.stop();
});

function entry(id, age, { saved = false, kind = "dictation" } = {}) {
  const at = Math.floor(Date.now() / 1000) - age;
  return {
    id,
    file_name: `orvalo-${at}`,
    timestamp: at,
    saved,
    title: `Recording ${id}`,
    transcription_text: `dictation ${id}`,
    post_processed_text: null,
    is_agent: false,
    app_name: "Gedit",
    kind,
  };
}

function texts() {
  return sql("SELECT transcription_text AS t FROM transcription_history ORDER BY id").map((r) => r.t);
}

test("“3 days” says what it deletes and deletes exactly that", async () => {
  const { browser } = app;
  await app.step("four dictations go into the history", async () => {
    await app.waitForText("Home");
    for (const e of [entry(1, 4 * kDay), entry(2, kDay), entry(3, 5 * kDay, { saved: true }), entry(4, 6 * kDay, { kind: "read_aloud" })])
      await invokeFromPage(browser, "insert_synced_history_entry", { entry: e });
    assert.deepEqual(texts(), ["dictation 1", "dictation 2", "dictation 3", "dictation 4"]);
  });
  await app.step("the rule's row names what it deletes", async () => {
    await ui.open("privacy");
    const row = await browser.$("#recording_retention_period-row");
    const said = await row.getText();
    assert.match(said, /Delete dictations/);
    assert.match(said, /text and all/);
    assert.doesNotMatch(said, /sound of a dictation/);
  });
  await app.step("choosing “When older than 3 days” deletes the four-day-old dictation only", async () => {
    await ui.choose("recording_retention_period", "days3");
    await expectStored("recording_retention_period", "days3");
    await eventually(() => !texts().includes("dictation 1"), { what: "the old dictation deleted" });
    assert.deepEqual(texts(), ["dictation 2", "dictation 3", "dictation 4"]);
    const said = await (await browser.$("#recording_retention_period-row")).getText();
    assert.match(said, /Now: dictations older than 3 days are deleted\./);
    assert.match(said, /When older than 3 days/);
    await app.screenshot("settings_retention_days3");
  });
});

test("“Dictations kept” at 0 asks before it deletes, and a refused count shows the stored one", async () => {
  const { browser } = app;
  await app.step("back to the count rule", async () => {
    await ui.choose("recording_retention_period", "preserve_limit");
    await expectStored("recording_retention_period", "preserve_limit");
    await eventually(async () => /only the newest \d+ dictations are kept/.test(await (await browser.$("#recording_retention_period-row")).getText()), {
      what: "the count rule's sentence",
    });
  });
  await app.step("0 asks first; keeping deletes nothing", async () => {
    const before = storedLimit();
    await ui.fill("history_limit", "0");
    const question = await browser.$("#history_limit-confirm");
    await question.waitForDisplayed({ timeout: 10000 });
    assert.match(await question.getText(), /every dictation that isn't saved is deleted now/);
    await app.screenshot("settings_retention_zero_asks");
    await (await browser.$("#history_limit-keep")).click();
    await (await browser.$("#history_limit")).waitForDisplayed({ timeout: 10000 });
    assert.equal(storedLimit(), before);
    assert.ok(texts().includes("dictation 2"));
    assert.equal(await (await browser.$("#history_limit")).getValue(), String(before));
  });
  await app.step("a count that is not a number is refused and the stored one shows again", async () => {
    const before = storedLimit();
    await ui.fill("history_limit", "many");
    await ui.waitForMessage("history_limit", "give a whole number");
    await eventually(async () => (await (await browser.$("#history_limit")).getValue()) === String(before), { what: "the stored count in the field" });
  });
  await app.step("0 confirmed deletes every unsaved dictation", async () => {
    await ui.fill("history_limit", "0");
    await (await browser.$("#history_limit-yes")).waitForClickable({ timeout: 10000 });
    await (await browser.$("#history_limit-yes")).click();
    await expectStored("history_limit", 0);
    await eventually(() => !texts().includes("dictation 2"), { what: "the unsaved dictation deleted" });
    assert.deepEqual(texts(), ["dictation 3", "dictation 4"]);
  });
});

// The stored count; the store's default when none was written yet.
function storedLimit() {
  return stored().settings.history_limit ?? 5;
}

test("Polish offers only what the core can store, and refuses an empty key", async () => {
  const { browser } = app;
  await app.step("the prompt in use is chosen, and “None” is not offered beside it", async () => {
    await ui.open("polish");
    const select = await ui.control("post_process_selected_prompt_id");
    await select.waitForEnabled({ timeout: 20000 });
    const offered = await browser.execute(() => Array.from(document.querySelectorAll("#post_process_selected_prompt_id option"), (o) => [o.value, o.textContent]));
    assert.ok(offered.length >= 1, "no prompt offered");
    assert.ok(!offered.some(([, label]) => label === "None"), `None offered: ${JSON.stringify(offered)}`);
    assert.equal(await select.getValue(), stored().settings.post_process_selected_prompt_id ?? "default_improve_transcriptions");
    for (const [value] of offered) {
      await ui.choose("post_process_selected_prompt_id", value);
      await expectStored("post_process_selected_prompt_id", value);
      assert.doesNotMatch(await ui.message("post_process_selected_prompt_id"), /Not changed/);
    }
  });
  await app.step("an empty API key is refused in words and nothing is stored", async () => {
    const before = JSON.stringify(stored().settings.post_process_api_keys ?? {});
    await ui.fill("post_process_api_key", "   ");
    const said = await ui.waitForMessage("post_process_api_key", "paste a key first");
    assert.doesNotMatch(said, /The key is saved/);
    assert.equal(JSON.stringify(stored().settings.post_process_api_keys ?? {}), before);
    assert.match(await (await browser.$("#post_process_api_key-row")).getText(), /No key is set/);
    await app.screenshot("settings_words_polish");
  });
});
