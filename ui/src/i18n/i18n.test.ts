import { describe, expect, it } from "vitest";
import { fill, resolveLanguage, tn, translate, type Table } from "./index";
import { en } from "./en";

describe("fill", () => {
  it.each([
    ["No speech was heard from {device}.", { device: "USB Mic" }, "No speech was heard from USB Mic."],
    ["Downloading ({progress}%).", { progress: 41.6 }, "Downloading (42%)."],
    ["Sent to {agent}.", {}, "Sent to."],
    ["Couldn't paste into {app}.", null, "Couldn't paste into."],
    ["{a} and {b}", { a: "x", b: 2 }, "x and 2"],
  ])("%s with %j", (text, args, expected) => {
    expect(fill(text, args as Record<string, unknown> | null)).toBe(expected);
  });
});

describe("fill keeps a filled-in value as it came", () => {
  it.each([
    ["Choose the {ext} file.", { ext: ".txt" }, "Choose the .txt file."],
    ["Saved as {name}.", { name: "notes , draft .md" }, "Saved as notes , draft .md."],
    ["Said: {text}", { text: "well , yes : no ." }, "Said: well , yes : no ."],
    ["Kept ({what})", { what: "( )" }, "Kept (( ))"],
    ["Kept ({what})", { what: " " }, "Kept ( )"],
    ["{a} {b}.", { a: "x", b: ", y" }, "x , y."],
    ["Open {path} :", { path: "/tmp/a .b" }, "Open /tmp/a .b:"],
    ["{v}", { v: "a\u0000" + "0\u0001b" }, "a\u0000" + "0\u0001b"],
    ["{a} then {b}", { a: "\u00000\u0001", b: "two" }, "\u00000\u0001 then two"],
  ])("%s with %j", (text, args, expected) => {
    expect(fill(text, args)).toBe(expected);
  });

  it.each([
    ["Saved to {folder} ({done}).", { folder: "A " }, "Saved to A ."],
    ["Installed ({size}).", {}, "Installed."],
    ["Sent to {agent} .", { agent: "Ana" }, "Sent to Ana."],
    ["Into {app} , now", { app: "Editor" }, "Into Editor, now"],
    ["( {a} )", { a: "x" }, "( x)"],
  ])("still tidies the sentence's own words: %s with %j", (text, args, expected) => {
    expect(fill(text, args)).toBe(expected);
  });
});

describe("translate", () => {
  const tables: Record<string, Table> = {
    en: { ...en, "demo.greeting": "Hello {name}" },
    de: { "demo.greeting": "Hallo {name}" },
  };
  it("fills the sentence of the language asked for", () => {
    expect(translate("demo.greeting", { name: "Ana" }, "de", tables)).toBe("Hallo Ana");
  });
  it("falls back to English for an entry the language lacks", () => {
    expect(translate("overlay.modelMissing", null, "de", tables)).toBe(en["overlay.modelMissing"]);
  });
  it("never shows an unknown key", () => {
    const text = translate("overlay.somethingNew", { x: 1 }, "en", tables);
    expect(text).toBe(en["message.fallback"]);
    expect(text).not.toContain("overlay.");
  });
  it("gives the error message of a paste with the app filled in", () => {
    expect(translate("errors.pasteFailed", { app: "Text Editor" })).toBe(
      "Orvalo couldn't paste into Text Editor. The text is on the clipboard: press Ctrl+V to paste it.",
    );
  });
});

describe("resolveLanguage", () => {
  const known: Record<string, Table> = { en: {}, de: {}, "pt-br": {} };
  it.each([
    ["de", "en-US", "de"],
    ["de-AT", "en-US", "de"],
    ["pt_BR", "en", "pt-br"],
    ["system", "de-DE", "de"],
    ["", "de-DE", "de"],
    [null, "fr-FR", "en"],
    ["xx", "de", "de"],
    ["xx", "fr", "en"],
  ])("%s (desktop %s) -> %s", (setting, desktop, expected) => {
    expect(resolveLanguage(setting, desktop, known)).toBe(expected);
  });
});

describe("counted sentences", () => {
  it.each([
    ["history.cleared", 1, {}, "1 item was deleted."],
    ["history.cleared", 2, {}, "2 items were deleted."],
    ["history.cleared", 0, {}, "0 items were deleted."],
    ["transfer.imported", 1, { total: 3 }, "1 of 3 items was added."],
    ["transfer.imported", 3, { total: 3 }, "3 of 3 items were added."],
  ])("%s with %d", (key, n, args, text) => {
    expect(tn(key, n, args)).toBe(text);
  });
  it("has the counted form beside every form for one", () => {
    for (const key of ["history.cleared", "transfer.exported", "transfer.imported"]) {
      expect(en[key], key).toBeTruthy();
      expect(en[`${key}.one`], key).toBeTruthy();
    }
  });
});
