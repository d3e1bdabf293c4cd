// The dictation history: search, the rows a page at a time, and each row's actions.
import { useMemo, useState } from "preact/hooks";
import { clearHistory, deleteHistoryEntry, pasteHistoryEntry, toggleHistoryEntrySaved, type HistoryEntry } from "../../bindings";
import { t, tn } from "../../i18n";
import { history, loadErrors } from "../../state/store";
import { relativeTime } from "../../state/format";
import { intoFact, rawText, search, shownText, visible } from "./logic";
import { RecoveryCard } from "./Recovery";
import { ConfirmButton, copyText, NoteLine, refusal, type Note } from "./shared";

function kindTag(e: HistoryEntry): string | null {
  if (e.kind === "read_aloud") return t("history.kind.read_aloud");
  if (e.kind === "meeting") return t("history.kind.meeting");
  if (e.is_agent) return t("history.kind.agent");
  return null;
}

function HistoryRow(props: { entry: HistoryEntry }) {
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
    <li class="row history-row" data-entry-id={e.id} aria-label={e.title}>
      <div class="row-text">
        <div class="row-facts">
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
        <button type="button" class="row-button" aria-pressed={e.saved} onClick={() => void act(() => toggleHistoryEntrySaved(e.id))}>
          {e.saved ? t("history.unsave") : t("history.save")}
        </button>
        <ConfirmButton
          label={t("history.delete")}
          question={t("history.deleteConfirm")}
          yes={t("history.deleteYes")}
          onConfirm={() => act(() => deleteHistoryEntry(e.id))}
        />
      </div>
    </li>
  );
}

export function HistoryList() {
  const [query, setQuery] = useState("");
  const [pages, setPages] = useState(1);
  const [note, setNote] = useState<Note | null>(null);
  const all = history.value;
  const found = useMemo(() => search(all, query), [all, query]);
  const shown = visible(found, pages);
  const error = loadErrors.value.history;

  const clear = async () => {
    try {
      const n = await clearHistory();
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
          onInput={(ev) => {
            setQuery((ev.target as HTMLInputElement).value);
            setPages(1);
          }}
        />
        <span class="history-count" id="history-count" aria-live="polite">
          {t("history.count", { shown: shown.length, total: found.length })}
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
        <ul class="rows history-list" aria-label={t("history.title")}>
          {shown.map((e) => (
            <HistoryRow key={e.id} entry={e} />
          ))}
        </ul>
      )}
      {shown.length < found.length ? (
        <button type="button" class="row-button more" id="history-more" onClick={() => setPages(pages + 1)}>
          {t("history.more")}
        </button>
      ) : null}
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
