import { describe, expect, it } from "vitest";
import { ENDED_COUNTDOWN_SECONDS, IDLE_PROMPT_MINUTES, initialWatch, onSilenceCheck, onSnapshot, parseSnapshot, type CallWatch, type RunningCall } from "./calls";

const zoom: RunningCall = { kind: "zoom", display_name: "Zoom", call_id: "zoom:weekly sync" };
const teams: RunningCall = { kind: "teams", display_name: "Microsoft Teams", call_id: null };
const idle = { active: false, kind: null };
const recordingZoom = { active: true, kind: "zoom" };

// Feeds snapshots in order; returns the steps and the last watch.
function run(snapshots: { running: RunningCall[]; recording: { active: boolean; kind: string | null } }[], from: CallWatch = initialWatch) {
  let watch = from;
  const steps = [];
  for (const s of snapshots) {
    const next = onSnapshot(watch, { running: s.running }, s.recording, "local");
    watch = next.watch;
    steps.push(next.step);
  }
  return { watch, steps };
}

describe("the call watch", () => {
  it("offers a call that starts while nothing records, once", () => {
    const { steps } = run([
      { running: [zoom], recording: idle },
      { running: [zoom], recording: idle },
    ]);
    expect(steps).toEqual([
      { show: { mode: "detect", capture_mode: "local", kind: "zoom", display_name: "Zoom", seconds: 0, has_link: false } },
      null,
    ]);
  });

  it("offers a second call that starts beside the first", () => {
    const { steps } = run([
      { running: [zoom], recording: idle },
      { running: [zoom, teams], recording: idle },
    ]);
    expect(steps[1]).toEqual({ show: expect.objectContaining({ mode: "detect", kind: "teams", display_name: "Microsoft Teams" }) });
  });

  it("takes the offer away when the call ends unanswered", () => {
    const { steps, watch } = run([
      { running: [zoom], recording: idle },
      { running: [], recording: idle },
    ]);
    expect(steps[1]).toEqual({ hide: { mode: "detect", kind: "zoom" } });
    expect(watch.offered).toBeNull();
  });

  it("counts down once when the recorded call ends", () => {
    const { steps } = run([
      { running: [zoom], recording: idle },
      { running: [zoom], recording: recordingZoom },
      { running: [], recording: recordingZoom },
      { running: [], recording: recordingZoom },
    ]);
    expect(steps.slice(1)).toEqual([
      { hide: { mode: "detect", kind: "zoom" } },
      { show: { mode: "ended", capture_mode: "local", kind: "zoom", display_name: "Zoom", seconds: ENDED_COUNTDOWN_SECONDS, has_link: false } },
      null,
    ]);
  });

  it("stops the countdown when the call comes back", () => {
    const { steps, watch } = run([
      { running: [zoom], recording: recordingZoom },
      { running: [], recording: recordingZoom },
      { running: [zoom], recording: recordingZoom },
    ]);
    expect(steps[2]).toEqual({ hide: { mode: "ended", kind: "zoom" } });
    expect(watch.ending).toBeNull();
  });

  it("leaves a recording alone when another call ends, or its own call was never seen", () => {
    expect(run([
      { running: [zoom, teams], recording: recordingZoom },
      { running: [zoom], recording: recordingZoom },
    ]).steps).toEqual([null, null]);
    expect(run([
      { running: [], recording: { active: true, kind: "manual" } },
      { running: [], recording: { active: true, kind: "manual" } },
    ]).steps).toEqual([null, null]);
  });

  it("takes the offer away when a recording begins without it", () => {
    const { steps, watch } = run([
      { running: [zoom], recording: idle },
      { running: [zoom], recording: { active: true, kind: null } },
      { running: [zoom], recording: { active: true, kind: null } },
    ]);
    expect(steps.slice(1)).toEqual([{ hide: { mode: "detect", kind: "zoom" } }, null]);
    expect(watch.offered).toBeNull();
  });

  it("offers nothing while a meeting records, and offers a call again after the recording", () => {
    const { steps } = run([
      { running: [teams], recording: recordingZoom },
      { running: [], recording: idle },
      { running: [teams], recording: idle },
    ]);
    expect(steps[0]).toBeNull();
    expect(steps[2]).toEqual({ show: expect.objectContaining({ mode: "detect", kind: "teams" }) });
  });
});

describe("the snapshot as it arrives", () => {
  it("keeps well-formed calls and names a call without a name by its kind", () => {
    expect(
      parseSnapshot({
        running: [{ kind: "zoom", display_name: "Zoom", call_id: "zoom:x" }, { kind: "slack" }, { display_name: "?" }, 7],
        evidence: { zoom: "mic" },
      }),
    ).toEqual({
      running: [
        { kind: "zoom", display_name: "Zoom", call_id: "zoom:x" },
        { kind: "slack", display_name: "slack", call_id: null },
      ],
    });
  });

  it.each([[null], ["text"], [{}], [{ running: "zoom" }]])("refuses %j", (payload) => {
    expect(parseSnapshot(payload)).toBeNull();
  });
});

describe("the silent recording's question", () => {
  const rec = { active: true, kind: "zoom", title: "Weekly sync" };
  const start = { heardAt: 1_000_000, asked: false };

  it("asks once after the quiet minutes, with the minutes", () => {
    expect(onSilenceCheck(start, 1_000_000 + (IDLE_PROMPT_MINUTES * 60_000 - 1), rec).show).toBeNull();
    const asked = onSilenceCheck(start, 1_000_000 + IDLE_PROMPT_MINUTES * 60_000, rec, "local");
    expect(asked.show).toEqual({
      mode: "idle", capture_mode: "local", kind: "zoom", display_name: "Weekly sync", seconds: IDLE_PROMPT_MINUTES, has_link: false,
    });
    expect(onSilenceCheck(asked.silence, 1_000_000 + 40 * 60_000, rec).show).toBeNull();
  });

  it("asks nothing while nothing records", () => {
    expect(onSilenceCheck(start, 1_000_000 + 60 * 60_000, { ...rec, active: false }).show).toBeNull();
  });
});
