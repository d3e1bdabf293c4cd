// The notices of Read aloud and the intro cards, as a person meets them: the one-time notice that
// the Read aloud shortcut moved and the notice that Read aloud speaks with cloud voices while
// Orvalo works on this computer, on the Read tab; the intro cards of Vocabulary's replacements
// and snippets. Each is dismissed, the dismissal is stored, and after a restart what was dismissed
// stays away while what was not is still shown. Choosing Read aloud's voices again raises the
// cloud notice once more (cloud voices can be chosen once signed in: a stand-in cloud on
// 127.0.0.1).
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually, startApplication } from "./lib/harness.mjs";
import { SettingsUi, expectStored, stored, presetSettings } from "./lib/settings.mjs";
import { installRedirectFollower, signInFromAccounts, startFakeCloud } from "./lib/fake_cloud.mjs";
import { writeDeployment } from "./lib/fake_model_server.mjs";

const user = { id: "user-ada", email: "ada@example.org", name: "Ada Lovelace" };
let app;
let cloud;

before(async () => {
  presetSettings({
    transcription_mode: "local",
    read_aloud_transcription_mode: "cloud",
    read_aloud_shortcut_notice: true,
    transcription_mode_onboarding_complete: true,
    audio_feedback: false,
  });
  cloud = await startFakeCloud({ user });
  writeDeployment({ cloud_auth_base: cloud.auth, cloud_api_base: cloud.base });
  installRedirectFollower(path.join(process.env.HOME, "opened-addresses.txt"));
  app = await startApplication("read_aloud_notices");
});
after(async () => {
  await app?.stop();
  await cloud?.close();
});

const shown = (browser, selector) => browser.$(selector).isExisting();
const tab = (browser, name) => browser.$(`//button[@role="tab" and normalize-space(.)="${name}"]`);

async function openReadTab() {
  await app.openPage("Read aloud");
  // The tab has its settings once the text field's card shows.
  await app.waitForText("Text to read");
}

test("the Read tab's two notices are shown, dismissed and stored", async () => {
  const { browser } = app;
  await app.step("both notices are shown in words", async () => {
    await openReadTab();
    await app.waitForText("The Read aloud shortcut has moved");
    await app.waitForText(/Read aloud now starts with Ctrl \+ \S+/);
    await app.waitForText("Read aloud uses cloud voices");
    await app.waitForText("the texts you have read aloud are sent to the voice service");
    await app.screenshot("read_aloud_notices");
  });
  await app.step("the shortcut notice's Dismiss clears its flag; the other notice stays", async () => {
    await browser.$("#read-shortcut-notice-dismiss").click();
    await expectStored("read_aloud_shortcut_notice", false);
    await eventually(async () => !(await shown(browser, "#read-shortcut-notice")), { what: "the shortcut notice gone" });
    assert.ok(await shown(browser, "#read-cloud-notice"), "the cloud notice still shown");
  });
  await app.step("the cloud notice's Dismiss stores the acknowledgement", async () => {
    await browser.$("#read-cloud-notice-dismiss").click();
    await expectStored("read_aloud_cloud_notice_dismissed", true);
    await eventually(async () => !(await shown(browser, "#read-cloud-notice")), { what: "the cloud notice gone" });
    await app.screenshot("read_aloud_notices_dismissed");
  });
});

test("the intro cards of Vocabulary are closed one by one", async () => {
  const { browser } = app;
  const settings = new SettingsUi(app);
  await app.step("both cards are shown", async () => {
    await settings.open("vocabulary");
    await app.waitForText("Your words and replacements");
    await app.waitForText("A snippet is a short trigger that writes a longer text");
    await app.screenshot("vocabulary_intro_cards");
  });
  await app.step("closing the replacements' card stores its id and leaves the other", async () => {
    await browser.$("#intro-dictionary-dismiss").click();
    await expectStored("dismissed_intros", ["dictionary"]);
    await eventually(async () => !(await shown(browser, "#intro-dictionary")), { what: "the card gone" });
    assert.ok(await shown(browser, "#intro-snippets"), "the snippets' card still shown");
    await app.screenshot("vocabulary_intro_closed");
  });
});

test("after a restart, what was dismissed stays away and the rest is still shown", async () => {
  await app.stop();
  app = await startApplication("read_aloud_notices_again");
  const { browser } = app;
  await app.step("the Read tab shows neither notice", async () => {
    await openReadTab();
    assert.equal(await shown(browser, "#read-shortcut-notice"), false);
    assert.equal(await shown(browser, "#read-cloud-notice"), false);
    await app.screenshot("read_aloud_notices_after_restart");
  });
  await app.step("Vocabulary shows the snippets' card only; closing it keeps both ids", async () => {
    const settings = new SettingsUi(app);
    await settings.open("vocabulary");
    await app.waitForText("A snippet is a short trigger that writes a longer text");
    assert.equal(await shown(browser, "#intro-dictionary"), false);
    await app.screenshot("vocabulary_intro_after_restart");
    await browser.$("#intro-snippets-dismiss").click();
    await expectStored("dismissed_intros", ["dictionary", "snippets"]);
    await eventually(async () => !(await shown(browser, "#intro-snippets")), { what: "the card gone" });
  });
  await app.step("choosing Read aloud's voices again raises the cloud notice once more", async () => {
    // Cloud voices are offered once signed in.
    await signInFromAccounts(app, user.email);
    await app.openPage("Read aloud");
    await tab(browser, "Voices").click();
    await app.labelled("Voices come from").selectByAttribute("value", "follow");
    await expectStored("read_aloud_transcription_mode", null);
    await app.labelled("Voices come from").selectByAttribute("value", "cloud");
    await expectStored("read_aloud_transcription_mode", "cloud");
    await expectStored("read_aloud_cloud_notice_dismissed", false);
    await tab(browser, "Read").click();
    await app.waitForText("Read aloud uses cloud voices");
    assert.equal(stored().settings.read_aloud_shortcut_notice, false, "the shortcut notice never comes back");
    assert.equal(await shown(browser, "#read-shortcut-notice"), false);
  });
});
