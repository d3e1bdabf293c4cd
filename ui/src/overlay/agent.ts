import { listen } from "../ipc";
import { dismissAgentDiskPrompt, openAgentConversation, openFullDiskAccessSettings, quickAskReply, quickAskResume } from "../bindings";
import { t } from "../i18n";
import { phaseText } from "./words";
import { emptyPanel, optionAction, optionLabel, panelAnswer, panelStep, type AgentPanelState, type OptionItem } from "./agent_model";

// Quick Ask's agent panel on the recording overlay: the question, the answer's text as it is
// spoken, the phase, the choices on offer as buttons (an earlier conversation is resumed by its
// id, any other choice is sent as the next turn with quick_ask_reply), the note on file access,
// and "Open in {agent}" for a conversation an agent can carry on in a terminal. What it shows comes
// from agent_model.ts; this file only draws it.

let state: AgentPanelState = emptyPanel;
// A note under the panel's buttons (a failed open); cleared by the next question.
let notice = "";
// What the buttons were last drawn from: they are drawn again only when that changes, so a button
// never changes under the pointer (or loses the keyboard's focus) when the phase or text moves on.
let drawn: { options: AgentPanelState["options"] | undefined; disk: boolean | undefined; actions: string | undefined } = {
  options: undefined,
  disk: undefined,
  actions: undefined,
};

function element(tag: string, id: string, className: string): HTMLElement {
  const el = document.createElement(tag);
  el.id = id;
  el.className = className;
  return el;
}

function panel(): HTMLElement {
  let el = document.getElementById("agent");
  if (!el) {
    el = element("div", "agent", "agent hidden");
    el.append(
      element("div", "agent-question", "agent-question"),
      element("div", "agent-phase", "agent-phase"),
      element("div", "agent-text", "agent-text"),
      element("div", "agent-options", "agent-options"),
      element("div", "agent-disk", "agent-disk hidden"),
      element("div", "agent-actions", "agent-actions"),
    );
    document.body.appendChild(el);
  }
  return el;
}

function part(id: string): HTMLElement {
  panel();
  return document.getElementById(id) as HTMLElement;
}

function button(id: string, className: string, label: string, onClick: () => void): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.id = id;
  b.className = className;
  b.textContent = label;
  b.onclick = onClick;
  return b;
}

function choose(kind: string, item: OptionItem) {
  state = { ...state, options: null };
  render();
  const action = optionAction(kind, item);
  if (action.command === "resume") {
    console.info(`[agent] resume: conversation ${action.id}`);
    void quickAskResume(action.id);
  } else {
    console.info(`[agent] reply: ${action.text.length} chars`);
    void quickAskReply(action.text);
  }
}

function renderOptions() {
  if (drawn.options === state.options) return;
  drawn.options = state.options;
  const box = part("agent-options");
  box.replaceChildren();
  const options = state.options;
  box.dataset.kind = options?.kind ?? "";
  options?.items.forEach((item, index) => {
    box.append(button(`agent-option-${index}`, "agent-option", optionLabel(item), () => choose(options.kind, item)));
  });
}

function renderDisk() {
  if (drawn.disk === state.disk) return;
  drawn.disk = state.disk;
  const box = part("agent-disk");
  box.replaceChildren();
  box.classList.toggle("hidden", !state.disk);
  if (!state.disk) return;
  const text = document.createElement("div");
  text.textContent = t("agent.disk.text");
  const open = button("agent-disk-open", "agent-option", t("agent.disk.open"), () => void openFullDiskAccessSettings().catch(() => {}));
  const dismiss = button("agent-disk-dismiss", "agent-option", t("agent.disk.dismiss"), () => {
    state = { ...state, disk: false };
    render();
    void dismissAgentDiskPrompt();
  });
  box.append(text, open, dismiss);
}

function renderActions() {
  const key = JSON.stringify([state.openable, notice]);
  if (drawn.actions === key) return;
  drawn.actions = key;
  const box = part("agent-actions");
  box.replaceChildren();
  if (state.openable) {
    const agent = state.openable;
    box.append(
      button("agent-open", "agent-option", t("agent.openable", { agent }), () => {
        void openAgentConversation().catch((e: unknown) => {
          notice = t("agent.openFailed", { error: typeof e === "string" ? e : String(e) });
          render();
        });
      }),
    );
  }
  if (notice !== "") {
    const line = document.createElement("div");
    line.className = "agent-notice";
    line.setAttribute("role", "status");
    line.textContent = notice;
    box.append(line);
  }
}

function render() {
  const el = panel();
  el.classList.toggle("hidden", !state.visible);
  part("agent-question").textContent = state.question;
  part("agent-text").textContent = state.text;
  part("agent-phase").textContent = state.phase ? phaseText(state.phase) : "";
  el.dataset.phase = state.phase;
  el.dataset.seq = String(state.seq);
  renderOptions();
  renderDisk();
  renderActions();
}

export function handleAgentMessage(message: Record<string, unknown>) {
  const next = panelStep(state, message);
  if (next === state) return;
  if (message.type === "open" || message.type === "question") notice = "";
  state = next;
  render();
}

export function startAgentPanel() {
  listen<unknown>("agent-panel", (e) => {
    if (typeof e.payload !== "object" || e.payload === null) return;
    handleAgentMessage(e.payload as Record<string, unknown>);
  });
  listen<unknown>("quick-ask-answer", (e) => {
    // Without a voice the answer arrives only here: show it when nothing was spoken.
    const next = panelAnswer(state, e.payload);
    if (next === state) return;
    state = next;
    render();
  });
}
