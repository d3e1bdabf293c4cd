import { describe, expect, it } from "vitest";
import type { AuditEntry, HistoryEntry } from "../../bindings";
import { approvalParts, auditSubject, auditTime, conversations, conversationTurns, decisionOf, excerpt, toolLabel, wentAhead } from "./logic";

function entry(id: number, extra: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    file_name: `agent-${id}`,
    timestamp: 1000 + id,
    saved: false,
    title: `Recording ${id}`,
    transcription_text: `question ${id}`,
    post_processed_text: null,
    post_process_prompt: null,
    is_agent: true,
    agent_response: JSON.stringify([{ question: `question ${id}`, answer: `answer ${id}` }]),
    app_bundle_id: null,
    app_name: null,
    kind: "dictation",
    ...extra,
  };
}

function audit(extra: Partial<AuditEntry> = {}): AuditEntry {
  return { ts: "2026-03-01T09:15:02.250+00:00", tool: "open_url", decision: "allowed", reason: null, args: "{}", ...extra };
}

describe("the stored conversations", () => {
  it("reads each kept turn, and a conversation kept as plain text as one turn", () => {
    const cases: [Partial<HistoryEntry>, { question: string; answer: string }[]][] = [
      [{ agent_response: JSON.stringify([{ question: "a", answer: "b" }, { question: "c", answer: "d" }]) }, [{ question: "a", answer: "b" }, { question: "c", answer: "d" }]],
      // Missing or mistyped members read as empty texts; elements that are no objects are left out.
      [{ agent_response: JSON.stringify([{ question: 3 }, "x", null, [1], { answer: "only" }]) }, [{ question: "", answer: "" }, { question: "", answer: "only" }]],
      [{ transcription_text: "first", agent_response: "an answer kept as text" }, [{ question: "first", answer: "an answer kept as text" }]],
      [{ transcription_text: "first", agent_response: '{"question":"q"}' }, [{ question: "first", answer: '{"question":"q"}' }]],
      [{ agent_response: null }, []],
      [{ agent_response: "  " }, []],
    ];
    for (const [extra, turns] of cases) expect(conversationTurns(entry(1, extra))).toEqual(turns);
  });

  it("lists only Quick Ask rows, the most recent first, titled by their first question", () => {
    const list = conversations([
      entry(1, { timestamp: 50 }),
      entry(2, { is_agent: false }),
      entry(3, { timestamp: 90 }),
      entry(4, { timestamp: 90, transcription_text: "  ", agent_response: JSON.stringify([{ question: "from the turns", answer: "x" }]) }),
    ]);
    expect(list.map((c) => c.id)).toEqual([4, 3, 1]);
    expect(list[0].first).toBe("from the turns");
    expect(list[1].first).toBe("question 3");
    expect(list[2].turns).toEqual([{ question: "question 1", answer: "answer 1" }]);
  });

  it("cuts long texts at whole characters", () => {
    expect(excerpt("short", 10)).toBe("short");
    expect(excerpt("a  b\n c", 10)).toBe("a b c");
    expect(excerpt("abcdefghijk", 5)).toBe("abcde…");
    expect(excerpt("😀😀😀", 2)).toBe("😀😀…");
  });
});

describe("the remembered approvals", () => {
  it("tells a command, a site and a Muse request apart, and shows any other key whole", () => {
    expect(approvalParts("command:curl -s https://example.com")).toEqual({ kind: "command", subject: "curl -s https://example.com" });
    expect(approvalParts("fetch:example.com")).toEqual({ kind: "fetch", subject: "example.com" });
    expect(approvalParts("muse:deploy:staging")).toEqual({ kind: "muse", subject: "deploy:staging" });
    expect(approvalParts("commands:x")).toEqual({ kind: "other", subject: "commands:x" });
    expect(approvalParts("")).toEqual({ kind: "other", subject: "" });
  });
});

describe("the tool audit log", () => {
  it("names what each call asked for", () => {
    const cases: [string, string][] = [
      ['{"url":"https://example.com/a"}', "https://example.com/a"],
      ['{"bundle_id":"x","name":"Notes"}', "Notes"],
      ['{"query":"weather"}', "weather"],
      ['{"url":"","query":"q"}', "q"],
      ['{"symbol":"ACME","days":3,"flags":{"a":1}}', 'symbol: ACME, days: 3, flags: {"a":1}'],
      ["{}", ""],
      ["not json", "not json"],
    ];
    for (const [args, subject] of cases) expect(auditSubject(audit({ args }))).toBe(subject);
  });

  it("names the assistant's own tools by what they do, and any other tool by its name", () => {
    expect(toolLabel("open_url")).toBe("Open a link");
    expect(toolLabel("get_weather")).toBe("Weather");
    expect(toolLabel("github__create_issue")).toBe("github__create_issue");
    expect(toolLabel("constructor")).toBe("constructor");
    expect(toolLabel("")).toBe("");
  });

  it("says whether the call went ahead", () => {
    const cases: [string, string, boolean][] = [
      ["allowed", "allowed", true],
      ["user_confirmed", "user_confirmed", true],
      ["denied", "denied", false],
      ["user_rejected", "user_rejected", false],
      ["maybe", "other", false],
    ];
    for (const [decision, kind, ahead] of cases) {
      expect(decisionOf(audit({ decision }))).toBe(kind);
      expect(wentAhead(audit({ decision }))).toBe(ahead);
    }
  });

  it("shows the time in the reader's zone, and a stored text that is no time as it is", () => {
    const shown = auditTime(audit(), "en-GB");
    expect(shown).toBe(new Date(Date.UTC(2026, 2, 1, 9, 15, 2, 250)).toLocaleString("en-GB", { dateStyle: "medium", timeStyle: "medium" }));
    expect(shown).toMatch(/2026/);
    expect(auditTime(audit({ ts: "yesterday-ish" }))).toBe("yesterday-ish");
  });
});
