// The Read tab's "Replay last read" and the reading panel's place, against a speech worker on
// 127.0.0.1 and a private PulseAudio whose speakers are recorded: a reading's card shows its start,
// its words and when it was read, and Replay reads it again in the reading panel (asked for again,
// heard). Orvalo works on this computer and Read aloud is set to cloud voices: the reading panel's
// pill says so, and acknowledging it there lets the Read page's notice go too. A saved reading
// whose lines were broken is read again as one flowing text. The pinned panel, moved by its grip,
// keeps the place it was moved to, and opens there after a restart.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually, run, startApplication } from "./lib/harness.mjs";
import { invokeFromPage } from "./lib/history.mjs";
import { ReadAloudDesktop } from "./lib/desktop.mjs";
import { expectStored, stored, presetSettings } from "./lib/settings.mjs";
import { testToken } from "./lib/speech_worker.mjs";

const TEXT = "The quick brown fox jumps over the lazy dog. Then it naps in the warm sun for a long while.";
const kLoud = 0.02;

const desktop = new ReadAloudDesktop();
let app, pulse, worker, speakers;
let main;

before(async () => {
  presetSettings({
    transcription_mode: "local",
    read_aloud_transcription_mode: "cloud",
    transcription_mode_onboarding_complete: true,
    audio_feedback: false,
  });
  ({ app, pulse, worker, speakers } = await desktop.start("read_aloud_replay", { worker: { wordMs: 300 } }));
});
after(() => desktop.stop());

// Readings begun, as the log counts their first parts.
const readingsStarted = () => (app.log().match(/read_aloud: chunk 1\/\d+ — /g) ?? []).length;
const spokenSince = (n) => worker.spoken().slice(n).map((b) => b.text).join("");
const textOf = (browser, selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);

