// The sound rows of the dictation settings through the built application, with a private
// PulseAudio whose speakers are recorded: the level other audio drops to is stored (a word is
// refused, a level above the top is kept at the top), the start sound of the theme is heard from
// the sound test, and "Your own sounds" names the data folder and the missing files until they are
// there, after which the Custom theme's own stop sound is heard; the microphone's state follows the
// always-on switch.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, startApplication } from "./lib/harness.mjs";
import { startPulse } from "./lib/pulse.mjs";
import { SettingsUi, expectStored, stored } from "./lib/settings.mjs";
import { recordSpeakers, toneWav } from "./lib/speech_worker.mjs";

let app;
let ui;
let pulse;
let speakers;
before(async () => {
  pulse = await startPulse();
  app = await startApplication("settings_sounds");
  ui = new SettingsUi(app);
  speakers = recordSpeakers();
  await speakers.listening();
});
after(async () => {
  speakers?.stop();
  await app?.stop();
  await pulse?.stop();
});

const rowText = async (id) => (await (await ui.$(`#${id}-row`)).getText()).replace(/\s+/g, " ");

test("the level other audio drops to is stored from its field", async () => {
  await app.step("open Dictation", () => ui.open("dictation"));
  await app.step("a word is refused in words and nothing is stored", async () => {
    const before = stored().settings.duck_level_percent;
    await ui.fill("duck_level_percent", "half");
    await ui.waitForMessage("duck_level_percent", "Type a whole number from 5 to 100.");
    assert.equal(stored().settings.duck_level_percent, before);
  });
  await app.step("a level is stored", async () => {
    await ui.fill("duck_level_percent", "50");
    await expectStored("duck_level_percent", 50);
  });
  await app.step("a level above the top is stored as the top and shown so", async () => {
    await ui.fill("duck_level_percent", "250");
    await expectStored("duck_level_percent", 100);
    await eventually(async () => (await (await ui.control("duck_level_percent")).getValue()) === "100", { what: "the field showing 100" });
    await app.screenshot("settings_duck_level");
  });
});

test("the sound test is heard, and one's own sounds are found and played", async () => {
  await app.step("the start sound of the theme is heard", async () => {
    assert.ok(speakers.rms(500) < 0.005, "the speakers are silent first");
    await (await ui.control("sound_test_start")).click();
    await eventually(() => speakers.rms(250) > 0.01, { timeout: 20000, interval: 50, what: "the start sound on the speakers" });
    await ui.waitForMessage("sound_test", "Played the start sound.");
  });
  await app.step("the row names the data folder and both missing files", async () => {
    await ui.waitForMessage("custom_sounds", "Missing: custom_start.wav, custom_stop.wav.");
    assert.ok((await rowText("custom_sounds")).includes(dataDir), await rowText("custom_sounds"));
  });
  await app.step("with one file in place, the other is named missing", async () => {
    fs.writeFileSync(path.join(dataDir, "custom_start.wav"), toneWav(300));
    await (await ui.control("custom_sounds_check")).click();
    await ui.waitForMessage("custom_sounds", /^Missing: custom_stop\.wav\.$/);
  });
  await app.step("with both in place and the Custom theme, the own stop sound is heard", async () => {
    // Two seconds of tone: longer than any theme's sound.
    fs.writeFileSync(path.join(dataDir, "custom_stop.wav"), toneWav(2000));
    await ui.choose("sound_theme", "custom");
    await expectStored("sound_theme", "custom");
    await ui.waitForMessage("custom_sounds", "Both of your sounds are in place.");
    await (await ui.control("sound_test_stop")).click();
    await eventually(() => speakers.rms(1200) > 0.1, { timeout: 20000, interval: 50, what: "the own stop sound playing for over a second" });
    await app.screenshot("settings_sounds");
  });
});

test("the microphone's state follows the always-on switch", async () => {
  await app.step("closed at first, open with the microphone always on, closed again without", async () => {
    await ui.setSwitch("always_on_microphone", false);
    await ui.waitForMessage("microphone_state", "Closed: Orvalo is not listening.");
    await ui.setSwitch("always_on_microphone", true);
    await ui.waitForMessage("microphone_state", "Open: Orvalo is listening to the microphone.", { timeout: 20000 });
    await (await ui.$("#microphone_state-row")).scrollIntoView({ block: "center" });
    await app.screenshot("settings_microphone_open");
    await ui.setSwitch("always_on_microphone", false);
    await ui.waitForMessage("microphone_state", "Closed: Orvalo is not listening.", { timeout: 20000 });
  });
});
