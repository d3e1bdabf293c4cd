// The correction card as a person meets it: with "Learn words from your edits" on, a dictation
// (the project's scripted speech model, the default shortcut held with XTest while the speech sample
// plays) is pasted into the text field of another program; the person then corrects a word of it
// at the keyboard. The core sees the edit and brings up the card with the pair; Learn puts the
// word in the dictionary (the settings file, and the Vocabulary page that is open meanwhile) and
// the card goes away. A second correction is turned down with the keyboard (Not now): nothing is
// learned and the card goes away again.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually, invokeCommand, run } from "./lib/harness.mjs";
import { DictationDesktop, screenShot, windowShown } from "./lib/desktop.mjs";
import { SettingsUi, expectStored, stored } from "./lib/settings.mjs";

const desktop = new DictationDesktop();
const { fields } = desktop;
let app;
before(async () => ({ app } = await desktop.start("correction_card")));
after(() => desktop.stop());

// Whether the card's window is on the screen.
const cardVisible = () => windowShown("Correction");

// The word of `text` that starts like `stem` (any case), with where it ends: the person puts the
// caret after it.
function wordOf(text, stem) {
  const at = text.toLowerCase().indexOf(stem);
  assert.ok(at >= 0, `${stem} in ${text}`);
  let end = at;
  while (end < text.length && /\p{L}/u.test(text[end])) end += 1;
  return { word: text.slice(at, end), end };
}

let main;
let ui;

test("a word corrected after a dictation is offered, and Learn puts it in the dictionary", async () => {
  const { browser } = app;
  await app.step("learning from edits is switched on, on the Vocabulary page", async () => {
    main = await browser.getWindowHandle();
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
    ui = new SettingsUi(app);
    await ui.open("vocabulary");
    await ui.setSwitch("learn_words_from_edits", true);
    await expectStored("learn_words_from_edits", (v) => v === true);
    assert.deepEqual(stored().settings.dictionary ?? [], []);
  });
  await app.step("another program's text field has the keyboard", async () => {
    await fields.start();
    fields.toFront();
  });
  await app.step("a dictation is pasted into that field", async () => {
    await desktop.dictate();
    await eventually(() => (fields.entryText() ?? "").toLowerCase().includes("fellow americans"), { timeout: 120000, what: "the dictation in the field" });
    await eventually(() => app.log().includes("correction_tracker: recorded paste"), { what: "the paste recorded" });
    assert.equal(cardVisible(), false, "no card before an edit");
  });
  let pair;
  await app.step("the person adds a letter to a word of it, and the card offers to learn it", async () => {
    const { word, end } = wordOf(fields.entryText(), "fellow");
    pair = { from: word, to: `${word}s` };
    fields.toFront();
    await fields.command(`caret entry ${end}`);
    run("xdotool", ["key", "--clearmodifiers", "s"]);
    await eventually(() => (fields.entryText() ?? "").includes(pair.to), { what: "the corrected word in the field" });
    await app.switchToWindowTitled("correction_card");
    await app.waitForText(`${pair.from} → ${pair.to}`, { timeout: 30000, rendered: true });
    const text = await app.visibleText();
    for (const label of ["Learn this correction?", "Learn", "Not now"]) assert.ok(text.includes(label), `${label} in ${text}`);
    // Each button is named for a screen reader, and reached from the keyboard.
    for (const name of [`Learn ${pair.to} for ${pair.from} in the dictionary`, "Not now: do not learn this correction"]) {
      const button = await app.labelled(name);
      assert.ok(await button.isDisplayed(), `a button named "${name}"`);
      assert.equal(await button.getTagName(), "button");
      assert.equal(await button.getAttribute("tabindex"), null);
    }
    assert.ok(cardVisible(), "the card's window on the screen");
    await app.screenshot("correction_card_offered");
    screenShot("correction_card_offered_screen");
  });
  await app.step("Learn puts the word in the dictionary and the card goes away", async () => {
    await (await browser.$('button[data-answer="learn"]')).click();
    await expectStored("dictionary", (list) =>
      list?.length === 1 && list[0].from === pair.from && list[0].to === pair.to && list[0].auto_learned === true);
    await eventually(() => !cardVisible(), { what: "the card's window hidden" });
    await browser.switchToWindow(main);
    assert.deepEqual(await invokeCommand(browser, "get_active_correction"), { ok: null });
    // The Vocabulary page, open all along, lists the learned word.
    await app.waitForText(`${pair.from} → ${pair.to}`);
    await app.screenshot("correction_card_learned_vocabulary");
  });
});

test("a second correction is turned down with Not now, from the keyboard, and nothing is learned", async () => {
  const { browser } = app;
  const before = JSON.stringify(stored().settings.dictionary);
  let pair;
  await app.step("the person takes a letter off another word, and the card offers it", async () => {
    const { word, end } = wordOf(fields.entryText(), "americans");
    pair = { from: word, to: word.slice(0, -1) };
    fields.toFront();
    await fields.command(`caret entry ${end}`);
    run("xdotool", ["key", "--clearmodifiers", "BackSpace"]);
    await eventually(() => !(fields.entryText() ?? "").includes(pair.from), { what: "the shortened word in the field" });
    await app.switchToWindowTitled("correction_card");
    await app.waitForText(`${pair.from} → ${pair.to}`, { timeout: 30000, rendered: true });
    assert.ok(cardVisible(), "the card's window on the screen");
    await app.screenshot("correction_card_second");
  });
  await app.step("the card's page loaded again asks the core for the pair it offers", async () => {
    await app.browser.refresh();
    await app.waitForText(`${pair.from} → ${pair.to}`, { timeout: 20000, rendered: true });
    await eventually(() => app.output().includes("[card] active correction fetched"), { what: "the card's own query" });
  });
  await app.step("Not now, pressed with the keyboard, dismisses it", async () => {
    const notNow = await browser.$('button[data-answer="not-now"]');
    await browser.execute((b) => b.focus(), notNow);
    await eventually(async () => await browser.execute((b) => document.activeElement === b, notNow), { what: "Not now focused" });
    await browser.keys(["Enter"]);
    await eventually(() => !cardVisible(), { what: "the card's window hidden" });
    await browser.switchToWindow(main);
    assert.deepEqual(await invokeCommand(browser, "get_active_correction"), { ok: null });
    assert.equal(JSON.stringify(stored().settings.dictionary), before, "the dictionary unchanged");
    const text = await app.visibleText();
    assert.ok(!text.includes(`${pair.from} → ${pair.to}`), "the turned-down pair is not listed");
    assert.ok(app.output().includes("[card] answer: not-now"), "the card's own Not now");
    screenShot("correction_card_dismissed_screen");
    assert.equal(app.log().includes("PANIC"), false);
  });
});
