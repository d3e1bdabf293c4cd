// Wires the call watch to the core: the snapshots and the recording state come in as events, the
// prompt is shown and hidden through its commands. A hide only takes away the prompt this watch
// put up (another prompt, such as a calendar heads-up, stays).
import { getActiveMeetingPrompt, hideMeetingPrompt, isMeetingRecording, showMeetingPrompt } from "../../bindings";
import { listen } from "../../ipc";
import { meetings, reloadMeetings, settings } from "../../state/store";
import { initialWatch, onSnapshot, parseSnapshot, type CallWatch } from "./calls";

let watch: CallWatch = initialWatch;
let recordingActive = false;

function recordedKind(): string | null {
  return meetings.value.find((m) => m.status === "recording")?.source ?? null;
}

async function apply(step: ReturnType<typeof onSnapshot>["step"]) {
  if (step === null) return;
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
  listen<{ active?: boolean }>("meeting-overlay", (e) => {
    const active = e.payload?.active === true;
    // A recording that began: the list learns its source (the call it records).
    if (active && !recordingActive) void reloadMeetings();
    recordingActive = active;
  });
  void isMeetingRecording()
    .then((r) => (recordingActive = recordingActive || r))
    .catch(() => {});
  listen<unknown>("meeting-app-snapshot", (e) => {
    const snapshot = parseSnapshot(e.payload);
    if (!snapshot) return;
    const captureMode = settings.value?.transcription_mode ?? "";
    const next = onSnapshot(watch, snapshot, { active: recordingActive, kind: recordedKind() }, captureMode);
    watch = next.watch;
    void apply(next.step);
  });
}
