import { describe, expect, it } from "vitest";
import {
  applyReadingEvent,
  goToChunk,
  goToWord,
  nextFontSize,
  nextSpeed,
  parseMarks,
  playheadAt,
  sentenceOf,
  splitWords,
  spokenWord,
  startReading,
  type Reading,
} from "./reader_model";

const TEXT = "One two three. Four five six! Seven eight";
const marks = (n: number, step = 500) => Array.from({ length: n }, (_, i) => ({ t0: i * step, t1: i * step + step - 50 }));

// A reading of TEXT in two chunks ("One … six!" and "Seven eight"), its first chunk sounding from t=1000.
function playing(): Reading {
  let r = startReading({ text: TEXT, wordOffsets: [0, 6], voiceMode: "cloud" })!;
  r = applyReadingEvent(r, "read-aloud-chunk", { marks: marks(6), wordOffset: 0, chunk: 0, total: 2 }, 900);
  return applyReadingEvent(r, "tts-audio-started", null, 1000);
}

const word = (r: Reading, i: number) => r.text.slice(r.words[i].start, r.words[i].end);

describe("the words of the text", () => {
  it.each([
    ["one  two\tthree\nfour", ["one", "two", "three", "four"]],
    ["  lead and trail  ", ["lead", "and", "trail"]],
    ["no\u00a0break", ["no", "break"]],
    ["", []],
  ])("%j splits as the core counts words", (text, words) => {
    expect(splitWords(text).map((w) => text.slice(w.start, w.end))).toEqual(words);
  });

  it("keeps marks up to the first one that cannot be placed in time", () => {
    expect(parseMarks([{ t0: 0, t1: 100 }, { t0: 120 }, { t1: 5 }, { t0: 300, t1: 400 }])).toEqual([
      { t0: 0, t1: 100 },
      { t0: 120, t1: 120 },
    ]);
    expect(parseMarks({ not: "a list" })).toEqual([]);
    expect(parseMarks([{ t0: -1, t1: 3 }])).toEqual([]);
  });

  it("refuses a text event without a text", () => {
    expect(startReading({ wordOffsets: [0] })).toBeNull();
    expect(startReading("text")).toBeNull();
    expect(startReading({ text: "a b", wordOffsets: "x" })?.wordOffsets).toEqual([0]);
  });
});

describe("the word being spoken", () => {
  it("follows the marks as the clock runs", () => {
    const r = playing();
    const seen = [1000, 1499, 1500, 2100, 3600, 9000].map((now) => word(r, spokenWord(r, now)));
    expect(seen).toEqual(["One", "One", "two", "three.", "six!", "six!"]);
  });

  it("re-anchors on a playhead report and runs on at the speech rate", () => {
    let r = applyReadingEvent(playing(), "tts-playhead", 1000, 5000);
    expect(word(r, spokenWord(r, 5000))).toBe("three.");
    r = applyReadingEvent(r, "tts-rate", 2, 5000);
    expect(playheadAt(r, 5250)).toBe(1500);
    expect(word(r, spokenWord(r, 5250))).toBe("Four");
  });

  it("stands still while paused or waiting for audio", () => {
    let r = applyReadingEvent(playing(), "tts-paused", true, 1600);
    expect(playheadAt(r, 1600)).toBe(600);
    expect(playheadAt(r, 60000)).toBe(600);
    r = applyReadingEvent(r, "tts-paused", false, 60000);
    expect(playheadAt(r, 60400)).toBe(1000);
    r = applyReadingEvent(r, "read-aloud-buffering", true, 60400);
    expect(playheadAt(r, 70000)).toBe(1000);
  });

  it("goes to the second chunk's words by their offset", () => {
    let r = applyReadingEvent(playing(), "read-aloud-chunk", { marks: marks(2), wordOffset: 6, chunk: 1, total: 2 }, 8000);
    expect(word(r, spokenWord(r, 8000))).toBe("Seven");
    r = applyReadingEvent(r, "tts-seeked", 600, 8100);
    expect(word(r, spokenWord(r, 8100))).toBe("eight");
  });

  it("shows the chunk's first word when its marks are missing, and none once finished", () => {
    let r = applyReadingEvent(playing(), "read-aloud-chunk", { marks: "none", wordOffset: 6, chunk: 1, total: 2 }, 8000);
    expect(word(r, spokenWord(r, 9000))).toBe("Seven");
    r = applyReadingEvent(r, "read-aloud-finished", null, 9500);
    expect(spokenWord(r, 9600)).toBe(-1);
  });
});

describe("going somewhere in the text", () => {
  it.each([
    [2, { kind: "seek", ms: 1000 }], // a word of the chunk playing: a seek
    [0, { kind: "seek", ms: 0 }],
    [7, { kind: "jump", chunk: 1, word: 1 }], // a word of another chunk: a jump
    [99, { kind: "jump", chunk: 1, word: 1 }], // past the end: the last word
  ])("word %i", (target, expected) => {
    expect(goToWord(playing(), target)).toEqual(expected);
  });

  it("jumps when the chunk playing has no marks for the word", () => {
    const r = applyReadingEvent(playing(), "read-aloud-chunk", { marks: marks(1), wordOffset: 0, chunk: 0, total: 2 }, 0);
    expect(goToWord(r, 3)).toEqual({ kind: "jump", chunk: 0, word: 3 });
  });

  it("moves by whole parts within the reading", () => {
    expect(goToChunk(playing(), 1)).toEqual({ kind: "jump", chunk: 1, word: 0 });
    expect(goToChunk(playing(), -1)).toEqual({ kind: "jump", chunk: 0, word: 0 });
    expect(goToChunk(playing(), 5)).toEqual({ kind: "jump", chunk: 1, word: 0 });
  });

  it("finds the sentence of a word for focus mode", () => {
    const r = playing();
    expect(sentenceOf(r, 1)).toEqual({ first: 0, last: 2 });
    expect(sentenceOf(r, 3)).toEqual({ first: 3, last: 5 });
    expect(sentenceOf(r, 7)).toEqual({ first: 6, last: 7 });
    expect(sentenceOf(r, 42)).toEqual({ first: -1, last: -1 });
  });
});

describe("the panel's settings", () => {
  it("cycles the speeds and wraps round", () => {
    expect([0.5, 1, 1.25, 1.9, 2, 3].map(nextSpeed)).toEqual([0.75, 1.25, 1.5, 2, 0.75, 0.75]);
  });
  it("keeps the font size within the range the core stores", () => {
    expect([nextFontSize(15, 1), nextFontSize(24, 1), nextFontSize(12, -1), nextFontSize(13.6, -1)]).toEqual([16, 24, 12, 13]);
  });
});
