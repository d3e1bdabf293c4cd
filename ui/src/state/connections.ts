// The calendars and connections as the Meetings page shows them: the upcoming meetings, the
// Google accounts, Slack, Zoom, the contacts and this computer's calendars. Loaded on demand and
// again on the core's events about them ("gmail-connected", "slack-connected", ...); a failed
// connection attempt announced by an event is kept as its text until the next attempt.
import { signal, type Signal } from "@preact/signals";
import {
  getContactProfiles,
  getUpcomingMeetings,
  googleCalendarNeedsReconnect,
  listGoogleCalendars,
  localCalendarStatus,
  slackStatus,
  zoomStatus,
  type ContactProfile,
  type GoogleCalendarConnection,
  type UpcomingMeeting,
  type ZoomStatus,
} from "../bindings";
import { listen } from "../ipc";

export interface Loaded<T> {
  value: T;
  error: string | null;
  loaded: boolean;
}

function loaded<T>(value: T) {
  return signal<Loaded<T>>({ value, error: null, loaded: false });
}

export const upcoming = loaded<UpcomingMeeting[]>([]);
export const googleAccounts = loaded<GoogleCalendarConnection[]>([]);
export const googleNeedsReconnect = signal(false);
export const slack = loaded<string | null>(null);
export const zoom = loaded<ZoomStatus>({ configured: false, connected: false, saved: false, needs_reconnect: false });
export const contacts = loaded<ContactProfile[]>([]);
export const localCalendar = loaded<string>("");
// What the last connection attempt of each service said when it failed (events of the core).
export const connectErrors = signal<{ google?: string; slack?: string }>({});

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

async function into<T>(slot: Signal<Loaded<T>>, fetch: () => Promise<T>) {
  try {
    const value = await fetch();
    slot.value = { value, error: null, loaded: true };
  } catch (e) {
    slot.value = { ...slot.value, error: errorText(e), loaded: true };
  }
}

export const reloadUpcoming = () => into(upcoming, getUpcomingMeetings);
export const reloadGoogle = async () => {
  await into(googleAccounts, listGoogleCalendars);
  googleNeedsReconnect.value = await googleCalendarNeedsReconnect().catch(() => false);
};
export const reloadSlack = () => into(slack, slackStatus);
export const reloadZoom = () => into(zoom, zoomStatus);
export const reloadContacts = () => into(contacts, getContactProfiles);
export const reloadLocalCalendar = () => into(localCalendar, localCalendarStatus);

export function reloadConnections() {
  void reloadUpcoming();
  void reloadGoogle();
  void reloadSlack();
  void reloadZoom();
  void reloadContacts();
  void reloadLocalCalendar();
}

export function clearConnectError(service: "google" | "slack") {
  const next = { ...connectErrors.value };
  delete next[service];
  connectErrors.value = next;
}

let listening = false;

export function listenToConnections() {
  if (listening) return;
  listening = true;
  for (const name of ["gmail-connected", "google-calendar-disconnected"]) {
    listen<unknown>(name, () => {
      clearConnectError("google");
      void reloadGoogle();
      void reloadUpcoming();
    });
  }
  listen<unknown>("gmail-connect-error", (e) => {
    connectErrors.value = { ...connectErrors.value, google: typeof e.payload === "string" ? e.payload : "" };
  });
  listen<unknown>("slack-connected", () => {
    clearConnectError("slack");
    void reloadSlack();
    void reloadContacts();
  });
  listen<unknown>("slack-connect-error", (e) => {
    connectErrors.value = { ...connectErrors.value, slack: typeof e.payload === "string" ? e.payload : "" };
  });
  listen<unknown>("zoom-connection-changed", () => void reloadZoom());
  listen<unknown>("contacts-updated", () => void reloadContacts());
}
