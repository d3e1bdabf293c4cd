import "./overlay.css";
import { invoke, listen } from "../ipc";
import { t } from "../i18n";
import { followLanguage } from "../i18n/follow";
import {
  answerCommand,
  answered,
  answering,
  canAnswer,
  emptyCard,
  failed,
  fetched,
  received,
  type CardAnswer,
  type CardState,
  type CorrectionPair,
} from "./card_model";

// The correction card: the word as pasted and as corrected, with Learn (into the dictionary) and
// Not now. The answer goes back as a command; the core then empties the pair and hides the card.
const heading = document.getElementById("card-title") as HTMLElement;
const pairLine = document.getElementById("card-pair") as HTMLElement;
const error = document.getElementById("card-error") as HTMLElement;
const learn = document.getElementById("card-learn") as HTMLButtonElement;
const notNow = document.getElementById("card-not-now") as HTMLButtonElement;

let state: CardState = emptyCard;

function log(line: string) {
  console.info(`[card] ${line}`);
}

function render() {
  heading.textContent = t("card.title");
  const pair = state.pair;
  pairLine.textContent = pair ? t("card.pair", { from: pair.from, to: pair.to }) : "";
  if (pair) pairLine.setAttribute("aria-label", t("card.pairLabel", { from: pair.from, to: pair.to }));
  else pairLine.removeAttribute("aria-label");
  error.textContent = state.error ? t("card.failed", { error: state.error }) : "";
  learn.textContent = t("card.learn");
  notNow.textContent = t("card.notNow");
  learn.setAttribute("aria-label", pair ? t("card.learnLabel", { from: pair.from, to: pair.to }) : t("card.learn"));
  notNow.setAttribute("aria-label", t("card.notNowLabel"));
  learn.disabled = !canAnswer(state);
  notNow.disabled = !canAnswer(state);
}

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

async function answer(which: CardAnswer) {
  if (!canAnswer(state) || !state.pair) return;
  const step = answerCommand(which, state.pair);
  state = answering(state);
  render();
  log(`answer: ${which}`);
  try {
    await invoke(step.command, step.args);
    state = answered(state);
    log(`${step.command} answered`);
  } catch (e) {
    log(`${step.command} failed: ${errorText(e)}`);
    state = failed(state, errorText(e));
  }
  render();
}

learn.addEventListener("click", () => void answer("learn"));
notNow.addEventListener("click", () => void answer("not-now"));
// Escape is Not now, as a person closes a small question; Tab moves between the two buttons.
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape") {
    e.preventDefault();
    void answer("not-now");
  }
});

function show(pair: CorrectionPair) {
  state = received(state, pair);
  render();
}

listen<CorrectionPair>("correction-card-data", (e) => {
  show(e.payload);
  log("data received");
});
listen<null>("correction-card-show", () => {
  log("shown");
  // The card's main answer takes the keyboard when the card gets it.
  if (canAnswer(state)) learn.focus({ preventScroll: true });
});
// A card made after the pair was sent asks the core for it.
invoke<CorrectionPair | null>("get_active_correction")
  .then((pair) => {
    state = fetched(state, pair);
    render();
    log(pair ? "active correction fetched" : "no active correction");
  })
  .catch((e) => log(`get_active_correction failed: ${errorText(e)}`));

render();
followLanguage(render);
