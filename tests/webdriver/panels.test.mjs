// Every panel of the application opened once, as a person brings each up, and seen drawn: the
// meeting prompt (through its command), the recording overlay (the dictation shortcut held), the
// meeting notch (a meeting recording) and the correction card (a word of a pasted dictation
// corrected in another program). Each shows its own sentences, and its window's picture is not a
// blank one. Until then a panel's page is not loaded; all the application's pages run in one web
// process.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { artifacts, dataDir, eventually, invokeCommand, run } from "./lib/harness.mjs";
import { phase } from "./lib/dictation.mjs";
import { DictationDesktop } from "./lib/desktop.mjs";

const desktop = new DictationDesktop();
const { fields, keys } = desktop;
let app;
before(async () => ({ app } = await desktop.start("panels")));
after(() => desktop.stop());

function runtimeState() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, "runtime-state.json"), "utf8"));
  } catch {
    return {};
  }
}

// Calls a command as the main window's page does.
async function invokeFromMain(command, args = {}) {
  await app.browser.switchToWindow(main);
  return await invokeCommand(app.browser, command, args);
}

// The processes below `root` as {pid, name}, from /proc (names cut to 15 characters).
function processesBelow(root) {
  const all = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue;
    }
    const close = stat.lastIndexOf(")");
    const [state, parent] = stat.slice(close + 2).split(" ");
    if (state === "Z" || state === "X") continue;
    all.set(Number(entry), { parent: Number(parent), name: stat.slice(stat.indexOf("(") + 1, close) });
  }
  const below = [];
  for (const [pid, p] of all) {
    for (let up = p.parent; up > 1 && all.has(up); up = all.get(up).parent) {
      if (up === root) {
        below.push({ pid, name: p.name });
        break;
      }
    }
  }
  return below;
}

const webProcesses = () => processesBelow(runtimeState().pid).filter((p) => p.name.startsWith("WebKitWebProces"));

// The window titled `title` once it reads `text`: its screenshot is saved as `name` and must not be
// one plain colour (a window whose page was never drawn is).
async function seenDrawn(title, text, name) {
  await app.switchToWindowTitled(title, { timeout: 30000 });
  await app.waitForText(text, { timeout: 30000, rendered: true });
  const file = await app.screenshot(name);
  const spread = Number(run("convert", [file, "-format", "%[fx:standard_deviation]", "info:"]).trim());
  assert.ok(spread > 0.01, `${title}'s picture is one plain colour (spread ${spread}): ${file}`);
}

let main;

test("each panel, opened once, is drawn; all the pages share one web process", async () => {
  const { browser } = app;
  await app.step("the main window is up; no panel's page has loaded yet", async () => {
    main = await browser.getWindowHandle();
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
    // A hidden panel's view shows no page: none of the windows is titled for a panel (a view with
    // no document at all has no title to read).
    const titles = [];
    for (const handle of await browser.getWindowHandles()) {
      await browser.switchToWindow(handle);
      titles.push(await browser.getTitle().catch(() => ""));
    }
    await browser.switchToWindow(main);
    for (const panel of ["recording_overlay", "correction_card", "meeting_notch", "meeting_prompt"])
      assert.ok(!titles.includes(panel), `${panel} loaded before it was shown (${titles.join(", ")})`);
    assert.equal(webProcesses().length, 1, JSON.stringify(processesBelow(runtimeState().pid)));
  });
  await app.step("the meeting prompt", async () => {
    const data = { mode: "upcoming", capture_mode: "", kind: "zoom", display_name: "Zoom", seconds: 5, has_link: false };
    assert.deepEqual(await invokeFromMain("show_meeting_prompt", { data }), { ok: null });
    await seenDrawn("meeting_prompt", "Starts in 5 min.", "panels_meeting_prompt");
    assert.deepEqual(await invokeFromMain("hide_meeting_prompt"), { ok: null });
  });
  await app.step("the recording overlay, while the shortcut is held", async () => {
    keys.press();
    await eventually(() => phase() === "recording", { timeout: 20000, what: "the recording phase" });
    await seenDrawn("recording_overlay", "Listening", "panels_recording_overlay");
    keys.release();
    await eventually(() => phase() !== "recording", { timeout: 60000, what: "the recording's end" });
  });
  await app.step("the meeting notch, while a meeting records", async () => {
    const started = await invokeFromMain("start_meeting", { title: "Panels", source: null, attendees: null, continues: null, callId: null, modeOverride: null });
    assert.ok(started.ok, JSON.stringify(started));
    await eventually(() => runtimeState().meeting_active === true, { timeout: 30000, what: "the recording's start" });
    await seenDrawn("meeting_notch", "Recording", "panels_meeting_notch");
    await (await browser.$("button#stop")).click();
    await eventually(() => runtimeState().meeting_active === false, { timeout: 60000, what: "the recording's stop" });
  });
  await app.step("the correction card, for a word corrected after a dictation", async () => {
    assert.deepEqual(await invokeFromMain("change_learn_words_from_edits_setting", { enabled: true }), { ok: null });
    await fields.start();
    fields.toFront();
    await desktop.dictate();
    await eventually(() => (fields.entryText() ?? "").toLowerCase().includes("fellow"), { timeout: 120000, what: "the dictation in the field" });
    await eventually(() => app.log().includes("correction_tracker: recorded paste"), { what: "the paste recorded" });
    const text = fields.entryText();
    const at = text.toLowerCase().indexOf("fellow");
    let end = at;
    while (end < text.length && /\p{L}/u.test(text[end])) end += 1;
    const word = text.slice(at, end);
    fields.toFront();
    await fields.command(`caret entry ${end}`);
    run("xdotool", ["key", "--clearmodifiers", "s"]);
    await eventually(() => (fields.entryText() ?? "").includes(`${word}s`), { what: "the corrected word in the field" });
    await seenDrawn("correction_card", `${word} → ${word}s`, "panels_correction_card");
  });
  await app.step("every page shown so far runs in the one web process", async () => {
    assert.equal(webProcesses().length, 1, JSON.stringify(processesBelow(runtimeState().pid)));
    assert.equal(app.log().includes("PANIC"), false);
    assert.ok(fs.existsSync(path.join(artifacts, "panels_correction_card.png")));
  });
});
