// The history list's logic without a page: the texts a row shows, the export file and the rows
// an export file gives back. The search is the core's (get_history_entries_page).
import type { AppIconRecord, HistoryEntry, ImportedVocab, RestoredHistoryEntry, VocabScreenshotStatus } from "../../bindings";
import { t } from "../../i18n";
import { formatSizeMb } from "../../state/format";

// The text a row shows: the polished text when there is one, else what was heard.
export function shownText(e: HistoryEntry): string {
  const polished = e.post_processed_text ?? "";
  return polished.trim() !== "" ? polished : e.transcription_text;
}

// A file that could not be read or written, in words a person can act on: the key of the sentence
// for the system's or the core's text, or null when it is none of these.
const FILE_PROBLEMS: [RegExp, string][] = [
  [/stream did not contain valid UTF-8/, "files.notText"],
  [/not a regular file/, "files.notAFile"],
  [/No space left on device|database or disk is full/, "files.diskFull"],
  [/No such file or directory/, "files.missing"],
  [/Permission denied/, "files.denied"],
];

export function fileProblemKey(text: string): string | null {
  for (const [pattern, key] of FILE_PROBLEMS) if (pattern.test(text)) return key;
  return null;
}

// Where a row's text went ("Into Gedit"), or null: a meeting went into no application, and a
// row whose application was not known ("unknown", or no name) says nothing of it.
export function intoFact(e: Pick<HistoryEntry, "app_name" | "kind">): string | null {
  if (e.kind === "meeting") return null;
  const app = (e.app_name ?? "").trim();
  if (app === "" || app.toLowerCase() === "unknown") return null;
  return t("history.into", { app });
}

// The icons the history knows, by their key (the bundle identifier, or the application's name
// where it has none); only PNG data URLs are kept, so a row never loads an image from elsewhere.
export function iconIndex(records: AppIconRecord[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const r of records) {
    const url = r.icon_data_url ?? "";
    if (typeof r.bundle_id === "string" && r.bundle_id !== "" && url.startsWith("data:image/png;base64,")) out.set(r.bundle_id, url);
  }
  return out;
}

// The icon beside a row: the one kept for its application, or null (a meeting has none).
export function rowIcon(e: Pick<HistoryEntry, "app_bundle_id" | "app_name" | "kind">, icons: Map<string, string>): string | null {
  if (e.kind === "meeting") return null;
  const key = e.app_bundle_id && e.app_bundle_id !== "" ? e.app_bundle_id : (e.app_name ?? "");
  return key === "" ? null : (icons.get(key) ?? null);
}

// The raw text, only when it differs from the text shown.
export function rawText(e: HistoryEntry): string | null {
  const polished = e.post_processed_text ?? "";
  if (polished.trim() === "" || polished === e.transcription_text) return null;
  return e.transcription_text;
}

// ---- the export file

export const EXPORT_FORMAT = "orvalo-history";
export const EXPORT_VERSION = 1;
const MAX_SYNCED_FROM = 300;

export interface HistoryExport {
  format: string;
  version: number;
  source: string;
  exported_at: number;
  entries: HistoryEntry[];
}

// One line of JSON with every white-space character written as an escape: the file reads back
// unchanged through the core's text-file reader, which folds runs of white space and joins lines.
export function exportText(source: string, entries: HistoryEntry[], nowSeconds: number): string {
  const kept = entries.filter((e) => e.kind !== "meeting");
  const doc: HistoryExport = { format: EXPORT_FORMAT, version: EXPORT_VERSION, source, exported_at: nowSeconds, entries: kept };
  return JSON.stringify(doc).replace(/\s/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export class ImportFileError extends Error {}

// The rows an export file restores, each marked with where it came from (its source and row id),
// so importing the same file twice adds nothing the second time.
export function restoredEntries(text: string): RestoredHistoryEntry[] {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new ImportFileError("not_json");
  }
  const d = doc as Partial<HistoryExport> | null;
  if (!d || typeof d !== "object" || d.format !== EXPORT_FORMAT || !Array.isArray(d.entries)) throw new ImportFileError("not_export");
  if (typeof d.version !== "number" || d.version > EXPORT_VERSION) throw new ImportFileError("newer_version");
  const source = typeof d.source === "string" ? d.source : "";
  const out: RestoredHistoryEntry[] = [];
  for (const raw of d.entries) {
    if (!raw || typeof raw !== "object") continue;
    const e = raw as Partial<HistoryEntry>;
    if (typeof e.id !== "number" || typeof e.timestamp !== "number" || typeof e.transcription_text !== "string") continue;
    const kind = e.kind === "read_aloud" ? "read_aloud" : e.kind === undefined || e.kind === "dictation" ? "dictation" : null;
    if (kind === null) continue;
    const syncedFrom = `${source}:${e.id}`;
    if (utf8Length(syncedFrom) > MAX_SYNCED_FROM) continue;
    out.push({
      synced_from: syncedFrom,
      file_name: typeof e.file_name === "string" ? e.file_name : `orvalo-${e.timestamp}`,
      timestamp: Math.trunc(e.timestamp),
      saved: e.saved === true,
      title: typeof e.title === "string" ? e.title : "",
      transcription_text: e.transcription_text,
      post_processed_text: typeof e.post_processed_text === "string" ? e.post_processed_text : null,
      post_process_prompt: typeof e.post_process_prompt === "string" ? e.post_process_prompt : null,
      is_agent: e.is_agent === true,
      agent_response: typeof e.agent_response === "string" ? e.agent_response : null,
      app_bundle_id: typeof e.app_bundle_id === "string" ? e.app_bundle_id : null,
      app_name: typeof e.app_name === "string" ? e.app_name : null,
      kind,
    });
  }
  return out;
}

// ---- vocabulary preview

// The entries of an import the user kept ticked, by their index in each list.
export function keptVocab(vocab: ImportedVocab, dropped: Set<string>): ImportedVocab {
  return {
    words: vocab.words.filter((_, i) => !dropped.has(`w${i}`)),
    replacements: vocab.replacements.filter((_, i) => !dropped.has(`r${i}`)),
    snippets: vocab.snippets.filter((_, i) => !dropped.has(`s${i}`)),
  };
}

export function vocabCount(v: ImportedVocab): number {
  return v.words.length + v.replacements.length + v.snippets.length;
}

// What stands between this computer and reading screenshots, in words; null when nothing does.
export function screenshotBlocker(status: VocabScreenshotStatus | null): string | null {
  if (status === null) return null;
  if (!status.supported) return status.needs_install ? t("vocab.needsTesseract") : t("vocab.notSupported");
  if (!status.machine_ok) return status.machine_note?.trim() || t("vocab.notSupported");
  if (!status.pack_installed) return t("vocab.error.pack_missing");
  if (!status.vision_installed) return t("vocab.needsVision", { size: formatSizeMb(status.vision_size_mb) });
  return null;
}
