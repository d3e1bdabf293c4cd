import { describe, expect, it } from "vitest";
import type { UpcomingMeeting, ZoomStatus } from "../../../bindings";
import {
  DETECTED_APPS,
  attendeesLine,
  detects,
  googleState,
  joinableLink,
  slackState,
  upcomingDays,
  upcomingProblem,
  upcomingSource,
  upcomingWhen,
  zoomState,
} from "./model";

const at = (d: number, h: number, m = 0) => new Date(2026, 11, d, h, m).getTime();
const event = (id: string, start: number, end: number, extra: Partial<UpcomingMeeting> = {}): UpcomingMeeting => ({
  id,
  title: id,
  start_ms: start,
  end_ms: end,
  all_day: false,
  provider: "unknown",
  attendees: [],
  ...extra,
});

describe("upcoming meetings", () => {
  const now = at(19, 10, 30);
  const list = [
    event("later", at(21, 9), at(21, 10)),
    event("ended", at(19, 9), at(19, 10)),
    event("tomorrow", at(20, 14), at(20, 15)),
    event("under-way", at(19, 10), at(19, 11)),
    event("all-day", at(19, 0), at(20, 0), { all_day: true }),
    event("ends-now", at(19, 9), now),
    event("local:soon", at(19, 16), at(19, 17)),
  ];

  it("groups what is still ahead by day, ended meetings left out and all-day events last", () => {
    const days = upcomingDays(list, now);
    expect(days.map((d) => [d.label.key, d.meetings.map((m) => m.id)])).toEqual([
      ["connections.upcoming.today", ["under-way", "local:soon", "all-day"]],
      ["connections.upcoming.tomorrow", ["tomorrow"]],
      ["connections.upcoming.day", ["later"]],
    ]);
    expect(days[2].label.args?.date).toMatch(/Monday/);
  });

  it("says when a meeting is and where it comes from", () => {
    expect(upcomingWhen(list[4], now).key).toBe("connections.upcoming.allDay");
    expect(upcomingWhen(list[3], now).key).toBe("connections.upcoming.underWay");
    const span = upcomingWhen(list[2], now);
    expect(span.key).toBe("connections.upcoming.span");
    expect(span.args?.start).toMatch(/14|2/);
    expect(upcomingSource(list[6]).key).toBe("connections.source.computer");
    expect(upcomingSource(list[0]).key).toBe("connections.source.google");
  });

  it("names up to three attendees, then how many more", () => {
    const people = (n: number) =>
      Array.from({ length: n }, (_, i) => ({ email: `p${i}@x.com`, name: i === 1 ? "  " : `P${i}` }));
    const cases: [number, string | null, Record<string, unknown> | undefined][] = [
      [0, null, undefined],
      [2, "connections.upcoming.with", { names: "P0, p1@x.com" }],
      [3, "connections.upcoming.with", { names: "P0, p1@x.com, P2" }],
      [5, "connections.upcoming.withMore", { names: "P0, p1@x.com, P2", more: 2 }],
    ];
    for (const [n, key, args] of cases) {
      const said = attendeesLine(event("x", now, now, { attendees: people(n) }));
      expect(said?.key ?? null).toBe(key);
      expect(said?.args).toEqual(args);
    }
  });

  it("opens web links only", () => {
    const cases: [string | null | undefined, string | null][] = [
      ["https://meet.example.com/abc", "https://meet.example.com/abc"],
      ["http://zoom.us/j/1", "http://zoom.us/j/1"],
      ["javascript:alert(1)", null],
      ["file:///etc/passwd", null],
      ["not a link", null],
      ["", null],
      [null, null],
    ];
    for (const [link, want] of cases) expect(joinableLink(link)).toBe(want);
  });

  it("does not show 'not connected' as a failure", () => {
    expect(upcomingProblem(null)).toBeNull();
    expect(upcomingProblem("Google Calendar is not connected")).toBeNull();
    expect(upcomingProblem("Calendar request failed: 500")).toBe("Calendar request failed: 500");
  });
});

describe("connection states", () => {
  it("Google", () => {
    expect(googleState(false, false, 0).key).toBe("connections.google.off");
    expect(googleState(true, false, 1).key).toBe("connections.google.on");
    expect(googleState(true, false, 2)).toEqual({ key: "connections.google.onMany", args: { count: 2 } });
    expect(googleState(true, true, 1).key).toBe("connections.google.reconnect");
  });

  it("Slack: null is signed out, a name is its workspace", () => {
    expect(slackState(null).key).toBe("connections.slack.off");
    expect(slackState(undefined).key).toBe("connections.slack.off");
    expect(slackState("")).toEqual({ key: "connections.slack.onNoName" });
    expect(slackState("Acme")).toEqual({ key: "connections.slack.on", args: { team: "Acme" } });
  });

  it("Zoom", () => {
    const z = (configured: boolean, saved: boolean, connected: boolean, needs_reconnect: boolean): ZoomStatus => ({
      configured,
      saved,
      connected,
      needs_reconnect,
    });
    const cases: [ZoomStatus, string][] = [
      [z(false, false, false, false), "connections.zoom.unavailable"],
      [z(true, false, false, false), "connections.zoom.off"],
      [z(true, true, false, false), "connections.zoom.unverified"],
      [z(true, true, true, false), "connections.zoom.on"],
      [z(true, true, false, true), "connections.zoom.reconnect"],
    ];
    for (const [status, key] of cases) expect(zoomState(status).key).toBe(key);
  });

  it("call detection follows the opt-outs byte for byte", () => {
    expect(detects("zoom", [])).toBe(true);
    expect(detects("zoom", null)).toBe(true);
    expect(detects("zoom", ["zoom"])).toBe(false);
    expect(detects("zoom", ["Zoom", "zoom "])).toBe(true);
  });
});

describe("call detection", () => {
  it("offers only applications this computer can run", () => {
    const names = DETECTED_APPS.map(([, name]) => name);
    expect(names).toContain("Zoom");
    expect(names).not.toContain("FaceTime");
  });
});
