import "./overlay.css";
import { listen } from "../ipc";
import { getMeetingOverlayState, meetingNotchCurrentFrame, meetingNotchSetLongTimer, setMeetingPaused, stopMeeting, type MeetingNotchFrame } from "../bindings";
import { clock, notchText } from "./words";
import { t } from "../i18n";
import { followLanguage } from "../i18n/follow";
import { levelOf, needsLongTimer, shownMs, type NotchState } from "./notch_model";

// The meeting notch: the meeting's time in the left wing (counting on between the recorder's
// reports while it records), pause or resume and stop in the right wing, laid out in the frame
// the core gives it. From one hour on the time needs the long layout, which the core lays out
// with a wider left wing.
const notch = document.getElementById("notch") as HTMLElement;
const label = document.getElementById("label") as HTMLElement;
const time = document.getElementById("time") as HTMLElement;
const pause = document.getElementById("pause") as HTMLButtonElement;
const stop = document.getElementById("stop") as HTMLButtonElement;

let state: NotchState = { active: false, paused: false, recorded_ms: 0 };
let reportedAt = Date.now();
let longTimer: boolean | null = null;
let busy = false;

function render() {
  const ms = shownMs(state, reportedAt, Date.now());
  notch.dataset.state = state.paused ? "paused" : state.active ? "recording" : "idle";
  time.textContent = clock(ms);
  // The whole sentence for screen readers and the window's text; the wing shows the time alone.
  label.textContent = notchText(ms, state.paused);
  pause.setAttribute("aria-label", t(state.paused ? "notch.resume" : "notch.pause"));
  pause.title = pause.getAttribute("aria-label") ?? "";
  pause.dataset.paused = String(state.paused);
  stop.setAttribute("aria-label", t("notch.stop"));
  stop.title = stop.getAttribute("aria-label") ?? "";
  pause.disabled = stop.disabled = busy || !state.active;
  const long = state.active && needsLongTimer(ms);
  if (long !== longTimer) {
    longTimer = long;
    notch.dataset.layout = long ? "long" : "short";
    meetingNotchSetLongTimer(long).catch((e) => console.warn(`[notch] long timer: ${String(e)}`));
  }
}

function take(next: NotchState) {
  state = next;
  reportedAt = Date.now();
  render();
}

function applyFrame(frame: MeetingNotchFrame) {
  document.body.style.setProperty("--wing-left", `${frame.wing_left}px`);
  document.body.style.setProperty("--notch-width", `${frame.notch_width}px`);
  console.info(`[notch] frame: ${frame.width}x${frame.height} wing ${frame.wing_left}`);
}

async function act(what: () => Promise<unknown>) {
  busy = true;
  render();
  try {
    await what();
  } catch (e) {
    label.textContent = t("notch.failed", { error: typeof e === "string" ? e : String(e) });
    console.warn(`[notch] ${String(e)}`);
  } finally {
    busy = false;
    render();
  }
}

pause.addEventListener("click", () => void act(() => setMeetingPaused(!state.paused)));
stop.addEventListener("click", () => void act(stopMeeting));

listen<NotchState>("meeting-overlay", (e) => {
  take(e.payload);
  console.info(`[notch] state: active=${e.payload.active} paused=${e.payload.paused}`);
});
listen<MeetingNotchFrame>("meeting-notch-frame", (e) => applyFrame(e.payload));
void getMeetingOverlayState().then(take, () => render());
void meetingNotchCurrentFrame().then((f) => (f ? applyFrame(f) : undefined), () => undefined);
setInterval(() => {
  if (state.active && !state.paused) render();
}, 500);
followLanguage(render);

// The recorder's loudness: the dot grows with the loudest band while the meeting records.
const dot = notch.querySelector(".notch-dot") as HTMLElement;
listen<unknown>("meeting-level", (e) => {
  const level = levelOf(e.payload);
  dot.style.transform = `scale(${(0.7 + 0.6 * level).toFixed(2)})`;
  notch.dataset.level = level.toFixed(2);
});
