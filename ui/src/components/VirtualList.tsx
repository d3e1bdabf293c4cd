// A list that draws only the rows in and near its visible band, however many it holds. It
// scrolls by itself; rows are measured once drawn (an estimate stands for the others) and the
// gaps of the rows not drawn keep the scroll bar true. Its rows are an array, or a source that
// answers a row by its index and says which rows it holds (a list read a page at a time): then a
// change costs the rows held, not the length of the list. Each row is the `<li>` its page draws,
// which takes the list's attributes (`RowAttrs`) as they are. For the keyboard it is one stop: the
// current row holds the tab stop, the arrows, Page Up/Down, Home and End move between rows, and
// Tab goes on into the row's own buttons. Screen readers hear a list with each row's position
// of the whole count (aria-setsize, aria-posinset).
import { Fragment, type VNode } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { drawPlan, keyTarget, rowAt, rowOffsets, scrollToShow, UniformLayout, visibleRange, type Offsets } from "./windowing";

export interface VirtualListHandle {
  // Scrolls so that row `index` is in view (drawn on the next frame).
  show(index: number): void;
  // Moves the tab stop and the focus to row `index`.
  focus(index: number): void;
}

// What the list puts on each row's <li>: its place for screen readers, the tab stop, the keys.
export interface RowAttrs {
  role: "listitem";
  "aria-setsize": number;
  "aria-posinset": number;
  "data-vindex": number;
  "data-vkey": string;
  tabIndex: number;
  onFocusIn: () => void;
  onKeyDown: (e: KeyboardEvent) => void;
}

// Rows by index for a list too long to hold: `at` answers any index below `count` (a stand-in for
// a row not read yet), `heldIndices` the indices of the rows held, `version` changes with any of them.
export interface RowSource<T> {
  readonly count: number;
  readonly version: number;
  at(index: number): T;
  heldIndices(): Iterable<number>;
}

export interface VirtualListProps<T> {
  items: readonly T[] | RowSource<T>;
  keyOf: (item: T) => string | number;
  row: (item: T, index: number, attrs: RowAttrs) => VNode<any>; // an <li> spreading `attrs`
  label: string; // the list's name for screen readers
  estimate: number; // the height of a row not yet measured, in pixels
  id?: string;
  class?: string;
  overscan?: number;
  // Stays at the end while the list grows, when the user is at the end (a transcript that records).
  follow?: boolean;
  // Rows added are announced to screen readers (while a transcript records).
  live?: boolean;
  handle?: { current: VirtualListHandle | null };
  // Told the rows drawn (from `start`, before `end`) whenever they change: a list whose rows are
  // read as it scrolls reads these.
  onRange?: (start: number, end: number) => void;
}

const kEndSlack = 4;

// The index of the first of the rows measured.
function index0(rows: Iterable<Element>): number {
  for (const r of rows) {
    const i = Number((r as HTMLElement).dataset.vindex);
    if (i >= 0) return i;
  }
  return 0;
}
// The rows of a source whose heights are remembered, before those farthest from the screen are
// forgotten.
const kSourceHeights = 5_000;

function isSource<T>(items: readonly T[] | RowSource<T>): items is RowSource<T> {
  return !Array.isArray(items);
}

