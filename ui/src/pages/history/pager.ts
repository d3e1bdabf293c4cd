// The History page's copy of a list too long to hold: the rows on and near the screen, read a
// page at a time from the core as the list scrolls (held by their index, so that what a change
// costs is the rows held, never the length of the list), and the count of all rows. Pages far from
// what is shown are dropped. A search is a new list (the core matches it); an answer to a list
// or a generation the page has since left is dropped. The page's own changes (a delete, a
// keep) are applied to the rows held at once; any other change reads the pages held again.
// No window or timer inside, so it is tested with a fake core.
import type { HistoryEntry, HistoryEntriesPage } from "../../bindings";
import type { RowSource } from "../../components/VirtualList";

export type ReadPage = (offset: number, limit: number, query: string | null) => Promise<HistoryEntriesPage>;

export interface PagerOptions {
  pageSize?: number; // rows one read asks for
  around?: number; // pages read ahead on each side of those shown
  keep?: number; // pages kept on each side of those shown; farther ones are dropped
}

// A slot of the list: its row once read, else its index (the list draws a placeholder).
export type Slot = HistoryEntry | number;

export class HistoryPager implements RowSource<Slot> {
  readonly pageSize: number;
  private readonly around: number;
  private readonly keep: number;
  private rows = new Map<number, HistoryEntry>(); // by index in the list
  private asked = new Map<number, number>(); // page -> generation of its read on the way
  private generation = 0;
  private shown = { first: 0, last: 0 };
  private query: string | null = null;
  // Counts the changes of what is held, so a page remakes its slots only after one.
  version = 0;
  // The count of all rows, null until the first answer of this list.
  total: number | null = null;
  error: string | null = null;

  constructor(
    private readonly read: ReadPage,
    private readonly changed: () => void,
    options: PagerOptions = {},
  ) {
    this.pageSize = options.pageSize ?? 100;
    this.around = options.around ?? 1;
    this.keep = Math.max(options.keep ?? 3, this.around);
  }

  get search(): string | null {
    return this.query;
  }

  // The row at `index`, or null when it has not been read.
  rowAt(index: number): HistoryEntry | null {
    return this.rows.get(index) ?? null;
  }

  // How many rows are held now (never more than a few pages).
  get held(): number {
    return this.rows.size;
  }

  // The list as the page draws it: as many slots as rows, each its row where held.
  get count(): number {
    return this.total ?? 0;
  }

  at(index: number): Slot {
    return this.rows.get(index) ?? index;
  }

  heldIndices(): Iterable<number> {
    return this.rows.keys();
  }

  // The list of another search (null or "" for the whole history), from its first page.
  setQuery(query: string | null): Promise<void> {
    const q = query === null || query.trim() === "" ? null : query;
    if (q === this.query && this.total !== null) return Promise.resolve();
    this.query = q;
    this.restart();
    this.total = null;
    this.shown = { first: 0, last: 0 };
    this.bump();
    return this.fill();
  }

  // The rows `first` to `last` (inclusive) are on screen: reads what they and the pages around
  // them lack, and drops the pages far from them.
  show(first: number, last: number): Promise<void> {
    this.shown = { first: Math.max(0, first), last: Math.max(first, last) };
    this.dropFar();
    return this.fill();
  }

  // Something else changed the history: the pages held are read again (the rows shown stay on
  // the page until their new answer replaces them).
  refresh(): Promise<void> {
    this.restart();
    // Rows held beyond the pages read now would be out of date when scrolled to.
    const [first, last] = this.wantedPages();
    for (const i of this.rows.keys()) if (i < first * this.pageSize || i >= (last + 1) * this.pageSize) this.rows.delete(i);
    return this.fill(true);
  }

  // The page deleted row `id` itself: it goes from the rows held and the rows after it move up.
  removed(id: number) {
    let at = -1;
    for (const [i, row] of this.rows)
      if (row.id === id) {
        at = i;
        break;
      }
    if (at < 0) return;
    const next = new Map<number, HistoryEntry>();
    for (const [i, row] of this.rows) if (i !== at) next.set(i > at ? i - 1 : i, row);
    this.rows = next;
    if (this.total !== null) this.total = Math.max(0, this.total - 1);
    // An answer on its way was counted before the move: it is asked again.
    this.restart();
    this.bump();
    void this.fill();
  }

