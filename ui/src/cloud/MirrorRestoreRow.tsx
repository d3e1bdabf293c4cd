// Recently deleted's way to the cloud mirror: signed in, one button brings back every meeting the
// account keeps in the cloud that this computer lacks (a meeting still in Recently deleted comes
// back whole, with its audio); signed out, the sign-in; no cloud named, nothing.
import { useState } from "preact/hooks";
import { importCloudMeetings } from "../bindings";
import { t } from "../i18n";
import { CloudAccountRow } from "../components/CloudAccount";
import { cloudFailureText, cloudRequest } from "./api";
import { restoreFromMirror } from "./mirror";
import { cloud, cloudUsable } from "./session";

export function MirrorRestoreRow() {
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const c = cloud.value;
  if (c.phase === "no-cloud" || c.phase === "starting") return null;
  if (!cloudUsable(c))
    return (
      <div class="rows mirror-restore">
        <div class="row" id="mirror-restore-row">
          <div class="row-text">
            <div class="row-title">{t("mirror.title")}</div>
            <div class="row-subtitle">{t("mirror.needsSignIn")}</div>
          </div>
        </div>
        <CloudAccountRow />
      </div>
    );
  const restore = async () => {
    setBusy(true);
    setNote(null);
    try {
      const r = await restoreFromMirror({ request: (method, path) => cloudRequest(method, path), importMeetings: importCloudMeetings });
      const parts = [r.added === 0 ? t("mirror.none") : t("mirror.added", { count: r.added })];
      if (r.skipped > 0) parts.push(t("mirror.skipped", { count: r.skipped }));
      setNote({ text: parts.join(" "), error: r.skipped > 0 });
    } catch (e) {
      setNote({ text: t("mirror.failed", { reason: cloudFailureText(e) }), error: true });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="rows mirror-restore">
      <div class="row" id="mirror-restore-row">
        <div class="row-text">
          <div class="row-title">{t("mirror.title")}</div>
          <div class="row-subtitle">{t("mirror.hint")}</div>
          <div class={note?.error ? "row-message error" : "row-message"} role="status" aria-live="polite">
            {note?.text ?? ""}
          </div>
        </div>
        <button type="button" class="row-button" id="mirror-restore" disabled={busy} onClick={() => void restore()}>
          {busy ? t("mirror.restoring") : t("mirror.button")}
        </button>
      </div>
    </div>
  );
}
