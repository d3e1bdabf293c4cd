// The tray's "Record meeting": the core tells this window, which starts a meeting as the Meetings
// page's Record does and opens that page so the recording is in view. A refusal is said in the
// window's notices (the core's reason in words); a meeting already recording is left alone.
import { listen } from "../../ipc";
import { startMeeting } from "../../bindings";
import { showNotice } from "../../app/Notices";
import { go } from "../../app/router";
import { meetingRecording, reloadMeetings } from "../../state/store";

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

let starting = false;

export async function recordMeetingFromTray() {
  if (starting) return;
  if (meetingRecording.value.active) {
    console.info("[meetings] tray record: a meeting is already recording");
    go("meetings");
    return;
  }
  starting = true;
  try {
    const meeting = await startMeeting(null, null, null, null, null, null);
    console.info(`[meetings] tray record: started ${meeting.id}`);
    go("meetings");
  } catch (e) {
    console.warn(`[meetings] tray record failed: ${errorText(e)}`);
    showNotice({ topic: "meeting", key: "notice.meetingStartFailed", args: { error: errorText(e) }, tone: "error" });
  } finally {
    starting = false;
    void reloadMeetings();
  }
}

export function listenForTrayMeeting() {
  listen<null>("tray-record-meeting", () => void recordMeetingFromTray());
}
