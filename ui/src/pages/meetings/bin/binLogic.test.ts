import { describe, expect, it } from "vitest";
import type { BinnedMeeting } from "../../../bindings";
import { en } from "../../../i18n/en";
import { daysLeftText, entryTitle, ordered, restoreErrorText } from "./binLogic";

function entry(over: Partial<BinnedMeeting>): BinnedMeeting {
  return { id: "mtg-1", title: "Budget", started_at: 1, binned_at_ms: 2, days_left: 30, damaged: null, ...over };
}

describe("days left", () => {
  it.each([
    [30, "bin.daysLeft.many", { days: 30 }],
    [2, "bin.daysLeft.many", { days: 2 }],
    [1, "bin.daysLeft.one", undefined],
    [0, "bin.daysLeft.today", undefined],
    [null, "bin.daysLeft.kept", undefined],
  ])("%s days", (days, key, args) => {
    expect(daysLeftText(days)).toEqual(args ? { key, args } : { key });
    expect(en[key]).toBeTruthy();
  });
});

describe("an entry's title", () => {
  it("is its own, else untitled, and a damaged entry is named by its id", () => {
    expect(entryTitle(entry({}))).toEqual({ key: "bin.text", args: { text: "Budget" } });
    expect(entryTitle(entry({ title: "  " }))).toEqual({ key: "bin.untitled" });
    expect(entryTitle(entry({ title: null }))).toEqual({ key: "bin.untitled" });
    expect(entryTitle(entry({ damaged: "eof" }))).toEqual({ key: "bin.damagedTitle", args: { id: "mtg-1" } });
  });

  it("puts the damaged entries after the others, keeping the core's order", () => {
    const list = [entry({ id: "a", damaged: "x" }), entry({ id: "b" }), entry({ id: "c" })];
    expect(ordered(list).map((e) => e.id)).toEqual(["b", "c", "a"]);
  });
});

describe("a refused restore", () => {
  it.each([
    ["bin_entry_missing", { key: "bin_entry_missing" }],
    ["bin_meeting_in_library", { key: "bin_meeting_in_library" }],
    ["bin_folder_taken", { key: "bin_folder_taken" }],
    ["reading a deleted meeting", { key: "bin.error.damaged" }],
    ["the meeting set aside as mtg-1 is a different meeting", { key: "bin.error.damaged" }],
    ["disk I/O error", { key: "bin.error.other", args: { error: "disk I/O error" } }],
  ])("%s", (error, sentence) => {
    expect(restoreErrorText(error)).toEqual(sentence);
    expect(en[sentence.key]).toBeTruthy();
  });
});
