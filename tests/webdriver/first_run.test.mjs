// The first run as a new user meets it: a plain start with no speech model opens it, and each of
// its steps is walked through. The speech model comes from the download host (a stand-in on
// 127.0.0.1 that sends slowly and stops part-way, so the progress stays on the page); the download
// is cancelled, then tried again to the end. Then a test dictation with the default shortcut held
// with XTest (the project's scripted model hears the speech sample played into the microphone)
// lands in the page's field, and Home lists it. Every step leaves a screenshot.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, startApplication, within } from "./lib/harness.mjs";
import { startFakeModelServer, writeDeployment } from "./lib/fake_model_server.mjs";
import { readWavSamples, startPulse } from "./lib/pulse.mjs";
import { dictations, kScriptedSentence, phase, shortcutKeys, storedSetting } from "./lib/dictation.mjs";

const model = fs.readFileSync(process.env.ORVALO_TEST_SCRIPTED_WHISPER_MODEL);
const speech = readWavSamples(process.env.ORVALO_TEST_JFK_WAV);
const keys = shortcutKeys();

let app;
let pulse;
let host;
before(async () => {
  pulse = await startPulse();
  // About 2 MB a second: the whole file in a second, its progress seen on the way.
  host = await startFakeModelServer({ "ggml-small.bin": model }, { pace: 32 * 1024, interval: 15 });
  writeDeployment({ speech_model_download_base: host.base, speech_model_files: host.entries() });
  app = await startApplication("first_run");
});
after(async () => {
  keys.releaseIfHeld();
  await app?.stop();
  await host?.close();
  await pulse?.stop();
});

const modelsDir = path.join(dataDir, "models");
const modelFiles = () => (fs.existsSync(modelsDir) ? fs.readdirSync(modelsDir) : []);

