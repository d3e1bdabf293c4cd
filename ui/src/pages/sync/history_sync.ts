// History sync with the cloud: this computer's new history rows go up encrypted, the rows other
// computers sent come down and are decrypted and added here. The cloud sees only ciphertext, the
// id of each copy and the history id of the computer that sent it.
//
// The cloud's side, under the API base:
//   POST /v1/history/items   {"items": [{"id", "origin", "nonce", "ciphertext"}]}  -> {"stored": n}
//   GET  /v1/history/items?after=<cursor>&limit=<n>   -> {"items": [...], "cursor": "...", "more": bool}
// `id` is "<history id>:<local row id>" (sending it again replaces the copy), `origin` the history
// id, `nonce` and `ciphertext` base64 of AES-256-GCM under the account key, with the id as the
// additional data (a copy moved to another id does not decrypt).
//
// A pushed row's place is kept (the newest timestamp sent, and the ids sent at that second) and
// the cloud's cursor of what came down, so each sync moves only what is new. Rows that came down
// are added with `import_restored_history`, tagged with their copy's id: one added twice is
// ignored, and they are never sent back up (`get_restored_history_ids`).
import type { E2eKeys, HistoryEntry, RestoredHistoryEntry } from "../../bindings";
import { CloudError } from "../../cloud/errors";
import { fromBase64, toBase64 } from "./keys";

export interface SyncPlace {
  pushedThrough: number;
  pushedAtThrough: number[];
  cursor: string;
}

export const START: SyncPlace = { pushedThrough: 0, pushedAtThrough: [], cursor: "" };

export interface CloudItem {
  id: string;
  origin: string;
  nonce: string;
  ciphertext: string;
}

export interface SyncDeps {
  keys: E2eKeys;
  request: <T>(method: "GET" | "POST", path: string, body?: unknown) => Promise<T>;
  claimHistoryId: (candidate: string) => Promise<string>;
  entriesSince: (timestamp: number) => Promise<HistoryEntry[]>;
  restoredIds: () => Promise<number[]>;
  importRestored: (entries: RestoredHistoryEntry[]) => Promise<number>;
  loadPlace: () => Promise<SyncPlace>;
  savePlace: (place: SyncPlace) => Promise<void>;
  newId: () => string;
}

export interface SyncResult {
  historyId: string;
  sent: number;
  received: number;
  // Copies that did not decrypt with these keys or did not hold a history row.
  unreadable: number;
}

const BATCH = 50;
const PAGE = 100;
// However many pages the cloud says there are, one sync reads at most this many.
const MAX_PAGES = 200;
const MAX_ID_BYTES = 300;

const utf8 = new TextEncoder();
// A copy the cipher takes (its own ArrayBuffer).
const own = (b: Uint8Array): Uint8Array<ArrayBuffer> => new Uint8Array(b);

async function cipherKey(keys: E2eKeys): Promise<CryptoKey> {
  const raw = fromBase64(keys.account_key);
  if (!raw || raw.length !== 32) throw new Error("The saved encryption key is damaged.");
  return await crypto.subtle.importKey("raw", own(raw), "AES-GCM", false, ["encrypt", "decrypt"]);
}

// The fields of a row that travel (its local id does not: each computer gives its own).
function payload(e: HistoryEntry) {
  return {
    file_name: e.file_name,
    timestamp: e.timestamp,
    saved: e.saved,
    title: e.title,
    transcription_text: e.transcription_text,
    post_processed_text: e.post_processed_text ?? null,
    post_process_prompt: e.post_process_prompt ?? null,
    is_agent: e.is_agent,
    agent_response: e.agent_response ?? null,
    app_bundle_id: e.app_bundle_id ?? null,
    app_name: e.app_name ?? null,
    kind: e.kind ?? "dictation",
  };
}

export async function sealItem(key: CryptoKey, historyId: string, e: HistoryEntry): Promise<CloudItem> {
  const id = `${historyId}:${e.id}`;
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: utf8.encode(id) }, key, utf8.encode(JSON.stringify(payload(e))));
  return { id, origin: historyId, nonce: toBase64(nonce), ciphertext: toBase64(new Uint8Array(sealed)) };
}

const isText = (v: unknown) => typeof v === "string";
const isTextOrNull = (v: unknown) => v === null || v === undefined || typeof v === "string";

