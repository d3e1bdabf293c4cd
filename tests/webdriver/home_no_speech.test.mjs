// A dictation in which nobody speaks, as a person meets it: the default shortcut is held with XTest
// while the microphone hears silence (or a quiet hiss with no voice in it). The recording overlay
// says in a sentence what happened and what to do, never a message key; nothing is kept, and Home
// shows the same sentence with the step that fixes it.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually } from "./lib/harness.mjs";
import { DictationDesktop } from "./lib/desktop.mjs";
import { dictations, phase, quietSamples } from "./lib/dictation.mjs";

const desktop = new DictationDesktop();
const { keys } = desktop;
let app, pulse;
let main;
let overlay;
before(async () => {
  ({ app, pulse } = await desktop.start("home_no_speech"));
  main = await app.browser.getWindowHandle();
});
after(() => desktop.stop());

// What a message key looks like ("overlay.noSpeechHeard"), and an argument left unfilled.
const kKeyLike = /\b[a-z]+(\.[a-zA-Z]+)+\b|\{\w+\}/;

const cases = [
  {
    name: "silence",
    samples: quietSamples(2.5),
    sentence: /Nothing was heard from (\S[^.]*)\. It may be muted or not the microphone you use: choose another in Orvalo\./,
    then: "Dismiss",
  },
  {
    name: "hiss",
    samples: quietSamples(2.5, 0.003),
    sentence: /No speech was heard from (\S[^.]*)\. Speak closer to the microphone, or choose the one you speak into in Orvalo\./,
    then: "Check the microphone",
  },
];

for (const c of cases) {
  test(`a dictation of ${c.name} shows the overlay's sentence, and Home offers the fix`, async () => {
    const { browser } = app;
    let shown;
    await app.step("Home is shown with no message", async () => {
      await browser.switchToWindow(main);
      await app.openPage("Home");
      await eventually(async () => !(await browser.$("#last-error").isExisting()), { what: "no message on Home" });
      await eventually(() => phase() === "idle" || phase() === "", { what: "the idle phase" });
    });
    await app.step("holding the shortcut records, and the overlay listens", async () => {
      keys.press();
      await eventually(() => phase() === "recording", { timeout: 20000, what: "the recording phase" });
      overlay = await app.switchToWindowTitled("recording_overlay");
      await app.waitForText("Listening");
    });
    await app.step(`the microphone hears ${c.name}; letting go shows the overlay's sentence`, async () => {
      await pulse.play(c.samples);
      keys.release();
      await app.waitForText(c.sentence, { rendered: true });
      // The heading can change a moment after the message line: both are read once it has.
      const text = await app.waitForText(/Couldn't finish/, { rendered: true });
      shown = c.sentence.exec(text)[0];
      assert.ok(await browser.$("#detail").isDisplayed(), "the overlay's message line is not shown");
      assert.doesNotMatch(text, kKeyLike, `a key or an unfilled argument on the overlay:\n${text}`);
      assert.match(text, /Couldn't finish/);
      await app.screenshot(`home_no_speech_${c.name}_overlay`);
    });
    await app.step("nothing is kept in the history", async () => {
      await eventually(() => phase() === "idle", { timeout: 20000, what: "the idle phase" });
      assert.deepEqual(dictations(), []);
    });
    await app.step("Home shows the same sentence with the step that fixes it", async () => {
      await browser.switchToWindow(main);
      const notice = await browser.$("[role=alert]");
      await notice.waitForDisplayed({ timeout: 20000 });
      const text = await notice.getText();
      assert.ok(text.includes(shown), `Home's message:\n${text}`);
      assert.match(text, /Last dictation/);
      assert.ok(await notice.$("button=Check the microphone").isClickable());
      await app.screenshot(`home_no_speech_${c.name}_home`);
    });
    await app.step(`${c.then} is followed`, async () => {
      await browser.$("[role=alert]").$(`button=${c.then}`).click();
      if (c.then === "Dismiss") {
        await eventually(async () => !(await browser.$("[role=alert]").isExisting()), { what: "the message's dismissal" });
        return;
      }
      await app.waitForHeading("Welcome to Orvalo");
      await eventually(async () => (await browser.$("#step-title").getText()) === "Your microphone", { what: "the microphone step" });
      await app.screenshot(`home_no_speech_${c.name}_fix`);
    });
  });
}