test("from a plain start the first run sets Orvalo up, and a test dictation lands in its field and on Home", async () => {
  const { browser } = app;
  const stepTitle = async () => await browser.$("#step-title").getText();
  const goOn = async (title) => {
    await browser.$("button=Continue").click();
    await eventually(async () => (await stepTitle()) === title, { what: `the step "${title}"` });
  };

  await app.step("a start with no speech model opens the first run on its first step", async () => {
    await app.waitForHeading("Welcome to Orvalo");
    assert.equal(await stepTitle(), "Speak instead of typing");
    const text = await app.visibleText();
    assert.match(text, /Step 1 of 6/);
    assert.match(text, /Hold a shortcut and speak/);
    // Every step can be skipped.
    assert.ok(await browser.$("button=Skip this step").isDisplayed());
    assert.deepEqual(modelFiles().filter((f) => !f.startsWith(".")), []);
    await app.screenshot("first_run_1_welcome");
  });

  await app.step("the microphone step lists the microphone and shows its level while it hears speech", async () => {
    await goOn("Your microphone");
    const select = await app.labelled("Microphone");
    const options = async () => {
      const names = [];
      // A closed list's entries are not drawn: their labels are what the open list shows.
      for (const option of await select.$$("option")) names.push(await option.getProperty("label"));
      return names;
    };
    await eventually(async () => (await options()).includes("PipeMic"), { what: "PipeMic in the microphone list" });
    assert.deepEqual(await options(), ["System default", "PipeMic"]);
    // Nothing is chosen yet: the list shows the system default.
    assert.equal(await select.$("option:checked").getProperty("label"), "System default");
    const meter = await app.labelled("Microphone level");
    assert.equal(await meter.getAttribute("role"), "meter");
    const playing = pulse.play(speech.subarray(0, 16000 * 2 * 4));
    try {
      await eventually(async () => Number(await meter.getAttribute("aria-valuenow")) > 0, { timeout: 10000, what: "the level moving" });
      await app.screenshot("first_run_2_microphone");
    } finally {
      await playing;
    }
  });

  await app.step("the model step offers the catalogue's models, recommended first, with sizes and scores", async () => {
    await goOn("A speech model");
    const rows = await app.labelled("Models").$$("[role=listitem]");
    assert.ok(rows.length >= 4, `${rows.length} model rows`);
    assert.match(await rows[0].getText(), /Recommended/);
    const small = await app.labelled("Whisper Small").getText();
    assert.match(small, /487 MB · Speed \d+ of 10 · Accuracy \d+ of 10/);
    assert.ok(await browser.$("button=Choose File…").isDisplayed(), "a model file the user has can be added");
  });

  const small = async () => await app.labelled("Whisper Small").getText();
  let held;
  await app.step("Download shows the download's progress", async () => {
    held = host.holdNext(Math.floor(model.length * 0.4));
    await app.labelled("Download Whisper Small").click();
    await within(20000, "the host sending 40% of the model", held.reached);
    const shown = await eventually(async () => {
      const n = Number(/Downloading (\d+)%/.exec(await small())?.[1] ?? 0);
      return n > 0 ? n : null;
    }, { timeout: 20000, what: "a percentage on the row" });
    assert.ok(shown > 0 && shown <= 40, `${shown}% shown with 40% sent`);
    const bar = await app.labelled("Whisper Small").$("progress");
    assert.ok(Number(await bar.getAttribute("value")) > 0);
    await app.screenshot("first_run_3_model_downloading");
  });

  await app.step("Cancel stops the download, which leaves no model", async () => {
    await app.labelled("Cancel Whisper Small").click();
    await eventually(async () => (await small()).includes("The download was cancelled."), { what: "the cancellation on the row" });
    // Offered once the core has wound the download down.
    await app.labelled("Try again Whisper Small").waitForEnabled({ timeout: 10000 });
    assert.doesNotMatch(await small(), /On this computer|In use/);
    assert.ok(!modelFiles().includes("ggml-small.bin"), modelFiles().join(", "));
    await app.screenshot("first_run_3_model_cancelled");
  });

  await app.step("Try again downloads the whole model, which is then in use", async () => {
    const getsBefore = host.requests.filter((r) => r.method === "GET").length;
    await app.labelled("Try again Whisper Small").click();
    await eventually(async () => /In use/.test(await small()), { timeout: 60000, what: "Whisper Small in use" });
    assert.match(await small(), /On this computer/);
    // A cancelled download is started over, not resumed from where it stopped.
    const gets = host.requests.filter((r) => r.method === "GET");
    assert.equal(gets.length, getsBefore + 1, JSON.stringify(host.requests));
    assert.equal(gets.at(-1).range, null);
    assert.ok(fs.readFileSync(path.join(modelsDir, "ggml-small.bin")).equals(model), "the model file is not the host's");
    assert.ok(!modelFiles().includes("ggml-small.bin.partial"), modelFiles().join(", "));
    await app.screenshot("first_run_3_model_done");
  });

  await app.step("the shortcut step shows the default shortcut and the note on Fn", async () => {
    await goOn("Your dictation shortcut");
    assert.equal(await app.labelled("Dictation shortcut: Alt + Super").getText(), "Alt + Super");
    assert.ok(await app.labelled("Change Dictation shortcut").isClickable());
    assert.match(await app.visibleText(), /Most PC keyboards handle the Fn key inside the keyboard/);
    await app.screenshot("first_run_4_shortcut");
  });

  await app.step("the try step's field takes a dictation made with the held shortcut", async () => {
    await goOn("Try a dictation");
    const field = await app.labelled("Test dictation");
    assert.match(await app.visibleText(), /hold Alt \+ Super, say a sentence and let go/);
    await field.click();
    keys.press();
    await eventually(() => phase() === "recording", { timeout: 20000, what: "the recording phase" });
    await pulse.play(speech);
    keys.release();
    await eventually(async () => (await field.getValue()).trim() !== "", { timeout: 120000, what: "text in the field" });
    assert.match(await field.getValue(), new RegExp(`^\\s*${kScriptedSentence}[.]?\\s*$`, "i"));
    await app.waitForText("That worked.");
    assert.deepEqual(dictations(), [{ kind: "dictation", transcription_text: kScriptedSentence }]);
    await app.screenshot("first_run_5_try");
  });

  await app.step("the last step offers cloud or this computer; with no cloud named, this computer is chosen", async () => {
    await goOn("Cloud or this computer");
    const mode = await app.labelled("Transcription");
    // A new installation starts in the cloud, but this one names no cloud and nobody is signed in:
    // the step chooses this computer, does not offer the cloud, and says so in one line.
    await eventually(async () => (await mode.$("option:checked").getProperty("label")) === "On this computer", { what: "this computer preselected" });
    assert.equal(await mode.$('option[value="cloud"]').getProperty("disabled"), true);
    assert.match(await app.visibleText(), /This installation names no cloud, so Orvalo works on this computer only\./);
    assert.equal(await app.browser.$("#sign-in-button").isExisting(), false);
    await mode.selectByVisibleText("On this computer");
    await eventually(() => storedSetting("transcription_mode") === "local", { what: "the mode kept as local" });
    assert.equal(await mode.$("option:checked").getProperty("label"), "On this computer");
    await app.screenshot("first_run_6_account");
  });

  await app.step("Finish keeps the first run as done and opens Home with the dictation and the model", async () => {
    await browser.$("button=Finish").click();
    await app.waitForHeading("Home");
    await eventually(() => storedSetting("transcription_mode_onboarding_complete") === true, { what: "the finished first run kept" });
    const recent = await app.labelled("Last dictations");
    await eventually(async () => new RegExp(kScriptedSentence, "i").test(await recent.getText()), { what: "the dictation on Home" });
    assert.equal(await browser.$("#active-model").getText(), "Whisper Small");
    assert.match(await browser.$("#home-mode-row").getText(), /On this computer/);
    await eventually(async () => (await browser.$("#speech-state").getText()) === "Ready", { what: "Home's state Ready" });
    assert.doesNotMatch(await app.visibleText(), /Set up Orvalo/);
    await app.screenshot("first_run_7_home");
  });
});
