// Deleting a meeting at once from its own page, past Recently deleted: its rows, its history
// entry and its recordings go now and cannot be restored, so the page asks once more first. A
// meeting that is still recording cannot be deleted here (stopping or discarding it comes first).
import { useState } from "preact/hooks";
import { t } from "../../../i18n";
import { deleteMeeting, type Meeting } from "../../../bindings";
import { ErrorLine, useAction } from "./action";

export function DeleteNow(props: { m: Meeting; gone: () => void }) {
  const [asking, setAsking] = useState(false);
  const action = useAction();
  const title = props.m.title || t("meetings.untitled");
  const recording = props.m.status === "recording";
  return (
    <div class="meeting-delete-now" role="group" aria-labelledby="meeting-delete-now-title">
      <h3 id="meeting-delete-now-title">{t("meetingDelete.title")}</h3>
      <p class="row-description">{recording ? t("meetingDelete.recording") : t("meetingDelete.desc")}</p>
      {asking ? (
        <div class="confirm" role="group" aria-label={t("meetingDelete.of", { title })}>
          <span class="confirm-question">{t("meetingDelete.question", { title })}</span>
          <button
            type="button"
            class="row-button destructive meeting-delete-confirm"
            disabled={action.busy}
            onClick={() =>
              void action.run(() => deleteMeeting(props.m.id)).then((ok) => {
                setAsking(false);
                if (ok) props.gone();
              })
            }
          >
            {t("meetingDelete.confirm")}
          </button>
          <button type="button" class="row-button meeting-delete-cancel" disabled={action.busy} onClick={() => setAsking(false)}>
            {t("meetingDelete.cancel")}
          </button>
        </div>
      ) : (
        <button
          type="button"
          class="row-button meeting-delete-now-button"
          disabled={recording}
          aria-label={t("meetingDelete.of", { title })}
          onClick={() => {
            action.clear();
            setAsking(true);
          }}
        >
          {t("meetingDelete.button")}
        </button>
      )}
      <ErrorLine text={action.error} class="meeting-delete-error" />
    </div>
  );
}
