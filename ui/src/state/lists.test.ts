import { describe, expect, it } from "vitest";
import { coalesced, ExpectedEvents, mergeNewer, patchId, reconcile, sameRow, withoutId } from "./lists";

interface Row {
  id: number;
  ts: number;
  text: string;
  tags?: string[];
}
const row = (id: number, ts: number, text = `t${id}`, tags?: string[]): Row => (tags ? { id, ts, text, tags } : { id, ts, text });
const id = (r: Row) => r.id;
const ts = (r: Row) => r.ts;

describe("a list read again", () => {
  it("keeps the objects of unchanged rows and takes the changed ones", () => {
    const old = [row(3, 30), row(2, 20, "before", ["a"]), row(1, 10)];
    const fresh = [row(4, 40), row(3, 30), row(2, 20, "after", ["a"]), row(1, 10)];
    const out = reconcile(old, fresh, id);
    expect(out.map((r) => r.text)).toEqual(["t4", "t3", "after", "t1"]);
    expect(out[1]).toBe(old[0]);
    expect(out[2]).toBe(fresh[2]);
    expect(out[3]).toBe(old[2]);
  });

  it("answers the page's own array when nothing changed, nested values compared by value", () => {
    const old = [row(2, 20, "x", ["a", "b"]), row(1, 10)];
    expect(reconcile(old, [row(2, 20, "x", ["a", "b"]), row(1, 10)], id)).toBe(old);
    expect(reconcile(old, [row(2, 20, "x", ["b", "a"]), row(1, 10)], id)).not.toBe(old);
    expect(reconcile(old, [row(1, 10)], id)).toEqual([old[1]]);
  });

  it.each([
    ["a value differs", { a: 1, b: 2 }, { a: 1, b: 3 }, false],
    ["a key is missing", { a: 1, b: 2 }, { a: 1 }, false],
    ["null against a value", { a: null }, { a: "x" }, false],
    ["the same values", { a: 1, b: [1, { c: 2 }] }, { a: 1, b: [1, { c: 2 }] }, true],
  ])("rows are compared: %s", (_, a, b, same) => {
    expect(sameRow(a as object, b as object)).toBe(same);
  });
});

describe("rows read since a time", () => {
  const list = [row(5, 50), row(4, 40), row(3, 30)];

  it("go in by time: new rows on top, a changed row in place, a row whose time moved to its new place", () => {
    const out = mergeNewer(list, [row(7, 70), row(6, 45), row(4, 40, "edited"), row(3, 60, "turn added")], id, ts);
    expect(out.map((r) => [r.id, r.text])).toEqual([
      [7, "t7"],
      [3, "turn added"],
      [5, "t5"],
      [6, "t6"],
      [4, "edited"],
    ]);
  });

  it("leave the list as it is when they change nothing", () => {
    expect(mergeNewer(list, [], id, ts)).toBe(list);
    expect(mergeNewer(list, [row(5, 50)], id, ts)).toBe(list);
  });

  it("put a new row of the same second as the newest above it", () => {
    expect(mergeNewer(list, [row(6, 50)], id, ts).map(id)).toEqual([6, 5, 4, 3]);
  });

  it("go to the end when older than every row", () => {
    expect(mergeNewer(list, [row(1, 1)], id, ts).map(id)).toEqual([5, 4, 3, 1]);
  });
});

describe("the page's own changes", () => {
  const list = [row(3, 30), row(2, 20), row(1, 10)];
  it("remove one row, or patch it, and leave the list alone for an id it does not hold", () => {
    expect(withoutId(list, 2, id).map(id)).toEqual([3, 1]);
    expect(withoutId(list, 9, id)).toBe(list);
    const patched = patchId(list, 1, id, (r) => ({ ...r, text: "kept" }));
    expect(patched.map((r) => r.text)).toEqual(["t3", "t2", "kept"]);
    expect(patched[0]).toBe(list[0]);
    expect(list[2].text).toBe("t1");
    expect(patchId(list, 9, id, (r) => r)).toBe(list);
  });

  it("are known when their events come, and an event not expected is not", () => {
    const events = new ExpectedEvents();
    expect(events.consume()).toBe(false);
    events.expect();
    events.expect();
    expect([events.consume(), events.consume(), events.consume()]).toEqual([true, true, false]);
    events.expect();
    events.forget();
    expect(events.consume()).toBe(false);
  });
});

describe("reads asked for while one runs", () => {
  it("become one more read after it, never two at once", async () => {
    let running = 0;
    let most = 0;
    let reads = 0;
    const gates: (() => void)[] = [];
    const read = coalesced(async () => {
      running++;
      most = Math.max(most, running);
      reads++;
      await new Promise<void>((resolve) => gates.push(resolve));
      running--;
    });
    const first = read();
    const second = read();
    const third = read();
    expect(reads).toBe(1);
    gates.shift()!();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(reads).toBe(2);
    gates.shift()!();
    await Promise.all([first, second, third]);
    expect(reads).toBe(2);
    expect(most).toBe(1);
  });
});
