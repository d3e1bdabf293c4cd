import "./overlay.css";
import { listen } from "../ipc";
import { startPermissionCard } from "./permission";
import { startLiveAgentOffer } from "./live_agent_offer";
import { startAgentPanel } from "./agent";
import { startReaderPanel } from "./reader";
import { t } from "../i18n";
import { followLanguage } from "../i18n/follow";
import { stateText } from "./words";
import { startTransformView, transformOverlayState } from "./transform";
import { appContextText, readAppContext, type AppContext } from "./context_model";

// The recording overlay: the state the core shows and the error's sentence (its translation key
// with the arguments filled in), and whether a reading or agent mode is on. A hide fades the pill out well within the 560 ms
// the core waits before it hides the window.
const pill = document.getElementById("pill") as HTMLElement;
const state = document.getElementById("state") as HTMLElement;
const detail = document.getElementById("detail") as HTMLElement;
const appContext = document.getElementById("app-context") as HTMLElement;
let context: AppContext | null = null;
let quickAsk = false;

function renderContext() {
  const words = context ? appContextText(context, quickAsk) : quickAsk ? t("overlay.quickAsk") : "";
  appContext.textContent = words;
  pill.dataset.app = context?.appName ?? "";
  pill.dataset.quickAsk = quickAsk ? "on" : "off";
}

function report(what: string, value: string) {
  console.info(`[overlay] ${what}: ${value}`);
}

listen<string>("show-overlay", (e) => {
  pill.classList.remove("hidden");
  pill.dataset.state = e.payload;
  state.textContent = stateText(e.payload);
  transformOverlayState(e.payload);
  if (e.payload !== "error") {
    detail.textContent = "";
    delete pill.dataset.errorKey;
  }
  report("state", e.payload);
});
listen<null>("hide-overlay", () => {
  pill.classList.add("hidden");
  transformOverlayState(null);
  quickAsk = false;
  renderContext();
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
// The application the dictation goes to, named on the pill; all null once a hide has completed.
listen<unknown>("overlay-app-context", (e) => {
  context = readAppContext(e.payload);
  renderContext();
  report("app", context?.appName ?? "none");
});
// A Quick Ask: the pill says the words are a question for the assistant, until it hides.
listen<null>("overlay-quick-ask", () => {
  quickAsk = true;
  renderContext();
  report("quick-ask", "on");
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
  renderContext();
});

startPermissionCard();
startLiveAgentOffer();
startAgentPanel();
startReaderPanel();
startTransformView();
