// The meeting library's view of the store's meetings: the search, the folder chosen, the days
// the meetings fall on (newest first) and what each row says. Pure, so it is tested without a
// window.
import { signal } from "@preact/signals";
import type { Meeting } from "../../bindings";
import { openMeeting as openMeetingPage } from "./detail/open";
import { charCount, TEXT_LIMITS } from "./detail/detail";

// Where a meeting came from, as the user knows it: the call applications by their names; anything
// else (a recording started here, an import) by its source's own sentence key or as it is stored.
const APP_NAMES: Record<string, string> = {
  zoom: "Zoom",
  teams: "Microsoft Teams",
  "google-meet": "Google Meet",
  facetime: "FaceTime",
  webex: "Webex",
  slack: "Slack",
  discord: "Discord",
  whatsapp: "WhatsApp",
  riverside: "Riverside Studio",
};

export function sourceName(source: string | null | undefined): string | null {
  if (!source) return null;
  return APP_NAMES[source] ?? null;
}

// The state's sentence key; a state the page does not know has a general one.
export function statusKey(status: string): string {
  return ["recording", "processing", "ready", "interrupted", "error"].includes(status)
    ? `meetings.status.${status}`
    : "meetings.status.unknown";
}

// "" = every meeting, UNFILED = those in no folder, else the folder's name.
export const UNFILED = "\u0000unfiled";

export function matches(m: Meeting, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  const hay = [m.title, m.folder ?? "", m.user_notes, sourceName(m.source) ?? m.source, ...(m.participants ?? [])]
    .join("\n")
    .toLowerCase();
  return q.split(/\s+/).every((word) => hay.includes(word));
}

export function inFolder(m: Meeting, folder: string): boolean {
  if (folder === "") return true;
  if (folder === UNFILED) return !m.folder;
  return m.folder === folder;
}

export interface Day {
  key: string; // YYYY-MM-DD in local time
  date: Date; // the day's midnight
  meetings: Meeting[];
}

function dayKey(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

// started_at is milliseconds since the epoch.
export function startedDate(m: Meeting): Date {
  return new Date(m.started_at);
}

export function byDay(list: Meeting[], query: string, folder: string): Day[] {
  const days = new Map<string, Day>();
  const sorted = list.filter((m) => matches(m, query) && inFolder(m, folder)).sort((a, b) => b.started_at - a.started_at);
  for (const m of sorted) {
    const d = startedDate(m);
    const key = dayKey(d);
    let day = days.get(key);
    if (!day) {
      day = { key, date: new Date(d.getFullYear(), d.getMonth(), d.getDate()), meetings: [] };
      days.set(key, day);
    }
    day.meetings.push(m);
  }
  return [...days.values()];
}

// "Today", "Yesterday" or the date; `now` is for the tests.
export function dayLabel(day: Day, now = new Date(), locale = "en"): { key: string; date?: string } {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const diff = Math.round((today.getTime() - day.date.getTime()) / 86_400_000);
  if (diff === 0) return { key: "meetings.today" };
  if (diff === 1) return { key: "meetings.yesterday" };
  return {
    key: "meetings.day",
    date: day.date.toLocaleDateString(locale, { weekday: "long", day: "numeric", month: "long", year: "numeric" }),
  };
}

// A meeting's length as the row shows it: "4 min", "1 h 5 min", "under a minute".
export function durationText(ms: number): { key: string; args?: Record<string, number> } {
  const minutes = Math.floor(Math.max(0, ms) / 60_000);
  if (minutes < 1) return { key: "meetings.duration.short" };
  if (minutes < 60) return { key: "meetings.duration.minutes", args: { m: minutes } };
  return { key: "meetings.duration.hours", args: { h: Math.floor(minutes / 60), m: minutes % 60 } };
}

// A folder name the user typed, or the reason it cannot be one.
export function folderNameProblem(name: string, existing: string[], renaming: string | null = null): string | null {
  const n = name.trim();
  if (n === "") return "meetings.folder.empty";
  if (charCount(n) > TEXT_LIMITS.folderName) return "meetings.folder.tooLong";
  if (existing.some((f) => f.toLowerCase() === n.toLowerCase() && f !== renaming)) return "meetings.folder.exists";
  return null;
}

// The meeting the user asked to open (from an answer's source, a link): the library marks and
// shows it; the meeting's own view follows this signal.
export const selectedMeetingId = signal<string | null>(null);

// A meeting named elsewhere (an answer's source): its row is marked in the library and its own
// page opens; Back returns to the library with the row in view.
export function openMeeting(id: string) {
  selectedMeetingId.value = id;
  openMeetingPage(id);
}
