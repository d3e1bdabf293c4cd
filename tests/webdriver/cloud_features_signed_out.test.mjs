// Signed out, the cloud's features say where they are that they need a sign-in, with "Sign in"
// beside it, and their cloud choice is not offered; signing in from there (a stand-in cloud and
// browser on 127.0.0.1) makes them usable at once, without a restart: Read aloud's cloud voices
// are listed and can be chosen, and Ask your meetings can be asked. The on-device voice stays
// offered throughout.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, eventually, startApplication } from "./lib/harness.mjs";
import { presetSettings } from "./lib/settings.mjs";
import { writeDeployment } from "./lib/fake_model_server.mjs";
import { installRedirectFollower, startFakeCloud } from "./lib/fake_cloud.mjs";
import { startSpeechWorker } from "./lib/speech_worker.mjs";

const user = { id: "user-ada", email: "ada@example.org", name: "Ada Lovelace" };

let app;
let cloud;
let worker;
before(async () => {
  cloud = await startFakeCloud({ user });
  worker = await startSpeechWorker();
  writeDeployment({ cloud_auth_base: cloud.auth, cloud_api_base: cloud.base });
  installRedirectFollower(path.join(process.env.HOME, "opened-addresses.txt"));
  presetSettings({ transcription_mode_onboarding_complete: true });
  app = await startApplication("cloud_features_signed_out", { env: { ORVALO_TTS_URL: worker.base } });
});
after(async () => {
  await app?.stop();
  await worker?.close();
  await cloud?.close();
});

const tab = (name) => app.browser.$(`//button[@role="tab" and normalize-space(.)="${name}"]`);
const cloudOption = () => app.browser.execute(() => {
  const select = document.querySelector('[aria-labelledby="voices-mode-title"]');
  const option = select?.querySelector('option[value="cloud"]');
  return option ? { disabled: option.disabled, local: select.querySelector('option[value="local"]')?.disabled ?? null } : null;
});
const voiceRequests = () => worker.requests.filter((r) => r.path === "/voices");

test("signed out, cloud features offer the sign-in where they are; signed in, they work without a restart", async () => {
  const { browser } = app;
  await app.step("Read aloud's Voices tab: the cloud choice is not offered, the sign-in is, the on-device voice is", async () => {
    await app.openPage("Read aloud");
    await (await tab("Voices")).click();
    const needed = await browser.$("#voices-cloud-needed");
    await needed.waitForDisplayed({ timeout: 20000 });
    assert.match(await needed.getText(), /The cloud voices are listed, and can be heard and chosen, once you are signed in\./);
    assert.equal(await (await needed.$("button.cloud-needed-sign-in")).getText(), "Sign in");
    assert.deepEqual(await cloudOption(), { disabled: true, local: false });
    assert.ok(await browser.$("#voices-install-button").isExisting(), "the on-device voice's install");
    assert.equal(await browser.$("#voices-cloud").isExisting(), false, "no cloud voice listed");
    assert.equal(voiceRequests().length, 0, "the cloud's catalogue was not asked for");
    await app.screenshot("cloud_features_signed_out_voices");
  });
  await app.step("Ask your meetings says it needs a sign-in and cannot be sent", async () => {
    await app.openPage("Meetings");
    await clickWhenReady(browser, "#meetings-tab-ask");
    await app.waitForText("Your meetings are asked in the cloud: sign in to ask them.");
    assert.equal(await browser.$("button.ask-send").isEnabled(), false);
    assert.ok(await browser.$("#ask-cloud-needed button.cloud-needed-sign-in").isDisplayed(), "the sign-in beside it");
    await app.screenshot("cloud_features_signed_out_ask");
  });
  await app.step("Sign in from the Voices tab: the cloud voices come without a restart", async () => {
    await app.openPage("Read aloud");
    await (await tab("Voices")).click();
    await clickWhenReady(browser, "#voices-cloud-needed button.cloud-needed-sign-in");
    await eventually(async () => !(await browser.$("#voices-cloud-needed").isExisting()), { timeout: 40000, what: "the sign-in finished" });
    await app.waitForText("Geffen");
    await app.waitForText("Beatrice");
    assert.equal(voiceRequests().length, 1);
    assert.equal((await cloudOption()).disabled, false);
    // The cloud's choice can now be taken.
    await app.labelled("Voices come from").selectByAttribute("value", "cloud");
    await eventually(async () => (await browser.execute(() => document.querySelector('[aria-labelledby="voices-mode-title"]').value)) === "cloud", { what: "the cloud chosen" });
    await app.screenshot("cloud_features_signed_in_voices");
  });
  await app.step("Ask your meetings can be asked now", async () => {
    await app.openPage("Meetings");
    await clickWhenReady(browser, "#meetings-tab-ask");
    await eventually(async () => await browser.$("button.ask-send").isEnabled(), { what: "Send enabled" });
    assert.equal(await browser.$("#ask-cloud-needed").isExisting(), false);
    await app.screenshot("cloud_features_signed_in_ask");
  });
});
