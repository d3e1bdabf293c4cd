// The dictation history: search, the rows (only those on and near the screen are read and drawn,
// however many there are), and each row's actions. Keep, Delete and Clear change the rows shown
// in place; a change made elsewhere reads the rows shown again.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { getHistoryEntriesPage, listAppIcons, pasteHistoryEntry, type HistoryEntry } from "../../bindings";
import { t, tn } from "../../i18n";
import { clearHistoryRows, deleteHistoryRow, historyChanges, toggleHistoryRowSaved } from "../../state/store";
import { relativeTime } from "../../state/format";
import { VirtualList, type RowAttrs } from "../../components/VirtualList";
import { iconIndex, intoFact, rowIcon, rawText, shownText } from "./logic";
import { HistoryPager, type Slot } from "./pager";
import { RecoveryCard } from "./Recovery";
import { ConfirmButton, copyText, NoteLine, refusal, type Note } from "./shared";

function kindTag(e: HistoryEntry): string | null {
  if (e.kind === "read_aloud") return t("history.kind.read_aloud");
  if (e.kind === "meeting") return t("history.kind.meeting");
  if (e.is_agent) return t("history.kind.agent");
  return null;
}

function HistoryRow(props: {
  entry: HistoryEntry;
  attrs: RowAttrs;
  icon: string | null;
  onDelete: (id: number) => Promise<void>;
  onToggle: (id: number) => Promise<void>;
}) {
  const e = props.entry;
  const [note, setNote] = useState<Note | null>(null);
  const text = shownText(e);
  const raw = rawText(e);
  const tag = kindTag(e);
  const into = intoFact(e);
  const act = async (what: () => Promise<unknown>) => {
    setNote(null);
    try {
      await what();
    } catch (err) {
      setNote({ text: refusal(err, "history"), error: true });
    }
  };
  const copy = async () => {
    const ok = await copyText(text);
    setNote({ text: ok ? t("history.copied") : t("history.copyFailed"), error: !ok });
  };
  const pasteAgain = async () => {
    setNote(null);
    try {
      await pasteHistoryEntry(e.id);
      setNote({ text: t("history.pastedAgain"), error: false });
    } catch (err) {
      setNote({ text: refusal(err, "history"), error: true });
    }
  };
  return (
    <li {...props.attrs} class="row history-row" data-entry-id={e.id} aria-label={e.title}>
      <div class="row-text">
        <div class="row-facts">
          {props.icon ? <img class="history-app-icon" src={props.icon} alt="" width={16} height={16} /> : null}
          {relativeTime(e.timestamp)}
          {into ? ` · ${into}` : ""}
          {tag ? <span class="tag">{tag}</span> : null}
          {e.saved ? <span class="tag accent">{t("history.saved")}</span> : null}
        </div>
        <div class="history-text">{text}</div>
        {raw !== null ? (
          <details class="history-raw">
            <summary>{t("history.raw")}</summary>
            <div>{raw}</div>
          </details>
        ) : null}
        <NoteLine note={note} />
      </div>
      <div class="row-actions">
        <button type="button" class="row-button" onClick={() => void copy()}>
          {t("history.copy")}
        </button>
        {e.kind !== "meeting" && text.trim() !== "" ? (
          <button type="button" class="row-button" onClick={() => void pasteAgain()}>
            {t("history.pasteAgain")}
          </button>
        ) : null}
        <button type="button" class="row-button" aria-pressed={e.saved} onClick={() => void act(() => props.onToggle(e.id))}>
          {e.saved ? t("history.unsave") : t("history.save")}
        </button>
        <ConfirmButton
          label={t("history.delete")}
          question={t("history.deleteConfirm")}
          yes={t("history.deleteYes")}
          onConfirm={() => act(() => props.onDelete(e.id))}
        />
      </div>
    </li>
  );
}

// The height of most rows (a row with the text heard beside its polished one), which the list
// takes for the rows it has not drawn; a placeholder is as tall, so rows read in its place move
// nothing below them.
const ROW_HEIGHT = 80;
// Rows drawn beyond each edge of the box (three rows, about a third of a box's height): each list
// drawn anew (a search, back to every row) makes and lays out every row drawn in one task.
const OVERSCAN_ROWS = 3;

// A placeholder for a row not read yet (the list reads it as it comes into view).
function PendingRow(props: { attrs: RowAttrs }) {
  return (
    <li {...props.attrs} class="row history-row pending" aria-busy="true" style={{ minHeight: `${ROW_HEIGHT}px`, boxSizing: "border-box" }}>
      <div class="row-text">
        <div class="row-subtitle">{t("history.loadingRow")}</div>
      </div>
    </li>
  );
}

const readPage = (offset: number, limit: number, query: string | null) => getHistoryEntriesPage(offset, limit, query, null);
const slotKey = (s: Slot) => (typeof s === "number" ? -1 - s : s.id);

// The first key after a pause of this long is sent at once; keys typed closer together are sent
// as one search this long after the last of them.
const SEARCH_PAUSE_MS = 150;

