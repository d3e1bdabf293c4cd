import { describe, expect, it } from "vitest";
import { answerCommands, countdownLeft, linkFor, promptButtons } from "./prompt_model";
import { countdownText, promptSentence, type MeetingPromptData } from "./words";

const data = (extra: Partial<MeetingPromptData>): MeetingPromptData => ({
  mode: "detect",
  capture_mode: "local",
  kind: "zoom",
  display_name: "Zoom",
  seconds: 0,
  has_link: false,
  ...extra,
});

describe("the meeting prompt's choices", () => {
  it.each([
    ["detect", false, ["record", "not-now", "never"]],
    ["ended", false, ["keep", "stop"]],
    ["idle", false, ["keep", "stop"]],
    ["upcoming", false, ["record", "dismiss"]],
    ["later", false, ["dismiss"]],
  ])("mode %s offers its answers", (mode, hasLink, answers) => {
    expect(promptButtons(data({ mode, has_link: hasLink })).map((b) => b.answer)).toEqual(answers);
  });

  it("names the main action of a heads-up after its link", () => {
    expect(promptButtons(data({ mode: "upcoming", has_link: true }))[0].label).toBe("prompt.joinRecord");
    expect(promptButtons(data({ mode: "upcoming", has_link: false }))[0].label).toBe("prompt.takeNotes");
  });

  it("records a detected call with its application as the source, then hides", () => {
    expect(answerCommands("record", data({}))).toEqual([
      {
        command: "start_meeting",
        args: { title: null, source: "zoom", attendees: null, continues: null, callId: null, modeOverride: null },
      },
      { command: "hide_meeting_prompt", args: {} },
    ]);
  });

  it("takes notes for an upcoming meeting under its title", () => {
    const [start] = answerCommands("record", data({ mode: "upcoming", display_name: "Design review", seconds: 5 }));
    expect(start.command).toBe("start_meeting");
    expect(start.args.title).toBe("Design review");
    expect(start.args.source).toBeNull();
  });

  it("joins an upcoming meeting's call first, then records it; without a link it only records", () => {
    const upcoming = data({ mode: "upcoming", display_name: "Design review", seconds: 3, has_link: true });
    const steps = answerCommands("record", upcoming, "https://meet.example.org/abc");
    expect(steps.map((s) => s.command)).toEqual(["plugin:opener|open_url", "start_meeting", "hide_meeting_prompt"]);
    expect(steps[0]).toEqual({ command: "plugin:opener|open_url", args: { url: "https://meet.example.org/abc" }, bestEffort: true });
    expect(steps[1].bestEffort).toBeUndefined();
    expect(answerCommands("record", upcoming, null).map((s) => s.command)).toEqual(["start_meeting", "hide_meeting_prompt"]);
    // A detected call has no link to open, whatever is passed.
    expect(answerCommands("record", data({}), "https://meet.example.org/abc").map((s) => s.command)).toEqual(["start_meeting", "hide_meeting_prompt"]);
  });

  it("finds the heads-up's link: the first meeting of its title not yet over, with a web address", () => {
    const d = data({ mode: "upcoming", display_name: "Design review", has_link: true });
    const now = 1_000_000;
    const at = (start: number, link: string | null, title = "Design review") => ({ title, start_ms: start, end_ms: start + 1800_000, meet_link: link });
    expect(linkFor(d, [at(now + 600_000, "https://b.example/2"), at(now + 120_000, "https://a.example/1")], now)).toBe("https://a.example/1");
    expect(linkFor(d, [at(now - 3_600_000, "https://old.example/"), at(now + 60_000, "https://new.example/")], now)).toBe("https://new.example/");
    expect(linkFor(d, [at(now + 60_000, "javascript:alert(1)"), at(now + 90_000, "https://ok.example/")], now)).toBe("https://ok.example/");
    expect(linkFor(d, [at(now + 60_000, "https://other.example/", "Standup")], now)).toBeNull();
    expect(linkFor(d, [at(now + 60_000, null)], now)).toBeNull();
  });

  it.each([
    ["never", ["disable_meeting_app_detection", "hide_meeting_prompt"]],
    ["stop", ["stop_meeting", "hide_meeting_prompt", "focus_main_window"]],
    ["keep", ["hide_meeting_prompt"]],
    ["not-now", ["hide_meeting_prompt"]],
    ["dismiss", ["hide_meeting_prompt"]],
  ] as const)("answer %s sends %j", (answer, commands) => {
    expect(answerCommands(answer, data({ mode: "ended", kind: "teams" })).map((c) => c.command)).toEqual(commands);
  });

  it("opts out the prompt's own application", () => {
    expect(answerCommands("never", data({ kind: "google-meet" }))[0].args).toEqual({ slug: "google-meet" });
  });
});

describe("the automatic stop's countdown", () => {
  it.each([
    [0, 30],
    [400, 30],
    [1000, 29],
    [29_500, 1],
    [30_000, 0],
    [45_000, 0],
    [-5_000, 30],
  ])("%d ms after an ended prompt of 30 s leaves %d s", (elapsed, left) => {
    expect(countdownLeft(data({ mode: "ended", seconds: 30 }), elapsed)).toBe(left);
  });

  it("runs only for an ended call", () => {
    for (const mode of ["detect", "idle", "upcoming"]) expect(countdownLeft(data({ mode, seconds: 30 }), 0)).toBeNull();
  });

  it("reads in words", () => {
    expect(countdownText(12)).toBe("Recording stops in 12 s.");
  });
});

describe("the meeting prompt's sentence", () => {
  it.each([
    [data({ mode: "idle", seconds: 15 }), "Nothing has been heard for 15 min. Still recording?"],
    [data({ mode: "upcoming", seconds: 5, has_link: true }), "Starts in 5 min. It has a meeting link."],
  ])("%j says %s", (d, text) => {
    expect(promptSentence(d)).toBe(text);
  });
});
