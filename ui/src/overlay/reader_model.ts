// The reading panel's model, without a page: the words of the text being read, which of them is
// being spoken, and what a click on a word asks of the core. Pure, so it is tested without a panel.
//
// The core tells the panel the whole cleaned text and where each chunk's words start
// ("read-aloud-text"), then, before each chunk plays, the chunk's word marks ({t0, t1} in
// milliseconds of the chunk's audio; "read-aloud-chunk"). The play position arrives about every
// 200 ms ("tts-playhead"), after a seek ("tts-seeked"), and the rate and pause state when they
// change; between those the panel's clock runs on from the last anchor at the speech rate.

import type { AppSettings } from "../bindings";

export interface Word {
  start: number; // offset of its first character in the text
  end: number; // offset after its last character
}

export interface Mark {
  t0: number;
  t1: number;
}

export interface Reading {
  text: string;
  words: Word[];
  wordOffsets: number[]; // one per chunk: the number of words of all earlier chunks
  voiceMode: string;
  chunk: number; // the chunk playing or about to play; -1 before the first
  total: number;
  marks: Mark[]; // the playing chunk's marks (empty when it came without usable marks)
  anchorMs: number; // play position at anchorAt
  anchorAt: number; // wall-clock milliseconds of the anchor
  rate: number; // speech rate as a factor
  paused: boolean;
  buffering: boolean;
  sounding: boolean; // the chunk's audio has started
  finished: boolean;
}

export function emptyReading(): Reading {
  return {
    text: "",
    words: [],
    wordOffsets: [],
    voiceMode: "",
    chunk: -1,
    total: 0,
    marks: [],
    anchorMs: 0,
    anchorAt: 0,
    rate: 1,
    paused: false,
    buffering: false,
    sounding: false,
    finished: false,
  };
}

