import { describe, expect, it } from "vitest";
import type { HistoryEntry, HistoryEntriesPage } from "../../bindings";
import { HistoryPager } from "./pager";

function entry(id: number, text = `text ${id}`): HistoryEntry {
  return {
    id,
    file_name: `orvalo-${id}`,
    timestamp: id,
    saved: false,
    title: "",
    transcription_text: text,
    post_processed_text: null,
    post_process_prompt: null,
    is_agent: false,
    agent_response: null,
    app_bundle_id: null,
    app_name: null,
    kind: "dictation",
  };
}

// A core holding rows newest first, answering each read when the test lets it.
class FakeCore {
  rows: HistoryEntry[];
  asked: { offset: number; limit: number; query: string | null }[] = [];
  waiting: (() => void)[] = [];
  holding = false;
  constructor(n: number) {
    this.rows = Array.from({ length: n }, (_, i) => entry(n - i));
  }
  read = (offset: number, limit: number, query: string | null): Promise<HistoryEntriesPage> => {
    this.asked.push({ offset, limit, query });
    // the rows as the core reads them when asked, copies as the bridge would make
    const list = query === null ? this.rows : this.rows.filter((r) => r.transcription_text.includes(query));
    const answer = { total: list.length, offset, entries: list.slice(offset, offset + limit).map((r) => ({ ...r })) };
    if (!this.holding) return Promise.resolve(answer);
    return new Promise((resolve) => this.waiting.push(() => resolve(answer)));
  };
  // Lets the answers held go, the last asked first when `newestFirst`.
  release(newestFirst = false) {
    const all = this.waiting;
    this.waiting = [];
    if (newestFirst) all.reverse();
    for (const go of all) go();
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function shownIds(p: HistoryPager, from: number, to: number): (number | null)[] {
  const out: (number | null)[] = [];
  for (let i = from; i < to; i++) out.push(p.rowAt(i)?.id ?? null);
  return out;
}

describe("the history pager", () => {
  it("reads the first pages, then what comes into view, and drops pages far from it", async () => {
    const core = new FakeCore(10_000);
    let changes = 0;
    const p = new HistoryPager(core.read, () => changes++, { pageSize: 100, around: 1, keep: 2 });
    await p.setQuery(null);
    expect(p.total).toBe(10_000);
    expect(core.asked.map((a) => a.offset)).toEqual([0, 100]);
    expect(p.rowAt(0)?.id).toBe(10_000);
    expect(p.rowAt(199)?.id).toBe(9801);
    expect(p.rowAt(200)).toBeNull();

    // the end of the list: its last page and the one before, nothing in between
    await p.show(9990, 9999);
    expect(core.asked.map((a) => a.offset).slice(2)).toEqual([9800, 9900]);
    expect(p.rowAt(9999)?.id).toBe(1);
    expect(p.rowAt(0)).toBeNull();
    expect(p.held).toBe(200);
    // the list is as long as the history, a row not held is its index
    expect(p.count).toBe(10_000);
    expect(p.at(5000)).toBe(5000);
    expect(p.at(9999)).toBe(p.rowAt(9999));
    expect([...p.heldIndices()].sort((a, b) => a - b)).toEqual([...Array.from({ length: 100 }, (_, i) => 9800 + i), ...Array.from({ length: 100 }, (_, i) => 9900 + i)]);
    expect(changes).toBeGreaterThan(0);

    // pages held are not read again while in view, and nothing changed for the page
    const version = p.version;
    await p.show(9950, 9960);
    expect(core.asked).toHaveLength(4);
    expect(p.version).toBe(version);

    // back at the top and down again: the pages dropped on the way are read again
    await p.show(0, 10);
    expect(p.rowAt(0)?.id).toBe(10_000);
    expect(p.rowAt(9999)).toBeNull();
    await p.show(9990, 9999);
    expect(p.rowAt(9999)?.id).toBe(1);
    expect(core.asked.map((a) => a.offset).slice(4)).toEqual([0, 100, 9800, 9900]);
  });

  it("serves a search as a list of its own and drops the answers of a search typed over", async () => {
    const core = new FakeCore(500);
    core.rows[3] = entry(997, "budget one");
    core.rows[400] = entry(100, "budget two");
    const p = new HistoryPager(core.read, () => undefined, { pageSize: 100 });
    await p.setQuery(null);
    core.holding = true;
    const first = p.setQuery("budg");
    const second = p.setQuery("budget two");
    core.release(true); // the answer to the older search comes last
    await Promise.all([first, second]);
    await settle();
    expect(p.search).toBe("budget two");
    expect(p.total).toBe(1);
    expect(p.rowAt(0)?.transcription_text).toBe("budget two");
    expect(p.rowAt(1)).toBeNull();
    // an empty search is the whole list again
    core.holding = false;
    await p.setQuery("   ");
    expect(p.search).toBeNull();
    expect(p.total).toBe(500);
  });

  it("takes a row it deleted out where it is and reads the one that moves up", async () => {
    const core = new FakeCore(250);
    const p = new HistoryPager(core.read, () => undefined, { pageSize: 100 });
    await p.setQuery(null);
    expect(shownIds(p, 98, 101)).toEqual([152, 151, 150]);
    const asked = core.asked.length;
    core.rows = core.rows.filter((r) => r.id !== 249);
    p.removed(249);
    // at once: the rows after it moved up, one fewer in all
    expect(p.total).toBe(249);
    expect(p.rowAt(0)?.id).toBe(250);
    expect(p.rowAt(1)?.id).toBe(248);
    expect(p.rowAt(98)?.id).toBe(151);
    await settle();
    // then the slot left at the end of the held pages is filled by a read of that page alone
    expect(core.asked.slice(asked).map((a) => a.offset)).toEqual([100]);
    expect(shownIds(p, 98, 101)).toEqual([151, 150, 149]);
    expect(p.rowAt(199)?.id).toBe(50);
  });

  it("patches a row it kept in place and leaves the others as they were", async () => {
    const core = new FakeCore(50);
    const p = new HistoryPager(core.read, () => undefined, { pageSize: 100 });
    await p.setQuery(null);
    const other = p.rowAt(1);
    p.patched(50, (e) => ({ ...e, saved: true }));
    expect(p.rowAt(0)?.saved).toBe(true);
    expect(p.rowAt(1)).toBe(other);
  });

  it("reads the pages shown again on a change made elsewhere, keeping unchanged rows' objects", async () => {
    const core = new FakeCore(150);
    const p = new HistoryPager(core.read, () => undefined, { pageSize: 100 });
    await p.setQuery(null);
    const kept = p.rowAt(10);
    const changedRow = p.rowAt(20)!;
    core.rows[20] = { ...core.rows[20], saved: true };
    core.rows.unshift(entry(151, "a new dictation"));
    core.holding = true;
    const refreshed = p.refresh();
    // until the answer the page keeps what it shows
    expect(p.rowAt(0)?.id).toBe(150);
    core.release();
    await refreshed;
    await settle();
    expect(p.total).toBe(151);
    expect(p.rowAt(0)?.transcription_text).toBe("a new dictation");
    expect(p.rowAt(150)?.id).toBe(1);
    // the rows moved down one place; those unchanged are the same objects, a changed one is new
    expect(p.rowAt(11)).toBe(kept);
    expect(p.rowAt(21)?.saved).toBe(true);
    expect(p.rowAt(21)).not.toBe(changedRow);
  });

  it("drops an answer that a refresh overtook", async () => {
    const core = new FakeCore(120);
    const p = new HistoryPager(core.read, () => undefined, { pageSize: 100 });
    core.holding = true;
    const first = p.setQuery(null);
    const stale = core.waiting.splice(0);
    core.rows = core.rows.slice(0, 5);
    const again = p.refresh();
    core.release();
    await again;
    for (const go of stale) go(); // the answer read before the change comes last
    await first;
    await settle();
    expect(p.total).toBe(5);
  });

  it("keeps what it shows and says why when a read is refused, and reads it when asked again", async () => {
    const core = new FakeCore(30);
    let refuse = true;
    const read = (o: number, l: number, q: string | null) => (refuse ? Promise.reject("database is locked") : core.read(o, l, q));
    const p = new HistoryPager(read, () => undefined, { pageSize: 100 });
    await p.setQuery(null);
    expect(p.error).toBe("database is locked");
    expect(p.total).toBeNull();
    refuse = false;
    await p.refresh();
    expect(p.error).toBeNull();
    expect(p.total).toBe(30);
  });

  it("starts again from the first page after the list was cleared", async () => {
    const core = new FakeCore(300);
    const p = new HistoryPager(core.read, () => undefined, { pageSize: 100 });
    await p.setQuery(null);
    await p.show(250, 299);
    core.rows = [];
    await p.reset();
    expect(p.total).toBe(0);
    expect(p.held).toBe(0);
  });
});
