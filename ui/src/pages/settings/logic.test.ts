// The settings pages' decisions without a page: shown values of enumerated settings, refusals in
// words, clashes between shortcuts, numbers from fields, and a sentence for every variant offered.
import { describe, expect, it } from "vitest";
import { en } from "../../i18n/en";
import type { ShortcutBinding } from "../../bindings";
import { bindingConflict, enumValue, languageName, registeredBindings, linesToList, normalizeCombo, parseNumber, putItem, readinessSentences, refusalText, refusedReadiness, removeItem } from "./logic";
import { IMPLEMENTATIONS, SENTENCES, THEMES } from "./variants";

function binding(id: string, current: string, name = id): ShortcutBinding {
  return { id, name, description: "", default_binding: current, current_binding: current };
}

const BINDINGS: Record<string, ShortcutBinding> = {
  transcribe: binding("transcribe", "alt+super", "Dictation"),
  read_aloud: binding("read_aloud", "ctrl+super+r", "Read Aloud"),
  quick_ask: binding("quick_ask", "ctrl+alt", "Quick Ask"),
  cancel: binding("cancel", "escape", "Cancel"),
  language_1: binding("language_1", "", "Language 1"),
};

describe("enumerated settings", () => {
  it.each([
    ["pop", "pop"],
    ["marimba", "marimba"],
    ["Pop", "transcribe"],
    ["loud", "transcribe"],
    ["", "transcribe"],
    [null, "transcribe"],
    [3, "transcribe"],
  ])("stored %j shows as %j", (stored, shown) => {
    expect(enumValue(stored, THEMES, "transcribe")).toBe(shown);
  });

  it("has a sentence for every variant a page offers", () => {
    const missing: string[] = [];
    for (const [variants, prefix] of SENTENCES) for (const v of variants) if (!(`${prefix}.${v}` in en)) missing.push(`${prefix}.${v}`);
    for (const v of IMPLEMENTATIONS) if (!(`settings.shortcuts.implementation.${v}.desc` in en)) missing.push(`${v}.desc`);
    expect(missing).toEqual([]);
  });
});

describe("refusals", () => {
  it.each([
    ["not_local", "Not changed: the address must be on this computer (localhost, 127.0.0.1 or [::1])."],
    ["invalid", "Not changed: that is not an address Orvalo can use. Write it as http://localhost:11434/v1."],
    ["Provider 'nope' not found", "Not changed: Provider 'nope' not found"],
    [new Error("Binding 'x' not found"), "Not changed: Binding 'x' not found"],
    [{ message: "disk full" }, "Not changed: disk full"],
    ["unreachable", "Nothing answers at that address. Is the model server running?"],
    ["rejected", "The model answered, but its clean-up of a sample dictation was not good enough to use."],
  ])("%j reads as a sentence", (e, text) => {
    expect(refusalText(e)).toBe(text);
  });

  it("names a failed action as such", () => {
    expect(refusalText("no route", "settings.failed")).toBe("That didn't work: no route");
  });

  it("never shows an empty refusal", () => {
    expect(refusalText("  ")).toBe(en["message.fallback"]);
  });
});

