import { invoke, listen } from "../ipc";
import { t } from "../i18n";
import { followLanguage } from "../i18n/follow";
import {
  copiedIt,
  failedWith,
  noTransform,
  opened,
  overlayMoved,
  ratedIt,
  readResult,
  resultArrived,
  transformLabelKey,
  wordDiff,
  working,
  type TransformState,
} from "./transform_model";

// The transform result view: after a rewrite the core lays the overlay out for "See what changed"
// above the "Rewritten" pill; the panel shows the selection and the rewrite with the changes marked,
// and offers Copy, Helpful / Not helpful and Dismiss. Every answer is a command; a refused one is
// shown in the panel, which stays.
const section = document.getElementById("transform") as HTMLElement;
const pill = document.getElementById("pill") as HTMLElement;

let state: TransformState = noTransform;

function log(line: string) {
  console.info(`[transform] ${line}`);
}

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

function button(id: string, label: string, onClick: () => void, extra: Partial<HTMLButtonElement> = {}): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.id = id;
  b.textContent = label;
  b.disabled = state.busy;
  Object.assign(b, extra);
  b.addEventListener("click", onClick);
  return b;
}

function render() {
  const result = state.result;
  document.body.dataset.transformView = result ? state.view : "";
  section.classList.toggle("hidden", !result);
  section.dataset.view = result ? state.view : "";
  // The panel covers the window; the button view keeps the pill under it.
  pill.classList.toggle("under-transform", !!result && state.view === "button");
  pill.classList.toggle("behind-transform", !!result && state.view === "panel");
  if (!result) {
    section.replaceChildren();
    return;
  }
  if (state.view === "button") {
    section.replaceChildren(button("transform-see", t("overlay.transform.seeWhatChanged"), () => void open()));
    return;
  }
  const label = transformLabelKey(result);
  const title = document.createElement("h2");
  title.className = "transform-title";
  title.textContent = t(label.key, { name: label.name ?? "" });
  const diff = document.createElement("div");
  diff.className = "transform-diff";
  diff.id = "transform-diff";
  for (const part of wordDiff(result.before, result.after)) {
    const span = document.createElement(part.kind === "removed" ? "del" : part.kind === "added" ? "ins" : "span");
    span.textContent = part.text;
    diff.append(span);
  }
  const after = document.createElement("div");
  after.className = "transform-after";
  after.id = "transform-after";
  after.setAttribute("aria-label", t("overlay.transform.resultLabel"));
  after.textContent = result.after;
  const status = document.createElement("div");
  status.className = "transform-status";
  status.id = "transform-status";
  status.textContent = state.error
    ? t("overlay.transform.commandFailed", { error: state.error })
    : state.copied
      ? t("overlay.transform.copied")
      : state.rated !== null
        ? t("overlay.transform.thanks")
        : "";
  if (state.error) status.dataset.error = "true";
  const buttons = document.createElement("div");
  buttons.className = "transform-buttons";
  buttons.append(
    button("transform-copy", t("overlay.transform.copy"), () => void copy()),
    button("transform-helpful", t("overlay.transform.helpful"), () => void rate(true), {
      ariaPressed: state.rated === true ? "true" : "false",
    }),
    button("transform-not-helpful", t("overlay.transform.notHelpful"), () => void rate(false), {
      ariaPressed: state.rated === false ? "true" : "false",
    }),
    button("transform-dismiss", t("overlay.transform.dismiss"), () => void dismiss()),
  );
  section.replaceChildren(title, diff, after, status, buttons);
}

async function run(what: string, command: string, args: Record<string, unknown>, done: (s: TransformState) => TransformState) {
  state = working(state);
  render();
  log(`${what}: asked`);
  try {
    await invoke(command, args);
    state = done(state);
    log(`${what}: ok`);
  } catch (e) {
    state = failedWith(state, errorText(e));
    log(`${what} failed: ${errorText(e)}`);
  }
  render();
}

async function open() {
  // The core makes the window the panel's size first; the panel is drawn once it has.
  await run("open", "set_transform_view", { view: "panel" }, opened);
}

async function copy() {
  await run("copy", "copy_transform_result", {}, copiedIt);
}

async function rate(helpful: boolean) {
  await run(`rate ${helpful}`, "rate_transform", { helpful }, (s) => ratedIt(s, helpful));
}

async function dismiss() {
  await run("dismiss", "dismiss_transform_result", {}, () => noTransform);
}

// Called with each state the overlay is shown in, and with null when it hides.
export function transformOverlayState(overlayState: string | null) {
  const next = overlayMoved(state, overlayState);
  if (next !== state) {
    state = next;
    render();
  }
}

export function startTransformView() {
  listen<unknown>("transform-result", (e) => {
    const result = readResult(e.payload);
    if (!result) return;
    state = resultArrived(state, result);
    log(`result: ${result.transform} (${result.before.length} -> ${result.after.length} characters)`);
    render();
  });
  followLanguage(render);
}
