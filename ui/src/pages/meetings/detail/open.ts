// Which meeting's page is open over the library (null: the library itself).
import { signal } from "@preact/signals";

export const openMeetingId = signal<string | null>(null);

export function openMeeting(id: string) {
  openMeetingId.value = id;
}

export function closeMeeting() {
  openMeetingId.value = null;
}
