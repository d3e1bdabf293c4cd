import "./style.css";
import { listenForAgentRequests } from "./agent_bridge";
import { invoke, listen } from "./ipc";
import { mountModelsPage } from "./pages/models/models";

console.info("[ui] page loaded");

function show(id: string, text: string) {
  const el = document.getElementById(id);
  if (el) el.textContent = text;
  console.info(`[ui] ${id}: ${text}`);
}

// Events the page reports as they arrive.
const watched = ["settings-changed", "window://focus", "window://theme-changed", "window://scale-change"];
for (const name of watched) {
  listen(name, (e) => show("last-event", `${e.event} ${JSON.stringify(e.payload)}`));
}

// The assistant's actions that need this window (the main window's page only).
listenForAgentRequests();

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

async function start() {
  await setUpInput();
  // The pages come after input is set up, so a shortcut works from the first moment.
  const modelsPage = document.getElementById("models-page");
  if (modelsPage) mountModelsPage(modelsPage);
  try {
    const [name, version] = await Promise.all([
      invoke<string>("plugin:app|name"),
      invoke<string>("plugin:app|version"),
    ]);
    show("app-name", name);
    show("app-version", `Version ${version}`);
  } catch (e) {
    show("app-version", `identity unavailable: ${JSON.stringify(e)}`);
  }
  try {
    const tools = await invoke<unknown>("get_available_typing_tools");
    show("command-answer", JSON.stringify(tools));
  } catch (e) {
    show("command-answer", `error ${JSON.stringify(e)}`);
  }
}

void start();
