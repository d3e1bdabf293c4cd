import "./overlay.css";
import { listen } from "../ipc";
import { promptSentence, type MeetingPromptData } from "./words";
import { followLanguage } from "../i18n/follow";

// The meeting prompt: what the core sent in its MeetingPromptData, in words.
const title = document.getElementById("title") as HTMLElement;
const detail = document.getElementById("detail") as HTMLElement;

let last: MeetingPromptData | null = null;
function render() {
  if (!last) return;
  title.textContent = last.display_name;
  detail.textContent = promptSentence(last);
  document.body.dataset.mode = last.mode;
}
listen<MeetingPromptData>("meeting-prompt-data", (e) => {
  last = e.payload;
  render();
  console.info(`[prompt] data: ${e.payload.mode} ${e.payload.kind} ${e.payload.display_name}`);
});
let moves = 0;
let exits = 0;
listen<{ kind: string }>("mp-mouse", (e) => {
  if (e.payload.kind === "move") moves += 1;
  else if (e.payload.kind === "exit") exits += 1;
  document.body.dataset.mouse = `${e.payload.kind} moves=${moves} exits=${exits}`;
});
followLanguage(render);
