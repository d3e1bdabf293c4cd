// The settings pages and the tray through the built application: a change on a page rebuilds the
// tray's menu (read over D-Bus, as a desktop's tray host reads it), and a change made from the
// tray shows on the open page at once, without a reload. A status-notifier watcher of the test's
// own (tray_watcher) stands in for the desktop's tray.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually, run, startApplication } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/dictation.mjs";
import { SettingsUi, expectStored } from "./lib/settings.mjs";
import { clickTrayItem, registeredItem, startReadyWatcher, stopWatcher, trayMenu } from "./lib/tray.mjs";

let app;
let ui;
let watcher;
let item = null;

function menu() {
  return trayMenu(item);
}

function find(label) {
  return menu().find((i) => i.label === label) ?? null;
}

function click(label) {
  clickTrayItem(item, label);
}

before(async () => {
  watcher = await startReadyWatcher();
  installScriptedModel();
  app = await startApplication("settings_tray");
  ui = new SettingsUi(app);
  item = await registeredItem(watcher);
});
after(async () => {
  await app?.stop();
  await stopWatcher(watcher);
});

test("a change on the settings page rebuilds the tray's menu", async () => {
  await app.step("the spoken language chosen on the page names itself in the tray", async () => {
    await ui.open("dictation");
    await ui.choose("selected_language", "fr");
    await expectStored("selected_language", "fr");
    await eventually(() => find("Spoken language: French"), { what: "the tray's French language line" });
  });
  await app.step("update checks turned off on General grey the tray's Check for Updates, and on offer it again", async () => {
    await ui.open("general");
    await eventually(() => find("Check for Updates...")?.enabled, { what: "an enabled Check for Updates item" });
    await ui.setSwitch("update_checks_enabled", false);
    await expectStored("update_checks_enabled", false);
    await eventually(() => find("Check for Updates...")?.enabled === false, { what: "the tray's Check for Updates greyed" });
    await ui.setSwitch("update_checks_enabled", true);
    await expectStored("update_checks_enabled", true);
    await eventually(() => find("Check for Updates...")?.enabled, { what: "the tray's Check for Updates offered again" });
  });
});

test("a change made from the tray shows on the open page without a reload", async () => {
  await app.step("the page is marked, so a reload would show", async () => {
    await ui.open("dictation");
    await app.browser.execute(() => {
      window.__orvaloTestMark = 1;
    });
  });
  await app.step("German chosen in the tray shows in the page's language list", async () => {
    click("German");
    await expectStored("selected_language", "de");
    await eventually(async () => (await (await ui.control("selected_language")).getValue()) === "de", { what: "the page's language showing de" });
  });
  await app.step("the tray's next-meeting switch shows on General", async () => {
    await ui.open("general");
    const before = await (await ui.control("tray_next_meeting")).isSelected();
    await eventually(() => find("Show next meeting")?.enabled, { what: "an enabled Show next meeting item" });
    click("Show next meeting");
    await expectStored("tray_next_meeting", !before);
    await eventually(async () => (await (await ui.control("tray_next_meeting")).isSelected()) === !before, { what: "the page's switch following the tray" });
  });
  await app.step("the page was not reloaded", async () => {
    assert.equal(await app.browser.execute(() => window.__orvaloTestMark), 1);
    await app.screenshot("settings_tray_change");
  });
});

test("the update check runs from General's Check now and from the tray's Check for Updates", async () => {
  await app.step("Check now on General says Orvalo is up to date", async () => {
    await ui.open("general");
    await (await ui.control("update_check_now")).click();
    await ui.waitForMessage("update_check_now", "Orvalo is up to date.");
  });
  await app.step("with update checks off, Check now is not offered", async () => {
    await ui.setSwitch("update_checks_enabled", false);
    await eventually(async () => !(await (await ui.control("update_check_now")).isEnabled()), { what: "Check now greyed" });
    await ui.setSwitch("update_checks_enabled", true);
    await eventually(async () => await (await ui.control("update_check_now")).isEnabled(), { what: "Check now offered again" });
  });
  await app.step("the tray's Check for Updates opens General and shows the outcome", async () => {
    await app.openPage("Home");
    click("Check for Updates...");
    await eventually(async () => (await (await ui.$("#settings-tab-general")).getAttribute("aria-current")) === "page", { timeout: 20000, what: "General opened" });
    await ui.waitForMessage("update_check_now", "Orvalo is up to date.");
    await (await ui.$("#update_check_now-row")).scrollIntoView({ block: "center" });
    await app.screenshot("settings_update_check");
  });
});
