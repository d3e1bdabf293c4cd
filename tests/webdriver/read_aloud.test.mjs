// Read aloud as a person uses it, against a speech worker on 127.0.0.1 and a private PulseAudio
// whose speakers are recorded: a pasted text is refused in words before signing in, then read
// aloud and heard; the reading panel highlights its words in order, pauses (the speakers fall
// silent) and resumes, goes to a clicked word and speeds up (the speed is stored). On the Voices
// tab a cloud voice's preview is heard, and the on-device voice's install is refused in words
// when no checksum is set up for it; with a download address and checksums set up (a download
// host on 127.0.0.1) it installs with its progress shown, and with a working (generated) voice
// model in place the on-device voices' previews are made ahead when their list is shown, and an
// on-device voice's preview is heard.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import fs from "node:fs";
import path from "node:path";
import { dataDir, eventually, invokeCommand, run, startApplication, within } from "./lib/harness.mjs";
import crypto from "node:crypto";
import { startFakeModelServer, writeDeployment } from "./lib/fake_model_server.mjs";
import { ReadAloudDesktop } from "./lib/desktop.mjs";
import { activeWindow, saveInSaveDialog } from "./lib/history.mjs";
import { stored, presetSettings } from "./lib/settings.mjs";
import { installRedirectFollower, startFakeCloud } from "./lib/fake_cloud.mjs";

const TEXT =
  "The quick brown fox jumps over the lazy dog. Then it naps in the warm sun for a long while, and dreams of rabbits. " +
  "When the evening comes it wakes, stretches its legs and trots home across the quiet fields.";
const WORDS = TEXT.split(/\s+/);
const kLoud = 0.02; // the tone plays at about 0.28 RMS; silence reads well under 0.005

const desktop = new ReadAloudDesktop();
let app, pulse, worker, speakers;
let main; // the main window's handle
let host;
let cloud;

before(async () => {
  // The window signs in against a stand-in auth server, through a stand-in browser.
  cloud = await startFakeCloud({ user: { id: "user-ada", email: "ada@example.org", name: "Ada Lovelace" } });
  writeDeployment({ cloud_auth_base: cloud.auth });
  installRedirectFollower(path.join(process.env.HOME, "opened-addresses.txt"));
  presetSettings({ transcription_mode: "cloud", transcription_mode_onboarding_complete: true, audio_feedback: false });
  ({ app, pulse, worker, speakers } = await desktop.start("read_aloud", { worker: { wordMs: 700 } }));
});
after(async () => {
  await desktop.stop();
  await host?.close();
  await cloud?.close();
});

// A tab of the page, by its name.
const tab = (browser, name) => browser.$(`//button[@role="tab" and normalize-space(.)="${name}"]`);

// The text of an element as laid out (the driver's element text reads "" for some shown ones).
const textOf = (browser, selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);

// The reading panel's highlighted word: its index in the text and its text.
async function spoken(browser) {
  return await browser.execute(() => {
    const w = document.querySelector("#reader-text .word.current");
    return w ? { i: Number(w.dataset.i), text: w.textContent } : null;
  });
}

