import { describe, expect, it } from "vitest";
import { needsLongTimer, shownMs, levelOf } from "./notch_model";

describe("the meeting notch's timer", () => {
  it("counts on from the last report only while recording", () => {
    const cases: [boolean, boolean, number, number, number][] = [
      // active, paused, recorded_ms, ms since the report, shown
      [true, false, 5_000, 2_500, 7_500],
      [true, true, 5_000, 2_500, 5_000],
      [false, false, 5_000, 2_500, 5_000],
      [true, false, 0, 0, 0],
      [true, false, 1_000, -500, 1_000], // a clock set back never counts down
    ];
    for (const [active, paused, recorded_ms, since, want] of cases)
      expect(shownMs({ active, paused, recorded_ms }, 1_000_000, 1_000_000 + since)).toBe(want);
  });

  it("needs the long layout from one hour on", () => {
    expect(needsLongTimer(3_599_999)).toBe(false);
    expect(needsLongTimer(3_600_000)).toBe(true);
  });
});

describe("the notch's level", () => {
  it.each([
    [[0.1, 0.6, 0.3], 0.6],
    [[2, 0.5], 1],
    [[-1, 0], 0],
    [[Number.NaN, 0.25, "loud"], 0.25],
    [[], 0],
    ["0.9", 0],
    [null, 0],
  ])("bands %j read %d", (levels, level) => {
    expect(levelOf(levels)).toBe(level);
  });
});
