// The main window's side of the agent bridge: the core sends "agent-bridge-request" {action, id,
// params} when an assistant's action needs the interface, and the page answers with
// "agent-bridge-response" {id, ...reply} once it has done its part.
import { invoke, listen } from "./ipc";
import { has, t } from "./i18n";

type Reply =
  | { status: "ok"; result: unknown }
  | { status: "error"; code: string; message: string };

interface BridgeRequest {
  action: string;
  id: string;
  params: unknown;
}

// The import's refusals arrive as a code, alone or before a colon and a reason.
function importMessage(code: string): string {
  return code.startsWith("upload_") && has(code) ? t(code) : t("upload_failed");
}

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
    return { status: "error", code, message: importMessage(code) };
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