test("a pasted text is read aloud, heard, highlighted and steered from the reading panel", async () => {
  const { browser } = app;
  await app.step("the Read aloud page opens on its Read tab", async () => {
    main = await browser.getWindowHandle();
    await app.openPage("Read aloud");
    for (const name of ["Read", "Voices", "Narration", "Voice lab"]) assert.ok(await tab(browser, name).isExisting(), name);
    await app.waitForText("Nothing has been read aloud yet.");
  });
  await app.step("before signing in the reading is refused in words, with the way to sign in", async () => {
    await app.labelled("Text to read").setValue(TEXT);
    await browser.$("#read-start").click();
    await app.waitForText("Reading aloud with cloud voices needs you signed in.");
    assert.ok(await browser.$("#read-fix-account").isDisplayed(), "the Sign in button");
    assert.equal(worker.spoken().length, 0, "nothing was sent to the worker");
    await app.screenshot("read_aloud_signed_out");
  });
  await app.step("signed in, the text is read aloud and heard on the speakers", async () => {
    // The refusal's "Sign in" signs in from here; the text stays where it was.
    await browser.$("#read-fix-account").click();
    await eventually(async () => (await invokeCommand(browser, "list_accounts")).ok?.some((a) => a.signed_in), { timeout: 40000, what: "the account signed in" });
    await browser.$("#read-start").click();
    // Asked for in parts, one part ahead of the one playing.
    await eventually(() => worker.spoken().map((b) => b.text).join("") === TEXT, { timeout: 20000, what: "the worker asked for the whole text" })
      .catch((e) => assert.fail(`${e.message}: asked for ${JSON.stringify(worker.spoken().map((b) => b.text))}`));
    await eventually(() => speakers.rms(400) > kLoud, { timeout: 20000, what: "the reading heard on the speakers" });
    await app.waitForText(/Reading part 1 of \d+/);
    // The page shows the sentence being read with its word marked.
    await eventually(async () => WORDS.includes(await textOf(browser, "#read-now-line mark")), { what: "the word marked on the page" });
    await app.screenshot("read_aloud_page_reading");
  });
  let seen = [];
  await app.step("the reading panel highlights the words in order", async () => {
    await app.switchToWindowTitled("recording_overlay");
    await eventually(async () => (await spoken(browser)) !== null, { what: "a highlighted word" });
    await eventually(async () => {
      const w = await spoken(browser);
      if (w && (seen.length === 0 || seen[seen.length - 1].i !== w.i)) seen.push(w);
      return seen.length >= 4;
    }, { timeout: 20000, interval: 50, what: "four words highlighted one after another" });
    for (let k = 1; k < seen.length; k++) assert.ok(seen[k].i > seen[k - 1].i, `in order: ${JSON.stringify(seen)}`);
    for (const w of seen) assert.equal(w.text, WORDS[w.i], `the word highlighted is the word at its place: ${JSON.stringify(w)}`);
    await app.screenshot("read_aloud_panel");
  });
  let held;
  await app.step("pause stops the sound and the highlight; resume goes on", async () => {
    await browser.$("#reader-pause").click();
    await eventually(async () => (await browser.$("#reader").getAttribute("data-paused")) === "true", { what: "the panel paused" });
    await eventually(() => speakers.rms(300) < kLoud / 4, { timeout: 10000, what: "the speakers silent while paused" });
    held = await spoken(browser);
    assert.equal(await textOf(browser, "#reader-pause"), "Resume");
    assert.equal(await textOf(browser, "#reader-status"), "Paused");
    await app.screenshot("read_aloud_panel_paused");
    assert.deepEqual(await spoken(browser), held, "the highlight stays while paused");
    await browser.$("#reader-pause").click();
    await eventually(() => speakers.rms(300) > kLoud, { timeout: 10000, what: "the sound back after resuming" });
    await eventually(async () => (await spoken(browser)).i > held.i, { timeout: 10000, what: "the highlight moving on" });
  });
  await app.step("the next part's button goes to the start of the next part", async () => {
    const [part, total] = (await textOf(browser, "#reader-status")).match(/Part (\d+) of (\d+)/).slice(1).map(Number);
    const next = Math.min(part + 1, total);
    await browser.$("#reader-next-chunk").click();
    await eventually(async () => (await textOf(browser, "#reader-status")) === `Part ${next} of ${total}`, { timeout: 10000, what: `part ${next}` });
    // Parts begin with a sentence here: the highlight is at (or just after) a sentence's first word.
    await eventually(async () => {
      const w = await spoken(browser);
      if (!w) return false;
      for (let i = w.i; i >= Math.max(1, w.i - 2); i--) if (/[.!?]$/.test(WORDS[i - 1])) return true;
      return false;
    }, { timeout: 10000, what: "the highlight at the part's first words" });
  });
  await app.step("a click on a later word goes there", async () => {
    const now = await spoken(browser);
    const target = Math.min(WORDS.length - 2, now.i + 6);
    await browser.$(`#reader-text .word[data-i="${target}"]`).click();
    await eventually(async () => {
      const w = await spoken(browser);
      return w && w.i >= target && w.i <= target + 2;
    }, { timeout: 10000, what: `the highlight at "${WORDS[target]}"` });
    assert.match(app.output(), /\[reader\] (seek \d+|jump \d+\/\d+)/, "the panel asked to go there");
  });
  await app.step("the speed button speeds the reading up and the speed is stored", async () => {
    assert.equal(await textOf(browser, "#reader-speed"), "1×");
    await browser.$("#reader-speed").click();
    await eventually(async () => (await textOf(browser, "#reader-speed")) === "1.25×", { what: "the speed shown" });
    await eventually(() => stored().settings.read_aloud_speed === 1.25, { what: "the speed stored" });
    await app.screenshot("read_aloud_panel_faster");
  });
  await app.step("focus mode and a larger text are kept for the next reading", async () => {
    await browser.$("#reader-focus").click();
    await browser.$("#reader-larger").click();
    await eventually(() => stored().settings.read_aloud_focus_mode === true && stored().settings.read_aloud_font_size === 16, {
      what: "focus mode and the font size stored",
    });
    assert.equal(await browser.$("#reader").getAttribute("data-font-size"), "16");
    assert.ok((await browser.$("#reader").getAttribute("class")).includes("focus"));
    // The sentence being read stays bright; the words of the other sentence are dimmed.
    const dim = await browser.execute(() => [...document.querySelectorAll("#reader-text .word")].filter((w) => getComputedStyle(w).opacity !== "1").length);
    assert.ok(dim > 0 && dim < WORDS.length, `dimmed words: ${dim}`);
    await app.screenshot("read_aloud_panel_focus");
  });
  await app.step("the reading's end leaves the panel showing it finished; closing it hides it", async () => {
    await eventually(async () => (await textOf(browser, "#reader-status")) === "Finished", { timeout: 40000, what: "the reading's end" });
    // The strip: one line and the few controls that matter, then the whole text again.
    await browser.$("#reader-compact").click();
    await eventually(async () => (await browser.$("#reader").getAttribute("data-view")) === "compact", { what: "the strip" });
    await eventually(async () => (await browser.getWindowSize()).height < 200, { what: "the panel made a strip" });
    await app.screenshot("read_aloud_panel_strip");
    await browser.$("#reader-compact").click();
    await eventually(async () => (await browser.$("#reader").getAttribute("data-view")) === "reader", { what: "the whole panel" });
    await browser.$("#reader-close").click();
    await eventually(async () => (await browser.$("#reader").getAttribute("class")).includes("hidden"), { what: "the panel closed" });
  });
  await app.step("the reading is among the last readings", async () => {
    await browser.switchToWindow(main);
    await app.waitForText("The quick brown fox jumps over the lazy dog.");
    assert.ok(await browser.$('//button[normalize-space(.)="Read again"]').isExisting());
    assert.ok(await browser.$("#read-save").isEnabled(), "its audio can be saved");
    assert.equal(await app.labelled("Speed").getValue(), "1.25", "the speed set on the panel");
    await app.screenshot("read_aloud_page_after");
  });
  await app.step("its audio is saved through the save dialog, marked as synthetic speech", async () => {
    const file = path.join(process.env.TMPDIR ?? "/tmp", "reading.wav");
    const window = activeWindow();
    await browser.$("#read-save").click();
    await saveInSaveDialog(window, file);
    await app.waitForText("The audio of this reading is saved.");
    const bytes = fs.readFileSync(file);
    assert.equal(bytes.toString("ascii", 0, 4), "RIFF");
    assert.ok(bytes.includes(Buffer.from("ISFT")), "the provenance list");
    assert.ok(bytes.includes(Buffer.from("Synthetic speech generated by text-to-speech.")), "the disclosure");
  });
});

