// The models page: the speech models the application knows (refreshed whenever the core says a
// model arrived or went away) and two rows to add a model the user already has, a whisper.cpp
// file or a Parakeet or Moonshine folder, chosen with the desktop's open panel.
import { getAvailableModels, installModelFromPath, type ModelInfo } from "../../bindings";
import { invoke, listen } from "../../ipc";

// The events after which the list is read again.
const refreshEvents = [
  "model-download-complete",
  "model-deleted",
  "model-download-cancelled",
  "model-extraction-completed",
];

// A refusal of the core as a sentence for the row: its text, ending with a full stop.
export function errorSentence(error: unknown): string {
  let text: string;
  if (typeof error === "string") text = error;
  else if (error instanceof Error) text = error.message;
  else text = "The model could not be added.";
  text = text.trim();
  if (text === "") return "The model could not be added.";
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

// Models first by whether they are on disk, then by name.
export function sortModels(models: ModelInfo[]): ModelInfo[] {
  return [...models].sort(
    (a, b) => Number(b.is_downloaded) - Number(a.is_downloaded) || a.name.localeCompare(b.name),
  );
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function modelRow(model: ModelInfo): HTMLLIElement {
  const row = el("li", "row");
  row.dataset.modelId = model.id;
  const text = el("div", "row-text");
  text.append(el("div", "row-title", model.name), el("div", "row-subtitle", model.description));
  row.append(text);
  if (model.is_custom) row.append(el("span", "tag", "Custom"));
  row.append(el("span", "tag", model.is_downloaded ? "On this computer" : `${model.size_mb} MB`));
  return row;
}

interface AddRow {
  row: HTMLDivElement;
  button: HTMLButtonElement;
  message: HTMLDivElement;
}

function addRow(id: string, title: string, description: string, buttonLabel: string): AddRow {
  const row = el("div", "row");
  row.id = `${id}-row`;
  const text = el("div", "row-text");
  const titleNode = el("div", "row-title", title);
  titleNode.id = `${id}-title`;
  const message = el("div", "row-message");
  message.id = `${id}-message`;
  message.setAttribute("role", "status");
  message.setAttribute("aria-live", "polite");
  text.append(titleNode, el("div", "row-subtitle", description), message);
  const button = el("button", "row-button", buttonLabel);
  button.id = id;
  button.type = "button";
  button.setAttribute("aria-describedby", `${id}-title ${id}-message`);
  row.append(text, button);
  return { row, button, message };
}

export function mountModelsPage(root: HTMLElement): void {
  root.replaceChildren();
  root.setAttribute("aria-labelledby", "models-title");
  const heading = el("h2", "page-title", "Models");
  heading.id = "models-title";
  const list = el("ul", "rows");
  list.id = "model-list";
  const listError = el("div", "row-message");

  const file = addRow(
    "add-model-file",
    "Add a model file",
    "A whisper.cpp model (ggml-….bin) you already have. It is copied into the models folder and listed as a custom model.",
    "Choose File…",
  );
  const folder = addRow(
    "add-model-folder",
    "Add a model folder",
    "A Parakeet or Moonshine model folder you already have, copied in the same way.",
    "Choose Folder…",
  );
  const adding = el("div", "rows");
  adding.append(file.row, folder.row);
  root.append(heading, list, listError, adding);

  const refresh = async () => {
    try {
      const models = sortModels(await getAvailableModels());
      list.replaceChildren(...models.map(modelRow));
      listError.textContent = "";
    } catch (e) {
      listError.textContent = errorSentence(e);
    }
  };

  const add = async (row: AddRow, directory: boolean) => {
    row.message.textContent = "";
    row.message.classList.remove("error");
    let path: string | null;
    try {
      path = await invoke<string | null>("plugin:dialog|open", {
        options: {
          title: directory ? "Add a model folder" : "Add a model file",
          directory,
          multiple: false,
          filters: directory ? [] : [{ name: "whisper.cpp models", extensions: ["bin"] }],
        },
      });
    } catch (e) {
      row.message.textContent = errorSentence(e);
      row.message.classList.add("error");
      return;
    }
    if (!path) return; // the user cancelled
    row.button.disabled = true;
    row.message.textContent = "Copying the model…";
    try {
      const model = await installModelFromPath(path);
      row.message.textContent = `${model.name} was added.`;
      await refresh();
    } catch (e) {
      row.message.textContent = errorSentence(e);
      row.message.classList.add("error");
    } finally {
      row.button.disabled = false;
    }
  };
  file.button.addEventListener("click", () => void add(file, false));
  folder.button.addEventListener("click", () => void add(folder, true));

  for (const name of refreshEvents) listen(name, () => void refresh());
  void refresh();
}
