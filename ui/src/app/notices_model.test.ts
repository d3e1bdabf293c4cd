import { describe, expect, it } from "vitest";
import { t } from "../i18n";
import { noticeFor, withNotice } from "./notices_model";

const said = (event: string, payload: unknown) => {
  const n = noticeFor(event, payload);
  return n ? t(n.key, n.args) : null;
};

describe("the main window's notices of the core's events", () => {
  it.each([
    ["recording-too-short", 200, "That recording was too short (0.2 s) to transcribe. Hold the shortcut while you speak."],
    ["recording-too-short", 0, "That recording was too short (0.0 s) to transcribe. Hold the shortcut while you speak."],
    ["transform-completed", { transform: "polish", ms: 1234, mode: "local" }, "Polished in 1.2 s (on this computer)."],
    ["transform-completed", { transform: "custom", ms: 800, mode: "cloud" }, "Rewritten in 0.8 s (in the cloud)."],
    ["transform-failed", { reason: "no_selection", transform: "polish", mode: "cloud" }, "The rewrite did not run: select some text first."],
    ["transform-failed", { reason: "quota", transform: null, mode: "cloud" }, "The rewrite did not run: quota."],
    ["transform-feedback", { transform: "polish", helpful: true }, "Thanks: the last rewrite was marked helpful."],
    ["transform-feedback", { transform: null, helpful: false }, "Thanks: the last rewrite was marked not helpful."],
    ["meeting-recording-completed", { duration_ms: 754000, outcome: "transcribed" }, "The meeting recording (12:34) is transcribed."],
    ["meeting-recording-completed", { duration_ms: 3723000, outcome: "interrupted" },
      "The meeting recording (1:02:03) was interrupted: its transcript is incomplete; the audio is kept."],
  ] as const)("%s %j", (event, payload, text) => {
    expect(said(event, payload)).toBe(text);
  });

  it.each([
    ["recording-too-short", "200"],
    ["transform-completed", { transform: "polish" }],
    ["transform-failed", null],
    ["transform-feedback", { helpful: "yes" }],
    ["meeting-recording-completed", [1, 2]],
    ["unknown-event", { ms: 1 }],
  ] as const)("a payload of %s that does not read gives none", (event, payload) => {
    expect(noticeFor(event, payload)).toBeNull();
  });

  it("keeps one notice per topic, the newest first", () => {
    const a = noticeFor("transform-failed", { reason: "offline" })!;
    const b = noticeFor("recording-too-short", 100)!;
    const c = noticeFor("transform-completed", { transform: "polish", ms: 10, mode: "cloud" })!;
    expect(withNotice(withNotice(withNotice([], a), b), c).map((n) => n.key)).toEqual(["notice.transformCompleted", "notice.tooShort"]);
  });
});
