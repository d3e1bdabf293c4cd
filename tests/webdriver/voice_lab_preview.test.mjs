// The Voice lab's "Hear the voice", against a speech worker on 127.0.0.1 and a private PulseAudio
// whose speakers are recorded: the chosen voice's sample in the chosen language is heard before a
// take is made, and Stop preview silences it at once, with no failure shown after. With Read aloud
// on the on-device voice the sample cannot play, and the page says why.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually, sleep } from "./lib/harness.mjs";
import { invokeFromPage } from "./lib/history.mjs";
import { ReadAloudDesktop } from "./lib/desktop.mjs";
import { stored, presetSettings } from "./lib/settings.mjs";
import { kNarrationCatalog, testToken } from "./lib/speech_worker.mjs";

const catalog = kNarrationCatalog;
const kLoud = 0.02; // the sample's tone plays at about 0.28 RMS; silence reads well under 0.005

const desktop = new ReadAloudDesktop();
let app, pulse, worker, speakers;

before(async () => {
  presetSettings({ transcription_mode: "cloud", transcription_mode_onboarding_complete: true, audio_feedback: false });
  // Ten seconds of sample (the most the core takes is 512 KiB): a stop is heard well before its end.
  ({ app, pulse, worker, speakers } = await desktop.start("voice_lab_preview", { worker: { previewMs: 10000, voices: catalog } }));
});
after(() => desktop.stop());

const tab = (browser, name) => browser.$(`//button[@role="tab" and normalize-space(.)="${name}"]`);
const previews = () => worker.requests.filter((r) => r.path === "/preview");
const rowMessage = (browser) => browser.execute(() => document.querySelector("#lab-preview-row .row-message")?.textContent ?? "");

test("a voice's sample is heard before a take, and Stop preview silences it", async () => {
  const { browser } = app;
  await app.step("signed in, the Voice lab offers the chosen voice's sample", async () => {
    await invokeFromPage(browser, "set_auth_session", { accessToken: testToken(), deviceId: "dev-webdriver" });
    await app.openPage("Read aloud");
    await tab(browser, "Voice lab").click();
    await app.waitForText("Hear the voice");
    await eventually(async () => await browser.$("#lab-preview-play").isEnabled(), { what: "Preview voice ready with the catalogue" });
    await browser.$("#lab-voice-row select").selectByAttribute("value", "Bea");
    await browser.$("#lab-language-row select").selectByAttribute("value", "de");
  });
  await app.step("Preview voice plays the sample of that voice and language on the speakers", async () => {
    await eventually(() => speakers.rms(500) < kLoud / 4, { timeout: 10000, what: "silence before the sample" });
    await browser.$("#lab-preview-play").click();
    await eventually(() => previews().length === 1, { what: "the sample asked for" });
    assert.equal(previews()[0].query.voice, "soniox.Bea.de");
    assert.match(previews()[0].auth, /^Bearer /, "asked for as the signed-in user");
    await eventually(() => speakers.rms(300) > kLoud, { timeout: 20000, what: "the sample heard" });
    await app.waitForText("Playing a sample of Bea…");
    assert.ok(await browser.$("#lab-preview-stop").isDisplayed(), "Stop preview offered while it plays");
    await app.screenshot("voice_lab_preview_playing");
  });
  await app.step("Stop preview silences it long before its end, and no failure follows", async () => {
    const stoppedAt = Date.now();
    await browser.$("#lab-preview-stop").click();
    await eventually(() => speakers.rms(200) < kLoud / 4, { timeout: 5000, what: "the speakers silent after Stop" });
    assert.ok(Date.now() - stoppedAt < 5000, "silent before the ten-second sample could have ended");
    await eventually(async () => await browser.$("#lab-preview-play").isDisplayed(), { what: "Preview voice offered again" });
    // What the stopped preview might still report would show here: nothing does.
    await sleep(1500);
    assert.equal(await rowMessage(browser), "");
    assert.equal(previews().length, 1);
    await app.screenshot("voice_lab_preview_stopped");
  });
  await app.step("the same sample again plays from memory, without asking the worker", async () => {
    await browser.$("#lab-preview-play").click();
    await eventually(() => speakers.rms(300) > kLoud, { timeout: 20000, what: "the sample heard again" });
    assert.equal(previews().length, 1);
    await browser.$("#lab-preview-stop").click();
    await eventually(() => speakers.rms(200) < kLoud / 4, { timeout: 5000, what: "silent again" });
  });
});

test("with Read aloud on the on-device voice, the sample's refusal says why", async () => {
  const { browser } = app;
  await app.step("Read aloud set to the on-device voice", async () => {
    await tab(browser, "Voices").click();
    await app.labelled("Voices come from").selectByAttribute("value", "local");
    await eventually(() => stored().settings.read_aloud_transcription_mode === "local", { what: "the choice stored" });
  });
  await app.step("Preview voice says samples need cloud voices, and nothing is asked for", async () => {
    await tab(browser, "Voice lab").click();
    await eventually(async () => await browser.$("#lab-preview-play").isEnabled(), { what: "Preview voice ready" });
    await browser.$("#lab-preview-play").click();
    await app.waitForText("Voice samples use cloud voices, and Read aloud is set to on-device.");
    assert.equal(previews().length, 1, "no sample asked for");
    assert.ok(await browser.$("#lab-preview-play").isDisplayed(), "Preview voice offered again");
    await app.screenshot("voice_lab_preview_on_device");
  });
});