describe("shortcut clashes", () => {
  it.each([
    // id, new combination, the clash (a part of its sentence) or null
    ["read_aloud", "super+alt", "already the shortcut of Dictation"],
    ["read_aloud", "option+super", "already the shortcut of Dictation"],
    ["read_aloud", "alt+super+k", "begins with the shortcut of Dictation"],
    ["read_aloud", "ctrl+alt+d", "begins with the shortcut of Quick Ask"],
    ["transcribe", "shift+super", null],
    ["language_1", "ctrl+super", "the shortcut of Read Aloud begins with these keys"],
    ["transcribe", "ctrl+v", "use it for Paste"],
    ["transcribe", "Ctrl+C", "use it for Copy"],
    ["transcribe", "alt+tab", "switching windows"],
    ["transcribe", "super+l", "locking the screen"],
    ["transcribe", "ctrl+shift+d", null],
    ["transcribe", "alt+super", null],
    ["language_1", "", null],
  ])("%s on %j: %j", (id, combo, clash) => {
    const found = bindingConflict(id, combo, BINDINGS);
    if (clash === null) expect(found).toBeNull();
    else expect(found).toContain(clash);
  });

  it("counts only the shortcuts the core registers", () => {
    const s = (experimental: boolean, agent: boolean, transforms: boolean) => ({
      bindings: { ...BINDINGS, transform_1: binding("transform_1", "alt+1", "Transform 1"), transform_9: binding("transform_9", "alt+9", "Transform 9") },
      experimental_enabled: experimental,
      agent_enabled: agent,
      transforms_enabled: transforms,
    });
    // Quick Ask is off unless both switches are on; a clash with it counts only then.
    for (const [experimental, agent, counted] of [
      [false, false, false],
      [true, false, false],
      [false, true, false],
      [true, true, true],
    ] as const) {
      const found = bindingConflict("read_aloud", "ctrl+alt", registeredBindings(s(experimental, agent, false)));
      if (counted) expect(found).toContain("already the shortcut of Quick Ask");
      else expect(found).toBeNull();
    }
    // The transform slots 1 to 5 follow Transforms; another slot is registered regardless.
    expect(bindingConflict("read_aloud", "alt+1", registeredBindings(s(false, false, false)))).toBeNull();
    expect(bindingConflict("read_aloud", "alt+1", registeredBindings(s(false, false, true)))).toContain("Transform 1");
    expect(bindingConflict("read_aloud", "alt+9", registeredBindings(s(false, false, false)))).toContain("Transform 9");
    // Dictation and the cancel key always count; the desktop's chords are refused with no bindings at all.
    expect(bindingConflict("read_aloud", "alt+super", registeredBindings(s(false, false, false)))).toContain("Dictation");
    expect(bindingConflict("transcribe", "ctrl+c", registeredBindings(null))).toContain("use it for Copy");
  });

  it("folds the spellings of one modifier", () => {
    expect(normalizeCombo("Super + Option + K")).toBe("alt+super+k");
    expect(normalizeCombo("control+cmd")).toBe("ctrl+super");
  });
});

describe("language menus", () => {
  it.each([
    ["en", "English"],
    ["es", "Spanish"],
    ["zh", "Chinese"],
    ["pt-BR", "Brazilian Portuguese"],
  ])("%s reads as %s", (code, name) => {
    expect(languageName(code)).toBe(name);
  });
  it("names the language in the language the pages are shown in", () => {
    expect(languageName("de", "de")).toBe("Deutsch");
  });
  it("keeps a code nobody names, and never throws", () => {
    expect(languageName("not a code")).toBe("not a code");
  });
});

describe("fields and lists", () => {
  it.each([
    ["42", 0, 100, true, 42],
    [" 7 ", 0, 100, true, 7],
    ["150", 0, 100, true, 100],
    ["-3", 0, 100, true, 0],
    ["0.35", 0, 1, false, 0.35],
    ["2.6", 0, 100, true, 3],
    ["", 0, 100, true, null],
    ["abc", 0, 100, true, null],
    ["1e3", 0, 100, true, null],
  ])("%j in [%d, %d] reads as %j", (text, min, max, integer, value) => {
    expect(parseNumber(text, min, max, integer)).toBe(value);
  });

  it("turns lines into a list without blanks or repeats", () => {
    expect(linesToList(" Orvalo \n\nKubernetes\nOrvalo\n")).toEqual(["Orvalo", "Kubernetes"]);
  });

  it("replaces, appends and removes items without touching the list given", () => {
    const list = ["a", "b", "c"];
    expect(putItem(list, 1, "B")).toEqual(["a", "B", "c"]);
    expect(putItem(list, -1, "d")).toEqual(["a", "b", "c", "d"]);
    expect(removeItem(list, 0)).toEqual(["b", "c"]);
    expect(list).toEqual(["a", "b", "c"]);
  });
});

describe("what stands in the way of a switch", () => {
  it("says each blocker and warning in words", () => {
    expect(readinessSentences(["recording", "busy"])).toEqual([en["settings.accounts.readiness.recording"], en["settings.accounts.readiness.busy"]]);
    expect(readinessSentences(["processing"])).toEqual([en["settings.accounts.readiness.processing"]]);
    expect(readinessSentences(["odd"])).toEqual(["Orvalo can't switch accounts now (odd)."]);
  });
  it("reads a refused switch's answer back into blockers and warnings", () => {
    const cases: [unknown, ReturnType<typeof refusedReadiness>][] = [
      ["recording", { blockers: ["recording"], warnings: [] }],
      ["recording,busy", { blockers: ["recording", "busy"], warnings: [] }],
      ["warn:processing", { blockers: [], warnings: ["processing"] }],
      ["no account slot s1", null],
      ["recording,lock failed", null],
      ["", null],
      [{ message: "recording" }, null],
    ];
    for (const [answer, want] of cases) expect(refusedReadiness(answer)).toEqual(want);
  });
});
