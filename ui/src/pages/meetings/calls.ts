// The main window's side of call detection: the core reports the running calls
// ("meeting-app-snapshot") and leaves the decision to this page. A call that starts while nothing
// records is offered for recording; the call being recorded that ends brings the automatic
// stop's countdown; a call that comes back while that countdown runs takes it away. Pure, so it
// is tested without a window.
import type { MeetingPromptData } from "../../overlay/words";

export interface RunningCall {
  kind: string;
  display_name: string;
  call_id: string | null;
}

export interface CallSnapshot {
  running: RunningCall[];
}

export interface CallWatch {
  running: RunningCall[]; // as the last snapshot reported them
  offered: string | null; // the kind a "detect" prompt was shown for, while nothing records
  ending: string | null; // the kind whose "ended" countdown is shown
}

export interface Recording {
  active: boolean;
  kind: string | null; // the recorded meeting's source
}

export type PromptStep = { show: MeetingPromptData } | { hide: { mode: string; kind: string } } | null;

// How long the automatic stop waits after the recorded call ended.
export const ENDED_COUNTDOWN_SECONDS = 30;

export const initialWatch: CallWatch = { running: [], offered: null, ending: null };

export function parseSnapshot(payload: unknown): CallSnapshot | null {
  if (typeof payload !== "object" || payload === null) return null;
  const running = (payload as { running?: unknown }).running;
  if (!Array.isArray(running)) return null;
  const calls: RunningCall[] = [];
  for (const r of running) {
    if (typeof r !== "object" || r === null) continue;
    const { kind, display_name, call_id } = r as Record<string, unknown>;
    if (typeof kind !== "string" || kind === "") continue;
    calls.push({
      kind,
      display_name: typeof display_name === "string" && display_name !== "" ? display_name : kind,
      call_id: typeof call_id === "string" ? call_id : null,
    });
  }
  return { running: calls };
}

function prompt(mode: string, call: RunningCall, seconds: number, captureMode: string): MeetingPromptData {
  return { mode, capture_mode: captureMode, kind: call.kind, display_name: call.display_name, seconds, has_link: false };
}

export function onSnapshot(
  watch: CallWatch,
  snapshot: CallSnapshot,
  recording: Recording,
  captureMode = "",
): { watch: CallWatch; step: PromptStep } {
  const now = snapshot.running;
  const has = (kind: string | null, list: RunningCall[]) => kind !== null && list.some((c) => c.kind === kind);
  let step: PromptStep = null;
  let { offered, ending } = watch;

  if (recording.active) {
    if (offered !== null) {
      // A recording began some other way while the offer was up: the offer is moot.
      step = { hide: { mode: "detect", kind: offered } };
      offered = null;
    }
    if (ending !== null && has(ending, now)) {
      // The call came back: the recording goes on.
      step = { hide: { mode: "ended", kind: ending } };
      ending = null;
    } else if (ending === null && has(recording.kind, watch.running) && !has(recording.kind, now)) {
      const call = watch.running.find((c) => c.kind === recording.kind)!;
      step = { show: prompt("ended", call, ENDED_COUNTDOWN_SECONDS, captureMode) };
      ending = call.kind;
    }
  } else {
    ending = null;
    const started = now.find((c) => !has(c.kind, watch.running));
    if (started) {
      step = { show: prompt("detect", started, 0, captureMode) };
      offered = started.kind;
    } else if (offered !== null && !has(offered, now)) {
      // The call that was offered ended before an answer.
      step = { hide: { mode: "detect", kind: offered } };
      offered = null;
    }
  }
  return { watch: { running: now, offered, ending }, step };
}

// A recording in which nothing has been heard for this long asks whether it is still wanted.
export const IDLE_PROMPT_MINUTES = 15;

export interface Silence {
  heardAt: number; // when speech was last heard, or the recording began (ms)
  asked: boolean; // the prompt for this stretch of silence was shown
}

// Checked now and then while a meeting records; speech (or a new recording) starts a new stretch.
export function onSilenceCheck(
  silence: Silence,
  nowMs: number,
  recording: { active: boolean; kind: string | null; title: string },
  captureMode = "",
): { silence: Silence; show: MeetingPromptData | null } {
  if (!recording.active || silence.asked) return { silence, show: null };
  const minutes = Math.floor((nowMs - silence.heardAt) / 60_000);
  if (minutes < IDLE_PROMPT_MINUTES) return { silence, show: null };
  return {
    silence: { ...silence, asked: true },
    show: {
      mode: "idle",
      capture_mode: captureMode,
      kind: recording.kind ?? "",
      display_name: recording.title,
      seconds: minutes,
      has_link: false,
    },
  };
}
