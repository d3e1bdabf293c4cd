// Wires the calendar heads-up to the core: the upcoming meetings are asked for each minute, and a
// meeting about to start is offered in the meeting prompt. Nothing is offered while the Meetings
// switch is off or a meeting records.
import { getUpcomingMeetings, showMeetingPrompt } from "../../bindings";
import { meetingRecording, settings } from "../../state/store";
import { dueMeeting, headsUpPrompt, offerKey } from "./headsUp";

const offered = new Set<string>();
let started = false;

async function check() {
  if (settings.value?.meetings_enabled === false) return;
  let list;
  try {
    list = await getUpcomingMeetings();
  } catch (e) {
    // No calendar connected is the usual answer: nothing to announce.
    console.info(`[calendar] heads-up: ${typeof e === "string" ? e : JSON.stringify(e)}`);
    return;
  }
  const now = Date.now();
  const m = dueMeeting(list, now, offered, meetingRecording.value.active);
  if (!m) return;
  offered.add(offerKey(m));
  const data = headsUpPrompt(m, now, settings.value?.transcription_mode ?? "");
  console.info(`[calendar] heads-up: ${data.display_name} in ${data.seconds} min`);
  try {
    await showMeetingPrompt(data);
  } catch (e) {
    console.warn(`[calendar] heads-up failed: ${JSON.stringify(e)}`);
  }
}

export function watchCalendar() {
  if (started) return;
  started = true;
  setTimeout(() => void check(), 3_000);
  setInterval(() => void check(), 60_000);
}
