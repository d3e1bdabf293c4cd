// Wires the call watch to the core: the snapshots and the recording state come in as events, the
// prompt is shown and hidden through its commands. A hide only takes away the prompt this watch
// put up (another prompt, such as a calendar heads-up, stays). While a meeting records, a long
// silence (no "meeting-speech" from the recorder) asks once whether the recording is still wanted.
import { getActiveMeetingPrompt, hideMeetingPrompt, isMeetingRecording, showMeetingPrompt } from "../../bindings";
import { listen } from "../../ipc";
import { meetings, reloadMeetings, settings } from "../../state/store";
import { initialWatch, onSilenceCheck, onSnapshot, parseSnapshot, type CallWatch, type Silence } from "./calls";
import { sourceName } from "./library";

let watch: CallWatch = initialWatch;
let recordingActive = false;
let recordingPaused = false;
let silence: Silence = { heardAt: Date.now(), asked: false };

function recordedKind(): string | null {
  return meetings.value.find((m) => m.status === "recording")?.source ?? null;
}

async function apply(step: ReturnType<typeof onSnapshot>["step"]) {
  if (step === null) return;
  // Meetings off: no call is offered (a prompt already up may still be taken down).
  if ("show" in step && settings.value?.meetings_enabled === false) return;
  try {
    if ("show" in step) {
      console.info(`[calls] prompt: ${step.show.mode} ${step.show.kind}`);
      await showMeetingPrompt(step.show);
    } else {
      const active = await getActiveMeetingPrompt();
      if (active && active.mode === step.hide.mode && active.kind === step.hide.kind) await hideMeetingPrompt();
    }
  } catch (e) {
    console.warn(`[calls] prompt failed: ${JSON.stringify(e)}`);
  }
}

let started = false;
export function watchCalls() {
  if (started) return;
  started = true;
  listen<{ active?: boolean; paused?: boolean }>("meeting-overlay", (e) => {
    const active = e.payload?.active === true;
    recordingPaused = e.payload?.paused === true;
    // A recording that began: the list learns its source (the call it records).
    if (active && !recordingActive) {
      void reloadMeetings();
      silence = { heardAt: Date.now(), asked: false };
    }
    // A recording that ended some other way takes down the question about it.
    if (!active && recordingActive) {
      void getActiveMeetingPrompt()
        .then((p) => (p && (p.mode === "ended" || p.mode === "idle") ? hideMeetingPrompt() : undefined))
        .catch(() => {});
    }
    recordingActive = active;
  });
  // Speech heard in the meeting starts a new stretch of silence.
  listen<unknown>("meeting-speech", (e) => {
    if (e.payload === true) silence = { heardAt: Date.now(), asked: false };
  });
  setInterval(() => {
    // A pause is not silence: the stretch starts again when the recording goes on.
    if (recordingPaused) silence = { heardAt: Date.now(), asked: false };
    const m = meetings.value.find((x) => x.status === "recording");
    const title = m?.title || sourceName(m?.source) || "";
    const next = onSilenceCheck(silence, Date.now(), { active: recordingActive, kind: recordedKind(), title },
      settings.value?.transcription_mode ?? "");
    silence = next.silence;
    if (next.show) void apply({ show: next.show });
  }, 30_000);
  listen<unknown>("meeting-app-snapshot", (e) => {
    const snapshot = parseSnapshot(e.payload);
    if (!snapshot) return;
    const captureMode = settings.value?.transcription_mode ?? "";
    const next = onSnapshot(watch, snapshot, { active: recordingActive, kind: recordedKind() }, captureMode);
    watch = next.watch;
    void apply(next.step);
  });
}

// Whether a meeting already records as the page starts (the events tell each change after that).
// Asked once the page has set up input, so the shortcuts come first.
export function readRecordingState() {
  void isMeetingRecording()
    .then((r) => (recordingActive = recordingActive || r))
    .catch(() => {});
}
