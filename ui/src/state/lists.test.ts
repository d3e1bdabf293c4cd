import { describe, expect, it } from "vitest";
import { coalesced, ExpectedEvents, reconcile, sameRow } from "./lists";

interface Row {
  id: number;
  ts: number;
  text: string;
  tags?: string[];
}
const row = (id: number, ts: number, text = `t${id}`, tags?: string[]): Row => (tags ? { id, ts, text, tags } : { id, ts, text });
const id = (r: Row) => r.id;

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

describe("the page's own changes", () => {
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
