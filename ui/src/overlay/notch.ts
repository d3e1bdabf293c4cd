import "./overlay.css";
import { listen } from "../ipc";

// The meeting notch: the frame the core laid it out in and the meeting's recording state.
const label = document.getElementById("label") as HTMLElement;
let recorded = 0;
let paused = false;
function render() {
  const s = Math.floor(recorded / 1000);
  const text = `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  label.textContent = paused ? `${text} paused` : text;
}
listen<{ active: boolean; paused: boolean; recorded_ms: number }>("meeting-overlay", (e) => {
  recorded = e.payload.recorded_ms;
  paused = e.payload.paused;
  render();
  console.info(`[notch] state: active=${e.payload.active} paused=${e.payload.paused}`);
});
listen<{ width: number; height: number; wing_left: number }>("meeting-notch-frame", (e) => {
  document.body.style.setProperty("--wing-left", `${e.payload.wing_left}px`);
  console.info(`[notch] frame: ${e.payload.width}x${e.payload.height}`);
});
