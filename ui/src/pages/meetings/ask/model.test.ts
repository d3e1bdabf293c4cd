import { describe, expect, it } from "vitest";
import type { Meeting } from "../../../bindings";
import { QUESTION_LIMIT, questionProblem, sourceLinks, turnsOf } from "./model";

const meeting = (id: string, title: string): Meeting => ({
  id,
  title,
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
});

describe("asking the meetings", () => {
  it("refuses an empty or too long question", () => {
    const cases: [string, string | null][] = [
      ["", "ask.empty"],
      ["   \n", "ask.empty"],
      ["What about the budget?", null],
      ["x".repeat(QUESTION_LIMIT), null],
      ["x".repeat(QUESTION_LIMIT + 1), "ask.tooLong"],
    ];
    for (const [q, want] of cases) expect(questionProblem(q)).toBe(want);
  });

  it("sends the earlier turns in the order they were said", () => {
    expect(turnsOf([])).toEqual([]);
    expect(
      turnsOf([
        { question: "Q1", answer: "A1", sources: [] },
        { question: "Q2", answer: "A2", sources: [] },
      ]),
    ).toEqual([
      { role: "user", content: "Q1" },
      { role: "assistant", content: "A1" },
      { role: "user", content: "Q2" },
      { role: "assistant", content: "A2" },
    ]);
  });

  it("links each source once, with the library's title, and none that is gone", () => {
    const library = [meeting("m1", "Budget review (renamed)"), meeting("m2", "")];
    const links = sourceLinks(
      [
        { id: "m1", title: "Budget review" },
        { id: "gone", title: "Old meeting" },
        { id: "m1", title: "Budget review" },
        { id: "m2", title: "Untitled at the time" },
      ],
      library,
    );
    expect(links).toEqual([
      { id: "m1", title: "Budget review (renamed)", opens: true },
      { id: "gone", title: "Old meeting", opens: false },
      { id: "m2", title: "Untitled at the time", opens: true },
    ]);
  });
});