// Words as the core counts them: maximal runs of characters that are not white space.
export function splitWords(text: string): Word[] {
  const out: Word[] = [];
  for (const m of text.matchAll(/[^\s\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/gu)) {
    const start = m.index ?? 0;
    out.push({ start, end: start + m[0].length });
  }
  return out;
}

function finite(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

// The marks of a chunk as received: an array of {t0, t1}; anything else gives no marks, and a mark
// without a usable t0 ends the list there (what follows cannot be placed in time).
export function parseMarks(value: unknown): Mark[] {
  if (!Array.isArray(value)) return [];
  const out: Mark[] = [];
  for (const m of value) {
    if (!m || typeof m !== "object") break;
    const t0 = finite((m as { t0?: unknown }).t0);
    if (t0 === null || t0 < 0) break;
    const t1 = finite((m as { t1?: unknown }).t1);
    out.push({ t0, t1: t1 !== null && t1 >= t0 ? t1 : t0 });
  }
  return out;
}

// A new reading from "read-aloud-text" ({text, wordOffsets, voiceMode}); null for a payload
// that is not one. The rate carries over from the reading before.
export function startReading(payload: unknown, rate = 1): Reading | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as { text?: unknown; wordOffsets?: unknown; voiceMode?: unknown };
  if (typeof p.text !== "string") return null;
  const offsets = Array.isArray(p.wordOffsets)
    ? p.wordOffsets.map((v) => finite(v)).filter((v): v is number => v !== null && v >= 0)
    : [];
  return {
    ...emptyReading(),
    text: p.text,
    words: splitWords(p.text),
    wordOffsets: offsets.length > 0 ? offsets : [0],
    voiceMode: typeof p.voiceMode === "string" ? p.voiceMode : "",
    total: offsets.length > 0 ? offsets.length : 1,
    rate,
  };
}

// The play position now, in milliseconds of the chunk's audio.
export function playheadAt(r: Reading, now: number): number {
  if (!r.sounding || r.paused || r.buffering) return r.anchorMs;
  return r.anchorMs + Math.max(0, now - r.anchorAt) * r.rate;
}

function anchored(r: Reading, ms: number, now: number): Reading {
  return { ...r, anchorMs: Math.max(0, ms), anchorAt: now };
}

// The reading after one core event; an event it has nothing to do with leaves it unchanged.
export function applyReadingEvent(r: Reading, event: string, payload: unknown, now: number): Reading {
  switch (event) {
    case "read-aloud-chunk": {
      if (!payload || typeof payload !== "object") return r;
      const p = payload as { marks?: unknown; chunk?: unknown; total?: unknown; wordOffset?: unknown };
      const chunk = finite(p.chunk);
      if (chunk === null || chunk < 0) return r;
      const total = finite(p.total);
      const offsets = [...r.wordOffsets];
      const offset = finite(p.wordOffset);
      if (offset !== null && offset >= 0) offsets[chunk] = offset;
      return { ...r, chunk, total: total !== null && total > 0 ? total : r.total, wordOffsets: offsets,
        marks: parseMarks(p.marks), anchorMs: 0, anchorAt: now, sounding: false, finished: false };
    }
    case "tts-audio-started":
      // A seek to a jumped-to word follows at once and re-anchors the clock.
      return r.chunk < 0 ? r : { ...anchored(r, 0, now), sounding: true };
    case "tts-playhead":
    case "tts-seeked": {
      const ms = finite(payload);
      if (ms === null || r.chunk < 0) return r;
      return { ...anchored(r, ms, now), sounding: true };
    }
    case "tts-paused":
      if (typeof payload !== "boolean") return r;
      return { ...anchored(r, playheadAt(r, now), now), paused: payload };
    case "tts-rate": {
      const rate = finite(payload);
      if (rate === null || rate <= 0) return r;
      return { ...anchored(r, playheadAt(r, now), now), rate };
    }
    case "read-aloud-buffering":
      if (typeof payload !== "boolean") return r;
      return { ...anchored(r, playheadAt(r, now), now), buffering: payload };
    case "read-aloud-finished":
      return { ...r, finished: true, sounding: false, paused: false, buffering: false };
    default:
      return r;
  }
}

function chunkWordCount(r: Reading, chunk: number): number {
  const start = r.wordOffsets[chunk] ?? 0;
  const next = chunk + 1 < r.wordOffsets.length ? r.wordOffsets[chunk + 1] : r.words.length;
  return Math.max(0, next - start);
}

// The index (in the whole text) of the word being spoken, or -1 when none is.
export function spokenWord(r: Reading, now: number): number {
  if (r.chunk < 0 || r.words.length === 0 || r.finished) return -1;
  const base = r.wordOffsets[r.chunk] ?? 0;
  const count = chunkWordCount(r, r.chunk);
  if (count === 0) return -1;
  if (r.marks.length === 0) return Math.min(r.words.length - 1, base); // no timing: the chunk's first word stands for it
  const i = markAt(r.marks, playheadAt(r, now));
  return Math.min(r.words.length - 1, base + Math.min(count - 1, i));
}

// The last mark that has begun at `ms` (the first one before any has).
function markAt(marks: Mark[], ms: number): number {
  let lo = 0;
  let hi = marks.length - 1;
  let found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (marks[mid].t0 <= ms) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

// Where the word with index `word` of the whole text lies: its chunk and its index in the chunk.
export function locate(r: Reading, word: number): { chunk: number; word: number } {
  let chunk = 0;
  for (let i = 0; i < r.wordOffsets.length; i++) if (r.wordOffsets[i] <= word) chunk = i;
  return { chunk, word: Math.max(0, word - (r.wordOffsets[chunk] ?? 0)) };
}

export type GoTo = { kind: "seek"; ms: number } | { kind: "jump"; chunk: number; word: number };

// What going to a word asks: a seek inside the playing chunk when its marks place the word, else
// a jump (the core fetches that chunk and starts it at the word).
export function goToWord(r: Reading, word: number): GoTo | null {
  if (r.words.length === 0) return null;
  const w = Math.max(0, Math.min(r.words.length - 1, word));
  const at = locate(r, w);
  if (at.chunk === r.chunk && !r.finished && at.word < r.marks.length) return { kind: "seek", ms: r.marks[at.word].t0 };
  return { kind: "jump", chunk: at.chunk, word: at.word };
}

// A jump by whole chunks from the playing one (delta -1: the start of the one before).
export function goToChunk(r: Reading, delta: number): GoTo | null {
  if (r.total <= 0) return null;
  const from = r.chunk < 0 ? 0 : r.chunk;
  const chunk = Math.max(0, Math.min(r.total - 1, from + delta));
  return { kind: "jump", chunk, word: 0 };
}

// The words of the sentence that holds `word` (focus mode leaves the rest dim): from the word
// after the last one ending a sentence before it, to the next one ending a sentence.
export function sentenceOf(r: Reading, word: number): { first: number; last: number } {
  if (word < 0 || word >= r.words.length) return { first: -1, last: -1 };
  const ends = (i: number) => /[.!?…]["'’”)\]]*$/u.test(r.text.slice(r.words[i].start, r.words[i].end));
  let first = word;
  while (first > 0 && !ends(first - 1)) first--;
  let last = word;
  while (last < r.words.length - 1 && !ends(last)) last++;
  return { first, last };
}

// The speeds the panel offers, and the one next after `speed` (cycled by the speed button).
export const SPEEDS = [0.75, 1, 1.25, 1.5, 1.75, 2];
export function nextSpeed(speed: number): number {
  const after = SPEEDS.find((s) => s > speed + 1e-6);
  return after ?? SPEEDS[0];
}
export function speedLabel(speed: number): string {
  return `${Number(speed.toFixed(2))}×`;
}

// Font sizes the panel keeps to (the core clamps the setting to the same range).
export const FONT_MIN = 12;
export const FONT_MAX = 24;
export function nextFontSize(size: number, delta: number): number {
  return Math.max(FONT_MIN, Math.min(FONT_MAX, Math.round(size) + delta));
}

// The notice that Read aloud speaks with cloud voices while the application works on this
// computer: shown while Read aloud is set to cloud voices, the application is on-device, and the
// user has not acknowledged it (one acknowledgement for every place that shows it).
export function cloudNoticeShown(s: AppSettings | null): boolean {
  if (!s) return false;
  return s.transcription_mode === "local" && s.read_aloud_transcription_mode === "cloud" && s.read_aloud_cloud_notice_dismissed !== true;
}
