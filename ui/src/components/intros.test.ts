import { describe, expect, it } from "vitest";
import { introShown, withIntroClosed } from "./intros";

describe("the intro cards closed", () => {
  it.each([
    [[], "snippets", true],
    [null, "snippets", true],
    [undefined, "dictionary", true],
    [["snippets"], "snippets", false],
    [["snippets"], "dictionary", true],
    [["dictionary", "snippets"], "dictionary", false],
  ] as const)("with %j closed, %s is shown: %s", (closed, id, shown) => {
    expect(introShown(closed as string[] | null | undefined, id)).toBe(shown);
  });
  it.each([
    [[], "snippets", ["snippets"]],
    [null, "dictionary", ["dictionary"]],
    [["welcome"], "snippets", ["welcome", "snippets"]], // the cards closed before stay closed
    [["snippets", "welcome"], "snippets", ["snippets", "welcome"]], // closed once, listed once
  ] as const)("with %j closed, closing %s keeps %j", (closed, id, after) => {
    expect(withIntroClosed(closed as string[] | null, id)).toEqual(after);
  });
});
