// Recently deleted: the meetings moved there, each with its dates and the days left before the
// 30-day clean-up erases it; Restore puts one back in the library, Delete for good (asked once
// more) erases it now. The list is read again whenever the library changes ("meetings-updated").
import { useEffect, useState } from "preact/hooks";
import { t, language } from "../../../i18n";
import { eraseBinnedMeeting, getRecentlyDeletedMeetings, restoreBinnedMeeting, type BinnedMeeting } from "../../../bindings";
import { meetings } from "../../../state/store";
import { MirrorRestoreRow } from "../../../cloud/MirrorRestoreRow";
import { daysLeftText, entryTitle, ordered, restoreErrorText, type Sentence } from "./binLogic";

function say(s: Sentence): string {
  return t(s.key, s.args);
}

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

function dateText(ms: number | null | undefined): string | null {
  if (ms === null || ms === undefined) return null;
  return new Date(ms).toLocaleString(language.value, { dateStyle: "medium", timeStyle: "short" });
}

function BinRow(props: { e: BinnedMeeting; act: (what: () => Promise<string>) => Promise<void> }) {
  const e = props.e;
  const [asking, setAsking] = useState(false);
  const title = say(entryTitle(e));
  const started = dateText(e.started_at);
  const binned = dateText(e.binned_at_ms);
  const facts = [started ? t("bin.started", { date: started }) : null, binned ? t("bin.deleted", { date: binned }) : null]
    .filter(Boolean)
    .join(", ");
  return (
    <li class="row bin-row" data-id={e.id}>
      <div class="row-text">
        <div class="row-title">
          <span class="bin-title">{title}</span>
          <span class="tag bin-days">{say(daysLeftText(e.days_left))}</span>
        </div>
        {facts ? <div class="row-facts">{facts}</div> : null}
        {e.damaged ? <div class="row-facts bin-damaged">{t("bin.damaged", { reason: e.damaged })}</div> : null}
      </div>
      {asking ? (
        <div class="confirm" role="group" aria-label={t("bin.eraseOf", { title })}>
          <span class="confirm-question">{t("bin.eraseQuestion", { title })}</span>
          <button
            type="button"
            class="row-button destructive bin-erase-confirm"
            onClick={() => {
              setAsking(false);
              void props.act(async () => {
                await eraseBinnedMeeting(e.id);
                return t("bin.erased", { title });
              });
            }}
          >
            {t("bin.eraseConfirm")}
          </button>
          <button type="button" class="row-button bin-erase-cancel" onClick={() => setAsking(false)}>
            {t("bin.cancel")}
          </button>
        </div>
      ) : (
        <div class="row-actions">
          {e.damaged ? null : (
            <button
              type="button"
              class="row-button bin-restore"
              aria-label={t("bin.restoreOf", { title })}
              onClick={() =>
                void props.act(async () => {
                  try {
                    await restoreBinnedMeeting(e.id);
                  } catch (err) {
                    throw new Error(say(restoreErrorText(errorText(err))));
                  }
                  return t("bin.restored", { title });
                })
              }
            >
              {t("bin.restore")}
            </button>
          )}
          <button type="button" class="row-button bin-erase" aria-label={t("bin.eraseOf", { title })} onClick={() => setAsking(true)}>
            {t("bin.erase")}
          </button>
        </div>
      )}
    </li>
  );
}

export function RecentlyDeleted() {
  const [entries, setEntries] = useState<BinnedMeeting[] | null>(null);
  const [loadError, setLoadError] = useState("");
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const reload = async () => {
    try {
      setEntries(await getRecentlyDeletedMeetings());
      setLoadError("");
    } catch (e) {
      setLoadError(errorText(e));
    }
  };
  // The library's list changes on every bin and restore; an erase changes only the bin.
  const library = meetings.value;
  useEffect(() => {
    void reload();
  }, [library]);
  const act = async (what: () => Promise<string>) => {
    setNote(null);
    try {
      setNote({ text: await what(), error: false });
    } catch (e) {
      setNote({ text: t("bin.failed", { error: errorText(e) }), error: true });
    }
    await reload();
  };
  return (
    <div class="bin-view">
      <p class="row-subtitle">{t("bin.intro")}</p>
      <MirrorRestoreRow />
      <div class={note?.error ? "row-message error bin-note" : "row-message bin-note"} role="status" aria-live="polite">
        {note?.text ?? ""}
      </div>
      {loadError ? <div class="row-message error">{t("bin.loadFailed", { error: loadError })}</div> : null}
      {entries === null ? (
        loadError ? null : <p class="empty">{t("bin.loading")}</p>
      ) : entries.length === 0 ? (
        <p class="empty bin-empty">{t("bin.none")}</p>
      ) : (
        <ul class="rows bin-list" aria-label={t("meetings.view.bin")}>
          {ordered(entries).map((e) => (
            <BinRow key={e.id} e={e} act={act} />
          ))}
        </ul>
      )}
    </div>
  );
}
