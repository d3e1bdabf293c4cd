// The keyboard implementation switched from Orvalo's own hook to the desktop's shortcuts, which
// cannot take the default dictation shortcut (modifiers alone): dictation gets keys the desktop
// can serve, the page says which, those keys held with XTest start a dictation, and after a
// restart the choice and the shortcut are still in force.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually, startApplication } from "./lib/harness.mjs";
import { installScriptedModel, phase, shortcutKeys } from "./lib/dictation.mjs";
import { startPulse } from "./lib/pulse.mjs";
import { SettingsUi, expectStored, stored } from "./lib/settings.mjs";

let app;
let ui;
let pulse;
let held = null; // the keys pressed last, let go at the end if they are still down

before(async () => {
  pulse = await startPulse();
  installScriptedModel();
});
after(async () => {
  held?.releaseIfHeld();
  await app?.stop();
  await pulse?.stop();
});

async function start(name) {
  app = await startApplication(name);
  ui = new SettingsUi(app);
  await app.step("the shortcuts are set up", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the shortcuts' set-up" });
  });
}

const starts = () => app.log().split("\n").filter((l) => l.includes("TranscribeAction::start called for binding: transcribe")).length;

// Holds `keys` (X key names) and lets them go once a dictation started; the dictation is then ended.
async function dictateWith(keys) {
  const before = starts();
  held = shortcutKeys(keys);
  held.press();
  await eventually(() => starts() === before + 1, { timeout: 20000, what: `a dictation started by ${keys.join("+")}` });
  held.release();
  await eventually(() => phase() === "idle" || phase() === "", { timeout: 60000, what: "the dictation's end" });
}

test("switching to the desktop's shortcuts keeps a working dictation shortcut, across a restart", async () => {
  await start("settings_keyboard_switch");
  await app.step("the own hook serves the default shortcut at first", async () => {
    await expectStored("keyboard_implementation", "nimbo_keys");
    assert.equal(stored().settings.bindings.transcribe.current_binding, "alt+super");
  });
  await app.step("switching to the desktop's shortcuts gives dictation keys it can serve, and says so", async () => {
    await ui.open("shortcuts");
    await ui.choose("keyboard_implementation", "shell");
    await expectStored("keyboard_implementation", "shell");
    await expectStored("bindings", (b) => b?.transcribe?.current_binding === "ctrl+alt+space");
    const said = await ui.waitForMessage("keyboard_implementation", "now have other keys");
    assert.match(said, /Transcribe \(Ctrl \+ Alt \+ Space\)/);
    assert.doesNotMatch(said, /back to their defaults/);
    await eventually(async () => /Ctrl \+ Alt \+ Space/.test(await (await ui.$("#binding-transcribe-row")).getText()), { what: "the new keys on the dictation row" });
    await app.screenshot("settings_keyboard_switch");
  });
  await app.step("the new keys start a dictation", () => dictateWith(["Control_L", "Alt_L", "space"]));

  await app.step("the application ends", () => app.stop());
  await start("settings_keyboard_switch_restart");
  await app.step("after the restart the choice and the shortcut are still in force", async () => {
    const s = stored().settings;
    assert.equal(s.keyboard_implementation, "shell");
    assert.equal(s.bindings.transcribe.current_binding, "ctrl+alt+space");
    await ui.open("shortcuts");
    assert.equal(await (await ui.control("keyboard_implementation")).getValue(), "shell");
    await app.screenshot("settings_keyboard_switch_restart");
  });
  await app.step("the keys start a dictation after the restart", () => dictateWith(["Control_L", "Alt_L", "space"]));
});
