// The arithmetic of a list that draws only the rows on screen: where each row starts (from the
// heights measured so far, an estimate for the others), which rows cover the visible band, what
// to draw between them, where a key press moves, and how far to scroll to show a row. Pure, so
// it is tested without a window.

// Where the rows of a list start: `start(i)` for i in 0..rows, `start(rows)` the whole height.
export interface Layout {
  readonly rows: number;
  start(index: number): number;
}

// Every row's start summed into an array (a list whose rows are all at hand), or a layout that
// computes them.
export type Offsets = Float64Array | Layout;

function layoutOf(o: Offsets): Layout {
  if (!(o instanceof Float64Array)) return o;
  return { rows: o.length - 1, start: (i) => o[i] };
}

// Rows of one height but those measured otherwise, for a list far longer than what it draws:
// made from the measured rows alone (sorted once), so a row's start costs a search among them and
// the whole height is rows x height plus their differences, without visiting every row.
export class UniformLayout implements Layout {
  private readonly at: Float64Array; // the measured rows' indices, ascending
  private readonly before: Float64Array; // before[k]: the differences of at[0..k) from `height`
  constructor(
    readonly rows: number,
    private readonly height: number,
    measured: ReadonlyMap<number, number>,
  ) {
    const kept: number[] = [];
    for (const i of measured.keys()) if (i >= 0 && i < rows && Number.isInteger(i)) kept.push(i);
    kept.sort((a, b) => a - b);
    this.at = Float64Array.from(kept);
    this.before = new Float64Array(kept.length + 1);
    for (let k = 0; k < kept.length; k++) this.before[k + 1] = this.before[k] + (Math.max(0, measured.get(kept[k])!) - height);
  }

  start(index: number): number {
    const i = Math.max(0, Math.min(this.rows, index));
    // the measured rows before row i
    let lo = 0;
    let hi = this.at.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.at[mid] < i) lo = mid + 1;
      else hi = mid;
    }
    return i * this.height + this.before[lo];
  }
}

// offsets[i] is where row i starts; offsets[n] is the height of the whole list.
export function rowOffsets(n: number, heightOf: (index: number) => number): Float64Array {
  const offsets = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) offsets[i + 1] = offsets[i] + Math.max(0, heightOf(i));
  return offsets;
}

// The row under `y`: the last row starting at or above it (0 for an empty list).
export function rowAt(offsets: Offsets, y: number): number {
  const layout = layoutOf(offsets);
  const n = layout.rows;
  if (n <= 0) return 0;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (layout.start(mid) <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export interface Range {
  start: number; // first row drawn
  end: number; // one past the last row drawn
}

// The rows that cover [top, top + height), with `overscan` rows more on each side.
export function visibleRange(offsets: Offsets, top: number, height: number, overscan: number): Range {
  const layout = layoutOf(offsets);
  const n = layout.rows;
  if (n <= 0) return { start: 0, end: 0 };
  const first = rowAt(layout, Math.max(0, top));
  let last = first;
  const bottom = top + Math.max(0, height);
  while (last < n - 1 && layout.start(last + 1) < bottom) last++;
  return { start: Math.max(0, first - overscan), end: Math.min(n, last + 1 + overscan) };
}

// What the list draws from top to bottom: rows, and between rows not drawn a gap of their
// height. `pinned` rows (the one holding the focus) are drawn wherever they are.
export type Piece = { row: number } | { gap: number; from: number };

export function drawPlan(offsets: Offsets, range: Range, pinned: number[]): Piece[] {
  const layout = layoutOf(offsets);
  const n = layout.rows;
  const rows = new Set<number>();
  for (let i = range.start; i < range.end; i++) rows.add(i);
  for (const p of pinned) if (p >= 0 && p < n) rows.add(p);
  const sorted = [...rows].sort((a, b) => a - b);
  const out: Piece[] = [];
  let next = 0; // the first row not yet accounted for
  for (const r of sorted) {
    if (r > next) out.push({ gap: layout.start(r) - layout.start(next), from: next });
    out.push({ row: r });
    next = r + 1;
  }
  if (next < n) out.push({ gap: layout.start(n) - layout.start(next), from: next });
  return out;
}

// The row a key moves to from `index`; null for a key the list does not handle.
export function keyTarget(key: string, index: number, n: number, pageRows: number): number | null {
  if (n <= 0) return null;
  const page = Math.max(1, pageRows);
  let to: number;
  switch (key) {
    case "ArrowDown":
      to = index + 1;
      break;
    case "ArrowUp":
      to = index - 1;
      break;
    case "PageDown":
      to = index + page;
      break;
    case "PageUp":
      to = index - page;
      break;
    case "Home":
      to = 0;
      break;
    case "End":
      to = n - 1;
      break;
    default:
      return null;
  }
  return Math.min(n - 1, Math.max(0, to));
}

// The scroll position that shows row `index` whole, moving as little as possible from `top`.
export function scrollToShow(offsets: Offsets, index: number, top: number, height: number): number {
  const layout = layoutOf(offsets);
  const n = layout.rows;
  if (n <= 0) return 0;
  const i = Math.min(n - 1, Math.max(0, index));
  const start = layout.start(i);
  const end = layout.start(i + 1);
  if (start < top) return start;
  if (end > top + height) return Math.max(0, Math.min(start, end - height));
  return top;
}
