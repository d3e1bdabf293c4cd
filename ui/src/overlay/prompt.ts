import "./overlay.css";
import { invoke, listen } from "../ipc";
import { countdownText, promptSentence, type MeetingPromptData } from "./words";
import { answerCommands, countdownLeft, linkFor, promptButtons, type PromptAnswer, type UpcomingEntry } from "./prompt_model";
import { t } from "../i18n";
import { followLanguage } from "../i18n/follow";

// The meeting prompt: what the core sent in its MeetingPromptData, in words, with the mode's
// buttons; an "ended" prompt counts down and stops the recording when it reaches zero. Answers go
// back as commands; the core hides the panel when the answer's last command asks it to.
const title = document.getElementById("title") as HTMLElement;
const detail = document.getElementById("detail") as HTMLElement;
const countdown = document.getElementById("countdown") as HTMLElement;
const error = document.getElementById("error") as HTMLElement;
const buttons = document.getElementById("buttons") as HTMLElement;
const card = document.querySelector(".card.prompt") as HTMLElement;

let last: MeetingPromptData | null = null;
let shownAt = 0;
let timer: ReturnType<typeof setInterval> | null = null;
let answering = false;

function log(line: string) {
  console.info(`[prompt] ${line}`);
}

function renderCountdown() {
  if (!last) return;
  const left = countdownLeft(last, Date.now() - shownAt);
  countdown.textContent = left === null ? "" : countdownText(left);
  countdown.dataset.left = left === null ? "" : String(left);
  if (left === 0 && timer !== null) {
    clearInterval(timer);
    timer = null;
    log("countdown reached zero");
    void answer("stop");
  }
}

function render() {
  if (!last) return;
  title.textContent = last.display_name;
  detail.textContent = promptSentence(last);
  document.body.dataset.mode = last.mode;
  buttons.replaceChildren(
    ...promptButtons(last).map((b) => {
      const button = document.createElement("button");
      button.type = "button";
      button.className = b.primary ? "prompt-button primary" : "prompt-button";
      button.dataset.answer = b.answer;
      button.textContent = t(b.label);
      button.disabled = answering;
      button.addEventListener("click", () => void answer(b.answer));
      return button;
    }),
  );
  renderCountdown();
  fitHeight();
}

// The panel is made 112 points high at each show; a long name or an error needs more, so the
// panel asks for the height its card takes (the core keeps it between 112 and 320).
let askedHeight = 0;
function fitHeight() {
  requestAnimationFrame(() => {
    // The card's own height with its text laid out, not the window's.
    const fixed = card.style.height;
    card.style.height = "auto";
    const wanted = Math.ceil(card.getBoundingClientRect().height);
    card.style.height = fixed;
    if (wanted === askedHeight || (wanted <= window.innerHeight && askedHeight === 0)) return;
    askedHeight = wanted;
    log(`height: ${wanted}`);
    invoke("set_meeting_prompt_height", { height: wanted }).catch((e) => log(`set_meeting_prompt_height failed: ${errorText(e)}`));
  });
}

function show(data: MeetingPromptData) {
  last = data;
  shownAt = Date.now();
  // The core gave the panel its first height again.
  askedHeight = 0;
  answering = false;
  error.textContent = "";
  if (timer !== null) clearInterval(timer);
  timer = data.mode === "ended" ? setInterval(renderCountdown, 250) : null;
  render();
}

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

async function answer(which: PromptAnswer) {
  if (!last || answering) return;
  const data = last;
  answering = true;
  if (timer !== null) {
    clearInterval(timer);
    timer = null;
  }
  render();
  log(`answer: ${which} (${data.mode} ${data.kind})`);
  let link: string | null = null;
  let notOpened = "";
  if (which === "record" && data.mode === "upcoming" && data.has_link) {
    try {
      link = linkFor(data, await invoke<UpcomingEntry[]>("get_upcoming_meetings"), Date.now());
    } catch (e) {
      log(`get_upcoming_meetings failed: ${errorText(e)}`);
    }
    if (!link) notOpened = t("prompt.noLink");
  }
  for (const step of answerCommands(which, data, link)) {
    // With the call not opened the prompt stays after the start, to say so.
    if (notOpened && step.command === "hide_meeting_prompt") continue;
    try {
      await invoke(step.command, step.args);
      if (step.command === "plugin:opener|open_url") log(`opened the call link`);
    } catch (e) {
      log(`${step.command} failed: ${errorText(e)}`);
      if (step.bestEffort) {
        notOpened = t("prompt.linkFailed", { error: errorText(e) });
        continue;
      }
      // The prompt stays with the reason; its buttons work again.
      answering = false;
      error.textContent = t("prompt.failed", { error: errorText(e) });
      render();
      return;
    }
  }
  answering = false;
  if (notOpened && which === "record") {
    // The recording runs; the prompt says the call did not open, with Dismiss only.
    last = { ...data, mode: "started", has_link: false };
    render();
    error.textContent = notOpened;
    log(`recording started, call not opened: ${notOpened}`);
  }
}

listen<MeetingPromptData>("meeting-prompt-data", (e) => {
  show(e.payload);
  log(`data: ${e.payload.mode} ${e.payload.kind} ${e.payload.display_name}`);
});
// A panel made after the prompt was sent asks for it.
invoke<MeetingPromptData | null>("get_active_meeting_prompt")
  .then((d) => {
    if (d && !last) show(d);
  })
  .catch(() => {});

let moves = 0;
let exits = 0;
listen<{ kind: string }>("mp-mouse", (e) => {
  if (e.payload.kind === "move") moves += 1;
  else if (e.payload.kind === "exit") exits += 1;
  document.body.dataset.mouse = `${e.payload.kind} moves=${moves} exits=${exits}`;
});
followLanguage(render);
