// Core events turned into state, as pure functions so they can be tested without a page: the
// store (state/store.ts) applies them to its signals.

export interface Download {
  modelId: string;
  downloaded: number;
  total: number;
  percentage: number;
  phase: "downloading" | "extracting" | "failed" | "cancelled";
  error?: string;
}
export type Downloads = Record<string, Download>;

// The dictation's state as the overlay shows it: "idle" once the overlay hides.
export type SpeechState =
  | "idle"
  | "recording"
  | "analyzing"
  | "transcribing"
  | "polishing"
  | "speaking"
  | "thinking"
  | "transformed"
  | "error";

export interface OverlayMessage {
  key: string;
  args?: Record<string, unknown> | null;
  at: number;
}

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function idOf(payload: unknown): string | null {
  if (typeof payload === "string") return payload;
  if (payload && typeof payload === "object" && typeof (payload as { model_id?: unknown }).model_id === "string")
    return (payload as { model_id: string }).model_id;
  return null;
}

// The downloads after one model event; other events leave them as they are (same object).
export function applyModelEvent(downloads: Downloads, event: string, payload: unknown): Downloads {
  const id = idOf(payload);
  if (id === null) return downloads;
  const before = downloads[id];
  switch (event) {
    case "model-download-progress": {
      const p = payload as Record<string, unknown>;
      // A late progress tick after a cancellation does not bring the row back.
      if (before?.phase === "cancelled") return downloads;
      return {
        ...downloads,
        [id]: {
          modelId: id,
          downloaded: num(p.downloaded),
          total: num(p.total),
          percentage: Math.max(0, Math.min(100, num(p.percentage))),
          phase: "downloading",
        },
      };
    }
    case "model-extraction-started":
      return { ...downloads, [id]: { ...(before ?? { modelId: id, downloaded: 0, total: 0, percentage: 100 }), phase: "extracting" } };
    case "model-extraction-failed": {
      const error = typeof (payload as { error?: unknown }).error === "string" ? (payload as { error: string }).error : "";
      return { ...downloads, [id]: { ...(before ?? { modelId: id, downloaded: 0, total: 0, percentage: 0 }), phase: "failed", error } };
    }
    case "model-download-cancelled":
      return { ...downloads, [id]: { ...(before ?? { modelId: id, downloaded: 0, total: 0, percentage: 0 }), phase: "cancelled" } };
    case "model-download-complete":
    case "model-extraction-completed":
    case "model-deleted": {
      if (!before) return downloads;
      const next = { ...downloads };
      delete next[id];
      return next;
    }
    default:
      return downloads;
  }
}

// A download that the page starts is marked at once, before the first progress event.
export function startDownload(downloads: Downloads, id: string): Downloads {
  return { ...downloads, [id]: { modelId: id, downloaded: 0, total: 0, percentage: 0, phase: "downloading" } };
}

export function endDownload(downloads: Downloads, id: string, error?: string): Downloads {
  const before = downloads[id];
  if (error !== undefined) return { ...downloads, [id]: { ...(before ?? { modelId: id, downloaded: 0, total: 0, percentage: 0 }), phase: "failed", error } };
  if (!before || before.phase === "cancelled") return downloads;
  const next = { ...downloads };
  delete next[id];
  return next;
}

const STATES: SpeechState[] = ["recording", "analyzing", "transcribing", "polishing", "speaking", "thinking", "transformed", "error"];

export function applySpeechEvent(state: SpeechState, event: string, payload: unknown): SpeechState {
  if (event === "hide-overlay") return "idle";
  if (event === "show-overlay" && typeof payload === "string") {
    return (STATES as string[]).includes(payload) ? (payload as SpeechState) : state;
  }
  return state;
}

export function overlayMessage(payload: unknown, now = Date.now()): OverlayMessage | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as { key?: unknown; args?: unknown };
  if (typeof p.key !== "string" || p.key === "") return null;
  const args = p.args && typeof p.args === "object" && !Array.isArray(p.args) ? (p.args as Record<string, unknown>) : null;
  return { key: p.key, args, at: now };
}

// The step of the first run that puts a dictation's failure right, if one does.
export type FixStep = "model" | "microphone" | "account";
const FIXES: Record<string, FixStep> = {
  "overlay.modelMissing": "model",
  "overlay.modelDownloading": "model",
  "overlay.modelDownloadingNoProgress": "model",
  "overlay.transcriptionFailed": "model",
  "overlay.microphoneUnavailable": "microphone",
  "overlay.nothingHeard": "microphone",
  "overlay.noSpeechHeard": "microphone",
  "overlay.readAloudSignInForCloud": "account",
  "overlay.transform.signIn": "account",
  "overlay.orvaloAssistantOnDevice": "account",
};

export function fixFor(key: string): FixStep | null {
  return FIXES[key] ?? null;
}

// The microphone level from a "mic-level" payload (a list of band levels 0..1): the loudest band.
export function micLevel(payload: unknown): number {
  if (!Array.isArray(payload)) return typeof payload === "number" ? Math.max(0, Math.min(1, payload)) : 0;
  let max = 0;
  for (const v of payload) if (typeof v === "number" && Number.isFinite(v) && v > max) max = v;
  return Math.min(1, max);
}
