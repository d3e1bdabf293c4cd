// Asking the team's shared meetings: those live in the cloud mirror, not on this computer, so the
// cloud gives the excerpts that bear on the question and the meetings they come from, and the
// core sends them to the same corpus chat as this computer's own meetings (`team_corpus_chat`).
//
// The cloud's side, under the API base:
//   GET /v1/team/meetings/excerpts?q=<question>  -> {"excerpts": "<text>", "meetings": [{"id", "title"}]}
import type { MeetingChatTurn } from "../bindings";
import { CloudError } from "./errors";

export interface TeamMeeting {
  id: string;
  title: string;
}

export interface TeamAnswer {
  answer: string;
  meetings: TeamMeeting[];
}

export interface TeamDeps {
  request: <T>(method: "GET", path: string) => Promise<T>;
  chat: (question: string, excerpts: string, history: MeetingChatTurn[]) => Promise<string>;
}

// What the chat is sent at most: the rest of a longer answer is left out.
export const MAX_EXCERPT_CHARS = 200_000;
const MAX_MEETINGS = 200;

export async function askTeam(d: TeamDeps, question: string, history: MeetingChatTurn[]): Promise<TeamAnswer> {
  const found = await d.request<{ excerpts?: unknown; meetings?: unknown } | null>("GET", `/v1/team/meetings/excerpts?q=${encodeURIComponent(question)}`);
  if (!found || typeof found.excerpts !== "string" || !Array.isArray(found.meetings)) throw new CloudError("unreadable", "not the team's excerpts");
  const meetings = (found.meetings as unknown[])
    .filter((m): m is TeamMeeting => typeof m === "object" && m !== null && typeof (m as TeamMeeting).id === "string" && typeof (m as TeamMeeting).title === "string")
    .slice(0, MAX_MEETINGS);
  const answer = await d.chat(question, found.excerpts.slice(0, MAX_EXCERPT_CHARS), history);
  return { answer, meetings };
}
