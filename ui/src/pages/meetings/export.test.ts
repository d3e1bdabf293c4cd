import { describe, expect, it } from "vitest";
import type { MeetingDetail } from "../../bindings";
import { base64, bundleFiles, meetingMarkdown, textPdf, wrapLine } from "./export";

const labels = { untitled: "Untitled meeting", notes: "Notes", actionItems: "Action items", transcript: "Transcript", yourNotes: "Your notes" };

function detail(title: string, extra: Partial<MeetingDetail["meeting"]> = {}): MeetingDetail {
  return {
    meeting: {
      id: `m-${title}`, title, source: "", template_id: "", started_at: Date.UTC(2031, 0, 2, 9, 30), duration_ms: 60_000, status: "completed",
      sections: [{ id: "s", heading: "Decisions", body: "Ship on Friday" }], action_items: [{ text: "Send the deck", done: true }],
      user_notes: "", has_system_audio: false, participants: [], speaker_names: { them: "Ann Lee" }, ...extra,
    } as MeetingDetail["meeting"],
    segments: [
      { id: 1, meeting_id: "m", speaker: "you", start_ms: 0, end_ms: 2000, text: " Good morning. " },
      { id: 2, meeting_id: "m", speaker: "them", start_ms: 65_000, end_ms: 67_000, text: "Morning!" },
    ],
  };
}

describe("a meeting as text", () => {
  it("has its notes, action items and the transcript with times and speakers", () => {
    const md = meetingMarkdown(detail("Weekly sync"), labels, "en-GB");
    expect(md.startsWith("# Weekly sync\n")).toBe(true);
    for (const part of ["## Notes", "### Decisions", "Ship on Friday", "- [x] Send the deck", "[0:00] You: Good morning.", "[1:05] Ann Lee: Morning!"]) {
      expect(md).toContain(part);
    }
    expect(md).not.toContain("Your notes");
  });

  it("names the bundle's files after the meetings, numbering repeats", () => {
    const files = bundleFiles([detail("Sync"), detail("sync"), detail("  ")], labels);
    expect(files.map((f) => f.name)).toEqual(["Sync.md", "sync (2).md", "Untitled meeting.md"]);
    expect(files[2].contents.startsWith("# Untitled meeting")).toBe(true);
  });
});

describe("a meeting as a PDF", () => {
  const text = (bytes: Uint8Array) => String.fromCharCode(...bytes);

  it("is a PDF whose cross-reference table points at each object", () => {
    const pdf = text(textPdf("Weekly sync", ["Hello (world) \\ café – done", "second"]));
    expect(pdf.startsWith("%PDF-1.4\n")).toBe(true);
    expect(pdf.trimEnd().endsWith("%%EOF")).toBe(true);
    const xrefAt = Number(/startxref\n(\d+)\n/.exec(pdf)![1]);
    expect(pdf.slice(xrefAt, xrefAt + 4)).toBe("xref");
    const entries = [...pdf.slice(xrefAt).matchAll(/^(\d{10}) 00000 n $/gm)].map((m) => Number(m[1]));
    expect(entries.length).toBeGreaterThan(3);
    entries.forEach((offset, i) => expect(pdf.slice(offset, offset + `${i + 1} 0 obj`.length)).toBe(`${i + 1} 0 obj`));
    // Brackets and backslashes escaped, Latin letters and dashes in the font's encoding.
    expect(pdf).toContain("(Hello \\(world\\) \\\\ caf\\351 \\226 done) Tj");
  });

  it("declares each stream's length and breaks long transcripts into pages", () => {
    const pdf = text(textPdf("Long", Array.from({ length: 120 }, (_, i) => `line ${i}`)));
    expect(/\/Count (\d+)/.exec(pdf)![1]).toBe("3");
    for (const m of pdf.matchAll(/<< \/Length (\d+) >>\nstream\n/g)) {
      const start = m.index! + m[0].length;
      expect(pdf.slice(start + Number(m[1]), start + Number(m[1]) + 10)).toBe("\nendstream");
    }
  });

  it("wraps a line at a space, and a word longer than a line at the width", () => {
    expect(wrapLine("aaa bbb ccc", 7)).toEqual(["aaa bbb", "ccc"]);
    expect(wrapLine("abcdefghij", 4)).toEqual(["abcd", "efgh", "ij"]);
    expect(wrapLine("", 4)).toEqual([""]);
  });

  it("is handed over as standard base64", () => {
    expect(base64(new Uint8Array([0, 255, 10, 37, 80]))).toBe("AP8KJVA=");
  });
});
