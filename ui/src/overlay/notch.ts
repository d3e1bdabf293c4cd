import "./overlay.css";
import { listen } from "../ipc";
import { clock, notchText } from "./words";
import { followLanguage } from "../i18n/follow";

// The meeting notch: the frame the core laid it out in and the meeting's recording state.
const label = document.getElementById("label") as HTMLElement;
let recorded = 0;
let paused = false;

function render() {
  label.textContent = notchText(recorded, paused);
  label.dataset.time = clock(recorded);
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
followLanguage(render);
