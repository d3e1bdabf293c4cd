// A meeting's transcript as its page shows it: who speaks (the name a segment carries, else the
// name the user gave the voice, else the notes' guess, else "You", "Them" or "Voice N"), runs of
// the same speaker gathered into one block, the time each block starts, and the segments that
// arrive while the meeting records merged into those already read. Pure, so it is tested
// without a window.
import type { Meeting, MeetingSegment } from "../../../bindings";

// Who said a segment, as the page names them. `kind` says where the name came from: "segment"
// (named on this segment), "voice" (the voice's name for the whole meeting), "guess" (the notes'
// guess, not confirmed), "default" (no name: key and args give the neutral sentence).
export interface SpeakerLabel {
  kind: "segment" | "voice" | "guess" | "default";
  name?: string;
  key?: string;
  args?: Record<string, string>;
}

// The voice number of a "them:N" label; null for "you", "them" and anything else.
export function voiceNumber(speaker: string): string | null {
  if (!speaker.startsWith("them:")) return null;
  return speaker.slice("them:".length);
}

export function defaultLabel(speaker: string): SpeakerLabel {
  if (speaker === "you") return { kind: "default", key: "meetingDetail.speaker.you" };
  const n = voiceNumber(speaker);
  if (n !== null && n.trim() !== "") return { kind: "default", key: "meetingDetail.speaker.voice", args: { n } };
  return { kind: "default", key: "meetingDetail.speaker.them" };
}

function nonBlank(value: string | null | undefined): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

export function speakerLabel(segment: MeetingSegment, meeting: Pick<Meeting, "speaker_names" | "speaker_guesses">): SpeakerLabel {
  const own = nonBlank(segment.speaker_name);
  if (own !== null) return { kind: "segment", name: own };
  const named = nonBlank(meeting.speaker_names?.[segment.speaker]);
  if (named !== null) return { kind: "voice", name: named };
  const guessed = nonBlank(meeting.speaker_guesses?.[segment.speaker]);
  if (guessed !== null) return { kind: "guess", name: guessed };
  return defaultLabel(segment.speaker);
}

// Two labels name the same person on the page.
export function sameLabel(a: SpeakerLabel, b: SpeakerLabel): boolean {
  if (a.name !== undefined || b.name !== undefined) return a.name === b.name && (a.kind === "guess") === (b.kind === "guess");
  return a.key === b.key && sameArgs(a.args, b.args);
}

function sameArgs(a: Record<string, string> | undefined, b: Record<string, string> | undefined): boolean {
  if (a === b) return true;
  const ka = Object.keys(a ?? {});
  if (ka.length !== Object.keys(b ?? {}).length) return false;
  return ka.every((k) => a?.[k] === b?.[k]);
}

export interface Block {
  speaker: string; // the voice label of the block's first segment
  label: SpeakerLabel;
  start_ms: number;
  segments: MeetingSegment[];
}

// Segments in time order (then by id), a block for each run of one voice under one label.
// Segments read from the core come in order already: they are only sorted when they are not.
// A run of segments without a name of their own shares one label per voice.
const bySegmentOrder = (a: MeetingSegment, b: MeetingSegment) => a.start_ms - b.start_ms || a.id - b.id;

function inOrder(segments: MeetingSegment[]): boolean {
  for (let i = 1; i < segments.length; i++) if (bySegmentOrder(segments[i - 1], segments[i]) > 0) return false;
  return true;
}

export function blocks(segments: MeetingSegment[], meeting: Pick<Meeting, "speaker_names" | "speaker_guesses">): Block[] {
  const sorted = inOrder(segments) ? segments : [...segments].sort(bySegmentOrder);
  const out: Block[] = [];
  const voiceLabels = new Map<string, SpeakerLabel>();
  for (const s of sorted) {
    let label: SpeakerLabel;
    if (nonBlank(s.speaker_name) !== null) label = speakerLabel(s, meeting);
    else {
      const known = voiceLabels.get(s.speaker);
      if (known) label = known;
      else {
        label = speakerLabel(s, meeting);
        voiceLabels.set(s.speaker, label);
      }
    }
    const last = out[out.length - 1];
    if (last && last.speaker === s.speaker && sameLabel(last.label, label)) last.segments.push(s);
    else out.push({ speaker: s.speaker, label, start_ms: s.start_ms, segments: [s] });
  }
  return out;
}

// "0:07", "12:30", "1:02:03": milliseconds from the meeting's start.
export function offsetText(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

// The segments read from the core with those announced since, each segment once (by id; the
// stored one wins, it may carry a name given since).
export function mergeSegments(stored: MeetingSegment[], live: MeetingSegment[]): MeetingSegment[] {
  if (live.length === 0) return stored;
  const ids = new Set(stored.map((s) => s.id));
  return [...stored, ...live.filter((s) => !ids.has(s.id))];
}

// ---- reading a long meeting in parts

// The segments of the first part (a screenful of blocks and more) and of each part after it.
export const FIRST_PART = 600;
export const NEXT_PART = 20000;

export interface DetailPart {
  meeting: unknown;
  segments: { id: number }[];
}

// Reads a meeting's detail part by part (`read(offset, limit)`), until a part shorter than its
// limit. `shown` gets the first part as soon as it is there (the page draws it while the rest
// comes) and then the whole detail: the last part's meeting with every part's segments, each
// once (a segment added while the parts were read can move into the next part). Answers false,
// having shown only what came before, when `cancelled` says a newer read replaced this one.
export async function readInParts<T extends DetailPart>(
  read: (offset: number, limit: number) => Promise<T>,
  shown: (detail: T, complete: boolean) => void,
  cancelled: () => boolean,
  sizes: { first: number; next: number } = { first: FIRST_PART, next: NEXT_PART },
): Promise<boolean> {
  let part = await read(0, sizes.first);
  if (cancelled()) return false;
  if (part.segments.length < sizes.first) {
    shown(part, true);
    return true;
  }
  shown(part, false);
  const segments = [...part.segments];
  const seen = new Set(segments.map((s) => s.id));
  let offset = part.segments.length;
  for (;;) {
    part = await read(offset, sizes.next);
    if (cancelled()) return false;
    for (const s of part.segments) {
      if (seen.has(s.id)) continue;
      seen.add(s.id);
      segments.push(s);
    }
    offset += part.segments.length;
    if (part.segments.length < sizes.next) break;
  }
  shown({ ...part, segments } as T, true);
  return true;
}
