import { describe, expect, it } from "vitest";
import { bindingLabel, combination, combinationProblem, formatSizeMb, keyName, relativeTime, shownName } from "./format";
import { ComboRecorder, HookRecorder } from "./recorder";

describe("shortcut texts", () => {
  it.each([
    ["alt+super", "Alt + Super"],
    ["ctrl+option", "Ctrl + Alt"],
    ["ctrl+command+r", "Ctrl + Super + R"],
    ["shift+f5", "Shift + F5"],
    ["escape", "Esc"],
    ["", "Not set"],
  ])("%s reads %s", (binding, label) => {
    expect(bindingLabel(binding)).toBe(label);
  });

  it("writes modifiers in one order whatever the order pressed", () => {
    expect(combination(["super", "ctrl", "alt"], "space")).toBe("ctrl+alt+super+space");
    expect(combination(["shift"], null)).toBe("shift");
  });

  it.each([
    ["KeyR", "r", "r"],
    ["Digit4", "$", "4"],
    ["F11", "F11", "f11"],
    ["Space", " ", "space"],
    ["ArrowLeft", "ArrowLeft", "left"],
    ["Unidentified", "Dead", null],
  ])("key %s (%s) is %s", (code, key, name) => {
    expect(keyName(code, key)).toBe(name);
  });

  it.each([
    ["alt+super", null],
    ["ctrl+space", null],
    ["f9", null],
    ["r", "needs"],
    ["shift", "needs"],
    ["", "needs"],
  ])("%s can be tried: %s", (binding, problem) => {
    const found = combinationProblem(binding);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toMatch(/at least one of Ctrl/);
  });
});

describe("the key recorder", () => {
  it("records modifiers held together when all are let go", () => {
    const r = new ComboRecorder();
    expect(r.down("Alt", "AltLeft")).toBeNull();
    expect(r.down("Meta", "MetaLeft")).toBeNull();
    expect(r.up("Meta")).toBeNull();
    expect(r.up("Alt")).toEqual({ kind: "done", binding: "alt+super" });
  });

  it("records a key with the modifiers held", () => {
    const r = new ComboRecorder();
    r.down("Control", "ControlLeft");
    r.down("Shift", "ShiftLeft");
    expect(r.down("D", "KeyD")).toEqual({ kind: "done", binding: "ctrl+shift+d" });
  });

  it("counts a modifier the key event reports as held though its press came before the recorder listened", () => {
    const r = new ComboRecorder();
    expect(r.down("v", "KeyV", ["ctrl"])).toEqual({ kind: "done", binding: "ctrl+v" });
    const both = new ComboRecorder();
    both.down("Shift", "ShiftLeft");
    expect(both.down("K", "KeyK", ["ctrl", "shift"])).toEqual({ kind: "done", binding: "ctrl+shift+k" });
  });

  it("cancels on Escape alone and takes ctrl+escape as a shortcut", () => {
    expect(new ComboRecorder().down("Escape", "Escape")).toEqual({ kind: "cancelled" });
    const r = new ComboRecorder();
    r.down("Control", "ControlLeft");
    expect(r.down("Escape", "Escape")).toEqual({ kind: "done", binding: "ctrl+escape" });
  });
});

describe("sizes and times", () => {
  it.each([
    [75, "75 MB"],
    [487.4, "487 MB"],
    [1600, "1.6 GB"],
    [0, "0 MB"],
  ])("%d MB reads %s", (mb, text) => {
    expect(formatSizeMb(mb)).toBe(text);
  });
  it("says how long ago a dictation was", () => {
    const now = 1_700_000_000_000;
    expect(relativeTime(now / 1000 - 20, now)).toBe("just now");
    expect(relativeTime(now / 1000 - 5 * 60, now)).toBe("5 min ago");
    expect(relativeTime(now / 1000 - 3 * 3600, now)).toBe("3 h ago");
  });
});

describe("names from outside", () => {
  it.each([
    ["Bob\u202Eevil", "Bobevil"],
    ["\u2067Ann\u2069 \u202Alee\u202C", "Ann lee"],
    ["Zero\u200Bwidth\u2060\uFEFF", "Zerowidth"],
    // The joiner of an emoji sequence, and right-to-left letters, stay as they are.
    ["👨\u200D👩", "👨\u200D👩"],
    ["שלום", "שלום"],
  ])("%j reads %j", (name, shown) => {
    expect(shownName(name)).toBe(shown);
  });
});

describe("the key recorder over the keyboard hook's events", () => {
  const ev = (hotkey: string, key: string | null, down = true) => ({ modifiers: [], key, is_key_down: down, hotkey_string: hotkey });

  it.each([
    // [events, result]
    [[ev("ctrl_left", null), ev("ctrl_left+shift_right", null), ev("ctrl_left+shift_right+d", "d")], "ctrl+shift+d"],
    [[ev("option_left", null), ev("option_left+command_left", null), ev("option_left", null), ev("", null)], "alt+super"],
    [[ev("ctrl", null), ev("ctrl+f5", "f5")], "ctrl+f5"],
    [[ev("command_right", null), ev("command_right+space", "space")], "super+space"],
    [[ev("fn", null), ev("fn+ctrl_left", null), ev("fn+ctrl_left+escape", "escape")], "ctrl+escape"],
  ])("%j records %s", (events, binding) => {
    const r = new HookRecorder();
    let last = null;
    for (const e of events) last = r.event(e);
    expect(last).toEqual({ kind: "done", binding });
  });

  it("waits on presses of modifiers and on releases of keys, and cancels on Escape alone", () => {
    const r = new HookRecorder();
    expect(r.event(ev("shift_left", null))).toBeNull();
    expect(r.event(ev("shift_left+a", "a", false))).toBeNull();
    expect(new HookRecorder().event(ev("escape", "escape"))).toEqual({ kind: "cancelled" });
  });
});
