import { describe, expect, it } from "vitest";
import { drawPlan, keyTarget, rowAt, rowOffsets, scrollToShow, UniformLayout, visibleRange } from "./windowing";

// Rows of 10, 20, 30, … pixels: row i starts at 10·i(i+1)/2.
const growing = (n: number) => rowOffsets(n, (i) => 10 * (i + 1));

describe("where rows are", () => {
  it("adds the heights, negative ones counting as none", () => {
    expect(Array.from(growing(4))).toEqual([0, 10, 30, 60, 100]);
    expect(Array.from(rowOffsets(3, (i) => (i === 1 ? -5 : 7)))).toEqual([0, 7, 7, 14]);
  });

  it.each([
    [0, 0],
    [9.9, 0],
    [10, 1],
    [59, 2],
    [60, 3],
    [99, 3],
    [500, 3],
    [-20, 0],
  ])("y %d is in row %d", (y, row) => {
    expect(rowAt(growing(4), y)).toBe(row);
  });

  it("answers row 0 for an empty list", () => {
    expect(rowAt(rowOffsets(0, () => 10), 50)).toBe(0);
  });
});

describe("the rows drawn", () => {
  const even = rowOffsets(100_000, () => 50);

  it.each([
    ["the top", 0, 200, 0, { start: 0, end: 4 }],
    ["the top with overscan", 0, 200, 3, { start: 0, end: 7 }],
    ["the middle", 50 * 5000 + 25, 200, 2, { start: 4998, end: 5007 }],
    ["the end", 50 * 100_000 - 200, 200, 5, { start: 99_991, end: 100_000 }],
  ])("at %s", (_, top, height, overscan, range) => {
    expect(visibleRange(even, top, height, overscan)).toEqual(range);
  });

  it("draws nothing of an empty list", () => {
    expect(visibleRange(rowOffsets(0, () => 1), 0, 500, 4)).toEqual({ start: 0, end: 0 });
    expect(drawPlan(rowOffsets(0, () => 1), { start: 0, end: 0 }, [0])).toEqual([]);
  });

  it("keeps the whole height with gaps for the rows not drawn, and draws a pinned row out of range", () => {
    const offsets = growing(10); // total 550
    const plan = drawPlan(offsets, { start: 4, end: 6 }, [8, 5, 42]);
    expect(plan).toEqual([{ gap: 100, from: 0 }, { row: 4 }, { row: 5 }, { gap: 150, from: 6 }, { row: 8 }, { gap: 100, from: 9 }]);
    const drawn = plan.reduce((sum, p) => sum + ("gap" in p ? p.gap : offsets[p.row + 1] - offsets[p.row]), 0);
    expect(drawn).toBe(offsets[10]);
    // a gap of a single row between the range and the pinned row
    expect(drawPlan(offsets, { start: 0, end: 2 }, [3])).toEqual([{ row: 0 }, { row: 1 }, { gap: 30, from: 2 }, { row: 3 }, { gap: 450, from: 4 }]);
  });
});

describe("moving with the keys", () => {
  it.each([
    ["ArrowDown", 3, 4],
    ["ArrowDown", 9, 9],
    ["ArrowUp", 3, 2],
    ["ArrowUp", 0, 0],
    ["PageDown", 3, 7],
    ["PageDown", 8, 9],
    ["PageUp", 5, 1],
    ["PageUp", 2, 0],
    ["Home", 7, 0],
    ["End", 2, 9],
    ["a", 2, null],
    ["Enter", 2, null],
  ])("%s from %d goes to %j", (key, from, to) => {
    expect(keyTarget(key, from, 10, 4)).toBe(to);
  });

  it("goes nowhere in an empty list", () => {
    expect(keyTarget("ArrowDown", 0, 0, 4)).toBeNull();
  });
});

describe("scrolling a row into view", () => {
  const offsets = growing(10); // rows: 0-10, 10-30, 30-60, 60-100, 100-150, …, 450-550

  it.each([
    ["a row in view stays put", 2, 20, 100, 20],
    ["a row above comes to the top", 1, 40, 100, 10],
    ["a row below comes to the bottom", 4, 0, 100, 50],
    ["a row taller than the view shows its start", 9, 0, 60, 450],
    ["an index past the end is the last row", 99, 0, 100, 450],
  ])("%s", (_, index, top, height, expected) => {
    expect(scrollToShow(offsets, index, top, height)).toBe(expected);
  });
});

describe("a list of one height but for the rows measured", () => {
  // 1,000 rows of 50 px, some measured taller or shorter, one out of range, one negative
  const measured = new Map<number, number>([
    [0, 80],
    [3, 20],
    [4, 50],
    [499, 130],
    [998, 10],
    [1200, 500],
    [-1, 500],
  ]);
  const heightOf = (i: number) => (i >= 0 && i < 1000 ? (measured.get(i) ?? 50) : 0);
  const dense = rowOffsets(1000, heightOf);
  const uniform = new UniformLayout(1000, 50, measured);

  it("puts every row where the sum of the heights does, the whole height included", () => {
    for (let i = 0; i <= 1000; i++) expect(uniform.start(i)).toBe(dense[i]);
    expect(uniform.start(1000)).toBe(50 * 1000 + 30 - 30 + 80 - 40);
    // past either end it answers the ends
    expect(uniform.start(-5)).toBe(0);
    expect(uniform.start(5000)).toBe(dense[1000]);
  });

  it.each([
    ["the top", 0, 300, 2],
    ["a row measured shorter", 80 + 50 + 50 + 10, 120, 0],
    ["the middle", 25_000, 400, 3],
    ["the end", 50_000 - 100, 200, 4],
  ])("draws the same rows and gaps as the summed list at %s", (_, top, height, overscan) => {
    const range = visibleRange(uniform, top, height, overscan);
    expect(range).toEqual(visibleRange(dense, top, height, overscan));
    expect(drawPlan(uniform, range, [999, 0])).toEqual(drawPlan(dense, range, [999, 0]));
    expect(rowAt(uniform, top)).toBe(rowAt(dense, top));
    expect(scrollToShow(uniform, 600, top, height)).toBe(scrollToShow(dense, 600, top, height));
  });

  it("holds no row for an empty list and its whole height is rows x height without measurements", () => {
    expect(new UniformLayout(0, 50, measured).start(0)).toBe(0);
    expect(visibleRange(new UniformLayout(0, 50, measured), 0, 500, 3)).toEqual({ start: 0, end: 0 });
    expect(new UniformLayout(100_000, 96, new Map()).start(100_000)).toBe(9_600_000);
  });
});
