import { listen } from "../ipc";
import { quickAskReply } from "../bindings";
import { has, t } from "../i18n";
import { phaseText } from "./words";

// Quick Ask's agent panel on the recording overlay: the question, the answer's text as it is
// spoken, the phase, and the reply options as buttons that send their value as the next turn
// (quick_ask_reply). Messages carry a growing "seq"; an older one than the last shown is dropped.

interface OptionItem {
  label: string;
  value: string;
  i18n?: string | null;
}

let lastSeq = 0;
// The text shows the whole answer from "quick-ask-answer" (the voice may be off); the first spoken
// chunk that follows replaces it, so the answer is never shown twice.
let textIsAnswer = false;

function panel(): HTMLElement {
  let el = document.getElementById("agent");
  if (!el) {
    el = document.createElement("div");
    el.id = "agent";
    el.className = "agent hidden";
    const question = document.createElement("div");
    question.id = "agent-question";
    question.className = "agent-question";
    const phase = document.createElement("div");
    phase.id = "agent-phase";
    phase.className = "agent-phase";
    const text = document.createElement("div");
    text.id = "agent-text";
    text.className = "agent-text";
    const options = document.createElement("div");
    options.id = "agent-options";
    options.className = "agent-options";
    el.append(question, phase, text, options);
    document.body.appendChild(el);
  }
  return el;
}

function part(id: string): HTMLElement {
  panel();
  return document.getElementById(id) as HTMLElement;
}

function showOptions(items: OptionItem[]) {
  const box = part("agent-options");
  box.replaceChildren();
  items.forEach((item, index) => {
    const button = document.createElement("button");
    button.id = `agent-option-${index}`;
    button.className = "agent-option";
    // A reply the core marks ("yes", "no") is shown in the interface's language.
    const key = item.i18n ? `agent.option.${item.i18n}` : "";
    button.textContent = key !== "" && has(key) ? t(key) : item.label;
    button.onclick = () => {
      box.replaceChildren();
      console.info(`[agent] reply: ${item.value.length} chars`);
      void quickAskReply(item.value);
    };
    box.append(button);
  });
}

export function handleAgentMessage(message: Record<string, unknown>) {
  const seq = typeof message.seq === "number" ? message.seq : 0;
  if (seq !== 0 && seq < lastSeq) return;
  if (seq !== 0) lastSeq = seq;
  const el = panel();
  switch (message.type) {
    case "open":
      textIsAnswer = false;
      el.classList.remove("hidden");
      part("agent-question").textContent = "";
      part("agent-text").textContent = "";
      part("agent-options").replaceChildren();
      part("agent-phase").textContent = "";
      break;
    case "close":
      el.classList.add("hidden");
      break;
    case "question":
      textIsAnswer = false;
      el.classList.remove("hidden");
      part("agent-question").textContent = String(message.text ?? "");
      part("agent-text").textContent = "";
      part("agent-options").replaceChildren();
      break;
    case "text": {
      const text = part("agent-text");
      const piece = String(message.text ?? "");
      if (textIsAnswer) text.textContent = "";
      textIsAnswer = false;
      text.textContent = text.textContent ? `${text.textContent} ${piece}` : piece;
      break;
    }
    case "phase":
      part("agent-phase").textContent = phaseText(String(message.phase ?? ""));
      el.dataset.phase = String(message.phase ?? "");
      break;
    case "options": {
      const options = message.options as { items?: OptionItem[] } | undefined;
      showOptions(Array.isArray(options?.items) ? options.items : []);
      break;
    }
    default:
      break;
  }
  el.dataset.seq = String(lastSeq);
}

export function startAgentPanel() {
  listen<unknown>("agent-panel", (e) => {
    if (typeof e.payload !== "object" || e.payload === null) return;
    handleAgentMessage(e.payload as Record<string, unknown>);
  });
  listen<string>("quick-ask-answer", (e) => {
    // Without a voice the answer arrives only here: show it when nothing was spoken.
    const text = part("agent-text");
    if (!text.textContent && typeof e.payload === "string") {
      text.textContent = e.payload;
      textIsAnswer = true;
    }
  });
}
