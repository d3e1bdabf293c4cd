// The kept recording of a dictation whose transcription failed: transcribe it again (with the
// model chosen here) or discard it.
import { useEffect, useState } from "preact/hooks";
import { discardRecovery, getRecoveryInfo, retryRecoveryTranscription, setActiveModel, type RecoveryInfo } from "../../bindings";
import { t } from "../../i18n";
import { currentModel, historyChanges, installedModels, reloadModels } from "../../state/store";
import { relativeTime } from "../../state/format";
import { NoteLine, refusal, type Note } from "./shared";

export function RecoveryCard() {
  const [info, setInfo] = useState<RecoveryInfo | null>(null);
  const [note, setNote] = useState<Note | null>(null);
  const [busy, setBusy] = useState(false);
  const [model, setModel] = useState("");
  const change = historyChanges.value.seq; // asks again whenever the history changed

  const refresh = () =>
    getRecoveryInfo()
      .then(setInfo)
      .catch(() => setInfo(null));
  useEffect(() => {
    void refresh();
  }, [change]);

  if (!info && !note) return null;
  const installed = installedModels.value;
  const chosen = model || currentModel.value || installed[0]?.id || "";

  const retry = async () => {
    setBusy(true);
    setNote({ text: t("recovery.retrying"), error: false });
    try {
      if (chosen && chosen !== currentModel.value) {
        await setActiveModel(chosen);
        await reloadModels();
      }
      const text = await retryRecoveryTranscription();
      setNote({ text: t("recovery.done", { text }), error: false });
    } catch (e) {
      setNote({ text: refusal(e, "recovery"), error: true });
    } finally {
      setBusy(false);
      void refresh();
    }
  };
  const discard = async () => {
    await discardRecovery().catch(() => undefined);
    setNote(null);
    void refresh();
  };

  return (
    <div class="rows recovery" role="group" aria-labelledby="recovery-title" id="recovery">
      <div class="row">
        <div class="row-text">
          <div class="row-title" id="recovery-title">
            {t("recovery.title")}
          </div>
          {info ? (
            <div class="row-subtitle">
              {t("recovery.body", { seconds: info.duration_secs.toFixed(1), when: relativeTime(info.saved_at_ms / 1000) })}
            </div>
          ) : null}
          <NoteLine note={note} id="recovery-message" />
        </div>
      </div>
      {info ? (
        <div class="row">
          <label class="row-text" for="recovery-model">
            <div class="row-title">{t("recovery.model")}</div>
            {installed.length === 0 ? <div class="row-message error">{t("recovery.noModel")}</div> : null}
          </label>
          <select id="recovery-model" value={chosen} disabled={busy || installed.length === 0} onChange={(e) => setModel((e.target as HTMLSelectElement).value)}>
            {installed.map((m) => (
              <option key={m.id} value={m.id}>
                {m.name}
              </option>
            ))}
          </select>
          <button type="button" class="row-button suggested" disabled={busy || installed.length === 0} onClick={() => void retry()}>
            {t("recovery.retry")}
          </button>
          <button type="button" class="row-button" disabled={busy} onClick={() => void discard()}>
            {t("recovery.discard")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
