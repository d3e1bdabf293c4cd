// The main window's side of the agent bridge: the core sends "agent-bridge-request" {action, id,
// params} when an assistant's action needs the interface, and the page answers with
// "agent-bridge-response" {id, ...reply} once it has done its part.
import { invoke, listen } from "./ipc";

type Reply =
  | { status: "ok"; result: unknown }
  | { status: "error"; code: string; message: string };

interface BridgeRequest {
  action: string;
  id: string;
  params: unknown;
}

const importMessages: Record<string, string> = {
  upload_unsupported_type: "Orvalo can open MP3, M4A, MP4, AAC, WAV, AIFF, FLAC and OGG files.",
  upload_unsupported_codec:
    "This recording uses a format Orvalo can't open yet \u2014 it's common in voice notes. Save it as MP3 or M4A and try again.",
  upload_not_found: "The file couldn't be found. It may have been moved or deleted.",
  upload_unreadable: "The file couldn't be read as audio. It may be damaged, or not a recording.",
  upload_empty: "There's no sound in this file.",
  upload_too_long: "Recordings can be up to 8 hours long.",
  upload_switching_accounts: "Orvalo is switching accounts. Try again in a moment.",
  upload_disk_full: "There isn't enough free disk space to import this recording. Free some space and try again.",
};
const fallbackMessage = "Something went wrong opening the file. Please try again.";

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string")
    return (e as { message: string }).message;
  return String(e);
}

// The meeting list is reloaded where the page shows one; the bridge only announces the change.
function reloadMeetings() {
  window.dispatchEvent(new CustomEvent("orvalo:meetings-changed"));
}

async function addRecording(params: Record<string, unknown>): Promise<Reply> {
  const path = typeof params.path === "string" ? params.path : "";
  const title = typeof params.title === "string" && params.title.trim() !== "" ? params.title.trim() : null;
  if (path === "") return { status: "error", code: "bad_params", message: "No file was given." };
  let id: string;
  try {
    const meeting = await invoke<{ id: string }>("import_meeting_recording", { path });
    id = meeting.id;
    reloadMeetings();
  } catch (e) {
    const text = errorText(e);
    const colon = text.indexOf(":");
    const code = (colon >= 0 ? text.slice(0, colon) : text).trim() || "upload_failed";
    return { status: "error", code, message: importMessages[code] ?? fallbackMessage };
  }
  if (title !== null) {
    try {
      await invoke<null>("update_meeting_title", { id, title });
      reloadMeetings();
    } catch (e) {
      console.warn(`[ui] agent bridge: naming the meeting failed: ${errorText(e)}`);
    }
  }
  return { status: "ok", result: { meeting_id: id } };
}

async function handle(request: BridgeRequest): Promise<Reply> {
  const params =
    request.params === null || request.params === undefined ? {} : (request.params as Record<string, unknown>);
  switch (request.action) {
    case "add_recording":
      return addRecording(typeof params === "object" ? params : {});
    default:
      return { status: "error", code: "unknown_action", message: `Orvalo's window has no action called ${request.action}.` };
  }
}

export function listenForAgentRequests() {
  listen<BridgeRequest>("agent-bridge-request", (event) => {
    const request = event.payload;
    void (async () => {
      let reply: Reply;
      try {
        reply = await handle(request);
      } catch (e) {
        console.warn(`[ui] agent bridge: ${errorText(e)}`);
        reply = { status: "error", code: "app_error", message: "Orvalo ran into a problem. Ask the user to check Orvalo." };
      }
      console.info(`[ui] agent bridge: ${request.action} answered ${reply.status}`);
      await invoke("plugin:event|emit", { event: "agent-bridge-response", payload: { id: request.id, ...reply } });
    })();
  });
}
