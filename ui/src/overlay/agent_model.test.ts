import { describe, expect, it } from "vitest";
import { emptyPanel, optionAction, optionLabel, panelAnswer, panelStep, type AgentPanelState } from "./agent_model";

function run(messages: Record<string, unknown>[], from: AgentPanelState = emptyPanel): AgentPanelState {
  return messages.reduce(panelStep, from);
}

describe("the agent panel", () => {
  it("opens clean, shows the question, and adds each spoken chunk", () => {
    const s = run([
      { type: "open", seq: 1 },
      { type: "question", text: "what is a monad", seq: 2 },
      { type: "phase", phase: "thinking", seq: 3 },
      { type: "text", text: "A monad wraps a value.", seq: 4 },
      { type: "text", text: "It chains steps.", seq: 5 },
    ]);
    expect(s).toMatchObject({ visible: true, question: "what is a monad", phase: "thinking", text: "A monad wraps a value. It chains steps.", seq: 5 });
    const reopened = panelStep({ ...s, disk: true, openable: "Codex" }, { type: "open", seq: 6 });
    expect(reopened).toEqual({ ...emptyPanel, visible: true, seq: 6 });
  });

  it("drops a message older than the last one taken", () => {
    const s = run([{ type: "question", text: "new", seq: 9 }]);
    expect(panelStep(s, { type: "question", text: "old", seq: 8 })).toBe(s);
    expect(panelStep(s, { type: "phase", phase: "done" }).phase).toBe("done"); // no seq: taken
  });

  it("shows the whole answer until the first spoken chunk replaces it", () => {
    let s = run([{ type: "question", text: "q", seq: 1 }]);
    s = panelAnswer(s, "The whole answer.");
    expect(s.text).toBe("The whole answer.");
    expect(panelAnswer(s, "again")).toBe(s);
    s = panelStep(s, { type: "text", text: "The whole", seq: 2 });
    expect(s.text).toBe("The whole");
    expect(panelAnswer(run([{ type: "text", text: "spoken", seq: 1 }]), "answer").text).toBe("spoken");
  });

  it("keeps the offered choices of each kind, skipping malformed items", () => {
    const s = run([
      {
        type: "options",
        seq: 1,
        options: {
          kind: "resume",
          items: [{ label: "Plan the trip", value: "Plan the trip to Oslo", id: 42 }, { label: 3, value: "x" }, null, { label: "No id", value: "v", id: "7" }],
        },
      },
    ]);
    expect(s.options).toEqual({ kind: "resume", items: [{ label: "Plan the trip", value: "Plan the trip to Oslo", id: 42 }, { label: "No id", value: "v" }] });
    // Other messages keep the very same choices, so the panel's buttons are not drawn again.
    expect(panelStep(s, { type: "phase", phase: "done", seq: 2 }).options).toBe(s.options);
    expect(panelStep(s, { type: "text", text: "more", seq: 2 }).options).toBe(s.options);
    expect(panelStep(s, { type: "options", seq: 2, options: { kind: "reply", items: [] } }).options).toBeNull();
    expect(panelStep(s, { type: "question", text: "next", seq: 3 }).options).toBeNull();
  });

  it("resumes an earlier conversation by its id and sends any other choice as the next turn", () => {
    expect(optionAction("resume", { label: "Plan", value: "Plan the trip", id: 42 })).toEqual({ command: "resume", id: 42 });
    expect(optionAction("resume", { label: "Plan", value: "Plan the trip" })).toEqual({ command: "reply", text: "Plan the trip" });
    expect(optionAction("session", { label: "Claude Code · app", value: "Claude Code · app", id: 3 })).toEqual({ command: "reply", text: "Claude Code · app" });
    expect(optionAction("reply", { label: "Yes", value: "Yes", i18n: "yes" })).toEqual({ command: "reply", text: "Yes" });
  });

  it("translates the marked yes and no, and shows other labels as sent", () => {
    expect(optionLabel({ label: "Yes", value: "Yes", i18n: "yes" })).toBe("Yes");
    expect(optionLabel({ label: "Nope", value: "No", i18n: "no" })).toBe("No");
    expect(optionLabel({ label: "Tea", value: "Tea", i18n: "unknown" })).toBe("Tea");
    expect(optionLabel({ label: "Tea", value: "Tea", i18n: null })).toBe("Tea");
  });

  it("shows the file-access note until the next question, and names the agent a conversation opens in", () => {
    let s = run([{ type: "question", text: "q", seq: 1 }, { type: "disk", seq: 2 }, { type: "openable", agent: "Claude Code", seq: 3 }]);
    expect(s.disk).toBe(true);
    expect(s.openable).toBe("Claude Code");
    s = panelStep(s, { type: "openable", agent: null, seq: 4 });
    expect(s.openable).toBeNull();
    expect(panelStep(s, { type: "openable", agent: "  ", seq: 5 }).openable).toBeNull();
    expect(panelStep(s, { type: "question", text: "next", seq: 6 }).disk).toBe(false);
  });
});
