// The dictation history: search, the rows (only those on screen are drawn, however many there
// are), and each row's actions. Keep, Delete and Clear change the store's copy in place.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { listAppIcons, pasteHistoryEntry, type HistoryEntry } from "../../bindings";
import { t, tn } from "../../i18n";
import { clearHistoryRows, deleteHistoryRow, history, loadErrors, toggleHistoryRowSaved } from "../../state/store";
import { relativeTime } from "../../state/format";
import { VirtualList, type RowAttrs } from "../../components/VirtualList";
import { iconIndex, intoFact, prepareSearchKeys, rowIcon, rawText, search, SEARCH_SLICE, searchInSlices, shownText } from "./logic";
import { RecoveryCard } from "./Recovery";
import { ConfirmButton, copyText, NoteLine, refusal, type Note } from "./shared";

function kindTag(e: HistoryEntry): string | null {
  if (e.kind === "read_aloud") return t("history.kind.read_aloud");
  if (e.kind === "meeting") return t("history.kind.meeting");
  if (e.is_agent) return t("history.kind.agent");
  return null;
}

function HistoryRow(props: { entry: HistoryEntry; attrs: RowAttrs; icon: string | null }) {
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
        <button type="button" class="row-button" aria-pressed={e.saved} onClick={() => void act(() => toggleHistoryRowSaved(e.id))}>
          {e.saved ? t("history.unsave") : t("history.save")}
        </button>
        <ConfirmButton
          label={t("history.delete")}
          question={t("history.deleteConfirm")}
          yes={t("history.deleteYes")}
          onConfirm={() => act(() => deleteHistoryRow(e.id))}
        />
      </div>
    </li>
  );
}

// The rows of `found` as `all` holds them now, those no longer there left out: one pass over
// `all` with a set of the few ids found (no map of the whole list).
function stillListed(found: HistoryEntry[], all: HistoryEntry[]): HistoryEntry[] {
  if (found.length === 0) return found;
  const ids = new Set<number>();
  for (const e of found) ids.add(e.id);
  const out: HistoryEntry[] = [];
  for (const e of all) if (ids.has(e.id)) out.push(e);
  return out;
}

// Lets the page draw and take keys between the slices of a long search: a message to itself
// comes back after the events waiting, without the timers' minimum delay.
const channel = typeof MessageChannel !== "undefined" ? new MessageChannel() : null;
const waiting: (() => void)[] = [];
if (channel) channel.port1.onmessage = () => waiting.shift()?.();
const pause = () =>
  new Promise<void>((resolve) => {
    if (!channel) return void setTimeout(resolve, 0);
    waiting.push(resolve);
    channel.port2.postMessage(null);
  });

// The rows matching `query`: at once for a short list, else in slices, the last answer kept
// (following the list's own changes) until the new one is complete; an answer a newer query or
// list replaced is dropped.
function useSearch(all: HistoryEntry[], query: string): HistoryEntry[] {
  const direct = all.length <= SEARCH_SLICE || query.trim() === "";
  const now = useMemo(() => (direct ? search(all, query) : null), [all, query, direct]);
  const [sliced, setSliced] = useState<{ all: HistoryEntry[]; query: string; rows: HistoryEntry[] } | null>(null);
  const turn = useRef(0);
  useEffect(() => {
    const mine = ++turn.current;
    if (direct) return;
    void searchInSlices(all, query, pause, () => turn.current !== mine).then((rows) => {
      if (rows !== null && turn.current === mine) setSliced({ all, query, rows });
    });
  }, [all, query, direct]);
  // The keys of a long list are made while the page is idle, so the first search is quick.
  useEffect(() => {
    if (all.length <= SEARCH_SLICE) return;
    let stop = false;
    void prepareSearchKeys(all, pause, () => stop);
    return () => {
      stop = true;
    };
  }, [all]);
  const shown = useRef<HistoryEntry[]>([]);
  const before = shown.current;
  let rows: HistoryEntry[];
  if (now !== null) rows = now;
  else if (sliced !== null && sliced.all === all && sliced.query === query) rows = sliced.rows;
  else if (sliced !== null && sliced.query === query) rows = stillListed(sliced.rows, all);
  else rows = before;
  shown.current = rows;
  return rows;
}

// The applications' icons the history keeps, read again when the list changes (an icon is kept
// just after its dictation). Without them the rows still name the application in words.
function useAppIcons(all: HistoryEntry[]): Map<string, string> {
  const [icons, setIcons] = useState<Map<string, string>>(new Map());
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
  }, [all.length, all[0]?.id]);
  return icons;
}

export function HistoryList() {
  const [query, setQuery] = useState("");
  const [note, setNote] = useState<Note | null>(null);
  const all = history.value;
  const icons = useAppIcons(all);
  const found = useSearch(all, query);
  const error = loadErrors.value.history;

  const clear = async () => {
    try {
      const n = await clearHistoryRows();
      setNote({ text: tn("history.cleared", n), error: false });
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
          {t("history.count", { shown: found.length, total: all.length })}
        </span>
      </div>
      {error ? (
        <p class="row-message error" role="alert">
          {error}
        </p>
      ) : null}
      {all.length === 0 ? (
        <p class="placeholder">{t("history.empty")}</p>
      ) : found.length === 0 ? (
        <p class="placeholder">{t("history.noMatch", { query })}</p>
      ) : (
        <VirtualList
          id="history-list"
          class="history-list"
          label={t("history.title")}
          items={found}
          keyOf={(e) => e.id}
          estimate={96}
          row={(e, _, attrs) => <HistoryRow entry={e} attrs={attrs} icon={rowIcon(e, icons)} />}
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
            disabled={all.length === 0}
            onConfirm={clear}
          />
        </div>
      </div>
    </div>
  );
}
