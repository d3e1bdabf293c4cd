// Recording from the Meetings page: start a meeting, and while one records its time with pause,
// resume, stop and cancel. The state is the recorder's own ("meeting-overlay"); a command that
// fails says why here.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { cancelMeeting, meetingSystemAudioAvailable, setMeetingPaused, startMeeting, stopMeeting } from "../../bindings";
import { meetingRecording, reloadMeetings } from "../../state/store";
import { clock } from "../../overlay/words";

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

// Whether this computer's own sound (the other people in a call) is recorded beside the
// microphone; asked once, as it does not change while the application runs.
let systemAudio: Promise<boolean | null> | null = null;
function askSystemAudio(): Promise<boolean | null> {
  systemAudio ??= meetingSystemAudioAvailable().catch(() => null);
  return systemAudio;
}

export function RecordingBar() {
  const state = meetingRecording.value;
  const [withSound, setWithSound] = useState<boolean | null>(null);
  useEffect(() => {
    void askSystemAudio().then(setWithSound);
  }, []);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // Discarding throws the recording away: it takes a second click.
  const [confirming, setConfirming] = useState(false);
  useEffect(() => {
    if (!state.active) setConfirming(false);
  }, [state.active]);
  // The time ticks between the recorder's reports, from the last one, while not paused.
  const [since, setSince] = useState(() => ({ at: Date.now(), ms: state.recorded_ms }));
  const [, tick] = useState(0);
  useEffect(() => setSince({ at: Date.now(), ms: state.recorded_ms }), [state]);
  useEffect(() => {
    if (!state.active || state.paused) return;
    const id = setInterval(() => tick((n) => n + 1), 500);
    return () => clearInterval(id);
  }, [state.active, state.paused]);
  const run = async (what: () => Promise<unknown>) => {
    setBusy(true);
    setError("");
    try {
      await what();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
      void reloadMeetings();
    }
  };
  const shown = state.paused ? state.recorded_ms : since.ms + (Date.now() - since.at);
  return (
    <div class="notice recording-bar" role="region" aria-label={t("meetings.recording")} data-active={String(state.active)} data-paused={String(state.paused)}>
      <div class="notice-text">
        {state.active ? (
          <div class="row-title">
            <span class="recording-dot" />
            {t(state.paused ? "meetings.rec.paused" : "meetings.rec.recording", { time: clock(shown) })}
          </div>
        ) : (
          <div class="row-title">{t("meetings.rec.idle")}</div>
        )}
        {withSound !== null ? (
          <div class="row-facts recording-sources" data-system-audio={String(withSound)}>
            {t(withSound ? "meetings.rec.sources.both" : "meetings.rec.sources.micOnly")}
          </div>
        ) : null}
        {error ? <div class="row-message error recording-error">{error}</div> : null}
      </div>
      {state.active ? (
        <>
          <button type="button" class="row-button rec-pause" disabled={busy} onClick={() => void run(() => setMeetingPaused(!state.paused))}>
            {t(state.paused ? "meetings.rec.resume" : "meetings.rec.pause")}
          </button>
          <button type="button" class="row-button suggested rec-stop" disabled={busy} onClick={() => void run(stopMeeting)}>
            {t("meetings.rec.stop")}
          </button>
          {confirming ? (
            <button
              type="button"
              class="row-button rec-cancel-confirm"
              disabled={busy}
              onClick={() => {
                setConfirming(false);
                void run(cancelMeeting);
              }}
            >
              {t("meetings.rec.cancelConfirm")}
            </button>
          ) : (
            <button type="button" class="row-button rec-cancel" disabled={busy} onClick={() => setConfirming(true)}>
              {t("meetings.rec.cancel")}
            </button>
          )}
        </>
      ) : (
        <button
          type="button"
          class="row-button suggested rec-start"
          disabled={busy}
          onClick={() => void run(() => startMeeting(null, null, null, null, null, null))}
        >
          {t("meetings.rec.start")}
        </button>
      )}
    </div>
  );
}
