// The calendar heads-up: a few minutes before a meeting of the user's calendars starts, the meeting
// prompt offers "Join & record" (with a call link) or "Take notes". Pure, so it is tested without a
// page: which meeting is due, and the prompt's data for it. Each meeting is offered once.
import type { MeetingPromptData } from "../../overlay/words";

export interface DueMeeting {
  id: string;
  title: string;
  start_ms: number;
  end_ms: number;
  all_day: boolean;
  meet_link?: string | null;
}

// How long before its start a meeting is announced.
export const HEADS_UP_MS = 5 * 60_000;

function webLink(link: string | null | undefined): boolean {
  if (!link) return false;
  try {
    const u = new URL(link);
    return u.protocol === "https:" || u.protocol === "http:";
  } catch {
    return false;
  }
}

// A meeting is known by its id and start, so a moved meeting is offered again.
export function offerKey(m: DueMeeting): string {
  return `${m.id}@${m.start_ms}`;
}

// The meeting to announce now: the first not all-day meeting that starts within the heads-up and
// has not been offered; none while a meeting records.
export function dueMeeting(list: DueMeeting[], now: number, offered: ReadonlySet<string>, recording: boolean): DueMeeting | null {
  if (recording) return null;
  const due = list
    .filter((m) => !m.all_day && m.start_ms > now && m.start_ms - now <= HEADS_UP_MS && !offered.has(offerKey(m)))
    .sort((a, b) => a.start_ms - b.start_ms);
  return due[0] ?? null;
}

// The prompt's data: `seconds` carries the whole minutes until the start (at least 1).
export function headsUpPrompt(m: DueMeeting, now: number, captureMode: string): MeetingPromptData {
  return {
    mode: "upcoming",
    capture_mode: captureMode,
    kind: "calendar",
    display_name: m.title.trim() || "Meeting",
    seconds: Math.max(1, Math.ceil((m.start_ms - now) / 60_000)),
    has_link: webLink(m.meet_link),
  };
}
