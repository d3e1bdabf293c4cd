// The shortcut recorder with Orvalo's own keyboard hook as the backend: the hook reports the keys
// pressed while Change records, so the keypad's 1 (with Num Lock off) is recorded as the keypad key
// the hook registers (the page's own key events give only "End", which the page cannot name as a
// key of its own), the keys start a
// dictation, and Escape alone ends the recording without a change. With the desktop's shortcuts
// as the backend, the page's own key events are recorded.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually } from "./lib/harness.mjs";
import { phase, shortcutKeys } from "./lib/dictation.mjs";
import { DictationDesktop } from "./lib/desktop.mjs";
import { SettingsUi, expectStored, stored } from "./lib/settings.mjs";

const desktop = new DictationDesktop();
let app;
let ui;
let held = null; // the keys pressed last, let go at the end if they are still down

before(async () => {
  ({ app } = await desktop.start("shortcut_recorder_hook"));
  ui = new SettingsUi(app);
});
after(async () => {
  held?.releaseIfHeld();
  await desktop.stop();
});

const starts = () => app.log().split("\n").filter((l) => l.includes("TranscribeAction::start called for binding: transcribe")).length;
const recordings = () => app.log().split("\n").filter((l) => l.includes("Started nimbo-keys recording mode")).length;

function press(keys) {
  held = shortcutKeys(keys);
  held.press();
  held.release();
}

async function change(row) {
  await (await ui.$(`#binding-${row}-row button[aria-pressed="false"]`)).click();
  await eventually(async () => (await (await ui.$(`#binding-${row}-row kbd`)).getText()) === "Press the new shortcut…", { what: "the recorder listening" });
}

test("the keyboard hook records the keys it registers", async () => {
  await app.step("the shortcuts are set up with the own hook", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the shortcuts' set-up" });
    await expectStored("keyboard_implementation", "nimbo_keys");
    await ui.open("shortcuts");
  });
  await app.step("Ctrl with the keypad's 1 is recorded as the keypad key", async () => {
    const before = recordings();
    await change("transcribe");
    await eventually(() => recordings() === before + 1, { what: "the hook's recording started" });
    press(["Control_L", "KP_End"]);
    await expectStored("bindings", (b) => b?.transcribe?.current_binding === "ctrl+keypad1");
    await eventually(async () => /The shortcut is now/.test(await (await ui.$("#binding-transcribe-row")).getText()), { what: "the page's note" });
    await eventually(() => app.log().includes("Stopped nimbo-keys recording mode"), { what: "the hook's recording stopped" });
    await app.screenshot("shortcut_recorder_hook_keypad");
  });
  await app.step("the recorded keys start a dictation", async () => {
    const before = starts();
    held = shortcutKeys(["Control_L", "KP_End"]);
    held.press();
    await eventually(() => starts() === before + 1, { timeout: 20000, what: "a dictation started by Ctrl and the keypad's 1" });
    held.release();
    await eventually(() => phase() === "idle" || phase() === "", { timeout: 60000, what: "the dictation's end" });
  });
  await app.step("Escape alone ends a recording and changes nothing", async () => {
    const before = recordings();
    await change("transcribe");
    // Keys pressed before the hook records are not the recorder's.
    await eventually(() => recordings() === before + 1, { what: "the hook's recording started" });
    press(["Escape"]);
    await eventually(async () => (await (await ui.$("#binding-transcribe-row kbd")).getText()) !== "Press the new shortcut…", { what: "the recording's end" });
    assert.equal(stored().settings.bindings.transcribe.current_binding, "ctrl+keypad1");
  });
});

test("with the desktop's shortcuts the page's own key events are recorded", async () => {
  await app.step("switched to the desktop's shortcuts, Ctrl+Alt+K is recorded from the page", async () => {
    await ui.choose("keyboard_implementation", "shell");
    await expectStored("keyboard_implementation", "shell");
    const before = recordings();
    await change("transcribe");
    press(["Control_L", "Alt_L", "k"]);
    await expectStored("bindings", (b) => b?.transcribe?.current_binding === "ctrl+alt+k");
    assert.equal(recordings(), before, "the hook did not record");
    await app.screenshot("shortcut_recorder_page_keys");
  });
});
