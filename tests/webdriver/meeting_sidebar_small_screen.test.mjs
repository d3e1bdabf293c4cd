// The narrow window a recording makes of the main window, on a small screen: while a meeting
// records the window becomes a column at the screen's right edge, and on an 800×600 screen that
// column is as narrow and as low as it gets. Neither the Meetings page with its recording bar nor
// the recording meeting's own page is clipped there: nothing reaches past the window's right edge,
// no button or tab cuts its words, and the page scrolls to its last control.
// Screen: 800x600
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { clickWhenReady, eventually } from "./lib/harness.mjs";
import { recordingActive } from "./lib/meetings.mjs";
import { DictationDesktop } from "./lib/desktop.mjs";

const desktop = new DictationDesktop();
let app;
before(async () => ({ app } = await desktop.start("meeting_sidebar_small_screen")));
after(() => desktop.stop());

const click = (selector) => clickWhenReady(app.browser, selector);

// What of the page shown lies past the window's right or left edge, and which controls cut their
// own words; the window's inner size with it.
async function clipped(browser) {
  return await browser.execute(() => {
    const width = document.documentElement.clientWidth;
    const out = [];
    const name = (el) => `${el.tagName.toLowerCase()}${el.id ? "#" + el.id : ""}.${String(el.className).split(" ")[0]} "${(el.textContent ?? "").trim().slice(0, 30)}"`;
    const selector = "main *, .content *, nav *, button, [role=tab], input, select, textarea, h1, h2, .notice, .recording-bar";
    for (const el of document.querySelectorAll(selector)) {
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      if (getComputedStyle(el).visibility === "hidden") continue;
      // Rows of a list that scrolls by itself are clipped by their list, not by the window.
      if (el.closest(".vlist") && el.closest(".vlist") !== el) continue;
      if (box.right > width + 0.5 || box.left < -0.5) out.push(`${name(el)}: ${Math.round(box.left)}..${Math.round(box.right)} of ${width}`);
      const control = el.tagName === "BUTTON" || el.getAttribute("role") === "tab";
      if (control && el.scrollWidth > el.clientWidth + 1) out.push(`${name(el)}: its words are cut (${el.scrollWidth} > ${el.clientWidth})`);
    }
    return { width, height: window.innerHeight, outside: out, sideways: document.documentElement.scrollWidth - width };
  });
}

// Scrolls the page's scrolling box to its end: its last button is then inside the window.
async function lastButtonReachable(browser) {
  return await browser.execute(() => {
    const buttons = [...document.querySelectorAll(".page button")].filter((b) => b.getBoundingClientRect().width > 0);
    const last = buttons[buttons.length - 1];
    if (!last) return "no button";
    last.scrollIntoView({ block: "end" });
    const box = last.getBoundingClientRect();
    return box.bottom <= window.innerHeight + 0.5 && box.top >= 0 ? "" : `${last.textContent.trim()} at ${Math.round(box.top)}..${Math.round(box.bottom)} of ${window.innerHeight}`;
  });
}

test("on an 800×600 screen the recording's narrow window clips nothing", async () => {
  const { browser } = app;
  await app.step("a meeting starts recording from the Meetings page", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
    await click("button.nav-item=Meetings");
    await click("button.rec-start");
    await eventually(() => recordingActive(), { timeout: 30000, what: "the recording's start" });
    await app.waitForText(/Recording \d+:\d\d/);
  });
  await app.step("the window is the narrow column of the screen", async () => {
    const size = await eventually(async () => {
      const s = await browser.execute(() => ({ width: window.innerWidth, height: window.innerHeight, screen: [screen.width, screen.height] }));
      return s.width <= 400 ? s : null;
    }, { timeout: 20000, what: "the narrow window" });
    assert.deepEqual(size.screen, [800, 600]);
    assert.ok(size.height <= 600, JSON.stringify(size));
  });
  await app.step("the Meetings page with its recording bar lies inside the window", async () => {
    const found = await eventually(async () => {
      const c = await clipped(browser);
      return c.outside.length === 0 && c.sideways <= 0 ? c : null;
    }, { timeout: 5000, what: "nothing past the window's edges" }).catch(async () => await clipped(browser));
    await app.screenshot("meeting_sidebar_800x600_library");
    assert.deepEqual(found.outside, [], JSON.stringify(found));
    assert.ok(found.sideways <= 0, `the page scrolls sideways by ${found.sideways}px`);
    assert.equal(await lastButtonReachable(browser), "");
  });
  await app.step("the recording meeting's own page lies inside the window", async () => {
    await click("li.meeting-row button.meeting-open");
    await (await browser.$("section.meeting-detail")).waitForExist({ timeout: 20000 });
    await (await browser.$("#transcript-heading")).waitForExist({ timeout: 20000 });
    const found = await clipped(browser);
    await browser.execute(() => window.scrollTo(0, 0));
    await app.screenshot("meeting_sidebar_800x600_detail");
    assert.deepEqual(found.outside, [], JSON.stringify(found));
    assert.ok(found.sideways <= 0, `the page scrolls sideways by ${found.sideways}px`);
    assert.equal(await lastButtonReachable(browser), "");
  });
  await app.step("Stop ends the recording from the narrow window", async () => {
    await click("button.rec-stop");
    await eventually(() => !recordingActive(), { timeout: 60000, what: "the recording's stop" });
  });
});
