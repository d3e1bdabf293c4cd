// A rewrite as a person meets it: text selected in another program's field is rewritten with the
// first transform's shortcut (Alt+1) by the on-device model (a stand-in llama-server on PATH that
// answers from a scenario file, the pack's model file put in place). The pasted rewrite replaces
// the selection; the overlay offers "See what changed", whose panel shows the selection and the
// rewrite, copies the rewrite to the clipboard, takes a rating (the main window thanks for it) and
// is dismissed, which hides the overlay.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, invokeCommand, run } from "./lib/harness.mjs";
import { phase } from "./lib/dictation.mjs";
import { DictationDesktop, screenShot, windowShown } from "./lib/desktop.mjs";
import { readWavSamples } from "./lib/pulse.mjs";

const kSelection = "teh quick brown fox jumpd over the lazy dog";
const kRewrite = "The quick brown fox jumped over the lazy dog.";

const desktop = new DictationDesktop();
const { fields, keys } = desktop;
let app, pulse;
let requests;
let mainHandle;

// The stand-in model server: llama.cpp's version line for the version check, else the test
// program with a scenario whose every answer is the rewrite.
function fakeLlamaServer() {
  const folder = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "llama-"));
  const scenario = path.join(folder, "scenario.json");
  requests = path.join(folder, "requests.jsonl");
  fs.writeFileSync(scenario, JSON.stringify({ answers: [{ content: kRewrite }], record_file: requests }));
  const program = path.join(folder, "llama-server");
  fs.writeFileSync(program, [
    "#!/bin/sh",
    "if [ \"$1\" = \"--version\" ]; then echo 'version: 4242 (0123abc)'; exit 0; fi",
    `ORVALO_FAKE_LLAMA_SCENARIO='${scenario}' exec '${process.env.ORVALO_TEST_FAKE_LLAMA_SERVER}' "$@"`,
    "",
  ].join("\n"));
  fs.chmodSync(program, 0o755);
  return folder;
}

before(async () => {
  const pack = path.join(dataDir, "models", "gemma");
  fs.mkdirSync(pack, { recursive: true });
  fs.writeFileSync(path.join(pack, "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf"), "stand-in model");
  const llama = fakeLlamaServer();
  ({ app, pulse } = await desktop.start("transform_result", { env: { PATH: `${llama}:${process.env.PATH}` } }));
});
after(() => desktop.stop());

// Whether the overlay's window is on the screen.
const overlayVisible = () => windowShown("Recording");

function clipboardText() {
  try {
    return run("xclip", ["-selection", "clipboard", "-o"], { timeout: 5000 });
  } catch {
    return "";
  }
}

