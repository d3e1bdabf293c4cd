// The meeting notch's timer: the recorder reports its recorded time only when its state changes
// (start, pause, resume, stop), so between reports the notch counts on from the last one while
// the meeting records. From one hour on the time has an hours field and needs the long layout.
export interface NotchState {
  active: boolean;
  paused: boolean;
  recorded_ms: number;
}

// The time to show at `now`, given the last report and when it arrived (both in ms).
export function shownMs(state: NotchState, reportedAt: number, now: number): number {
  if (!state.active || state.paused) return Math.max(0, state.recorded_ms);
  return Math.max(0, state.recorded_ms) + Math.max(0, now - reportedAt);
}

export const LONG_TIMER_FROM_MS = 3_600_000;

// Whether the time needs the long layout (it shows hours: "1:00:00").
export function needsLongTimer(ms: number): boolean {
  return ms >= LONG_TIMER_FROM_MS;
}

// The loudness the notch's dot shows, 0 to 1, from the recorder's band levels ("meeting-level"):
// the loudest band; anything that is not a list of numbers reads as silence.
export function levelOf(levels: unknown): number {
  if (!Array.isArray(levels)) return 0;
  let top = 0;
  for (const v of levels) if (typeof v === "number" && Number.isFinite(v)) top = Math.max(top, v);
  return Math.min(1, top);
}
