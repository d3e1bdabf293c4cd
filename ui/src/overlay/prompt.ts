import "./overlay.css";
import { listen } from "../ipc";

// The meeting prompt: what the core sent in its MeetingPromptData.
interface MeetingPromptData {
  mode: string;
  capture_mode: string;
  kind: string;
  display_name: string;
  seconds: number;
  has_link: boolean;
}
const title = document.getElementById("title") as HTMLElement;
const detail = document.getElementById("detail") as HTMLElement;
listen<MeetingPromptData>("meeting-prompt-data", (e) => {
  const d = e.payload;
  title.textContent = d.display_name;
  detail.textContent = `${d.mode} · ${d.kind}${d.seconds ? ` · ${d.seconds}` : ""}${d.has_link ? " · link" : ""}`;
  console.info(`[prompt] data: ${d.mode} ${d.kind} ${d.display_name}`);
});
let moves = 0;
let exits = 0;
listen<{ kind: string }>("mp-mouse", (e) => {
  if (e.payload.kind === "move") moves += 1;
  else if (e.payload.kind === "exit") exits += 1;
  document.body.dataset.mouse = `${e.payload.kind} moves=${moves} exits=${exits}`;
});
