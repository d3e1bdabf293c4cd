import { describe, expect, it } from "vitest";
import { HEADS_UP_MS, dueMeeting, headsUpPrompt, offerKey, type DueMeeting } from "./headsUp";

const now = 1_700_000_000_000;
const meeting = (id: string, inMs: number, extra: Partial<DueMeeting> = {}): DueMeeting => ({
  id,
  title: `Meeting ${id}`,
  start_ms: now + inMs,
  end_ms: now + inMs + 1_800_000,
  all_day: false,
  meet_link: null,
  ...extra,
});

describe("which meeting the heads-up announces", () => {
  it.each([
    ["the sooner of two within the heads-up", [meeting("b", 4 * 60_000), meeting("a", 60_000)], "a"],
    ["one exactly at the heads-up's edge", [meeting("a", HEADS_UP_MS)], "a"],
    ["none further away", [meeting("a", HEADS_UP_MS + 1)], null],
    ["none already started", [meeting("a", 0), meeting("b", -60_000)], null],
    ["no all-day event", [meeting("a", 60_000, { all_day: true })], null],
  ] as const)("%s", (_name, list, id) => {
    expect(dueMeeting([...list], now, new Set(), false)?.id ?? null).toBe(id);
  });

  it("offers each meeting once, and again when it moves", () => {
    const m = meeting("a", 60_000);
    const offered = new Set([offerKey(m)]);
    expect(dueMeeting([m], now, offered, false)).toBeNull();
    expect(dueMeeting([{ ...m, start_ms: m.start_ms + 60_000 }], now, offered, false)?.id).toBe("a");
  });

  it("says nothing while a meeting records", () => {
    expect(dueMeeting([meeting("a", 60_000)], now, new Set(), true)).toBeNull();
  });
});

describe("the heads-up's prompt", () => {
  it("names the meeting, the minutes left and whether it has a call link", () => {
    expect(headsUpPrompt(meeting("a", 150_000, { title: "  Design review ", meet_link: "https://meet.example.org/x" }), now, "local")).toEqual({
      mode: "upcoming",
      capture_mode: "local",
      kind: "calendar",
      display_name: "Design review",
      seconds: 3,
      has_link: true,
    });
  });

  it.each([
    [null, false],
    ["", false],
    ["not a link", false],
    ["file:///etc/passwd", false],
    ["http://127.0.0.1:9/call", true],
  ])("a link %j counts as %s", (link, has) => {
    expect(headsUpPrompt(meeting("a", 10_000, { meet_link: link }), now, "cloud").has_link).toBe(has);
    expect(headsUpPrompt(meeting("a", 10_000), now, "cloud").seconds).toBe(1);
  });

  it("gives an untitled meeting a name", () => {
    expect(headsUpPrompt(meeting("a", 60_000, { title: " " }), now, "").display_name).toBe("Meeting");
  });
});
