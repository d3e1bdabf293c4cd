// A meeting started the two ways that need no call running: a meeting of this computer's calendar
// (an .ics file in the calendars folder) about to start is offered in the meeting prompt, whose
// "Join & record" opens its call link (a stand-in browser, the desktop's handler for web links,
// notes each link it is given) and starts a recording under the meeting's name; and the tray's
// "Record meeting" (read and clicked over D-Bus, as a desktop's tray host does, with the test's own
// status-notifier watcher) starts one and opens the Meetings page on it.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, run, startApplication } from "./lib/harness.mjs";
import { installScriptedModel, invokeFromPage, sql } from "./lib/history.mjs";
import { completionsSeen, meetingStopped, recordingActive } from "./lib/meetings.mjs";
import { startPulse } from "./lib/pulse.mjs";
import { clickTrayItem, registeredItem, startReadyWatcher, stopWatcher } from "./lib/tray.mjs";

const kTitle = "Quarterly planning with the regional sales and marketing leads, the finance team and the new product owners";
const kLink = "https://meet.example.org/qtr-plan-2031";

let app;
let pulse;
let watcher;
let item = null;
let opened;

// The stand-in browser: a desktop entry for web links whose program notes the link it got.
function installLinkRecorder() {
  opened = path.join(process.env.HOME, "opened-links.txt");
  const script = path.join(process.env.HOME, "link-recorder.sh");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const apps = path.join(process.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, "link-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Link Recorder\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  fs.mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(path.join(process.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=link-recorder.desktop\nx-scheme-handler/https=link-recorder.desktop\n");
}

function openedLinks() {
  try {
    return fs.readFileSync(opened, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

function icsTime(ms) {
  return new Date(ms).toISOString().replace(/[-:]/g, "").replace(/\.\d+Z$/, "Z");
}

// This computer's calendar: the meeting starts three minutes after the application does.
function writeCalendar() {
  const start = Date.now() + 3 * 60_000;
  const folder = path.join(dataDir, "calendars");
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "work.ics"), [
    "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN",
    "BEGIN:VEVENT", "UID:qtr-plan-1", `SUMMARY:${kTitle}`, `DTSTART:${icsTime(start)}`, `DTEND:${icsTime(start + 3_600_000)}`,
    `URL:${kLink}`, "END:VEVENT", "END:VCALENDAR", "",
  ].join("\r\n"));
}

function clickTray(label) {
  clickTrayItem(item, label);
}

function meetingRows() {
  return sql("SELECT title, status FROM meetings ORDER BY started_at");
}

before(async () => {
  pulse = await startPulse();
  watcher = await startReadyWatcher();
  installScriptedModel();
  installLinkRecorder();
  writeCalendar();
  app = await startApplication("meeting_heads_up");
  item = await registeredItem(watcher);
});
after(async () => {
  await app?.stop();
  await pulse?.stop();
  await stopWatcher(watcher);
});

let main;

test("a calendar meeting about to start is offered, and Join & record opens its link and records it", async () => {
  const { browser } = app;
  await app.step("the prompt offers the meeting by its whole name, with its link", async () => {
    main = await browser.getWindowHandle();
    await app.switchToWindowTitled("meeting_prompt", { timeout: 60000 });
    await app.waitForText(/Starts in [1-3] min\. It has a meeting link\./, { timeout: 60000 });
    const text = await app.visibleText();
    for (const words of [kTitle, "Join & record", "Dismiss"]) assert.ok(text.includes(words), `${words} in ${text}`);
    // The long name wraps: the panel grew to the card's height, so nothing is cut off.
    await eventually(async () => await browser.execute(() => {
      const card = document.querySelector(".card.prompt");
      const last = card.lastElementChild.getBoundingClientRect();
      return window.innerHeight > 112 && last.bottom <= window.innerHeight && card.scrollHeight <= window.innerHeight + 1;
    }), { what: "the panel as high as its card" });
    await app.screenshot("meeting_heads_up_prompt");
  });
  await app.step("Join & record opens the call link and starts the recording under the meeting's name", async () => {
    assert.deepEqual(openedLinks(), []);
    await (await browser.$('button[data-answer="record"]')).click();
    await eventually(() => openedLinks().includes(kLink), { timeout: 20000, what: "the call link opened" });
    await eventually(() => recordingActive(), { timeout: 30000, what: "the meeting's start" });
    assert.deepEqual(meetingRows(), [{ title: kTitle, status: "recording" }]);
    await browser.switchToWindow(main);
    await eventually(async () => (await invokeFromPage(browser, "get_active_meeting_prompt")) === null, { timeout: 20000, what: "the prompt's hide" });
  });
  await app.step("the recording is stopped on the Meetings page", async () => {
    await browser.switchToWindow(main);
    await app.openPage("Meetings");
    const ended = completionsSeen(app);
    await (await browser.$(".recording-bar .rec-stop")).click();
    await meetingStopped(app, ended);
    await eventually(() => meetingRows()[0]?.status !== "recording", { timeout: 60000, what: "the stopped meeting's row" });
  });
});

test("the tray's Record meeting starts a meeting and opens the Meetings page on it", async () => {
  const { browser } = app;
  await app.step("from Home, the tray's item starts the recording", async () => {
    await browser.switchToWindow(main);
    await app.openPage("Home");
    assert.equal(recordingActive(), false);
    clickTray("Record meeting");
    await eventually(() => recordingActive(), { timeout: 30000, what: "the meeting's start" });
    await eventually(() => { const rows = meetingRows(); return rows.length === 2 && rows[1].status === "recording"; }, { timeout: 20000, what: "the new meeting's row" });
  });
  await app.step("the Meetings page shows it recording", async () => {
    await app.waitForHeading("Meetings");
    await eventually(async () => (await (await browser.$(".recording-bar")).getAttribute("data-active")) === "true", { what: "the recording bar active" });
    await app.waitForText(/Recording \d+:\d\d/);
    await app.screenshot("meeting_heads_up_tray_recording");
    await (await browser.$(".recording-bar .rec-stop")).click();
    await eventually(() => !recordingActive(), { timeout: 60000, what: "the recording stopped" });
    assert.equal(app.log().includes("PANIC"), false);
  });
});

test("an upcoming meeting's capture mode is pinned on the Meeting settings tab", async () => {
  const { browser } = app;
  await app.step("the calendar's meeting is listed with the mode it follows", async () => {
    await browser.switchToWindow(main);
    await app.openPage("Meetings");
    await (await browser.$("#meetings-tab-settings")).click();
    await app.waitForText(kTitle);
    const select = await browser.$('select[id^="meeting-mode-"]');
    await select.waitForDisplayed({ timeout: 20000 });
    assert.equal(await select.getValue(), "");
  });
  await app.step("On this computer is stored for that event alone", async () => {
    const select = await browser.$('select[id^="meeting-mode-"]');
    const id = (await select.getAttribute("id")).slice("meeting-mode-".length);
    await select.selectByAttribute("value", "local");
    await eventually(async () => (await invokeFromPage(browser, "get_app_settings")).meeting_mode_overrides?.[id] === "local",
      { what: "the event's pinned mode" });
    const overrides = (await invokeFromPage(browser, "get_app_settings")).meeting_mode_overrides;
    assert.deepEqual(Object.keys(overrides), [id]);
    await eventually(async () => (await select.getValue()) === "local", { what: "the select showing the pin" });
    await app.screenshot("meeting_heads_up_event_mode");
  });
});
