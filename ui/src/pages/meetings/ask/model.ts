// The Ask view's conversation: the turns asked and answered so far (sent back with every new
// question, so a follow-up is understood), and each answer's sources as links to the meetings
// that are still in the library. Pure, so it is tested without a window.
import type { CorpusSource, Meeting, MeetingChatTurn } from "../../../bindings";

export interface Exchange {
  question: string;
  answer: string;
  sources: CorpusSource[];
}

// The longest question the box takes; the core sends it unchanged.
export const QUESTION_LIMIT = 2000;

// Why a question cannot be asked yet, as a sentence key; null when it can.
export function questionProblem(question: string): string | null {
  if (question.trim() === "") return "ask.empty";
  if (question.length > QUESTION_LIMIT) return "ask.tooLong";
  return null;
}

// The earlier turns in the order they were said, as the core forwards them.
export function turnsOf(exchanges: readonly Exchange[]): MeetingChatTurn[] {
  return exchanges.flatMap((e) => [
    { role: "user", content: e.question },
    { role: "assistant", content: e.answer },
  ]);
}

export interface SourceLink {
  id: string;
  title: string;
  // false: the meeting is no longer in the library (deleted since), so nothing opens.
  opens: boolean;
}

// An answer's sources: one per meeting, in the answer's order, titled as the library now has it.
export function sourceLinks(sources: readonly CorpusSource[], library: readonly Meeting[]): SourceLink[] {
  const seen = new Set<string>();
  const out: SourceLink[] = [];
  for (const s of sources) {
    if (seen.has(s.id)) continue;
    seen.add(s.id);
    const m = library.find((x) => x.id === s.id);
    out.push({ id: s.id, title: (m?.title || s.title || "").trim(), opens: m !== undefined });
  }
  return out;
}
