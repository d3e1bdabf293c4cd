import { describe, expect, it } from "vitest";
import type { MeetingChatTurn } from "../bindings";
import { CloudError } from "./errors";
import { askTeam, MAX_EXCERPT_CHARS, type TeamDeps } from "./team";

function deps(answer: unknown) {
  const asked: { path: string; chat?: [string, string, MeetingChatTurn[]] } = { path: "" };
  const d: TeamDeps = {
    request: async <T,>(_m: "GET", path: string) => {
      asked.path = path;
      return answer as T;
    },
    chat: async (q, e, h) => {
      asked.chat = [q, e, h];
      return "The team chose March.";
    },
  };
  return { d, asked };
}

describe("asking the team's meetings", () => {
  it("sends the cloud's excerpts with the question and history, and names the meetings", async () => {
    const { d, asked } = deps({ excerpts: "Launch sync: we go in March.", meetings: [{ id: "t1", title: "Launch sync" }, { id: 7 }, null] });
    const history: MeetingChatTurn[] = [{ role: "user", content: "Hi" }];
    expect(await askTeam(d, "When & why?", history)).toEqual({ answer: "The team chose March.", meetings: [{ id: "t1", title: "Launch sync" }] });
    expect(asked.path).toBe("/v1/team/meetings/excerpts?q=When%20%26%20why%3F");
    expect(asked.chat).toEqual(["When & why?", "Launch sync: we go in March.", history]);
  });

  it("sends at most the bound of excerpts", async () => {
    const { d, asked } = deps({ excerpts: "x".repeat(MAX_EXCERPT_CHARS + 10), meetings: [] });
    await askTeam(d, "q", []);
    expect(asked.chat?.[1]).toHaveLength(MAX_EXCERPT_CHARS);
  });

  it("refuses an answer that is not the team's excerpts without asking the chat", async () => {
    const { d, asked } = deps({ text: "x" });
    await expect(askTeam(d, "q", [])).rejects.toBeInstanceOf(CloudError);
    expect(asked.chat).toBeUndefined();
  });
});
