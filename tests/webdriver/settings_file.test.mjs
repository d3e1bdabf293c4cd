// The settings file as the application finds it at start, edited by hand: values that are none
// of an enumerated setting's variants show as the setting's default, as the core keeps them, and
// a polish provider that is no longer offered is not offered on the page.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startApplication } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/dictation.mjs";
import { SettingsUi, expectStored, stored, presetSettings } from "./lib/settings.mjs";

let app;
let ui;
before(async () => {
  installScriptedModel();
  presetSettings({ sound_theme: "loud", overlay_style: "huge", post_process_provider_id: "gone" });
  app = await startApplication("settings_file");
  ui = new SettingsUi(app);
});
after(async () => {
  await app?.stop();
});

test("unknown enumerated values show as their defaults", async () => {
  await app.step("open Dictation", () => ui.open("dictation"));
  await app.step("the sound theme and overlay style show their defaults", async () => {
    // The defaults as the core gives them.
    const defaults = await app.browser.executeAsync((done) => {
      window.__ORVALO__.invoke("get_default_settings", {}).then(done, (e) => done({ error: String(e) }));
    });
    assert.ok(defaults.sound_theme && defaults.overlay_style, JSON.stringify(defaults).slice(0, 200));
    assert.equal(await (await ui.control("sound_theme")).getValue(), defaults.sound_theme);
    assert.equal(await (await ui.control("overlay_style")).getValue(), defaults.overlay_style);
    await app.screenshot("settings_file_defaults");
  });
  await app.step("a variant chosen then is stored over the hand-edited value", async () => {
    await ui.choose("sound_theme", "marimba");
    await expectStored("sound_theme", "marimba");
  });
});

test("a provider that is not offered is not on the page", async () => {
  await app.step("open Polish", () => ui.open("polish"));
  await app.step("the list offers only the providers there are", async () => {
    const options = await (await ui.control("post_process_provider_id")).$$("option").map((o) => o.getValue());
    assert.ok(!options.includes("gone"), `the list offers ${JSON.stringify(options)}`);
    assert.ok(options.length >= 1);
  });
});