// The list the page shows: the pager's rows, redrawn when it changes; the search sent to it as
// the user types; changes made elsewhere read again.
function usePagedHistory(query: string): HistoryPager {
  const [, redraw] = useState(0);
  const pager = useMemo(() => new HistoryPager(readPage, () => redraw((n) => n + 1)), []);
  const lastKey = useRef<number | null>(null); // null until the first key (the list's first read is none)
  useEffect(() => {
    const now = Date.now();
    const previous = lastKey.current;
    lastKey.current = previous === null && query === "" ? null : now;
    if (previous === null || now - previous >= SEARCH_PAUSE_MS) {
      void pager.setQuery(query);
      return;
    }
    const timer = setTimeout(() => void pager.setQuery(query), SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [query]);
  const change = historyChanges.value;
  const seen = useRef(change.seq);
  useEffect(() => {
    if (change.seq === seen.current) return;
    seen.current = change.seq;
    if (!change.own) void pager.refresh();
  }, [change]);
  return pager;
}

// How many rows the history holds in all while a search shows fewer: null while the whole list's
// own count from before the search stands (`wholeKnown`: there is one) and the history has not
// changed since; else read, and again after each change. Without a search the list's own count is
// this count.
function useHistoryCount(searching: boolean, wholeKnown: boolean): number | null {
  const [count, setCount] = useState<number | null>(null);
  const asked = useRef(0);
  const change = historyChanges.value.seq;
  const known = useRef(change); // the change the whole list's count is known after
  useEffect(() => {
    const mine = ++asked.current;
    if (!searching) {
      known.current = change;
      setCount(null);
      return;
    }
    if (change === known.current && wholeKnown) return;
    getHistoryEntriesPage(0, 1, null, null).then(
      (page) => mine === asked.current && setCount(page.total),
      (e) => console.warn(`[history] counting the rows: ${String(e)}`),
    );
  }, [change, searching, wholeKnown]);
  return count;
}

// The applications' icons the history keeps, read again when the list changes (an icon is kept
// just after its dictation). Without them the rows still name the application in words.
function useAppIcons(): Map<string, string> {
  const [icons, setIcons] = useState<Map<string, string>>(new Map());
  const change = historyChanges.value.seq;
  useEffect(() => {
    let stale = false;
    listAppIcons().then(
      (records) => {
        if (!stale) setIcons(iconIndex(records));
      },
      (e) => console.warn(`[history] application icons: ${String(e)}`),
    );
    return () => {
      stale = true;
    };
  }, [change]);
  return icons;
}

export function HistoryList() {
  const [query, setQuery] = useState("");
  const [note, setNote] = useState<Note | null>(null);
  const icons = useAppIcons();
  const pager = usePagedHistory(query);
  const searching = pager.search !== null;
  const found = pager.total;
  // Without a search the list's own count is the newest; during one, the count read for it, or
  // until it comes the last count of the whole list.
  const whole = useRef<number | null>(null);
  if (!searching && found !== null) whole.current = found;
  const counted = useHistoryCount(searching, whole.current !== null);
  const all = !searching && found !== null ? found : (counted ?? whole.current);
  const error = pager.error;
  const onRange = useCallback((start: number, end: number) => void pager.show(start, Math.max(start, end - 1)), [pager]);

  const remove = async (id: number) => {
    await deleteHistoryRow(id);
    pager.removed(id);
  };
  const toggle = async (id: number) => {
    await toggleHistoryRowSaved(id);
    pager.patched(id, (e) => ({ ...e, saved: !e.saved }));
  };
  const clear = async () => {
    try {
      const n = await clearHistoryRows();
      setNote({ text: tn("history.cleared", n), error: false });
      void pager.reset();
    } catch (e) {
      setNote({ text: refusal(e, "history"), error: true });
    }
  };

  return (
    <div class="history">
      <RecoveryCard />
      <div class="history-bar">
        <label for="history-search" class="visually-hidden">
          {t("history.search")}
        </label>
        <input
          id="history-search"
          type="search"
          placeholder={t("history.searchPlaceholder")}
          value={query}
          onInput={(ev) => setQuery((ev.target as HTMLInputElement).value)}
        />
        <span class="history-count" id="history-count" aria-live="polite">
          {found !== null && all !== null ? t("history.count", { shown: found, total: Math.max(all, found) }) : ""}
        </span>
      </div>
      {error ? (
        <p class="row-message error" role="alert">
          {error}
        </p>
      ) : null}
      {found === null ? (
        <p class="placeholder">{t("history.loading")}</p>
      ) : all === 0 ? (
        <p class="placeholder">{t("history.empty")}</p>
      ) : found === 0 ? (
        <p class="placeholder">{t("history.noMatch", { query: pager.search ?? query })}</p>
      ) : (
        <VirtualList
          id="history-list"
          class="history-list"
          label={t("history.title")}
          items={pager}
          keyOf={slotKey}
          estimate={ROW_HEIGHT}
          overscan={OVERSCAN_ROWS}
          onRange={onRange}
          row={(e, _, attrs) =>
            typeof e === "number" ? (
              <PendingRow attrs={attrs} />
            ) : (
              <HistoryRow entry={e} attrs={attrs} icon={rowIcon(e, icons)} onDelete={remove} onToggle={toggle} />
            )
          }
        />
      )}
      <div class="rows">
        <div class="row">
          <div class="row-text">
            <div class="row-title">{t("history.clear")}</div>
            <div class="row-subtitle">{t("history.clearHint")}</div>
            <NoteLine note={note} id="history-clear-message" />
          </div>
          <ConfirmButton
            label={t("history.clear")}
            question={t("history.clearConfirm")}
            yes={t("history.clear")}
            disabled={all === null || all === 0}
            onConfirm={clear}
          />
        </div>
      </div>
    </div>
  );
}
