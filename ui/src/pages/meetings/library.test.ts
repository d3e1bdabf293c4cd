import { describe, expect, it } from "vitest";
import type { Meeting } from "../../bindings";
import { UNFILED, byDay, dayLabel, durationText, folderNameProblem, matches, sourceName, statusKey } from "./library";

const meeting = (id: string, extra: Partial<Meeting>): Meeting => ({
  id,
  title: id,
  source: "manual",
  template_id: "general",
  started_at: 0,
  duration_ms: 0,
  status: "ready",
  sections: [],
  action_items: [],
  user_notes: "",
  has_system_audio: false,
  participants: [],
  ...extra,
});

const at = (y: number, mo: number, d: number, h: number) => new Date(y, mo - 1, d, h).getTime();

describe("the meeting library", () => {
  const list = [
    meeting("standup", { title: "Standup", started_at: at(2026, 12, 18, 9), folder: "Team", source: "zoom" }),
    meeting("review", { title: "Design review", started_at: at(2026, 12, 19, 15), participants: ["Ana Lima"] }),
    meeting("retro", { title: "Retro", started_at: at(2026, 12, 19, 10), folder: "Team", user_notes: "budget for Q1" }),
    meeting("old", { title: "Kick-off", started_at: at(2026, 11, 2, 11), source: "google-meet" }),
  ];

  it("groups by day, newest day and newest meeting first", () => {
    expect(byDay(list, "", "").map((d) => [d.key, d.meetings.map((m) => m.id)])).toEqual([
      ["2026-12-19", ["review", "retro"]],
      ["2026-12-18", ["standup"]],
      ["2026-11-02", ["old"]],
    ]);
  });

  it.each([
    ["design", ["review"]],
    ["ana", ["review"]],
    ["BUDGET", ["retro"]],
    ["team", ["retro", "standup"]],
    ["zoom", ["standup"]],
    ["google meet", ["old"]],
    ["retro budget", ["retro"]],
    ["retro standup", []],
    ["  ", ["review", "retro", "standup", "old"]],
  ])("the search %j finds %j", (query, ids) => {
    expect(byDay(list, query, "").flatMap((d) => d.meetings.map((m) => m.id))).toEqual(ids);
  });

  it.each([
    ["", 4],
    ["Team", 2],
    [UNFILED, 2],
    ["Nobody", 0],
  ])("the folder %j holds %d", (folder, n) => {
    expect(byDay(list, "", folder).flatMap((d) => d.meetings).length).toBe(n);
  });

  it("names today, yesterday and other days", () => {
    const now = new Date(2026, 11, 19, 20);
    const [today, yesterday, older] = byDay(list, "", "");
    expect(dayLabel(today, now).key).toBe("meetings.today");
    expect(dayLabel(yesterday, now).key).toBe("meetings.yesterday");
    expect(dayLabel(older, now)).toEqual({ key: "meetings.day", date: "Monday, November 2, 2026" });
  });

  it.each([
    [0, "meetings.duration.short", undefined],
    [59_999, "meetings.duration.short", undefined],
    [4 * 60_000 + 30_000, "meetings.duration.minutes", { m: 4 }],
    [65 * 60_000, "meetings.duration.hours", { h: 1, m: 5 }],
  ])("%d ms lasts %s", (ms, key, args) => {
    expect(durationText(ms)).toEqual(args ? { key, args } : { key });
  });

  it("names call applications and leaves other sources unnamed", () => {
    expect(sourceName("google-meet")).toBe("Google Meet");
    expect(sourceName("manual")).toBeNull();
    expect(sourceName("")).toBeNull();
  });

  it.each([
    ["recording", "meetings.status.recording"],
    ["error", "meetings.status.error"],
    ["interrupted", "meetings.status.interrupted"],
    ["cancelled", "meetings.status.unknown"],
  ])("the state %s reads %s", (status, key) => {
    expect(statusKey(status)).toBe(key);
  });

  it("finds text in any of the meeting's fields", () => {
    expect(matches(meeting("x", { title: "Budget" }), "budg")).toBe(true);
    expect(matches(meeting("x", { title: "Budget" }), "plan")).toBe(false);
  });

  it.each([
    ["", [], null, "meetings.folder.empty"],
    ["  ", [], null, "meetings.folder.empty"],
    ["team", ["Team"], null, "meetings.folder.exists"],
    ["Team", ["Team"], "Team", null],
    ["Clients", ["Team"], null, null],
    ["😀".repeat(100), [], null, null],
    [` ${"名".repeat(100)} `, [], null, null],
    ["名".repeat(101), [], null, "meetings.folder.tooLong"],
  ])("the folder name %j among %j (renaming %j) gives %j", (name, existing, renaming, problem) => {
    expect(folderNameProblem(name, existing, renaming)).toBe(problem);
  });
});
