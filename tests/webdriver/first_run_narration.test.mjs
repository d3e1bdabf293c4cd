// The narrated first-run tour, against a stand-in cloud (sign-in) and a stand-in speech worker on
// 127.0.0.1: signed out, no step offers "Listen" and nothing is fetched; once the last step's
// sign-in is done, every step's line is fetched ahead in the narration voice, and "Listen" on a
// step speaks it through the speakers, offering "Stop" while it plays. What is narrated is each
// step's whole text as the page shows it, in order, not only its title.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, eventually, startApplication } from "./lib/harness.mjs";
import { writeDeployment } from "./lib/fake_model_server.mjs";
import { installRedirectFollower, startFakeCloud } from "./lib/fake_cloud.mjs";
import { startPulse } from "./lib/pulse.mjs";
import { recordSpeakers, startSpeechWorker } from "./lib/speech_worker.mjs";

const user = { id: "user-ada", email: "ada@example.org", name: "Ada Lovelace" };
const kLoud = 0.02;

let app;
let pulse;
let cloud;
let worker;
let speakers;
before(async () => {
  pulse = await startPulse();
  cloud = await startFakeCloud({ user });
  worker = await startSpeechWorker({ wordMs: 300 });
  writeDeployment({ cloud_auth_base: cloud.auth, cloud_api_base: cloud.base });
  installRedirectFollower(path.join(process.env.HOME, "opened-addresses.txt"));
  app = await startApplication("first_run_narration", { env: { ORVALO_TTS_URL: worker.base } });
});
after(async () => {
  speakers?.stop();
  await app?.stop();
  await worker?.close();
  await cloud?.close();
  await pulse?.stop();
});

const narrations = () => worker.spoken().filter((b) => b.narration === true);
const stepTitle = async () => await app.browser.$("#step-title").getText();
const spaced = (text) => text.replace(/\s+/gu, " ").trim();
// A step's text as the page shows it (its title, paragraphs, rows and notes), each piece read as
// a sentence of its own.
const shownText = async () =>
  spaced(
    await app.browser.execute(() =>
      Array.from(document.querySelectorAll("#step-title, .step [data-narrated], .step .recorder kbd.keys"), (e) => e.textContent.trim())
        .filter((text) => text !== "")
        .map((text) => (/[.!?…:]$/u.test(text) ? text : `${text}.`))
        .join(" "),
    ),
  );
// Everything the narration voice was asked for, its pieces in the order they were asked.
const askedText = () => spaced(narrations().map((b) => b.text).join(" "));
const shown = new Map();

test("signed in, the first run's steps are narrated in the cloud voice; signed out they are not offered", async () => {
  const { browser } = app;
  await app.step("signed out, the first step offers no narration and nothing is fetched", async () => {
    await app.waitForHeading("Welcome to Orvalo");
    await eventually(async () => (await stepTitle()) !== "", { what: "the first step" });
    assert.equal(await browser.$("#step-listen").isExisting(), false);
    assert.equal(narrations().length, 0);
  });
  await app.step("the last step's sign-in fetches every step's line ahead", async () => {
    await eventually(async () => {
      const title = await stepTitle();
      if (title !== "") shown.set(title, await shownText());
      if (title === "Cloud or this computer") return true;
      await browser.$("button=Skip this step").click();
      return false;
    }, { what: "the last step" });
    await clickWhenReady(browser, "#sign-in-button");
    await app.waitForText("Signed in as ada@example.org", { timeout: 40000 });
    // Each step before the last one, all of its text, as it was shown.
    assert.equal(shown.size, 6, [...shown.keys()].join(", "));
    for (const [title, text] of shown) {
      if (title === "Cloud or this computer") continue;
      assert.ok(text.length > title.length + 20, `${title}: ${text}`);
      await eventually(() => askedText().includes(text), { what: `the whole of "${title}" fetched ahead` })
        .catch((e) => assert.fail(`${e.message}: shown ${JSON.stringify(text)}, asked ${JSON.stringify(askedText())}`));
    }
  });
  await app.step("Listen on a step speaks its line through the speakers, with Stop while it plays", async () => {
    await browser.$("button=Back").click();
    await eventually(async () => (await stepTitle()) !== "Cloud or this computer", { what: "the step before" });
    await browser.$("button=Back").click();
    speakers = recordSpeakers();
    await speakers.listening();
    // Every label the button shows from here on, so a short line's Stop is seen however late the
    // test looks. The whole page is watched: the step's button may be drawn anew (or only now) as
    // the step changes, and an observer on one element would miss its successor.
    await browser.execute(() => {
      window.__listenLabels = [];
      const note = () => {
        const label = document.getElementById("step-listen")?.textContent;
        const labels = window.__listenLabels;
        if (label !== undefined && labels[labels.length - 1] !== label) labels.push(label);
      };
      note();
      new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await clickWhenReady(browser, "#step-listen");
    await eventually(async () => (await browser.execute(() => window.__listenLabels)).includes("Stop"), { what: "Stop while it speaks" });
    await eventually(() => speakers.loudest(300) > kLoud, { timeout: 20000, what: "the narration heard" });
    await app.screenshot("first_run_narration_speaking");
    await eventually(async () => (await browser.$("#step-listen").getText()) === "Listen", { timeout: 60000, what: "the narration's end" });
    assert.equal(await browser.$("#step-listen-problem").isExisting(), false);
  });
  await app.step("Listen on the last step speaks its whole text as shown now, signed in", async () => {
    for (let i = 0; i < 2; i++) await browser.$("button=Continue").click();
    await eventually(async () => (await stepTitle()) === "Cloud or this computer", { what: "the last step again" });
    const text = await shownText();
    assert.match(text, /Signed in as ada@example\.org\./);
    const before = askedText();
    const count = narrations().length;
    await clickWhenReady(browser, "#step-listen");
    await eventually(async () => (await browser.$("#step-listen").getText()) === "Listen", { timeout: 60000, what: "the narration's end" });
    // The pieces fetched now end the text; the ones before them were fetched ahead (the cache
    // answers those), so the whole text was spoken. (Whether the signed-in sentence was fetched
    // ahead depends on which came first, the sign-in's account or the fetch ahead.)
    const now = spaced(narrations().slice(count).map((b) => b.text).join(" "));
    assert.ok(text.endsWith(now), `shown ${JSON.stringify(text)}, fetched now ${JSON.stringify(now)}`);
    assert.ok(before.includes(text.slice(0, text.length - now.length).trim()), `shown ${JSON.stringify(text)}, fetched ahead ${JSON.stringify(before)}`);
    await app.screenshot("first_run_narration_whole_text");
  });
});