// The reading panel's X window ("Recording") and where it is on the screen.
function panelWindow() {
  const ids = run("xdotool", ["search", "--onlyvisible", "--name", "^Recording$"]).trim().split("\n").filter(Boolean);
  assert.equal(ids.length, 1, `one panel window: ${ids}`);
  return ids[0];
}
function panelPlace(id) {
  const g = run("xdotool", ["getwindowgeometry", "--shell", id]);
  const value = (k) => Number(g.match(new RegExp(`^${k}=(-?\\d+)`, "m"))[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

async function signIn(browser) {
  await invokeFromPage(browser, "set_auth_session", { accessToken: testToken(), deviceId: "dev-webdriver" });
}

// Waits until the reading panel says the reading finished, then goes back to the main window.
async function waitFinished(browser) {
  await app.switchToWindowTitled("recording_overlay");
  await eventually(async () => (await textOf(browser, "#reader-status")) === "Finished", { timeout: 40000, what: "the reading's end" });
}

test("the last reading's card replays it in the reading panel", async () => {
  const { browser } = app;
  await app.step("before any reading there is no card to replay", async () => {
    main = await browser.getWindowHandle();
    await signIn(browser);
    await app.openPage("Read aloud");
    await app.waitForText("Nothing has been read aloud yet.");
    assert.equal(await browser.$("#read-replay").isExisting(), false);
  });
  await app.step("a text is read aloud; its card shows its start, its words and when", async () => {
    await app.labelled("Text to read").setValue(TEXT);
    await browser.$("#read-start").click();
    await eventually(() => spokenSince(0) === TEXT, { timeout: 20000, what: "the text asked for" });
    await waitFinished(browser);
    await browser.switchToWindow(main);
    await app.waitForText("Replay last read");
    await app.waitForText(`${TEXT} · 20 words · `);
    await app.screenshot("read_aloud_replay_card");
  });
  await app.step("Replay reads it again in the reading panel, heard on the speakers", async () => {
    // The parts' audio is in the speech cache by now, so the worker need not be asked again: the
    // replay is seen as a new reading of the same parts, heard, in the panel.
    const before = readingsStarted();
    await eventually(() => speakers.rms(400) < kLoud / 4, { timeout: 20000, what: "silence before the replay" });
    await browser.$("#read-replay-button").click();
    await eventually(() => readingsStarted() > before, { timeout: 20000, what: "a new reading's first part" });
    await eventually(() => speakers.rms(300) > kLoud, { timeout: 20000, what: "the replay heard" });
    await app.switchToWindowTitled("recording_overlay");
    await eventually(async () => !(await browser.$("#reader").getAttribute("class")).includes("hidden"), { what: "the reading panel shown" });
    await eventually(async () => (await textOf(browser, "#reader-text")) === TEXT, { what: "the panel showing the last reading's text" });
    await app.screenshot("read_aloud_replay_panel");
    await waitFinished(browser);
  });
});

test("the panel's cloud voices pill acknowledges the notice for the Read page too", async () => {
  const { browser } = app;
  await app.step("the panel shows the pill while the Read page shows its notice", async () => {
    await browser.switchToWindow(main);
    await app.waitForText("Read aloud uses cloud voices");
    await app.switchToWindowTitled("recording_overlay");
    await eventually(async () => await browser.$("#reader-cloud-notice").isDisplayed(), { what: "the pill shown" });
    assert.match(await browser.$("#reader-cloud-notice").getAttribute("aria-label"), /cloud voices while Orvalo works on this computer/);
    await app.screenshot("read_aloud_panel_cloud_pill");
  });
  await app.step("a click on the pill stores the acknowledgement; both places let it go", async () => {
    await browser.$("#reader-cloud-notice").click();
    await expectStored("read_aloud_cloud_notice_dismissed", true);
    await eventually(async () => !(await browser.$("#reader-cloud-notice").isDisplayed()), { what: "the pill gone" });
    await browser.switchToWindow(main);
    await eventually(async () => !(await browser.$("#read-cloud-notice").isExisting()), { what: "the Read page's notice gone" });
  });
});

test("a saved reading with broken lines is read again as one flowing text", async () => {
  const { browser } = app;
  const wrapped = "A line the page\nbroke in two,   and   spaces\nto spare.";
  await app.step("a text with hard line breaks is read and saved", async () => {
    await browser.switchToWindow(main);
    const before = worker.spoken().length;
    // Set as pasted: the driver's typing would turn each line break into a key press.
    await browser.execute((v) => {
      const field = document.querySelector("#read-text");
      field.value = v;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    }, wrapped);
    await browser.$("#read-start").click();
    await eventually(() => worker.spoken().length > before, { timeout: 20000, what: "the text asked for" });
    await waitFinished(browser);
    await browser.switchToWindow(main);
    await app.waitForText(/A line the page\s*broke in two/);
  });
  await app.step("Read again asks for the text with its lines joined and its spaces collapsed", async () => {
    const before = worker.spoken().length;
    await browser.$('//button[starts-with(@aria-label, "Read again: A line the page")]').click();
    await eventually(() => spokenSince(before) === "A line the page broke in two, and spaces to spare.", {
      timeout: 20000,
      what: "the normalised text asked for",
    }).catch((e) => assert.fail(`${e.message}: asked for ${JSON.stringify(worker.spoken().slice(before).map((b) => b.text))}`));
    await waitFinished(browser);
  });
});

test("the pinned reading panel keeps the place it was moved to, after a restart too", async () => {
  let browser = app.browser;
  let target;
  await app.step("the panel is pinned where it is", async () => {
    await app.switchToWindowTitled("recording_overlay");
    await browser.$("#reader-pin").click();
    await expectStored("read_aloud_panel_pinned", true);
    await expectStored("read_aloud_panel_layout", (l) => l && Number.isInteger(l.x) && l.width > 0);
  });
  await app.step("moved by its grip, the panel's new place is stored", async () => {
    const id = panelWindow();
    const at = panelPlace(id);
    target = { x: at.x > 300 ? at.x - 200 : at.x + 200, y: at.y > 300 ? at.y - 150 : at.y + 150 };
    // The grip starts the window system's move; the move itself is made here as a drag would end.
    await browser.$("#reader-grip").click();
    run("xdotool", ["windowmove", id, String(target.x), String(target.y)]);
    await eventually(() => {
      const p = panelPlace(id);
      return p.x === target.x && p.y === target.y;
    }, { what: "the panel moved" });
    const layout = await expectStored("read_aloud_panel_layout", (l) => l && l.x === target.x && l.y === target.y);
    assert.equal(layout.value.width, at.width, "the size kept");
    await app.screenshot("read_aloud_panel_moved");
  });
  await app.step("after a restart the next reading's panel opens at that place", async () => {
    await app.stop();
    // Stopped with the desktop, as the first one would have been.
    app = desktop.app = await startApplication("read_aloud_replay_again", { env: { ORVALO_TTS_URL: worker.base } });
    browser = app.browser;
    main = await browser.getWindowHandle();
    await signIn(browser);
    await app.openPage("Read aloud");
    await app.waitForText("Replay last read");
    await browser.$("#read-replay-button").click();
    await app.switchToWindowTitled("recording_overlay");
    await eventually(async () => !(await browser.$("#reader").getAttribute("class")).includes("hidden"), { what: "the reading panel shown" });
    await eventually(() => {
      const p = panelPlace(panelWindow());
      return p.x === target.x && p.y === target.y;
    }, { what: `the panel at ${JSON.stringify(target)}` }).catch((e) => assert.fail(`${e.message}: it is at ${JSON.stringify(panelPlace(panelWindow()))}`));
    assert.equal(await browser.$("#reader-pin").getAttribute("aria-pressed"), "true");
    await app.screenshot("read_aloud_panel_kept");
    assert.deepEqual({ x: stored().settings.read_aloud_panel_layout.x, y: stored().settings.read_aloud_panel_layout.y }, target);
  });
});
