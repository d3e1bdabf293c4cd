import { describe, expect, it } from "vitest";
import { addLiveSegment, dropLiveSegments, meetingStateOf, segmentOf } from "./meeting_live";

const payload = { id: 7, meeting_id: "mtg-1", speaker: "you", speaker_name: null, speaker_name_manual: false, speaker_name_zoom_origin: false, start_ms: 100, end_ms: 900, text: "Hello" };

describe("what the recorder announces", () => {
  it("takes a segment as the core sends it and refuses what is not one", () => {
    expect(segmentOf(payload)).toEqual(payload);
    for (const bad of [null, "text", { ...payload, id: "7" }, { ...payload, text: undefined }, { ...payload, meeting_id: 1 }]) expect(segmentOf(bad)).toBeNull();
  });
  it("keeps each meeting's segments apart, each once, and only the newest past the limit", () => {
    let live = addLiveSegment({}, segmentOf(payload)!);
    live = addLiveSegment(live, { ...segmentOf(payload)!, id: 8, meeting_id: "mtg-2" });
    const same = addLiveSegment(live, segmentOf(payload)!);
    expect(same).toBe(live);
    expect(Object.keys(live).sort()).toEqual(["mtg-1", "mtg-2"]);
    let capped = {};
    for (let id = 1; id <= 5; id += 1) capped = addLiveSegment(capped, { ...segmentOf(payload)!, id }, 3);
    expect((capped as Record<string, { id: number }[]>)["mtg-1"].map((s) => s.id)).toEqual([3, 4, 5]);
  });
  it("forgets one meeting's live segments and keeps the others'", () => {
    const live = addLiveSegment(addLiveSegment({}, segmentOf(payload)!), { ...segmentOf(payload)!, id: 8, meeting_id: "mtg-2" });
    expect(Object.keys(dropLiveSegments(live, "mtg-1"))).toEqual(["mtg-2"]);
    expect(dropLiveSegments(live, "mtg-9")).toBe(live);
  });
  it("reads a meeting's state change", () => {
    expect(meetingStateOf({ id: "mtg-1", status: "ready" })).toEqual({ id: "mtg-1", status: "ready" });
    expect(meetingStateOf({ id: "mtg-1" })).toBeNull();
  });
});
