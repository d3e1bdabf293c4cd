// What the Import view says: an export's preview and an import's count in words, and the core's
// refusal codes as sentences. Pure, so it is tested without a window.
import type { GranolaImportReport, ImportPreview, ImportSource, PreviewRow } from "../../../bindings";

export type Sentence = { key: string; args?: Record<string, string | number> };

// The file or folder's own name, for the sentences.
export function baseName(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : path;
}

// An import's result: how many were imported, how many were skipped and why.
export function reportText(r: GranolaImportReport): Sentence[] {
  if (r.total_found === 0) return [{ key: "imports.report.none" }];
  const out: Sentence[] = [];
  if (r.imported === 0) out.push({ key: "imports.report.imported.zero" });
  else if (r.imported === 1) out.push({ key: "imports.report.imported.one" });
  else out.push({ key: "imports.report.imported.many", args: { n: r.imported } });
  const failed = r.failed ?? 0;
  if (r.skipped > 0 && r.imported === 0 && failed === 0) out.push({ key: "imports.report.skipped.all" });
  else if (r.skipped === 1) out.push({ key: "imports.report.skipped.one" });
  else if (r.skipped > 1) out.push({ key: "imports.report.skipped.many", args: { n: r.skipped } });
  if (failed > 0) {
    const why = FAILURES[r.failure ?? ""] ?? "imports.report.failed.write_failed";
    out.push({ key: failed === 1 ? "imports.report.failed.one" : "imports.report.failed.many", args: { n: failed } });
    out.push({ key: why });
  }
  return out;
}

// Why meetings could not be written, as the report names it.
const FAILURES: Record<string, string> = {
  disk_full: "imports.report.failed.disk_full",
  read_only: "imports.report.failed.read_only",
  busy: "imports.report.failed.busy",
  write_failed: "imports.report.failed.write_failed",
};

// Whether the import failed for some of its meetings (the note is then shown as an error).
export function reportFailed(r: GranolaImportReport): boolean {
  return (r.failed ?? 0) > 0;
}

// What a preview found, before anything is written.
export function previewText(p: ImportPreview, file: string): Sentence[] {
  const out: Sentence[] = [
    p.total === 1 ? { key: "imports.preview.found.one", args: { file } } : { key: "imports.preview.found.many", args: { total: p.total, file } },
  ];
  if (p.with_transcripts === 0) out.push({ key: "imports.preview.transcripts.none" });
  else if (p.with_transcripts === p.total) out.push({ key: "imports.preview.transcripts.all" });
  else if (p.with_transcripts === 1) out.push({ key: "imports.preview.transcripts.one" });
  else out.push({ key: "imports.preview.transcripts.some", args: { n: p.with_transcripts } });
  return out;
}

// The sample's "and 4 more", when the export holds more than the rows shown.
export function moreText(p: ImportPreview): Sentence | null {
  const more = p.total - p.sample.length;
  return more > 0 ? { key: "imports.preview.more", args: { n: more } } : null;
}

// One sample row's cells: its notes and transcript in words.
export function sampleCells(row: PreviewRow): { notes: Sentence; lines: Sentence } {
  return {
    notes: row.notes_chars > 0 ? { key: "imports.preview.notes", args: { n: row.notes_chars } } : { key: "imports.preview.noNotes" },
    lines:
      row.segment_count === 0
        ? { key: "imports.preview.noLines" }
        : row.segment_count === 1
          ? { key: "imports.preview.lines.one" }
          : { key: "imports.preview.lines.many", args: { n: row.segment_count } },
  };
}

export function confirmText(p: ImportPreview): Sentence {
  return p.total === 1 ? { key: "imports.confirm.one" } : { key: "imports.confirm.many", args: { n: p.total } };
}

// The codes the imports refuse with, each with its sentence (some carry ": " and a detail).
const CODES = [
  "otter_no_transcripts",
  "csv_no_rows",
  "csv_unrecognized",
  "granola_not_installed",
  "granola_encrypted",
  "granola_cache_unrecognized",
  "wispr_not_found",
];
const WITH_DETAIL = ["csv_unreadable", "zip_unreadable"];

// An import's refusal in words; `fallback` frames a text the core did not code.
export function importErrorText(error: string, fallback = "imports.failed"): Sentence {
  if (CODES.includes(error) || /^upload_[a-z_]+$/.test(error)) return { key: error };
  for (const code of WITH_DETAIL)
    if (error === code || error.startsWith(`${code}: `)) return { key: code, args: { detail: error.slice(code.length + 2) } };
  if (error === "no home directory") return { key: "imports.error.noHome" };
  return { key: fallback, args: { error } };
}

// The chooser's filter for a source's single files.
export function exportExtensions(source: ImportSource): string[] {
  return source === "otter_txt" ? ["txt", "zip"] : ["csv", "zip"];
}
