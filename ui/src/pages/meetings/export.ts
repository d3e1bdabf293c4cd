// A meeting as documents the user keeps: its notes and transcript as text (for the bulk export,
// one Markdown file per meeting) and as a PDF (one meeting from its page). Pure, so it is tested
// without a page; the page hands the result to the core, which asks where to save it.
import type { MeetingDetail, MeetingSegment } from "../../bindings";

function clock(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

function speakerOf(seg: MeetingSegment, names: Record<string, string | undefined>): string {
  return seg.speaker_name || names[seg.speaker] || (seg.speaker === "you" ? "You" : seg.speaker === "them" ? "Them" : seg.speaker);
}

export interface Labels {
  untitled: string;
  notes: string;
  actionItems: string;
  transcript: string;
  yourNotes: string;
}

// The meeting's text: title, date, notes sections, action items, the user's own notes and the
// transcript with times and speakers.
export function meetingLines(d: MeetingDetail, labels: Labels, locale = "en"): { title: string; lines: string[] } {
  const m = d.meeting;
  const title = m.title.trim() || labels.untitled;
  const lines: string[] = [];
  lines.push(new Date(m.started_at).toLocaleString(locale), "");
  if (m.sections.length > 0) {
    lines.push(`## ${labels.notes}`);
    for (const s of m.sections) {
      lines.push(`### ${s.heading}`, ...s.body.split("\n"), "");
    }
  }
  if (m.action_items.length > 0) {
    lines.push(`## ${labels.actionItems}`);
    for (const a of m.action_items) lines.push(`- [${a.done ? "x" : " "}] ${a.text}`);
    lines.push("");
  }
  if (m.user_notes.trim() !== "") lines.push(`## ${labels.yourNotes}`, ...m.user_notes.split("\n"), "");
  if (d.segments.length > 0) {
    lines.push(`## ${labels.transcript}`);
    const names = m.speaker_names ?? {};
    for (const seg of d.segments) lines.push(`[${clock(seg.start_ms)}] ${speakerOf(seg, names)}: ${seg.text.trim()}`);
  }
  return { title, lines };
}

export function meetingMarkdown(d: MeetingDetail, labels: Labels, locale = "en"): string {
  const { title, lines } = meetingLines(d, labels, locale);
  return [`# ${title}`, "", ...lines].join("\n").trimEnd() + "\n";
}

// One file per meeting, named after it; two meetings of the same name get " (2)", " (3)".
export function bundleFiles(details: MeetingDetail[], labels: Labels, locale = "en"): { name: string; contents: string }[] {
  const used = new Map<string, number>();
  return details.map((d) => {
    const base = (d.meeting.title.trim() || labels.untitled).slice(0, 100);
    const n = (used.get(base.toLowerCase()) ?? 0) + 1;
    used.set(base.toLowerCase(), n);
    return { name: `${n === 1 ? base : `${base} (${n})`}.md`, contents: meetingMarkdown(d, labels, locale) };
  });
}

// ---- a PDF of plain text: A4 pages of Helvetica in the PDF's standard Latin encoding, lines
// wrapped to the page; characters the encoding lacks are written as "?".

const kWidth = 595;
const kHeight = 842;
const kMargin = 56;
const kSize = 11;
const kLeading = 15;
// Helvetica's average advance is about half its size; wrap by that so lines stay inside.
const kCharsPerLine = Math.floor((kWidth - 2 * kMargin) / (kSize * 0.5));
const kLinesPerPage = Math.floor((kHeight - 2 * kMargin) / kLeading);

// The PDF's standard Latin encoding (WinAnsi) for the characters outside ASCII it has.
const WIN_ANSI: Record<string, number> = {
  "€": 0x80, "‚": 0x82, "„": 0x84, "…": 0x85, "‘": 0x91, "’": 0x92, "“": 0x93, "”": 0x94, "•": 0x95, "–": 0x96, "—": 0x97, "™": 0x99,
};

function encodeChar(ch: string): number {
  const c = ch.codePointAt(0) ?? 63;
  if (c >= 0x20 && c < 0x7f) return c;
  if (c >= 0xa0 && c <= 0xff) return c;
  return WIN_ANSI[ch] ?? 63;
}

function pdfString(text: string): string {
  let out = "(";
  for (const ch of text) {
    const b = encodeChar(ch);
    if (b === 0x28 || b === 0x29 || b === 0x5c) out += `\\${String.fromCharCode(b)}`;
    else if (b < 0x80) out += String.fromCharCode(b);
    else out += `\\${b.toString(8).padStart(3, "0")}`;
  }
  return `${out})`;
}

export function wrapLine(line: string, width = kCharsPerLine): string[] {
  const chars = [...line.replace(/\t/g, "    ")];
  if (chars.length <= width) return [chars.join("")];
  const out: string[] = [];
  let rest = chars;
  while (rest.length > width) {
    let cut = rest.lastIndexOf(" ", width);
    if (cut <= 0) cut = width;
    out.push(rest.slice(0, cut).join("").trimEnd());
    rest = [...rest.slice(cut).join("").trimStart()];
  }
  if (rest.length > 0) out.push(rest.join(""));
  return out;
}

// The bytes of a PDF showing the title (larger) and the lines.
export function textPdf(title: string, lines: string[]): Uint8Array {
  const wrapped = [...wrapLine(title, Math.floor(kCharsPerLine * 0.65)).map((l) => ({ l, big: true })), { l: "", big: false }];
  for (const line of lines) for (const l of wrapLine(line)) wrapped.push({ l, big: false });
  const pages: { l: string; big: boolean }[][] = [];
  for (let i = 0; i < wrapped.length; i += kLinesPerPage) pages.push(wrapped.slice(i, i + kLinesPerPage));
  if (pages.length === 0) pages.push([]);

  const objects: string[] = [];
  const add = (body: string) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add("");
  const pagesObj = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const kids: number[] = [];
  for (const page of pages) {
    let y = kHeight - kMargin;
    let stream = "BT\n";
    for (const { l, big } of page) {
      const size = big ? 16 : kSize;
      stream += `/F1 ${size} Tf 1 0 0 1 ${kMargin} ${y} Tm ${pdfString(l)} Tj\n`;
      y -= big ? 20 : kLeading;
    }
    stream += "ET";
    const content = add(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent ${pagesObj} 0 R /MediaBox [0 0 ${kWidth} ${kHeight}] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pagesObj} 0 R >>`;
  objects[pagesObj - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;

  // Every character above is one byte (the strings are escaped to ASCII), so lengths are offsets.
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  const bytes = new Uint8Array(out.length);
  for (let i = 0; i < out.length; i += 1) bytes[i] = out.charCodeAt(i);
  return bytes;
}

export function base64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
