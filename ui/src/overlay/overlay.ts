import "./overlay.css";
import { listen } from "../ipc";
import { startPermissionCard } from "./permission";
import { startAgentPanel } from "./agent";
import { startReaderPanel } from "./reader";
import { t } from "../i18n";
import { followLanguage } from "../i18n/follow";
import { stateText } from "./words";

// The recording overlay: the state the core shows and the error's sentence (its translation key
// with the arguments filled in), and whether a reading or agent mode is on. A hide fades the pill out well within the 560 ms
// the core waits before it hides the window.
const pill = document.getElementById("pill") as HTMLElement;
const state = document.getElementById("state") as HTMLElement;
const detail = document.getElementById("detail") as HTMLElement;

function report(what: string, value: string) {
  console.info(`[overlay] ${what}: ${value}`);
}

listen<string>("show-overlay", (e) => {
  pill.classList.remove("hidden");
  pill.dataset.state = e.payload;
  state.textContent = stateText(e.payload);
  if (e.payload !== "error") {
    detail.textContent = "";
    delete pill.dataset.errorKey;
  }
  report("state", e.payload);
});
listen<null>("hide-overlay", () => {
  pill.classList.add("hidden");
  report("state", "hidden");
});
let shownError: { key: string; args?: Record<string, unknown> | null } | null = null;
listen<{ key: string; args?: Record<string, unknown> | null }>("overlay-error-message", (e) => {
  shownError = e.payload;
  detail.textContent = t(e.payload.key, e.payload.args);
  pill.dataset.errorKey = e.payload.key;
  report("error", `${e.payload.key}: ${detail.textContent}`);
});
listen<boolean>("overlay-reading-mode", (e) => {
  pill.dataset.mode = e.payload ? "on" : "off";
  report("mode", pill.dataset.mode);
});
// Pointer reports: the last kind and how many of each arrived.
let moves = 0;
let exits = 0;
listen<{ kind: string; x?: number | null; y?: number | null }>("reading-panel-mouse", (e) => {
  if (e.payload.kind === "move") moves += 1;
  else if (e.payload.kind === "exit") exits += 1;
  pill.dataset.mouse = `${e.payload.kind} moves=${moves} exits=${exits}`;
});

// A change of language redraws what is shown.
followLanguage(() => {
  if (pill.dataset.state) state.textContent = stateText(pill.dataset.state);
  if (shownError && pill.dataset.errorKey === shownError.key) detail.textContent = t(shownError.key, shownError.args);
});

startPermissionCard();
startAgentPanel();
startReaderPanel();
