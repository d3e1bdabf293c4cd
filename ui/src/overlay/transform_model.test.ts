import { describe, expect, it } from "vitest";
import {
  copiedIt,
  failedWith,
  noTransform,
  opened,
  overlayMoved,
  ratedIt,
  readResult,
  resultArrived,
  transformLabelKey,
  wordDiff,
  working,
  type DiffPart,
} from "./transform_model";

const join = (parts: DiffPart[], keep: "removed" | "added") =>
  parts.filter((p) => p.kind === "same" || p.kind === keep).map((p) => p.text).join("");

describe("what changed between the selection and the rewrite", () => {
  it.each([
    ["one word replaced", "i has a apple", "I have an apple", [
      { kind: "removed", text: "i has a " },
      { kind: "added", text: "I have an " },
      { kind: "same", text: "apple" },
    ]],
    ["a word added in the middle", "send it today", "send it out today", [
      { kind: "same", text: "send it " },
      { kind: "added", text: "out " },
      { kind: "same", text: "today" },
    ]],
    ["a word taken out", "this is is fine", "this is fine", [
      { kind: "same", text: "this is " },
      { kind: "removed", text: "is " },
      { kind: "same", text: "fine" },
    ]],
    ["nothing changed", "All good.", "All good.", [{ kind: "same", text: "All good." }]],
    ["all new", "", "Fresh text", [{ kind: "added", text: "Fresh text" }]],
  ] as const)("%s", (_name, before, after, expected) => {
    const parts = wordDiff(before, after);
    expect(parts).toEqual(expected);
    expect(join(parts, "removed")).toBe(before);
    expect(join(parts, "added")).toBe(after);
  });

  it("gives both texts back whole, whatever the spacing and line breaks", () => {
    const before = "  first line\nsecond   line  ";
    const after = "First line.\n\nSecond line";
    const parts = wordDiff(before, after);
    expect(join(parts, "removed")).toBe(before);
    expect(join(parts, "added")).toBe(after);
  });

  it("shows a very long text as removed and added without comparing word by word", () => {
    const before = "word ".repeat(3000);
    const parts = wordDiff(before, "short");
    expect(parts).toEqual([{ kind: "removed", text: before }, { kind: "added", text: "short" }]);
  });
});

describe("the result view's state", () => {
  const result = { transform: "polish", name: null, before: "teh cat", after: "The cat." };

  it("reads the core's result and refuses anything else", () => {
    expect(readResult(result)).toEqual(result);
    expect(readResult({ transform: "custom", name: "Shout", before: "a", after: "A" })?.name).toBe("Shout");
    for (const bad of [null, "text", { before: "a" }, { before: 1, after: "b" }]) expect(readResult(bad)).toBeNull();
  });

  it("opens as the button, then the panel; a failed command keeps the view with its reason", () => {
    const shown = resultArrived(noTransform, result);
    expect(shown).toMatchObject({ result, view: "button", busy: false });
    // The panel opens once its command has answered: its buttons work.
    const panel = opened(working(shown));
    expect(panel).toMatchObject({ view: "panel", busy: false });
    const refused = failedWith(working(panel), "No transform to copy");
    expect(refused).toMatchObject({ view: "panel", busy: false, error: "No transform to copy", copied: false });
    expect(copiedIt(working(refused))).toMatchObject({ copied: true, error: null, busy: false });
    expect(ratedIt(panel, false).rated).toBe(false);
    expect(opened(noTransform)).toBe(noTransform);
  });

  it("stays while the overlay says rewritten, and goes with any other state or a hide", () => {
    const shown = opened(resultArrived(noTransform, result));
    expect(overlayMoved(shown, "transformed")).toBe(shown);
    for (const other of ["recording", "error", null]) expect(overlayMoved(shown, other)).toEqual(noTransform);
  });

  it("names the rewrite", () => {
    expect(transformLabelKey(result)).toEqual({ key: "overlay.transform.polish" });
    expect(transformLabelKey({ ...result, transform: "prompt_engineer" })).toEqual({ key: "overlay.transform.promptEngineer" });
    expect(transformLabelKey({ ...result, transform: "custom", name: "Shout" })).toEqual({ key: "overlay.transform.custom", name: "Shout" });
  });
});