  // The page changed row `id` itself (kept or no longer kept): it is patched where it is.
  patched(id: number, patch: (row: HistoryEntry) => HistoryEntry) {
    for (const [i, row] of this.rows)
      if (row.id === id) {
        this.rows.set(i, patch(row));
        this.bump();
        return;
      }
  }

  // Everything held is forgotten and the first page read again (after Clear history).
  reset(): Promise<void> {
    this.rows = new Map();
    this.restart();
    this.total = null;
    this.shown = { first: 0, last: 0 };
    this.bump();
    return this.fill();
  }

  private bump() {
    this.version++;
    this.changed();
  }

  private restart() {
    this.generation++;
    this.asked.clear();
  }

  private wantedPages(): [number, number] {
    const first = Math.floor(this.shown.first / this.pageSize) - this.around;
    const last = Math.floor(this.shown.last / this.pageSize) + this.around;
    // Until the first answer says how long the list is, its first page; a list shorter than the
    // place shown reads its last page.
    if (this.total === null) return [0, 0];
    const end = Math.max(0, Math.min(last, Math.ceil(this.total / this.pageSize) - 1));
    return [Math.max(0, Math.min(first, end)), end];
  }

  private dropFar() {
    const from = (Math.floor(this.shown.first / this.pageSize) - this.keep) * this.pageSize;
    const to = (Math.floor(this.shown.last / this.pageSize) + this.keep + 1) * this.pageSize;
    let dropped = false;
    for (const i of this.rows.keys())
      if (i < from || i >= to) {
        this.rows.delete(i);
        dropped = true;
      }
    if (dropped) this.bump();
  }

  // A page is complete when every row of it up to the end of the list is held.
  private complete(page: number): boolean {
    if (this.total === null) return false;
    const end = Math.min(this.total, (page + 1) * this.pageSize);
    for (let i = page * this.pageSize; i < end; i++) if (!this.rows.has(i)) return false;
    return true;
  }

  private fill(again = false): Promise<void> {
    const [first, last] = this.wantedPages();
    const reads: Promise<void>[] = [];
    for (let p = first; p <= last; p++) {
      if (this.asked.get(p) === this.generation) continue;
      if (!again && this.complete(p)) continue;
      reads.push(this.readPage(p));
    }
    return Promise.all(reads).then(() => undefined);
  }

  private async readPage(page: number) {
    const generation = this.generation;
    const query = this.query;
    this.asked.set(page, generation);
    let answer: HistoryEntriesPage;
    try {
      answer = await this.read(page * this.pageSize, this.pageSize, query);
    } catch (e) {
      if (generation !== this.generation) return;
      this.asked.delete(page);
      this.error = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
      this.bump();
      return;
    }
    if (generation !== this.generation || query !== this.query) return;
    this.asked.delete(page);
    this.error = null;
    const start = page * this.pageSize;
    const totalChanged = this.total !== answer.total;
    this.total = answer.total;
    const held = new Map<number, HistoryEntry>();
    for (const row of this.rows.values()) held.set(row.id, row);
    for (let i = 0; i < this.pageSize; i++) {
      const row = answer.entries[i];
      if (row === undefined) this.rows.delete(start + i);
      else this.rows.set(start + i, sameEntry(held.get(row.id), row));
    }
    for (const i of this.rows.keys()) if (i >= answer.total) this.rows.delete(i);
    this.bump();
    // The first answer of a list tells how long it is: the pages shown can be read now.
    if (totalChanged) await this.fill();
  }
}

// The row held when the answer says the same of it, so the list redraws only what changed.
function sameEntry(held: HistoryEntry | undefined, fresh: HistoryEntry): HistoryEntry {
  if (held === undefined) return fresh;
  for (const k of Object.keys(fresh) as (keyof HistoryEntry)[]) if (held[k] !== fresh[k]) return fresh;
  return held;
}