test("a reading the speakers never play is explained, with the way to choose others", async () => {
  const { browser } = app;
  await app.step("with the speakers stalled, the reading's failure is shown in words", async () => {
    await browser.switchToWindow(main);
    run("pactl", ["suspend-sink", "spk", "1"]);
    try {
      await browser.$("#read-start").click();
      await app.waitForText("Orvalo couldn't play sound on the default speakers.", { timeout: 30000 });
    } finally {
      run("pactl", ["suspend-sink", "spk", "0"]);
    }
    await app.screenshot("read_aloud_no_sound");
  });
  await app.step("its button opens the choice of speakers", async () => {
    await browser.$("#read-fix-output").click();
    await app.waitForHeading("Settings");
    await app.waitForText("Where Orvalo's sounds and voice play.");
    await app.openPage("Read aloud");
  });
});

test("a cloud voice's preview is heard; the on-device voice's install is refused in words", async () => {
  const { browser } = app;
  await app.step("the Voices tab lists the cloud voices and the voice in use", async () => {
    await browser.switchToWindow(main);
    await tab(browser, "Voices").click();
    await app.waitForText("Geffen");
    await app.waitForText("Beatrice, a cloud voice");
  });
  await app.step("a preview plays on the speakers", async () => {
    await eventually(() => speakers.rms(500) < kLoud / 4, { timeout: 10000, what: "silence before the preview" });
    const before = worker.requests.filter((r) => r.path === "/preview").length;
    await app.labelled("Preview Geffen").click();
    await eventually(() => worker.requests.filter((r) => r.path === "/preview").length > before, { what: "the sample fetched" });
    assert.equal(worker.requests.filter((r) => r.path === "/preview").at(-1).query.voice, "geffen_32");
    await eventually(() => speakers.rms(300) > kLoud, { timeout: 15000, what: "the preview heard" });
    await app.screenshot("read_aloud_voices");
    await eventually(async () => (await app.labelled("Preview Geffen").getText()) === "Preview", { timeout: 15000, what: "the preview's end" });
  });
  await app.step("installing the on-device voice without a checksum set up is refused in words", async () => {
    await browser.$("#voices-install-button").click();
    await app.waitForText(/can't be downloaded: this copy of Orvalo has no (checksum|secure download address)/);
    await app.screenshot("read_aloud_voices_refused");
  });
  await app.step("choosing on-device voices without the voice shows the way to install it", async () => {
    await app.labelled("Voices come from").selectByAttribute("value", "local");
    await eventually(() => stored().settings.read_aloud_transcription_mode === "local", { what: "the choice stored" });
    await tab(browser, "Read").click();
    await app.waitForText("Reading aloud on this computer needs the on-device voice.");
    await browser.$("#read-fix-voice").click();
    await eventually(async () => (await browser.$("button[role=tab][aria-selected=true]").getText()) === "Voices", { what: "the Voices tab" });
  });
});

test("with a download address and checksums set up, the on-device voice installs with its progress", async () => {
  const bytes = (n) => crypto.randomBytes(n);
  const files = { "model_uint8_ts.onnx": bytes(640 * 1024), "tokenizer.json": bytes(8 * 1024), "af_heart.bin": bytes(16 * 1024) };
  host = await startFakeModelServer(Object.fromEntries(Object.entries(files).map(([name, body]) => [`kokoro/${name}`, body])));
  const digest = (body) => ({ size: body.length, sha256: crypto.createHash("sha256").update(body).digest("hex") });
  await app.stop();
  writeDeployment({ cloud_auth_base: cloud.auth, voice_download_base: host.base, voice_files: Object.fromEntries(Object.entries(files).map(([n, b]) => [n, digest(b)])) });
  // Stopped with the desktop, as the first one would have been.
  app = desktop.app = await startApplication("read_aloud_install", { env: { ORVALO_TTS_URL: worker.base } });
  const { browser } = app;
  await app.step("the Voices tab, with cloud voices chosen again", async () => {
    await app.openPage("Read aloud");
    await tab(browser, "Voices").click();
    await app.labelled("Voices come from").selectByAttribute("value", "cloud");
    await eventually(() => stored().settings.read_aloud_transcription_mode === "cloud", { what: "the choice stored" });
    await app.waitForText("Not installed");
  });
  await app.step("Install shows the download's progress", async () => {
    const held = host.holdNext(320 * 1024);
    await browser.$("#voices-install-button").click();
    await within(20000, "the model half sent", held.reached);
    await app.waitForText("Downloading 50%", { rendered: true });
    await app.screenshot("read_aloud_voices_installing");
    held.release();
  });
  await app.step("the voice is installed and can be removed", async () => {
    await app.waitForText("The on-device voice is installed.", { timeout: 30000 });
    await app.waitForText("Installed (");
    assert.deepEqual(host.requests.map((r) => r.url), ["/orvalo/models/kokoro/model_uint8_ts.onnx", "/orvalo/models/kokoro/tokenizer.json", "/orvalo/models/kokoro/af_heart.bin"]);
    for (const [name, body] of Object.entries(files)) assert.ok(fs.readFileSync(path.join(dataDir, "models", "kokoro", name)).equals(body), name);
    await app.screenshot("read_aloud_voices_installed");
    await browser.$("#voices-remove").click();
    await app.waitForText("The on-device voice is removed.");
    assert.equal(fs.existsSync(path.join(dataDir, "models", "kokoro", "af_heart.bin")), false);
  });
  await app.step("with a working voice model in place, an on-device voice's preview is heard", async () => {
    // A small generated model of the voice's shape, where an install puts the files. The generated
    // models sit side by side (test-models/<kit>/), so the voice's kit is the whisper kit's sibling.
    const kit = path.join(path.dirname(process.env.ORVALO_TEST_SCRIPTED_WHISPER_MODEL), "..", "kokoro");
    const dir = path.join(dataDir, "models", "kokoro");
    fs.mkdirSync(dir, { recursive: true });
    fs.copyFileSync(path.join(kit, "model.onnx"), path.join(dir, "model_uint8_ts.onnx"));
    fs.copyFileSync(path.join(kit, "tokenizer.json"), path.join(dir, "tokenizer.json"));
    fs.copyFileSync(path.join(kit, "pack_520.bin"), path.join(dir, "af_heart.bin"));
    const warmed = () => (app.log().match(/kokoro: preview phrases warmed/g) ?? []).length;
    const warmedBefore = warmed();
    await tab(browser, "Read").click();
    await tab(browser, "Voices").click();
    await app.waitForText("Installed (");
    // Shown with the voice installed, the list has its audition phrases made ahead.
    await eventually(() => warmed() > warmedBefore, { timeout: 30000, what: "the previews warmed when the list is shown" });
    await eventually(() => speakers.rms(500) < kLoud / 4, { timeout: 10000, what: "silence before the preview" });
    await app.labelled("Preview Coco").click();
    await eventually(() => speakers.rms(200) > kLoud / 4, { timeout: 20000, what: "the on-device preview heard" });
    await eventually(async () => (await app.labelled("Preview Coco").getText()) === "Preview", { timeout: 20000, what: "the preview's end" });
    assert.match(app.log(), /kokoro: preview of af_heart played/);
  });
});
