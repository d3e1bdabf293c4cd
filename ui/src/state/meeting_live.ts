// What the meeting recorder announces about a meeting while it records and after: the segments
// transcribed live ("meeting-transcript-segment"), whether speech is heard now ("meeting-speech")
// and each meeting's last announced state ("meeting-state"). Pure functions; the store keeps the
// signals.
import type { MeetingSegment } from "../bindings";

// A "meeting-transcript-segment" payload, when it is one.
export function segmentOf(payload: unknown): MeetingSegment | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.id !== "number" || typeof p.meeting_id !== "string" || typeof p.speaker !== "string" || typeof p.text !== "string")
    return null;
  return {
    id: p.id,
    meeting_id: p.meeting_id,
    speaker: p.speaker,
    speaker_name: typeof p.speaker_name === "string" ? p.speaker_name : null,
    speaker_name_manual: p.speaker_name_manual === true,
    speaker_name_zoom_origin: p.speaker_name_zoom_origin === true,
    start_ms: typeof p.start_ms === "number" ? p.start_ms : 0,
    end_ms: typeof p.end_ms === "number" ? p.end_ms : 0,
    text: p.text,
  };
}

// The live segments of every meeting after one more (a meeting keeps at most `limit`, the newest).
export function addLiveSegment(
  live: Record<string, MeetingSegment[]>,
  segment: MeetingSegment,
  limit = 2000,
): Record<string, MeetingSegment[]> {
  const before = live[segment.meeting_id] ?? [];
  if (before.some((s) => s.id === segment.id)) return live;
  const next = [...before, segment];
  return { ...live, [segment.meeting_id]: next.length > limit ? next.slice(next.length - limit) : next };
}

// The live segments without those of meeting `id`: once its state changes the stored transcript
// is the one to show (a stop has stored every segment, a new transcription replaces them).
export function dropLiveSegments(live: Record<string, MeetingSegment[]>, id: string): Record<string, MeetingSegment[]> {
  if (!(id in live)) return live;
  const next = { ...live };
  delete next[id];
  return next;
}

// A "meeting-state" payload ({id, status}), when it is one.
export function meetingStateOf(payload: unknown): { id: string; status: string } | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  return typeof p.id === "string" && typeof p.status === "string" ? { id: p.id, status: p.status } : null;
}
