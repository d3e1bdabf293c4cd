// What the Upcoming and Connections views say, from the core's answers: the upcoming meetings by
// day with their times and sources, and each connection's state as a sentence key. Pure, so it is
// tested without a window.
import type { UpcomingMeeting, ZoomStatus } from "../../../bindings";

// The list's answer when no Google account is connected: not a failure the user has to read.
export const GOOGLE_NOT_CONNECTED = "Google Calendar is not connected";

export interface Said {
  key: string;
  args?: Record<string, string | number>;
}

// Meetings still to come or under way at `now`, earliest first; all-day events last on their day.
export function stillAhead(list: UpcomingMeeting[], now: number): UpcomingMeeting[] {
  return list
    .filter((m) => m.end_ms > now)
    .slice()
    .sort((a, b) => (a.all_day === b.all_day ? a.start_ms - b.start_ms : a.all_day ? 1 : -1));
}

export interface UpcomingDay {
  key: string; // YYYY-MM-DD, local time
  label: Said;
  meetings: UpcomingMeeting[];
}

function dayKey(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

// The days the meetings start on (a meeting under way counts for today), in order.
export function upcomingDays(list: UpcomingMeeting[], now: number, locale = "en"): UpcomingDay[] {
  const today = new Date(now);
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1);
  const days = new Map<string, UpcomingDay>();
  for (const m of stillAhead(list, now)) {
    const start = new Date(Math.max(m.start_ms, now));
    const key = dayKey(start);
    let day = days.get(key);
    if (!day) {
      const label: Said =
        key === dayKey(today)
          ? { key: "connections.upcoming.today" }
          : key === dayKey(tomorrow)
            ? { key: "connections.upcoming.tomorrow" }
            : { key: "connections.upcoming.day", args: { date: start.toLocaleDateString(locale, { weekday: "long", day: "numeric", month: "long" }) } };
      day = { key, label, meetings: [] };
      days.set(key, day);
    }
    day.meetings.push(m);
  }
  return [...days.values()].sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

// When a meeting is, as its row says it.
export function upcomingWhen(m: UpcomingMeeting, now: number, locale = "en"): Said {
  if (m.all_day) return { key: "connections.upcoming.allDay" };
  const time = (ms: number) => new Date(ms).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  if (m.start_ms <= now) return { key: "connections.upcoming.underWay", args: { end: time(m.end_ms) } };
  return { key: "connections.upcoming.span", args: { start: time(m.start_ms), end: time(m.end_ms) } };
}

// Where a meeting comes from: this computer's calendars ("local:" ids) or Google Calendar.
export function upcomingSource(m: UpcomingMeeting): Said {
  return m.id.startsWith("local:") ? { key: "connections.source.computer" } : { key: "connections.source.google" };
}

const PROVIDERS: Record<string, string> = {
  zoom: "Zoom",
  "google-meet": "Google Meet",
  teams: "Microsoft Teams",
  webex: "Webex",
  riverside: "Riverside",
};

// The call service of a meeting's link, by name; none for an unknown one.
export function providerName(provider: string): string | null {
  return PROVIDERS[provider] ?? null;
}

// Who else is invited, as a short line: up to three names (else addresses), then how many more.
export function attendeesLine(m: UpcomingMeeting): Said | null {
  const names = m.attendees.map((a) => (a.name && a.name.trim() !== "" ? a.name : a.email)).filter((n) => n !== "");
  if (names.length === 0) return null;
  const shown = names.slice(0, 3).join(", ");
  return names.length > 3
    ? { key: "connections.upcoming.withMore", args: { names: shown, more: names.length - 3 } }
    : { key: "connections.upcoming.with", args: { names: shown } };
}

// A link the page may open: web addresses only.
export function joinableLink(link: string | null | undefined): string | null {
  if (!link) return null;
  try {
    const u = new URL(link);
    return u.protocol === "https:" || u.protocol === "http:" ? u.href : null;
  } catch {
    return null;
  }
}

// The upcoming list's failure as the page shows it: none for "not connected" when something else
// answered or nothing was ever connected.
export function upcomingProblem(error: string | null): string | null {
  if (error === null || error === GOOGLE_NOT_CONNECTED) return null;
  return error;
}

export function googleState(connected: boolean, needsReconnect: boolean, accounts: number): Said {
  if (needsReconnect) return { key: "connections.google.reconnect" };
  if (!connected) return { key: "connections.google.off" };
  return accounts > 1 ? { key: "connections.google.onMany", args: { count: accounts } } : { key: "connections.google.on" };
}

// slack_status: the workspace's name when connected (possibly empty), null when not.
export function slackState(status: string | null | undefined): Said {
  if (status === null || status === undefined) return { key: "connections.slack.off" };
  return status.trim() === "" ? { key: "connections.slack.onNoName" } : { key: "connections.slack.on", args: { team: status } };
}

export function zoomState(s: ZoomStatus): Said {
  if (!s.configured) return { key: "connections.zoom.unavailable" };
  if (s.needs_reconnect) return { key: "connections.zoom.reconnect" };
  if (s.connected) return { key: "connections.zoom.on" };
  if (s.saved) return { key: "connections.zoom.unverified" };
  return { key: "connections.zoom.off" };
}

// The meeting applications call detection can find on this computer, by slug, with their names.
// FaceTime, which the core also knows, has no Linux application and is not offered.
export const DETECTED_APPS: readonly (readonly [string, string])[] = [
  ["zoom", "Zoom"],
  ["teams", "Microsoft Teams"],
  ["google-meet", "Google Meet"],
  ["webex", "Webex"],
  ["slack", "Slack"],
  ["discord", "Discord"],
  ["riverside", "Riverside"],
  ["whatsapp", "WhatsApp"],
];

// Whether calls in the application are detected, given the opt-out list (exact slugs).
export function detects(slug: string, optedOut: readonly string[] | null | undefined): boolean {
  return !(optedOut ?? []).includes(slug);
}