// The row a copy holds, or null when it does not decrypt with this key or is not a history row.
export async function openItem(key: CryptoKey, item: CloudItem): Promise<RestoredHistoryEntry | null> {
  if (!isText(item.id) || utf8.encode(item.id).length > MAX_ID_BYTES) return null;
  const nonce = isText(item.nonce) ? fromBase64(item.nonce) : null;
  const sealed = isText(item.ciphertext) ? fromBase64(item.ciphertext) : null;
  if (!nonce || nonce.length !== 12 || !sealed) return null;
  let row: Record<string, unknown>;
  try {
    const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: own(nonce), additionalData: utf8.encode(item.id) }, key, own(sealed));
    row = JSON.parse(new TextDecoder().decode(plain)) as Record<string, unknown>;
  } catch {
    return null;
  }
  if (typeof row !== "object" || row === null) return null;
  const ok =
    isText(row.file_name) &&
    Number.isInteger(row.timestamp) &&
    typeof row.saved === "boolean" &&
    isText(row.title) &&
    isText(row.transcription_text) &&
    isTextOrNull(row.post_processed_text) &&
    isTextOrNull(row.post_process_prompt) &&
    typeof row.is_agent === "boolean" &&
    isTextOrNull(row.agent_response) &&
    isTextOrNull(row.app_bundle_id) &&
    isTextOrNull(row.app_name) &&
    isText(row.kind);
  if (!ok) return null;
  return {
    synced_from: item.id,
    file_name: row.file_name as string,
    timestamp: row.timestamp as number,
    saved: row.saved as boolean,
    title: row.title as string,
    transcription_text: row.transcription_text as string,
    post_processed_text: (row.post_processed_text as string | null) ?? null,
    post_process_prompt: (row.post_process_prompt as string | null) ?? null,
    is_agent: row.is_agent as boolean,
    agent_response: (row.agent_response as string | null) ?? null,
    app_bundle_id: (row.app_bundle_id as string | null) ?? null,
    app_name: (row.app_name as string | null) ?? null,
    kind: row.kind as string,
  };
}

function readPage(answer: unknown): { items: CloudItem[]; cursor: string; more: boolean } {
  const a = answer as { items?: unknown; cursor?: unknown; more?: unknown } | null;
  if (!a || !Array.isArray(a.items) || typeof a.cursor !== "string") throw new CloudError("unreadable", "not a page of history copies");
  return { items: a.items as CloudItem[], cursor: a.cursor, more: a.more === true };
}

// Only rows another computer can take back in: dictations and read-aloud texts.
const travels = (e: HistoryEntry) => (e.kind ?? "dictation") === "dictation" || e.kind === "read_aloud";

export async function syncHistory(d: SyncDeps): Promise<SyncResult> {
  const key = await cipherKey(d.keys);
  const historyId = await d.claimHistoryId(d.newId());
  let place = { ...START, ...(await d.loadPlace()) };

  // Up: what is newer than the last push, in time order, without what came from the cloud.
  const restored = new Set(await d.restoredIds());
  const already = new Set(place.pushedAtThrough);
  const rows = (await d.entriesSince(place.pushedThrough - 1))
    .filter((e) => travels(e) && !restored.has(e.id) && !(e.timestamp === place.pushedThrough && already.has(e.id)))
    .sort((a, b) => a.timestamp - b.timestamp || a.id - b.id);
  let sent = 0;
  for (let i = 0; i < rows.length; i += BATCH) {
    const batch = rows.slice(i, i + BATCH);
    const items = await Promise.all(batch.map((e) => sealItem(key, historyId, e)));
    await d.request("POST", "/v1/history/items", { items });
    sent += batch.length;
    for (const e of batch) {
      if (e.timestamp > place.pushedThrough) place = { ...place, pushedThrough: e.timestamp, pushedAtThrough: [] };
      if (e.timestamp === place.pushedThrough) place = { ...place, pushedAtThrough: [...place.pushedAtThrough, e.id] };
    }
    await d.savePlace(place);
  }

  // Down: every copy after the cursor that another computer sent.
  let received = 0;
  let unreadable = 0;
  for (let pages = 0; pages < MAX_PAGES; pages += 1) {
    const page = readPage(await d.request("GET", `/v1/history/items?after=${encodeURIComponent(place.cursor)}&limit=${PAGE}`));
    const entries: RestoredHistoryEntry[] = [];
    for (const item of page.items) {
      if (item?.origin === historyId) continue;
      const entry = await openItem(key, item);
      if (entry) entries.push(entry);
      else unreadable += 1;
    }
    if (entries.length > 0) received += await d.importRestored(entries);
    const moved = page.cursor !== place.cursor;
    place = { ...place, cursor: page.cursor };
    await d.savePlace(place);
    if (!page.more || !moved) break;
  }
  return { historyId, sent, received, unreadable };
}
