// A meeting whose application was killed (SIGKILL) while it recorded: at the next start its row is
// "interrupted" and its tracks are still in its folder; its page says what was kept and offers
// "Transcribe again", which makes the transcript (the project's scripted speech model hears the
// sample) and the meeting's recording from those tracks. A meeting whose title carries a
// right-to-left override (U+202E) shows its title in its own order, in the library and on its page.
// In a window of 800×600 the Meetings page's notice, its button and its tabs are not clipped.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, dataDir, eventually, processAlive, run, startApplication } from "./lib/harness.mjs";
import { historyDatabase, invokeFromPage, sql } from "./lib/history.mjs";
import { installScriptedModel, kScriptedSentence } from "./lib/dictation.mjs";
import { recordingActive } from "./lib/meetings.mjs";
import { readWavSamples, startPulse } from "./lib/pulse.mjs";

let app;
let pulse;
before(async () => {
  pulse = await startPulse();
  installScriptedModel();
});
after(async () => {
  await app?.stop();
  await pulse?.stop();
});

// The pid of the application the driver started (its child running the binary).
function applicationPid(driverPid) {
  const binary = fs.realpathSync(process.env.ORVALO_BIN);
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === driverPid && fs.readlinkSync(`/proc/${name}/exe`) === binary) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

const row = (id) => sql(`SELECT status, audio_path FROM meetings WHERE id = '${id}'`)[0];
const words = (id) => sql(`SELECT text FROM meeting_segments WHERE meeting_id = '${id}' ORDER BY start_ms`).map((s) => s.text).join(" ");
const folderOf = (id) => path.join(path.dirname(historyDatabase()), "meetings", id);
const click = (selector) => clickWhenReady(app.browser, selector);

test("a meeting killed while it recorded is transcribed again from its page", async () => {
  app = await startApplication("meeting_recovery");
  let id;
  await app.step("a meeting records the sample", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the start's set-up" });
    await click("button.nav-item=Meetings");
    await click("button.rec-start");
    await eventually(() => recordingActive(), { timeout: 30000, what: "the recording's start" });
    id = await eventually(() => sql("SELECT id FROM meetings WHERE status = 'recording'")[0]?.id, { timeout: 20000, what: "the recording's row" });
    await pulse.play(readWavSamples(process.env.ORVALO_TEST_JFK_WAV));
    // Ten seconds of the sample are in the microphone's track before the end comes.
    await eventually(() => {
      try {
        return fs.statSync(path.join(folderOf(id), "mic.wav")).size > 16000 * 2 * 10;
      } catch {
        return false;
      }
    }, { timeout: 30000, what: "the microphone's track on disk" });
  });
  await app.step("the application is killed while it records", async () => {
    const pid = applicationPid(app.driver.pid);
    assert.ok(pid, "no application under the driver");
    process.kill(pid, "SIGKILL");
    await eventually(() => !processAlive(pid), { timeout: 20000, what: "the application's end" });
    app.browser = null;
    await app.stop();
    assert.equal(row(id).status, "recording");
    assert.equal(row(id).audio_path ?? null, null);
  });

  app = await startApplication("meeting_recovery_restart");
  await app.step("at the next start the meeting is interrupted, its tracks kept", async () => {
    await eventually(() => row(id)?.status === "interrupted", { timeout: 30000, what: "the interrupted row" });
    assert.ok(fs.existsSync(path.join(folderOf(id), "mic.wav")));
  });
  await app.step("its page says what was kept and offers Transcribe again", async () => {
    await click("button.nav-item=Meetings");
    await click(`li.meeting-row[data-id="${id}"] button.meeting-open`);
    const text = await app.waitForText("cut off");
    assert.doesNotMatch(text, /No recording is kept/);
    const again = await app.browser.$("button.notes-reprocess");
    await again.waitForEnabled({ timeout: 20000 });
    await (await app.browser.$("section.meeting-notes")).scrollIntoView();
    await app.screenshot("meeting_recovery_offered");
  });
  await app.step("Transcribe again makes the transcript and the recording from the kept tracks", async () => {
    await click("button.notes-reprocess");
    await eventually(() => new RegExp(kScriptedSentence, "i").test(words(id)), { timeout: 120000, what: "the transcript made again" });
    await eventually(() => (row(id).audio_path ?? "") !== "", { timeout: 60000, what: "the meeting's recording" });
    assert.ok(fs.existsSync(row(id).audio_path), "the recording named is not on disk");
    await eventually(async () => new RegExp(kScriptedSentence, "i").test(await app.visibleText()), { timeout: 30000, what: "the transcript on the page" });
    await app.screenshot("meeting_recovery_done");
  });
});