test("a rewrite's result view shows what changed, copies, takes a rating and is dismissed", async () => {
  const { browser } = app;
  let main;
  await app.step("rewrites are on, on this computer", async () => {
    main = await browser.getWindowHandle();
    mainHandle = main;
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
    assert.deepEqual(await invokeCommand(browser, "change_dictation_transcription_mode_setting", { mode: "local" }), { ok: null });
    assert.deepEqual(await invokeCommand(browser, "change_transforms_enabled_setting", { enabled: true }), { ok: null });
  });
  await app.step("text is selected in another program's field", async () => {
    await fields.start();
    await fields.command(`set entry ${kSelection}`);
    fields.toFront();
    await fields.command(`select entry 0 ${kSelection.length}`);
  });
  await app.step("Alt+1 rewrites it in place and the overlay offers what changed", async () => {
    run("xdotool", ["key", "--clearmodifiers", "alt+1"]);
    await eventually(() => fields.entryText() === kRewrite, { timeout: 90000, what: "the rewrite pasted over the selection" });
    const sent = fs.readFileSync(requests, "utf8");
    assert.ok(sent.includes(kSelection), "the selection went to the model");
    await app.switchToWindowTitled("recording_overlay");
    await app.waitForText("See what changed", { rendered: true, timeout: 30000 });
    assert.ok((await app.renderedText()).includes("Rewritten"), "the pill under the button");
    assert.ok(overlayVisible(), "the overlay on the screen");
    await app.screenshot("transform_result_button");
    screenShot("transform_result_button_screen");
  });
  await app.step("See what changed opens the panel with the selection and the rewrite", async () => {
    await (await browser.$("#transform-see")).click();
    await (await browser.$("#transform-diff")).waitForDisplayed({ timeout: 20000 });
    const removed = await browser.execute(() => [...document.querySelectorAll("#transform-diff del")].map((e) => e.textContent.trim()));
    const added = await browser.execute(() => [...document.querySelectorAll("#transform-diff ins")].map((e) => e.textContent.trim()));
    assert.deepEqual(removed, ["teh", "jumpd", "dog"]);
    assert.deepEqual(added, ["The", "jumped", "dog."]);
    assert.equal(await (await browser.$("#transform-after")).getText(), kRewrite);
    // The core made the window the panel's size.
    await eventually(async () => (await browser.execute(() => window.innerHeight)) > 300, { what: "the panel's height" });
    await app.screenshot("transform_result_panel");
  });
  await app.step("Copy puts the rewrite on the clipboard", async () => {
    run("sh", ["-c", "printf 'something else' | xclip -selection clipboard >/dev/null 2>&1"]);
    await eventually(() => clipboardText() === "something else", { what: "other text on the clipboard" });
    await (await browser.$("#transform-copy")).click();
    await app.waitForText("Copied to the clipboard.", { rendered: true });
    await eventually(() => clipboardText() === kRewrite, { what: "the rewrite on the clipboard" });
  });
  await app.step("Helpful is thanked for in the main window", async () => {
    await (await browser.$("#transform-helpful")).click();
    await eventually(async () => (await (await browser.$("#transform-helpful")).getAttribute("aria-pressed")) === "true", { what: "Helpful pressed" });
    await app.screenshot("transform_result_rated");
    await browser.switchToWindow(main);
    await app.waitForText("Thanks: the last rewrite was marked helpful.");
    assert.ok((await app.visibleText()).includes("Polished in"), "the rewrite's time in the main window");
    await app.screenshot("transform_result_main_notices");
  });
  await app.step("Dismiss closes the view and hides the overlay", async () => {
    await app.switchToWindowTitled("recording_overlay");
    await (await browser.$("#transform-dismiss")).click();
    await eventually(() => !overlayVisible(), { timeout: 20000, what: "the overlay hidden" });
    assert.equal(await browser.execute(() => document.getElementById("transform").classList.contains("hidden")), true);
    assert.ok(app.output().includes("[transform] dismiss: ok"));
    screenShot("transform_result_dismissed_screen");
    assert.equal(app.log().includes("PANIC"), false);
  });
});

test("a dictation too short to transcribe is said in the main window", async () => {
  const { browser } = app;
  await app.step("the shortcut tapped without speaking", async () => {
    await browser.switchToWindow(mainHandle);
    await app.openPage("Home");
    keys.press();
    await eventually(() => phase() === "recording", { timeout: 20000, what: "the recording phase" });
    keys.release();
  });
  await app.step("the main window says it was too short, and Dismiss takes it away", async () => {
    const text = await app.waitForText(/That recording was too short \(\d+\.\d s\) to transcribe\./, { timeout: 30000 });
    assert.ok(text.includes("Hold the shortcut while you speak."));
    await app.screenshot("transform_result_too_short");
    const notice = await browser.$('.notice[data-topic="dictation"]');
    await (await notice.$(".notice-dismiss")).click();
    await eventually(async () => !(await (await browser.$('.notice[data-topic="dictation"]')).isExisting()), { what: "the notice dismissed" });
  });
});

test("the pill names the application a dictation goes to", async () => {
  const { browser } = app;
  await app.step("while the shortcut is held over the other program, the pill says where the words go", async () => {
    await fields.command("set entry ");
    fields.toFront();
    await fields.command("focus entry");
    keys.press();
    await eventually(() => phase() === "recording", { timeout: 20000, what: "the recording phase" });
    await app.switchToWindowTitled("recording_overlay");
    const text = await eventually(async () => {
      const shown = await app.renderedText();
      return /into \S/.test(shown) ? shown : null;
    }, { timeout: 20000, what: "the application named on the pill" });
    assert.ok(text.includes("Listening"), text);
    assert.ok(/into .*text.?fields/i.test(text), `the text fields program named: ${text}`);
    await app.screenshot("transform_result_app_context");
  });
  await app.step("the dictation lands there, and the pill's name goes when the overlay hides", async () => {
    await pulse.play(readWavSamples(process.env.ORVALO_TEST_JFK_WAV));
    keys.release();
    await eventually(() => (fields.entryText() ?? "").toLowerCase().includes("fellow americans"), { timeout: 120000, what: "the dictation in the field" });
    await eventually(async () => (await browser.execute(() => document.getElementById("app-context").textContent)) === "",
      { timeout: 20000, what: "the pill's name cleared" });
  });
});
