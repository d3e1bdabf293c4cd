import { describe, expect, it } from "vitest";
import type { CloudMeetingRestore } from "../bindings";
import { CloudError } from "./errors";
import { looksLikeMeeting, restoreFromMirror, type MirrorDeps } from "./mirror";

const meeting = (id: string, extra: Record<string, unknown> = {}) =>
  ({ id, title: `Meeting ${id}`, started_at: 1_700_000_000_000, duration_ms: 60_000, segments: [{ speaker: "me", start_ms: 0, text: "hello" }], ...extra }) as CloudMeetingRestore;

// A mirror served in pages of `size` after a numeric cursor, and a library that adds what it lacks
// and refuses a whole call holding a meeting whose id it cannot take.
function setUp(all: unknown[], size: number, local: string[] = []) {
  const have = new Set(local);
  const calls: string[][] = [];
  const deps: MirrorDeps = {
    request: async <T,>(_m: "GET", path: string): Promise<T> => {
      const after = Number(new URL(path, "http://x").searchParams.get("after") || "0");
      const page = all.slice(after, after + size);
      return { meetings: page, cursor: String(after + page.length), more: after + page.length < all.length } as T;
    },
    importMeetings: async (list) => {
      calls.push(list.map((m) => m.id));
      if (list.some((m) => m.id.includes("/"))) throw "not a meeting id";
      let added = 0;
      for (const m of list) if (!have.has(m.id)) (have.add(m.id), (added += 1));
      return added;
    },
  };
  return { deps, have, calls };
}

describe("restoring from the meeting mirror", () => {
  it("reads every page and adds only the meetings this computer lacks", async () => {
    const all = Array.from({ length: 120 }, (_, i) => meeting(`m${i}`));
    const { deps, have } = setUp(all, 50, ["m3", "m77"]);
    expect(await restoreFromMirror(deps)).toEqual({ added: 118, skipped: 0 });
    expect(have.size).toBe(120);
    expect(await restoreFromMirror(deps)).toEqual({ added: 0, skipped: 0 });
  });

  it("leaves out what is not a meeting record, and a meeting the core refuses, and takes the rest", async () => {
    const all = [meeting("a"), { id: "b", title: "no times" }, meeting("c", { segments: [{ speaker: "x", start_ms: 1.5, text: "t" }] }), meeting("../d"), meeting("e"), null];
    const { deps, have, calls } = setUp(all, 10);
    expect(await restoreFromMirror(deps)).toEqual({ added: 2, skipped: 4 });
    expect([...have].sort()).toEqual(["a", "e"]);
    // The refused call was taken apart, one meeting a call.
    expect(calls).toEqual([["a", "../d", "e"], ["a"], ["../d"], ["e"]]);
  });

  it("refuses an answer that is not a page of the mirror, adding nothing", async () => {
    const { deps, have } = setUp([], 10);
    deps.request = async <T,>() => ({ rows: [] }) as T;
    await expect(restoreFromMirror(deps)).rejects.toBeInstanceOf(CloudError);
    expect(have.size).toBe(0);
  });

  it("tells a meeting record from other things", () => {
    expect(looksLikeMeeting(meeting("x"))).toBe(true);
    expect(looksLikeMeeting({ ...meeting("x"), segments: undefined })).toBe(true);
    for (const bad of [null, "x", { ...meeting("x"), id: "" }, { ...meeting("x"), started_at: "1" }, { ...meeting("x"), segments: {} }, { ...meeting("x"), segments: [{ speaker: "s", text: "t" }] }])
      expect(looksLikeMeeting(bad)).toBe(false);
  });
});
