// How the store keeps its copy of a long list when the core announces a change without saying
// what changed: a list read again keeps the rows that did not change (the same objects, so the
// pages redraw and re-index only what did), and the events a page's own commands cause are known.
// Pure, so it is tested without a window.

// Two rows hold the same values (one level deep; arrays and objects inside compared as JSON).
export function sameRow<T extends object>(a: T, b: T): boolean {
  if (a === b) return true;
  const ka = Object.keys(a) as (keyof T)[];
  const kb = Object.keys(b) as (keyof T)[];
  if (ka.length !== kb.length) return false;
  for (const k of ka) {
    const va = a[k];
    const vb = b[k];
    if (va === vb) continue;
    if (typeof va === "object" && va !== null && typeof vb === "object" && vb !== null) {
      if (JSON.stringify(va) !== JSON.stringify(vb)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// The fresh list with each unchanged row replaced by the page's own object; the page's own array
// when nothing at all changed.
export function reconcile<T extends object, K>(old: readonly T[], fresh: T[], idOf: (row: T) => K): T[] {
  const byId = new Map<K, T>();
  for (const row of old) byId.set(idOf(row), row);
  let same = old.length === fresh.length;
  const out = new Array<T>(fresh.length);
  for (let i = 0; i < fresh.length; i++) {
    const row = fresh[i];
    const before = byId.get(idOf(row));
    const kept = before !== undefined && sameRow(before, row) ? before : row;
    out[i] = kept;
    if (same && old[i] !== kept) same = false;
  }
  return same ? (old as T[]) : out;
}

// The announcements a page's own commands will cause: each command that the core answers with
// one event is counted before it is sent, and that many events later are known and need no read.
// An event not counted, or a command that failed (its event may or may not come), asks for a read.
export class ExpectedEvents {
  private pending = 0;
  expect() {
    this.pending++;
  }
  // The command failed: nothing about the coming events is known any more.
  forget() {
    this.pending = 0;
  }
  // True when the event is one the page caused and already applied.
  consume(): boolean {
    if (this.pending === 0) return false;
    this.pending--;
    return true;
  }
}

// Runs `read` for every request, never two at once: requests made while one runs become one more
// read after it.
export function coalesced(read: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again = false;
  const run = (): Promise<void> => {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          again = false;
          await read();
        } while (again);
      } finally {
        running = null;
      }
    })();
    return running;
  };
  return run;
}
