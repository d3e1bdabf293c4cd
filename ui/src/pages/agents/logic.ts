// What the Agents page shows, worked out from the core's records without a page: the Quick Ask
// conversations stored in the history, the remembered approvals by kind, and the tool audit log's
// records as one readable line each.
import type { AuditEntry, HistoryEntry } from "../../bindings";
import { has, t } from "../../i18n";

export interface Turn {
  question: string;
  answer: string;
}

export interface Conversation {
  id: number;
  timestamp: number;
  first: string;
  turns: Turn[];
}

// The turns a stored conversation holds: its JSON list of {question, answer}; a conversation kept
// as plain text is one turn (the row's question, that text); nothing stored is no turn.
export function conversationTurns(entry: Pick<HistoryEntry, "transcription_text" | "agent_response">): Turn[] {
  const stored = entry.agent_response;
  if (typeof stored !== "string" || stored.trim() === "") return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return [{ question: entry.transcription_text ?? "", answer: stored }];
  }
  if (!Array.isArray(parsed)) return [{ question: entry.transcription_text ?? "", answer: stored }];
  return parsed
    .filter((t): t is Record<string, unknown> => typeof t === "object" && t !== null && !Array.isArray(t))
    .map((t) => ({
      question: typeof t.question === "string" ? t.question : "",
      answer: typeof t.answer === "string" ? t.answer : "",
    }));
}

// The Quick Ask conversations of the history, the most recent first.
export function conversations(entries: HistoryEntry[]): Conversation[] {
  return entries
    .filter((e) => e.is_agent === true)
    .map((e) => {
      const turns = conversationTurns(e);
      return { id: e.id, timestamp: e.timestamp, first: (e.transcription_text ?? "").trim() || (turns[0]?.question ?? ""), turns };
    })
    .sort((a, b) => b.timestamp - a.timestamp || b.id - a.id);
}

// A text cut to `max` characters (whole code points), with "…" when something was cut.
export function excerpt(text: string, max: number): string {
  const flat = text.replace(/\s+/g, " ").trim();
  const chars = Array.from(flat);
  return chars.length <= max ? flat : `${chars.slice(0, max).join("").trimEnd()}…`;
}

export type ApprovalKind = "command" | "fetch" | "muse" | "other";

// A remembered request key: "command:" and the exact command, "fetch:" and a host, "muse:" and a
// subject; any other key is shown whole.
export function approvalParts(key: string): { kind: ApprovalKind; subject: string } {
  for (const kind of ["command", "fetch", "muse"] as const) {
    if (key.startsWith(`${kind}:`)) return { kind, subject: key.slice(kind.length + 1) };
  }
  return { kind: "other", subject: key };
}

export type Decision = "allowed" | "denied" | "user_confirmed" | "user_rejected" | "other";

export function decisionOf(entry: AuditEntry): Decision {
  const d = entry.decision;
  return d === "allowed" || d === "denied" || d === "user_confirmed" || d === "user_rejected" ? d : "other";
}

// Whether the call went ahead.
export function wentAhead(entry: AuditEntry): boolean {
  const d = decisionOf(entry);
  return d === "allowed" || d === "user_confirmed";
}

function argValue(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "";
  return JSON.stringify(value);
}

// What the call asked for, in one line: the address, application, text or query the tool was
// given, else its arguments as "name: value" pairs; "" when it had none.
export function auditSubject(entry: AuditEntry): string {
  let args: unknown;
  try {
    args = JSON.parse(entry.args);
  } catch {
    return entry.args;
  }
  if (typeof args !== "object" || args === null || Array.isArray(args)) return argValue(args);
  const record = args as Record<string, unknown>;
  for (const key of ["url", "name", "query", "city", "location", "to", "subject", "text"]) {
    const value = record[key];
    if (typeof value === "string" && value.trim() !== "") return value;
  }
  return Object.entries(record)
    .map(([k, v]) => `${k}: ${argValue(v)}`)
    .join(", ");
}

// The record's time as the reader's local date and time; the stored text when it is no time.
export function auditTime(entry: AuditEntry, locale?: string): string {
  const at = Date.parse(entry.ts);
  if (Number.isNaN(at)) return entry.ts;
  return new Date(at).toLocaleString(locale, { dateStyle: "medium", timeStyle: "medium" });
}

// The assistant's own tools by what they do; a tool of a connected server goes by its name.
export function toolLabel(tool: string): string {
  const key = `agents.audit.tool.${tool}`;
  return /^[a-z_]+$/.test(tool) && has(key) ? t(key) : tool;
}
