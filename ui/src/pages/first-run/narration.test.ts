import { describe, expect, it } from "vitest";
import { en } from "../../i18n/en";
import { narrationLine } from "./Narration";
import { STEPS } from "./steps";

describe("the narrated tour's lines", () => {
  it("say each step's title, then its explanation, with nothing left to fill in", () => {
    expect(narrationLine("mic")).toBe(`${en["firstRun.mic.title"]}. ${en["firstRun.mic.body"]}`);
    for (const step of STEPS) {
      const line = narrationLine(step);
      expect(line.startsWith(en[`firstRun.${step}.title`])).toBe(true);
      expect(line).not.toMatch(/[{}]/);
    }
  });
});