export function VirtualList<T>(props: VirtualListProps<T>) {
  const { items, keyOf, estimate } = props;
  const source = isSource(items) ? items : null;
  const list = source ? null : (items as readonly T[]);
  const n = source ? source.count : list!.length;
  const itemAt = (i: number): T => (source ? source.at(i) : list![i]);
  const overscan = props.overscan ?? 6;
  const box = useRef<HTMLUListElement>(null);
  const heights = useRef(new Map<string | number, number>());
  const [version, setVersion] = useState(0);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(() => (typeof window !== "undefined" ? window.innerHeight : 600));
  const [active, setActive] = useState(0);
  const focusWanted = useRef<number | null>(null);
  // The key of the row that last took the focus: when that row is drawn anew under another key
  // (a placeholder replaced by the row it stood for), the focus goes on to its successor.
  const focusedKey = useRef<string | null>(null);
  const atEnd = useRef(true);
  const frame = useRef(0);

  // Each row's height by index, taken from the heights measured (by key) when the list changes;
  // a measurement updates its row's entry, and the offsets are summed again from these (cheap:
  // no lookup per row).
  const sizes = useMemo(() => {
    if (!list) return new Float64Array(0);
    const out = new Float64Array(n).fill(estimate);
    const known = heights.current;
    if (known.size > 0) {
      for (let i = 0; i < n; i++) {
        const h = known.get(keyOf(list[i]));
        if (h !== undefined) out[i] = h;
      }
    }
    return out;
  }, [items, estimate]);
  // A source's rows: the estimate, but for the rows at the indices measured so far (or held) whose
  // row's height is known. Those indices only grow as rows are drawn (the oldest far from the
  // screen forgotten past a bound), so the layout settles however the rows drawn change.
  const measuredAt = useRef(new Set<number>());
  const sourceLayout = useMemo(() => {
    if (!source) return null;
    const known = heights.current;
    const measured = new Map<number, number>();
    const note = (i: number) => {
      if (i < 0 || i >= n || measured.has(i)) return;
      const h = known.get(keyOf(source.at(i)));
      if (h !== undefined && Math.abs(h - estimate) >= 0.5) measured.set(i, h);
    };
    if (known.size > 0) {
      for (const i of measuredAt.current) note(i);
      for (const i of source.heldIndices()) note(i);
    }
    return new UniformLayout(n, estimate, measured);
  }, [source, source?.version, n, estimate, version]);
  const denseOffsets = useMemo(() => (list ? rowOffsets(n, (i) => sizes[i]) : null), [sizes, version]);
  const offsets: Offsets = sourceLayout ?? denseOffsets!;
  const current = Math.min(active, Math.max(0, n - 1));
  const range = visibleRange(offsets, top, height, overscan);
  const plan = drawPlan(offsets, range, n > 0 ? [current] : []);
  const onRange = props.onRange;
  useEffect(() => onRange?.(range.start, range.end), [range.start, range.end, n, onRange]);

  // The visible band follows the scroll position and the box's own size.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    setHeight(el.clientHeight || height);
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => setHeight(el.clientHeight));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  const onScroll = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = box.current;
      if (!el) return;
      atEnd.current = el.scrollTop + el.clientHeight >= el.scrollHeight - kEndSlack;
      setTop(el.scrollTop);
    });
  };
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  // Rows drawn are measured; a change above the first visible row moves the scroll position by
  // as much, so what the user looks at stays where it is.
  const measure = (rows: Iterable<Element>) => {
    const el = box.current;
    if (!el) return;
    const firstVisible = rowAt(offsets, el.scrollTop);
    let changed = false;
    let above = 0;
    for (const r of rows) {
      const node = r as HTMLElement;
      const key = node.dataset.vkey;
      const index = Number(node.dataset.vindex);
      // (a source's rows by their exact height: a rounded one may differ by a pixel with the
      // row's place, and each difference would lay the list out again)
      const h = sourceLayout ? node.getBoundingClientRect().height : node.offsetHeight;
      if (key === undefined || h <= 0) continue;
      // A row drawn for an older list (its index now another row's) waits for its next drawing.
      if (!(index >= 0 && index < n)) continue;
      const own = keyOf(itemAt(index));
      if (String(own) !== key) continue;
      heights.current.set(own, h);
      if (sourceLayout) measuredAt.current.add(index);
      const before = sourceLayout ? sourceLayout.start(index + 1) - sourceLayout.start(index) : sizes[index];
      if (Math.abs(before - h) < 0.5) continue;
      if (!sourceLayout) sizes[index] = h;
      changed = true;
      if (index < firstVisible) above += h - before;
    }
    if (sourceLayout && measuredAt.current.size > kSourceHeights) forgetFar(index0(rows));
    if (!changed) return;
    // (a source's list keeps its place when its layout is made again, below)
    if (above !== 0 && !atEnd.current && !sourceLayout) el.scrollTop += above;
    setVersion((v) => v + 1);
  };
  // Forgets the measured rows farthest from row `near`, and the heights of rows no longer met.
  const forgetFar = (near: number) => {
    const keep = new Set<number>();
    for (const i of measuredAt.current) if (Math.abs(i - near) <= kSourceHeights / 2 && i < n) keep.add(i);
    measuredAt.current = keep;
    const heightsKept = new Map<string | number, number>();
    for (const i of keep) {
      const key = keyOf(itemAt(i));
      const h = heights.current.get(key);
      if (h !== undefined) heightsKept.set(key, h);
    }
    heights.current = heightsKept;
  };
  const latestMeasure = useRef(measure);
  latestMeasure.current = measure;
  const rowWatch = useRef<ResizeObserver | null>(null);
  useEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    rowWatch.current = new ResizeObserver((entries) => latestMeasure.current(entries.map((e) => e.target)));
    return () => rowWatch.current?.disconnect();
  }, []);
  // A source's layout made again for as many rows (rows measured, pages read or dropped far from
  // the screen) keeps the row at the top of the box where it was.
  const shownLayout = useRef<{ layout: UniformLayout; rows: number } | null>(null);
  useLayoutEffect(() => {
    const el = box.current;
    const before = shownLayout.current;
    shownLayout.current = sourceLayout ? { layout: sourceLayout, rows: n } : null;
    if (!el || !sourceLayout || !before || before.layout === sourceLayout || before.rows !== n || atEnd.current) return;
    const first = rowAt(before.layout, el.scrollTop);
    const want = sourceLayout.start(first) + (el.scrollTop - before.layout.start(first));
    if (Math.abs(want - el.scrollTop) < 1) return;
    el.scrollTop = want;
    setTop(el.scrollTop);
  }, [sourceLayout]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const rows = Array.from(el.querySelectorAll(":scope > [data-vindex]"));
    for (const r of rows) rowWatch.current?.observe(r);
    measure(rows);
    if (props.follow && atEnd.current && el.scrollHeight > el.clientHeight) el.scrollTop = el.scrollHeight;
    if (focusWanted.current !== null) {
      const target = el.querySelector<HTMLElement>(`:scope > [data-vindex="${focusWanted.current}"]`);
      if (target) {
        focusWanted.current = null;
        target.focus({ preventScroll: true });
      }
    } else if (focusedKey.current !== null) {
      const now = document.activeElement;
      const gone = !el.querySelector(`:scope > [data-vkey="${CSS.escape(focusedKey.current)}"]`);
      if ((now === null || now === document.body) && gone) {
        focusedKey.current = null;
        el.querySelector<HTMLElement>(`:scope > [data-vindex="${current}"]`)?.focus({ preventScroll: true });
      }
    }
  });

  const show = (index: number) => {
    const el = box.current;
    if (!el || n === 0) return;
    const next = scrollToShow(offsets, index, el.scrollTop, el.clientHeight);
    if (next !== el.scrollTop) {
      el.scrollTop = next;
      atEnd.current = el.scrollTop + el.clientHeight >= el.scrollHeight - kEndSlack;
      setTop(el.scrollTop);
    }
  };
  const focus = (index: number) => {
    if (n === 0) return;
    const i = Math.min(n - 1, Math.max(0, index));
    setActive(i);
    focusWanted.current = i;
    show(i);
    setVersion((v) => v + 1);
  };
  if (props.handle) props.handle.current = { show, focus };

  const onKeyDown = (e: KeyboardEvent, index: number) => {
    // Keys typed into a field or pressed on a control of the row are theirs.
    if (e.target !== e.currentTarget) return;
    const page = Math.max(1, Math.floor(height / Math.max(1, estimate)) - 1);
    const to = keyTarget(e.key, index, n, page);
    if (to === null) return;
    e.preventDefault();
    focus(to);
  };

  return (
    <ul
      ref={box}
      id={props.id}
      class={props.class ? `rows vlist ${props.class}` : "rows vlist"}
      role="list"
      aria-label={props.label}
      aria-live={props.live ? "polite" : undefined}
      aria-relevant={props.live ? "additions" : undefined}
      data-count={n}
      onScroll={onScroll}
    >
      {plan.map((piece) => {
        if ("gap" in piece) return <li key={`gap-${piece.from}`} class="vlist-gap" aria-hidden="true" style={{ height: `${piece.gap}px` }} />;
        const i = piece.row;
        const item = itemAt(i);
        const key = String(keyOf(item));
        const attrs: RowAttrs = {
          role: "listitem",
          "aria-setsize": n,
          "aria-posinset": i + 1,
          "data-vindex": i,
          "data-vkey": key,
          tabIndex: i === current ? 0 : -1,
          onFocusIn: () => {
            focusedKey.current = key;
            if (i !== current) setActive(i);
          },
          onKeyDown: (e: KeyboardEvent) => onKeyDown(e, i),
        };
        return <Fragment key={key}>{props.row(item, i, attrs)}</Fragment>;
      })}
    </ul>
  );
}
