import { invoke, listen } from "../ipc";
import { t } from "../i18n";
import { followLanguage } from "../i18n/follow";
import { closedOffer, readOffer, type LiveAgentOffer } from "./live_agent_offer_model";

// The card that offers a finished dictation to the coding-agent session in the window it goes
// to. Send types it into the session (send_to_live_agent); "Paste instead" answers the core with
// "live-agent-offer-response" {id, send: false}, and the core pastes it as usual, as it does when
// nobody answers in time. The core closes the card ("live-agent-offer-close") once the dictation
// has gone one way; a refused send is shown on the card until then.

let shown: LiveAgentOffer | null = null;
let busy = false;
let error = "";

function log(line: string) {
  console.info(`[live-agent-offer] ${line}`);
}

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

function card(): HTMLElement {
  let el = document.getElementById("live-agent-offer");
  if (!el) {
    el = document.createElement("section");
    el.id = "live-agent-offer";
    el.className = "permission live-agent-offer hidden";
    el.setAttribute("aria-live", "polite");
    document.body.appendChild(el);
  }
  return el;
}

function render() {
  const el = card();
  el.replaceChildren();
  if (!shown) {
    el.classList.add("hidden");
    delete el.dataset.id;
    return;
  }
  const offer = shown;
  el.classList.remove("hidden");
  el.dataset.id = String(offer.id);
  el.dataset.target = offer.target;
  const title = document.createElement("h2");
  title.className = "permission-title";
  title.textContent = t("overlay.liveAgent.title", { agent: offer.displayName });
  const body = document.createElement("div");
  body.className = "permission-body";
  const text = document.createElement("div");
  text.className = "permission-primary live-agent-text";
  text.textContent = offer.text;
  body.append(text);
  const hint = document.createElement("div");
  hint.className = "live-agent-hint";
  hint.textContent = error !== "" ? t("overlay.liveAgent.failed", { error }) : t("overlay.liveAgent.hint", { seconds: offer.seconds });
  if (error !== "") hint.setAttribute("role", "alert");
  const buttons = document.createElement("div");
  buttons.className = "permission-buttons";
  const paste = document.createElement("button");
  paste.type = "button";
  paste.id = "live-agent-paste";
  paste.textContent = t("overlay.liveAgent.paste");
  paste.disabled = busy;
  paste.onclick = () => decline(offer);
  const send = document.createElement("button");
  send.type = "button";
  send.id = "live-agent-send";
  send.textContent = t("overlay.liveAgent.send", { agent: offer.displayName });
  send.disabled = busy || error !== "";
  send.onclick = () => void sendIt(offer);
  buttons.append(paste, send);
  el.append(title, body, hint, buttons);
}

async function sendIt(offer: LiveAgentOffer) {
  busy = true;
  render();
  try {
    await invoke("send_to_live_agent", { text: offer.text });
    log(`sent ${offer.id}`);
  } catch (e) {
    error = errorText(e);
    log(`send ${offer.id} refused: ${error}`);
  } finally {
    busy = false;
    if (shown?.id === offer.id) render();
  }
}

function decline(offer: LiveAgentOffer) {
  busy = true;
  render();
  log(`declined ${offer.id}`);
  void invoke("plugin:event|emit", { event: "live-agent-offer-response", payload: { id: offer.id, send: false } });
}

export function startLiveAgentOffer() {
  listen<unknown>("live-agent-offer", (e) => {
    const offer = readOffer(e.payload);
    if (!offer) return;
    shown = offer;
    busy = false;
    error = "";
    log(`offered ${offer.id} to ${offer.displayName}`);
    render();
  });
  listen<unknown>("live-agent-offer-close", (e) => {
    const id = closedOffer(e.payload);
    if (id === null || shown?.id !== id) return;
    shown = null;
    busy = false;
    error = "";
    log(`closed ${id}`);
    render();
  });
  followLanguage(render);
}
