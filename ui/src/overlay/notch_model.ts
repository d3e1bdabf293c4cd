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
