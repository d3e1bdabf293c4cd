// The account's meeting mirror in the cloud: everything of a meeting but its audio. Restoring
// reads the whole mirror and hands it to the core (`import_cloud_meetings`), which adds what this
// computer lacks (bringing a meeting back from Recently deleted when it is there) and leaves the
// meetings it has alone. The first time someone is signed in on this account here, that runs once
// by itself, so a new computer sees the whole archive.
//
// The cloud's side, under the API base:
//   GET /v1/meetings/mirror?after=<cursor>&limit=<n>  -> {"meetings": [CloudMeetingRestore], "cursor", "more"}
import { effect } from "@preact/signals";
import { importCloudMeetings, type CloudMeetingRestore } from "../bindings";
import { invoke } from "../ipc";
import { CloudError } from "./errors";

export interface MirrorDeps {
  request: <T>(method: "GET", path: string) => Promise<T>;
  importMeetings: (meetings: CloudMeetingRestore[]) => Promise<number>;
}

export interface MirrorResult {
  added: number;
  // Meetings of the mirror this computer could not take (not a meeting record, or refused).
  skipped: number;
}

const PAGE = 50;
const MAX_PAGES = 200;

const isInt = (v: unknown) => typeof v === "number" && Number.isInteger(v);

// A record the core can decode: the required fields there and of the right kind.
export function looksLikeMeeting(m: unknown): m is CloudMeetingRestore {
  if (typeof m !== "object" || m === null) return false;
  const r = m as Record<string, unknown>;
  if (typeof r.id !== "string" || r.id === "" || typeof r.title !== "string" || !isInt(r.started_at) || !isInt(r.duration_ms)) return false;
  if (r.segments !== undefined) {
    if (!Array.isArray(r.segments)) return false;
    for (const s of r.segments as Record<string, unknown>[]) {
      if (typeof s !== "object" || s === null || typeof s.speaker !== "string" || !isInt(s.start_ms) || typeof s.text !== "string") return false;
    }
  }
  return true;
}

export async function restoreFromMirror(d: MirrorDeps): Promise<MirrorResult> {
  let cursor = "";
  let added = 0;
  let skipped = 0;
  for (let pages = 0; pages < MAX_PAGES; pages += 1) {
    const page = await d.request<{ meetings?: unknown; cursor?: unknown; more?: unknown } | null>("GET", `/v1/meetings/mirror?after=${encodeURIComponent(cursor)}&limit=${PAGE}`);
    if (!page || !Array.isArray(page.meetings) || typeof page.cursor !== "string") throw new CloudError("unreadable", "not a page of the meeting mirror");
    const usable = page.meetings.filter(looksLikeMeeting);
    skipped += page.meetings.length - usable.length;
    if (usable.length > 0) {
      try {
        added += await d.importMeetings(usable);
      } catch {
        // One record the core refuses stops the whole call: take them one by one.
        for (const m of usable) {
          try {
            added += await d.importMeetings([m]);
          } catch (e) {
            console.warn(`[mirror] meeting ${m.id} was refused: ${e instanceof Error ? e.message : String(e)}`);
            skipped += 1;
          }
        }
      }
    }
    const moved = page.cursor !== cursor;
    cursor = page.cursor;
    if (page.more !== true || !moved) break;
  }
  return { added, skipped };
}

const STORE = "history_sync.json";
const DONE_KEY = "mirror_restored";

// Once per account on this computer, when someone is first seen signed in: the backfill.
export function backfillWhenSignedIn(signedIn: () => boolean, request: MirrorDeps["request"]) {
  let started = false;
  effect(() => {
    if (started || !signedIn()) return;
    started = true;
    void (async () => {
      try {
        const [done, found] = await invoke<[unknown, boolean]>("plugin:store|get", { path: STORE, key: DONE_KEY });
        if (found && done === true) return;
        const r = await restoreFromMirror({ request, importMeetings: importCloudMeetings });
        await invoke<null>("plugin:store|set", { path: STORE, key: DONE_KEY, value: true });
        console.info(`[mirror] first start: ${r.added} meetings restored from the cloud`);
      } catch (e) {
        // Offline or refused: the next start tries again; Recently deleted offers it by hand.
        started = false;
        console.warn(`[mirror] restoring from the cloud failed: ${e instanceof Error ? e.message : String(e)}`);
      }
    })();
  });
}
