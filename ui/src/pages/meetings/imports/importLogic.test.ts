import { describe, expect, it } from "vitest";
import { t } from "../../../i18n";
import { en } from "../../../i18n/en";
import { baseName, confirmText, importErrorText, moreText, previewText, reportFailed, reportText, sampleCells } from "./importLogic";

function sentence(s: { key: string; args?: Record<string, string | number> }): string {
  expect(en[s.key], s.key).toBeTruthy();
  return t(s.key, s.args);
}

describe("an import's count in words", () => {
  it.each([
    [{ imported: 0, skipped: 0, total_found: 0, failed: 0 }, "Nothing was found to import."],
    [{ imported: 1, skipped: 0, total_found: 1, failed: 0 }, "1 meeting was imported."],
    [{ imported: 3, skipped: 0, total_found: 3, failed: 0 }, "3 meetings were imported."],
    [{ imported: 2, skipped: 1, total_found: 3, failed: 0 }, "2 meetings were imported. 1 was skipped: it is already in your library or could not be read."],
    [{ imported: 1, skipped: 4, total_found: 5, failed: 0 }, "1 meeting was imported. 4 were skipped: they are already in your library or could not be read."],
    [{ imported: 0, skipped: 2, total_found: 2, failed: 0 }, "No meeting was imported. All of them are already in your library, or could not be read."],
    [
      { imported: 0, skipped: 0, total_found: 2, failed: 2, failure: "disk_full" },
      "No meeting was imported. 2 meetings could not be written, so they are not in your library. The disk is full: make room on it, then import again.",
    ],
    [
      { imported: 1, skipped: 1, total_found: 3, failed: 1, failure: "busy" },
      "1 meeting was imported. 1 was skipped: it is already in your library or could not be read. 1 meeting could not be written, so it is not in your library. Orvalo's library was busy with another change: import again in a moment.",
    ],
    [
      { imported: 0, skipped: 1, total_found: 2, failed: 1, failure: "something new" },
      "No meeting was imported. 1 was skipped: it is already in your library or could not be read. 1 meeting could not be written, so it is not in your library. Writing to Orvalo's library failed: import again, and if it fails again, look at the log under Support.",
    ],
  ])("%o", (report, words) => {
    expect(reportText(report).map(sentence).join(" ")).toBe(words);
  });
});

describe("a failed import", () => {
  it("is an error only when a meeting could not be written", () => {
    expect(reportFailed({ imported: 0, skipped: 2, total_found: 2, failed: 0 })).toBe(false);
    expect(reportFailed({ imported: 1, skipped: 0, total_found: 2, failed: 1, failure: "disk_full" })).toBe(true);
  });
});

describe("a preview in words", () => {
  const row = { title: "Weekly sync", started_at: 0, notes_chars: 0, segment_count: 3 };
  it.each([
    [{ total: 1, with_transcripts: 1, sample: [row] }, "1 meeting found in x.txt. Every one has a transcript."],
    [{ total: 5, with_transcripts: 0, sample: [row, row, row] }, "5 meetings found in x.txt. None of them has a transcript."],
    [{ total: 4, with_transcripts: 2, sample: [row, row, row] }, "4 meetings found in x.txt. 2 of them have a transcript."],
    [{ total: 4, with_transcripts: 1, sample: [row, row, row] }, "4 meetings found in x.txt. 1 of them has a transcript."],
  ])("%o", (preview, words) => {
    expect(previewText(preview, "x.txt").map(sentence).join(" ")).toBe(words);
  });

  it("counts the meetings beyond the sample and the ones to import", () => {
    expect(moreText({ total: 3, with_transcripts: 0, sample: [row, row, row] })).toBeNull();
    expect(sentence(moreText({ total: 7, with_transcripts: 0, sample: [row, row, row] })!)).toBe("and 4 more.");
    expect(sentence(confirmText({ total: 1, with_transcripts: 0, sample: [row] }))).toBe("Import 1 meeting");
    expect(sentence(confirmText({ total: 7, with_transcripts: 0, sample: [row] }))).toBe("Import 7 meetings");
  });

  it("says a sample row's notes and transcript in words", () => {
    expect(sampleCells(row)).toEqual({ notes: { key: "imports.preview.noNotes" }, lines: { key: "imports.preview.lines.many", args: { n: 3 } } });
    const one = sampleCells({ ...row, notes_chars: 5, segment_count: 1 });
    expect([sentence(one.notes), sentence(one.lines)]).toEqual(["5 characters", "1 line"]);
    expect(sentence(sampleCells({ ...row, segment_count: 0 }).lines)).toBe("none");
  });
});

describe("an import's refusal", () => {
  it.each([
    ["otter_no_transcripts", "No Otter transcript with spoken text was found there."],
    ["csv_unrecognized", en.csv_unrecognized],
    ["granola_encrypted", en.granola_encrypted],
    ["wispr_not_found", en.wispr_not_found],
    ["upload_too_long", en.upload_too_long],
    ["zip_unreadable: not a zip archive", "The ZIP archive couldn't be opened (not a zip archive)."],
    ["csv_unreadable: the header: bad quote", "The CSV file couldn't be read (the header: bad quote)."],
    ["no home directory", en["imports.error.noHome"]],
    ["No such file or directory", "The export couldn't be read: No such file or directory"],
  ])("%s", (error, words) => {
    expect(sentence(importErrorText(error))).toBe(words);
  });

  it("frames an uncoded text with the caller's sentence", () => {
    expect(sentence(importErrorText("boom", "imports.recording.failed"))).toBe("The recording couldn't be imported: boom");
  });

  it("names a path by its last part", () => {
    expect(baseName("/home/ada/Downloads/Weekly sync.txt")).toBe("Weekly sync.txt");
    expect(baseName("/home/ada/exports/")).toBe("exports");
  });
});
