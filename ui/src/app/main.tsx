// The main window's page: input set up first (so a shortcut works from the first moment), then
// the window itself, the core's state, and the first run when no speech model is there yet.
// The complete sentence table first: modules below may translate as they load.
import "../i18n/all";
import "../style.css";
import { render } from "preact";
import { effect } from "@preact/signals";
import { listenForAgentRequests } from "../agent_bridge";
import { invoke } from "../ipc";
import { App, pages } from "./App";
import { cloud, cloudUsable, startCloudSession } from "../cloud/session";
import { cloudRequest } from "../cloud/api";
import { backfillWhenSignedIn } from "../cloud/mirror";
import { loadIdentity } from "./identity";
import { listenForSelfPaste } from "./self_paste";
import { listenForNotices } from "./Notices";
import { readWaylandHint } from "./WaylandHotkeyNotice";
import { listenForTrayMeeting } from "../pages/meetings/trayMeeting";
import { watchCalendar } from "../pages/meetings/headsUpWatch";
import { go, route, type Page } from "./router";
import { listen } from "../ipc";
import { openMeeting } from "../pages/meetings/library";
import { readRecordingState, watchCalls } from "../pages/meetings/callWatch";
import { listenForSettingsRequests } from "../pages/settings/shared";
import { listenForUpdateChecks } from "../pages/settings/updates";
import { applyTheme, installedModels, listenToCore, loadCoreState, modelsLoaded, settings } from "../state/store";

console.info("[ui] page loaded");

// The assistant's actions that need this window, and the core's events.
listenForAgentRequests();
listenToCore();
watchCalls();
listenForNotices();
listenForTrayMeeting();
watchCalendar();
listenForSettingsRequests();
listenForUpdateChecks();
// A dictation made while this window is in front lands in its focused field.
listenForSelfPaste();
// An orvalo://meeting/<id> link opens that meeting's page.
listen<string>("open-meeting", (e) => {
  if (typeof e.payload !== "string" || e.payload === "") return;
  go("meetings");
  openMeeting(e.payload);
});

// What the core leaves to the page once it has loaded: the key synthesiser that pasting and typing
// share, then the global shortcuts. Each is tried on its own, so a refused synthesiser still leaves
// working shortcuts (the paste then falls back to the clipboard), and each answer is logged.
async function setUpInput() {
  for (const command of ["initialize_input_synthesis", "initialize_shortcuts"]) {
    try {
      await invoke<null>(command);
      console.info(`[ui] ${command}: ok`);
    } catch (e) {
      console.warn(`[ui] ${command} failed: ${JSON.stringify(e)}`);
    }
  }
}

// Opens the first run once, when the models and settings have loaded and no model is installed
// (unless the user finished the first run choosing the cloud, which needs none) — and only while
// the window still shows the page it opened on: the page is drawn, and can be used, before these
// reads answer, and a page the user has gone to meanwhile is not taken away (Home offers the
// first run too).
function openFirstRunWhenNeeded(opened: Page) {
  const dispose = effect(() => {
    if (!modelsLoaded.value || settings.value === null) return;
    const s = settings.value;
    const cloudChosen = s.transcription_mode === "cloud" && s.transcription_mode_onboarding_complete === true;
    if (installedModels.value.length === 0 && !cloudChosen) {
      if (route.peek() === opened) {
        console.info("[ui] no speech model installed: opening the first run");
        go("first-run");
      } else {
        console.info("[ui] no speech model installed: the first run is left to Home, another page is open");
      }
    }
    queueMicrotask(() => dispose());
  });
}

async function start() {
  // The input set-up is asked for first; the window draws its first page while the core answers,
  // rather than after the two round trips.
  const input = setUpInput();
  // The desktop's theme as the view sees it now; the shell reports each change after this.
  applyTheme(null);
  const openedOn = route.peek();
  const root = document.getElementById("app");
  let drawn = Promise.resolve();
  if (root) {
    render(<App />, root);
    // The first page is in the document; once a frame with it has been drawn, say so (the start-up
    // benchmark waits for this line).
    drawn = new Promise((resolve) =>
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          console.info("[ui] first page drawn");
          resolve();
        }),
      ),
    );
  }
  await input;
  readWaylandHint();
  readRecordingState();
  loadCoreState();
  void startCloudSession();
  backfillWhenSignedIn(() => cloudUsable(cloud.value), (method, path) => cloudRequest(method, path));
  openFirstRunWhenNeeded(openedOn);
  // The other pages' code, fetched once the first page is on screen and the input answered, so
  // that opening one later does not wait for it.
  void drawn.then(() => pages.loadAll());
  await loadIdentity();
}

void start();
