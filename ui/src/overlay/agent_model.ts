// What the agent panel shows, from the "agent-panel" messages the core sends: pure, so it is
// tested without a panel. Messages carry a growing "seq"; one older than the last taken is dropped.
import { has, t } from "../i18n";

export interface OptionItem {
  label: string;
  value: string;
  i18n?: string | null;
  id?: number;
}

export interface PanelOptions {
  kind: string; // "reply", "session" or "resume"
  items: OptionItem[];
}

export interface AgentPanelState {
  seq: number;
  visible: boolean;
  question: string;
  text: string;
  // The text is the whole answer from "quick-ask-answer" (the voice may be off); the first spoken
  // chunk that follows replaces it, so the answer is never shown twice.
  textIsAnswer: boolean;
  phase: string;
  options: PanelOptions | null;
  // The note suggesting the file access that spares the agent a request per folder.
  disk: boolean;
  // The agent the current conversation can be opened in ("Claude Code", "Codex", "Muse Code").
  openable: string | null;
}

export const emptyPanel: AgentPanelState = {
  seq: 0,
  visible: false,
  question: "",
  text: "",
  textIsAnswer: false,
  phase: "",
  options: null,
  disk: false,
  openable: null,
};

function items(value: unknown): OptionItem[] {
  if (!Array.isArray(value)) return [];
  const out: OptionItem[] = [];
  for (const raw of value) {
    if (typeof raw !== "object" || raw === null) continue;
    const r = raw as Record<string, unknown>;
    if (typeof r.label !== "string" || typeof r.value !== "string") continue;
    const item: OptionItem = { label: r.label, value: r.value };
    if (typeof r.i18n === "string") item.i18n = r.i18n;
    if (typeof r.id === "number" && Number.isSafeInteger(r.id)) item.id = r.id;
    out.push(item);
  }
  return out;
}

// The state after `message`; the same state object when the message is dropped or unknown.
export function panelStep(state: AgentPanelState, message: Record<string, unknown>): AgentPanelState {
  const seq = typeof message.seq === "number" ? message.seq : 0;
  if (seq !== 0 && seq < state.seq) return state;
  const next: AgentPanelState = { ...state, seq: seq !== 0 ? seq : state.seq };
  switch (message.type) {
    case "open":
      return { ...emptyPanel, seq: next.seq, visible: true };
    case "close":
      return { ...next, visible: false };
    case "question":
      return { ...next, visible: true, question: String(message.text ?? ""), text: "", textIsAnswer: false, options: null, disk: false };
    case "text": {
      const piece = String(message.text ?? "");
      const before = next.textIsAnswer ? "" : next.text;
      return { ...next, text: before ? `${before} ${piece}` : piece, textIsAnswer: false };
    }
    case "phase":
      return { ...next, phase: String(message.phase ?? "") };
    case "options": {
      const o = message.options as { kind?: unknown; items?: unknown } | undefined;
      const list = items(o?.items);
      return { ...next, options: list.length > 0 ? { kind: typeof o?.kind === "string" ? o.kind : "reply", items: list } : null };
    }
    case "disk":
      return { ...next, disk: true };
    case "openable": {
      const agent = message.agent;
      return { ...next, openable: typeof agent === "string" && agent.trim() !== "" ? agent : null };
    }
    default:
      return next;
  }
}

// The whole answer ("quick-ask-answer") is shown only while nothing has been spoken yet.
export function panelAnswer(state: AgentPanelState, answer: unknown): AgentPanelState {
  if (state.text !== "" || typeof answer !== "string") return state;
  return { ...state, text: answer, textIsAnswer: true };
}

export type OptionAction = { command: "resume"; id: number } | { command: "reply"; text: string };

// A click on an option: an earlier conversation goes back to it by its id; any other choice is sent
// as the next turn's words (the core maps them to the offered choice).
export function optionAction(kind: string, item: OptionItem): OptionAction {
  if (kind === "resume" && typeof item.id === "number") return { command: "resume", id: item.id };
  return { command: "reply", text: item.value };
}

// A reply the core marks ("yes", "no") is shown in the interface's language.
export function optionLabel(item: OptionItem): string {
  const key = item.i18n ? `agent.option.${item.i18n}` : "";
  return key !== "" && has(key) ? t(key) : item.label;
}