test("a title with a right-to-left override shows in its order", async () => {
  const title = "Bob\u202Eevil";
  let id;
  await app.step("a meeting with that title is imported", async () => {
    const file = path.join(process.env.HOME, "names.csv");
    fs.writeFileSync(file, `id,title,summary\nn1,${title},notes\n`);
    const report = await invokeFromPage(app.browser, "import_meeting_file", { source: "granola_csv", path: file, selfName: null });
    assert.equal(report.imported, 1, JSON.stringify(report));
    id = sql("SELECT id FROM meetings WHERE title LIKE 'Bob%'")[0]?.id;
    assert.ok(id);
  });
  // The characters laid out from left to right, as the page draws them.
  const drawn = (selector) =>
    app.browser.execute((selector) => {
      const el = document.querySelector(selector);
      if (!el) return null;
      const range = document.createRange();
      const glyphs = [];
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.data.length; i += 1) {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const box = range.getBoundingClientRect();
          if (box.width > 0) glyphs.push([box.left, node.data[i]]);
        }
      }
      return glyphs.sort((a, b) => a[0] - b[0]).map((g) => g[1]).join("");
    }, selector);
  await app.step("the library row reads Bobevil from left to right", async () => {
    await click("button.meeting-back");
    const row = `li.meeting-row[data-id="${id}"] button.meeting-title`;
    await (await app.browser.$(row)).waitForExist({ timeout: 20000 });
    assert.equal(await drawn(row), "Bobevil");
    await app.screenshot("meeting_names_library");
  });
  await app.step("its page's heading reads Bobevil from left to right", async () => {
    await click(`li.meeting-row[data-id="${id}"] button.meeting-open`);
    await (await app.browser.$("#meeting-detail-title")).waitForExist({ timeout: 20000 });
    await eventually(async () => (await drawn("#meeting-detail-title")) === "Bobevil", { timeout: 20000, what: "the heading in its order" });
    // The title itself is stored as it came.
    assert.equal(sql(`SELECT title FROM meetings WHERE id = '${id}'`)[0].title, title);
    await app.screenshot("meeting_names_page");
  });
});

test("at 800×600 the Meetings page's notice, button and tabs are not clipped", async () => {
  const { browser } = app;
  await app.step("the window is made 800×600", async () => {
    await browser.setWindowSize(800, 600);
    await eventually(async () => (await browser.execute(() => window.innerWidth)) <= 800, { timeout: 20000, what: "the narrow window" });
    await click("button.meeting-back").catch(() => {});
    await click("button.nav-item=Meetings");
    await (await browser.$("[role=tablist]")).waitForDisplayed({ timeout: 20000 });
  });
  await app.step("every tab, the notice's text and its button lie inside the page", async () => {
    const boxes = await browser.execute(() => {
      const page = document.querySelector(".page") ?? document.body;
      const limit = Math.min(page.getBoundingClientRect().right, document.documentElement.clientWidth);
      const outside = [];
      for (const el of document.querySelectorAll("[role=tablist] [role=tab], .notice, .notice .row-button, .notice button, .notice-text")) {
        const box = el.getBoundingClientRect();
        if (box.width === 0) continue;
        if (box.right > limit + 0.5 || box.left < 0) outside.push(`${el.className || el.tagName} ${el.textContent.trim().slice(0, 30)}: ${Math.round(box.left)}-${Math.round(box.right)} > ${Math.round(limit)}`);
        if (el.scrollWidth > el.clientWidth + 1 && el.tagName !== "DIV") outside.push(`${el.textContent.trim().slice(0, 30)}: its text is cut`);
      }
      return { outside, tabs: document.querySelectorAll("[role=tablist] [role=tab]").length };
    });
    assert.ok(boxes.tabs >= 5, `tabs: ${boxes.tabs}`);
    assert.deepEqual(boxes.outside, []);
    await app.screenshot("meetings_800x600");
  });
});
