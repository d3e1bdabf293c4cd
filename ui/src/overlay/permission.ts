import { invoke, listen } from "../ipc";
import { t } from "../i18n";
import { permissionTitle } from "./words";

// The permission card on the recording overlay. The core sends "permission-prompt" (twice per
// prompt: to the whole application and to this window) and "permission-prompt-close" with the
// id. Open prompts wait in a queue, oldest first: the card shows the oldest, and what it shows
// never changes under the user's pointer. Deny and Allow answer the shown prompt with
// "permission-response" {id, approved} and take it off the card.

export interface PermissionPrompt {
  id: string;
  kind: string;
  title_key: string;
  primary: string;
  secondary: string;
}



const queue: PermissionPrompt[] = [];

function card(): HTMLElement {
  let el = document.getElementById("permission");
  if (!el) {
    el = document.createElement("div");
    el.id = "permission";
    el.className = "permission hidden";
    document.body.appendChild(el);
  }
  return el;
}

function render() {
  const el = card();
  const shown = queue[0];
  el.replaceChildren();
  el.dataset.queued = String(queue.length);
  if (!shown) {
    el.classList.add("hidden");
    delete el.dataset.id;
    return;
  }
  el.classList.remove("hidden");
  el.dataset.id = shown.id;
  el.dataset.kind = shown.kind;
  const title = document.createElement("h2");
  title.className = "permission-title";
  title.textContent = permissionTitle(shown);
  // What is asked for is shown whole: wrapped, and scrolled within the card when it is longer
  // than the card can grow (a command is never cut short to fit one line).
  const body = document.createElement("div");
  body.className = "permission-body";
  body.tabIndex = 0;
  body.setAttribute("role", "region");
  body.setAttribute("aria-label", t("overlay.permission.body"));
  const primary = document.createElement("div");
  primary.className = "permission-primary";
  primary.textContent = shown.primary;
  body.append(primary);
  if (shown.secondary !== "" && shown.kind !== "open_app") {
    const secondary = document.createElement("div");
    secondary.className = "permission-secondary";
    secondary.textContent = shown.secondary;
    secondary.title = shown.secondary;
    body.append(secondary);
  }
  el.append(title, body);
  const buttons = document.createElement("div");
  buttons.className = "permission-buttons";
  const deny = document.createElement("button");
  deny.id = "permission-deny";
  deny.textContent = t("overlay.permission.deny");
  deny.onclick = () => answer(shown.id, false);
  const allow = document.createElement("button");
  allow.id = "permission-allow";
  allow.textContent = t("overlay.permission.allow");
  allow.onclick = () => answer(shown.id, true);
  buttons.append(deny, allow);
  el.append(buttons);
}

function remove(id: string) {
  const at = queue.findIndex((p) => p.id === id);
  if (at >= 0) queue.splice(at, 1);
}

function answer(id: string, approved: boolean) {
  remove(id);
  render();
  void invoke("plugin:event|emit", { event: "permission-response", payload: { id, approved } });
}

function isPrompt(value: unknown): value is PermissionPrompt {
  if (typeof value !== "object" || value === null) return false;
  const p = value as Record<string, unknown>;
  return ["id", "kind", "title_key", "primary", "secondary"].every((k) => typeof p[k] === "string");
}

export function startPermissionCard() {
  listen<unknown>("permission-prompt", (e) => {
    if (!isPrompt(e.payload)) return;
    // Every prompt arrives twice; a known id is not queued again.
    if (queue.some((p) => p.id === (e.payload as PermissionPrompt).id)) return;
    queue.push(e.payload);
    render();
  });
  listen<unknown>("permission-prompt-close", (e) => {
    if (typeof e.payload !== "string") return;
    remove(e.payload);
    render();
  });
}
