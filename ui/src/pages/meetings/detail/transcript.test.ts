import { describe, expect, it } from "vitest";
import type { MeetingSegment } from "../../../bindings";
import { blocks, mergeSegments, offsetText, readInParts, speakerLabel, voiceNumber } from "./transcript";

function seg(id: number, speaker: string, start_ms: number, text: string, speaker_name: string | null = null): MeetingSegment {
  return { id, meeting_id: "mtg-1", speaker, speaker_name, speaker_name_manual: speaker_name !== null, speaker_name_zoom_origin: false, start_ms, end_ms: start_ms + 1000, text };
}

describe("who a segment's speaker is", () => {
  const meeting = { speaker_names: { "them:2": "Ana" }, speaker_guesses: { "them:2": "Guessed", "them:3": "Bo" } };
  it.each([
    ["the segment's own name first", seg(1, "them:2", 0, "x", "Carla"), { kind: "segment", name: "Carla" }],
    ["the voice's name over its guess", seg(1, "them:2", 0, "x"), { kind: "voice", name: "Ana" }],
    ["a guess when the voice has no name", seg(1, "them:3", 0, "x"), { kind: "guess", name: "Bo" }],
    ["a blank own name does not count", seg(1, "them:2", 0, "x", "  "), { kind: "voice", name: "Ana" }],
    ["the microphone is you", seg(1, "you", 0, "x"), { kind: "default", key: "meetingDetail.speaker.you" }],
    ["the system sound without a voice is them", seg(1, "them", 0, "x"), { kind: "default", key: "meetingDetail.speaker.them" }],
    ["a voice number", seg(1, "them:4", 0, "x"), { kind: "default", key: "meetingDetail.speaker.voice", args: { n: "4" } }],
    ["a voice label with nothing after the colon", seg(1, "them:", 0, "x"), { kind: "default", key: "meetingDetail.speaker.them" }],
  ])("%s", (_, segment, expected) => {
    expect(speakerLabel(segment, meeting)).toEqual(expected);
  });

  it("reads the voice number only from them:N", () => {
    expect([voiceNumber("them:12"), voiceNumber("them"), voiceNumber("you")]).toEqual(["12", null, null]);
  });
});

describe("blocks of the transcript", () => {
  const none = { speaker_names: {}, speaker_guesses: {} };
  it("gathers runs of one speaker in time order, whatever order the segments came in", () => {
    const list = blocks([seg(3, "them", 3000, "c"), seg(1, "you", 0, "a"), seg(2, "you", 1500, "b"), seg(4, "you", 4000, "d")], none);
    expect(list.map((b) => [b.speaker, b.start_ms, b.segments.map((s) => s.text).join(" ")])).toEqual([
      ["you", 0, "a b"],
      ["them", 3000, "c"],
      ["you", 4000, "d"],
    ]);
  });
  it("splits a voice where one segment carries another name", () => {
    const list = blocks([seg(1, "you", 0, "a"), seg(2, "you", 1000, "b", "Dana"), seg(3, "you", 2000, "c")], none);
    expect(list.map((b) => b.segments.length)).toEqual([1, 1, 1]);
    expect(list[1].label).toEqual({ kind: "segment", name: "Dana" });
  });
  it("keeps two voices apart even when they carry the same name", () => {
    const list = blocks([seg(1, "them:1", 0, "a", "Eve"), seg(2, "them:2", 1000, "b", "Eve")], none);
    expect(list).toHaveLength(2);
  });
  it("orders segments of the same start by id", () => {
    const list = blocks([seg(9, "you", 0, "second"), seg(5, "them", 0, "first")], none);
    expect(list.map((b) => b.segments[0].text)).toEqual(["first", "second"]);
  });
});

describe("the time a block starts", () => {
  it.each([
    [0, "0:00"],
    [7_999, "0:07"],
    [750_000, "12:30"],
    [3_723_000, "1:02:03"],
    [-5, "0:00"],
  ])("%i ms reads %s", (ms, text) => {
    expect(offsetText(ms)).toBe(text);
  });
});

describe("segments read and heard live", () => {
  it("shows each segment once, the stored one over the one announced", () => {
    const stored = [seg(1, "you", 0, "a", "Named since")];
    const live = [seg(1, "you", 0, "a"), seg(2, "you", 1000, "b")];
    const merged = mergeSegments(stored, live);
    expect(merged.map((s) => [s.id, s.speaker_name])).toEqual([[1, "Named since"], [2, null]]);
  });
});

describe("a long meeting read in parts", () => {
  const meeting = { id: "mtg-1" };
  const stored = (n: number) => Array.from({ length: n }, (_, i) => seg(i + 1, "you", i * 1000, `s${i}`));
  // A core that answers [offset, offset + limit) of `all()`, noting each request.
  function core(all: () => MeetingSegment[]) {
    const asked: [number, number][] = [];
    const read = async (offset: number, limit: number) => {
      asked.push([offset, limit]);
      return { meeting, segments: all().slice(offset, offset + limit) };
    };
    return { asked, read };
  }
  const sizes = { first: 3, next: 5 };

  it.each([
    ["fewer than a first part: one read, shown complete", 2, [[0, 3]], [[2, true]]],
    ["exactly a first part: a second read finds nothing more", 3, [[0, 3], [3, 5]], [[3, false], [3, true]]],
    ["many parts: the first at once, then every segment once", 14, [[0, 3], [3, 5], [8, 5], [13, 5]], [[3, false], [14, true]]],
  ] as const)("%s", async (_, n, reads, shows) => {
    const all = stored(n);
    const c = core(() => all);
    const seenShows: [number, boolean][] = [];
    let last: MeetingSegment[] = [];
    const done = await readInParts(c.read, (d, complete) => {
      seenShows.push([d.segments.length, complete]);
      last = d.segments as MeetingSegment[];
    }, () => false, sizes);
    expect(done).toBe(true);
    expect(c.asked).toEqual(reads);
    expect(seenShows).toEqual(shows);
    expect(last.map((s) => s.id)).toEqual(all.map((s) => s.id));
  });

  it("a segment added at the front while the parts are read is not shown twice", async () => {
    let all = stored(8);
    const c = core(() => all);
    let reads = 0;
    const read = async (offset: number, limit: number) => {
      const answer = await c.read(offset, limit);
      // After the first part a segment starting earlier than all others arrives: the rest move on by one.
      if (++reads === 1) all = [seg(99, "them", -1, "early"), ...all];
      return answer;
    };
    let last: MeetingSegment[] = [];
    await readInParts(read, (d) => (last = d.segments as MeetingSegment[]), () => false, sizes);
    const ids = last.map((s) => s.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect([...ids].sort((a, b) => a - b)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });

  it("a read replaced by a newer one stops and shows nothing more", async () => {
    const all = stored(20);
    const c = core(() => all);
    let stop = false;
    const shows: boolean[] = [];
    const done = await readInParts(c.read, (_, complete) => {
      shows.push(complete);
      stop = true;
    }, () => stop, sizes);
    expect(done).toBe(false);
    expect(shows).toEqual([false]);
    expect(c.asked).toEqual([[0, 3], [3, 5]]);
  });
});
