// The Meetings page's own settings and notices as a person uses them: the announcement and beta
// banners go for good with their buttons; the recording bar says whether this computer's sound is
// recorded; the Meetings switch turned off leaves only itself on the page and no call prompt
// comes, and turned on brings the library back; a recorded meeting's page looks for the Zoom
// calls of a meeting number and says in words why it cannot; and Home's Linux feedback notice is
// dismissed for good.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, test } from "node:test";
import { eventually, within } from "./lib/harness.mjs";
import { invokeFromPage } from "./lib/history.mjs";
import { completionsSeen, meetingStopped, recordingActive } from "./lib/meetings.mjs";
import { DictationDesktop } from "./lib/desktop.mjs";
import { expectStored } from "./lib/settings.mjs";

const desktop = new DictationDesktop();
let app;
before(async () => ({ app } = await desktop.start("meetings_settings")));
after(() => desktop.stop());

const banner = (which) => app.browser.$(`.meeting-banner[data-banner="${which}"]`);

test("the Meetings page's banners, sources line, switch and a meeting's Zoom lookup", async () => {
  const { browser } = app;
  await app.step("the banners are shown, each with its button", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
    await app.openPage("Meetings");
    await app.waitForText("Orvalo takes meeting notes");
    await app.waitForText("Meetings are in beta");
    await app.screenshot("meetings_settings_banners");
  });
  await app.step("Got it and Dismiss put each banner away for good", async () => {
    await (await (await banner("announcement")).$("button")).click();
    await expectStored("meetings_banner_dismissed", (v) => v === true);
    await eventually(async () => !(await (await banner("announcement")).isExisting()), { what: "the announcement gone" });
    await (await (await banner("beta")).$("button")).click();
    await expectStored("meetings_beta_banner_dismissed", (v) => v === true);
    await eventually(async () => !(await (await banner("beta")).isExisting()), { what: "the beta notice gone" });
  });
  await app.step("the recording bar says what it records, as the core answers", async () => {
    const available = await invokeFromPage(browser, "meeting_system_audio_available");
    const line = await browser.$(".recording-sources");
    await line.waitForDisplayed({ timeout: 10000 });
    assert.equal(await line.getAttribute("data-system-audio"), String(available));
    assert.equal(await line.getText(), available
      ? "Records your microphone and this computer's sound."
      : "Records your microphone only: this computer's sound cannot be captured here.");
  });
  await app.step("Meetings off leaves only the switch, and no call is offered", async () => {
    await (await browser.$("#meetings-tab-settings")).click();
    await app.waitForText("Speech model for meetings");
    await app.screenshot("meetings_settings_tab");
    await (await browser.$("#meetings_enabled")).click();
    await expectStored("meetings_enabled", (v) => v === false);
    await app.waitForText("Meetings are off: Orvalo does not watch for calls or offer to record them.");
    assert.equal(await (await browser.$("#meetings-tab-library")).isExisting(), false);
    await app.screenshot("meetings_settings_off");
    // A call reported while meetings are off brings no prompt.
    const call = spawn(process.env.ORVALO_TEST_FAKE_CALL_APP, ["Standup - Zoom Meeting"], { stdio: ["pipe", "pipe", "pipe"] });
    let out = "";
    call.stdout.on("data", (d) => (out += d));
    try {
      await eventually(() => out.includes("ready"), { timeout: 10000, what: "the call application's start" });
      await eventually(() => app.log().includes("meeting-app-snapshot changed: [zoom]") || app.output().includes("meeting-app-snapshot"), { timeout: 8000, what: "the call seen" }).catch(() => {});
      assert.equal(await invokeFromPage(browser, "get_active_meeting_prompt"), null);
    } finally {
      const gone = new Promise((resolve) => call.once("exit", resolve));
      call.stdin.end();
      call.kill("SIGTERM");
      await within(10000, "the call application's exit", gone);
    }
  });
  await app.step("Meetings on brings the library back", async () => {
    await (await browser.$("#meetings_enabled")).click();
    await expectStored("meetings_enabled", (v) => v === true);
    await (await browser.$("#meetings-tab-library")).waitForDisplayed({ timeout: 10000 });
  });
  await app.step("a recorded meeting's page looks up Zoom calls and says why it cannot", async () => {
    await (await browser.$("#meetings-tab-library")).click();
    await (await browser.$(".recording-bar .rec-start")).click();
    await eventually(() => recordingActive(), { timeout: 30000, what: "the meeting's start" });
    const ended = completionsSeen(app);
    await (await browser.$(".recording-bar .rec-stop")).click();
    await meetingStopped(app, ended);
    const open = await browser.$(".meeting-row .meeting-open");
    await open.waitForDisplayed({ timeout: 20000 });
    await open.click();
    await (await browser.$(".zoom-number")).waitForDisplayed({ timeout: 20000 });
    assert.ok(await (await browser.$(".save-pdf")).isDisplayed(), "Save as PDF offered");
    await (await browser.$(".zoom-number")).setValue("123 456 7890");
    await (await browser.$(".zoom-find-button")).click();
    const error = await browser.$(".zoom-find-error");
    await error.waitForDisplayed({ timeout: 20000 });
    const words = await error.getText();
    assert.ok(words.length > 10 && !/Something went wrong/.test(words), `the refusal in words: ${words}`);
    await browser.execute(() => document.querySelector(".zoom-import")?.scrollIntoView({ block: "center" }));
    await app.screenshot("meetings_settings_zoom_refused");
  });
  await app.step("Home's Linux feedback notice is dismissed for good", async () => {
    await app.openPage("Home");
    const notice = await browser.$(".linux-feedback");
    await notice.waitForDisplayed({ timeout: 10000 });
    await app.screenshot("meetings_settings_linux_feedback");
    await (await notice.$(".notice-dismiss")).click();
    await expectStored("linux_feedback_banner_dismissed", (v) => v === true);
    await eventually(async () => !(await (await browser.$(".linux-feedback")).isExisting()), { what: "the notice gone" });
    assert.equal(app.log().includes("PANIC"), false);
  });
});
