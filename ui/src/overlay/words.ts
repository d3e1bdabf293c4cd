// What the panels say, from what the core sends them: pure, so it is tested without a panel.
import { has, t } from "../i18n";

export interface MeetingPromptData {
  mode: string;
  capture_mode: string;
  kind: string;
  display_name: string;
  seconds: number;
  has_link: boolean;
}

// "detect", "ended", "idle" and "upcoming" each have their sentence; another mode reads as a plain
// offer to record. `seconds` carries minutes for "upcoming" (until the start) and "idle" (silent).
export function promptSentence(d: MeetingPromptData): string {
  const key = `prompt.${d.mode}`;
  const kind = d.kind ? d.kind[0].toUpperCase() + d.kind.slice(1) : "";
  const parts = [t(has(key) ? key : "prompt.other", { kind, minutes: Math.max(1, d.seconds) })];
  if (d.has_link) parts.push(t("prompt.hasLink"));
  return parts.join(" ");
}

// The automatic stop's countdown of an "ended" prompt, in words.
export function countdownText(secondsLeft: number): string {
  return t("prompt.stopsIn", { seconds: Math.max(0, Math.round(secondsLeft)) });
}

// A recorded length as m:ss, or h:mm:ss from an hour on.
export function clock(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

export function notchText(recordedMs: number, paused: boolean): string {
  return t(paused ? "notch.paused" : "notch.recording", { time: clock(recordedMs) });
}

// A phase of the agent panel in words; one the panel has no words for is not shown at all.
export function phaseText(phase: string): string {
  const key = `agent.phase.${phase}`;
  return phase !== "" && has(key) ? t(key) : "";
}

// The overlay's state in words ("recording" reads "Listening").
export function stateText(state: string): string {
  const key = `state.${state}`;
  return has(key) ? t(key) : "";
}

// The permission card's title: the one the core names; without a text for it, one by the kind:
// the assistant's own link or app, or else an agent's request, which is never called a link.
export function permissionTitle(prompt: { kind: string; title_key: string }): string {
  if (prompt.title_key !== "" && has(prompt.title_key)) return t(prompt.title_key);
  if (prompt.kind === "open_app") return t("overlay.permission.openApp.title");
  if (prompt.kind === "open_url") return t("overlay.permission.openUrl.title");
  return t("overlay.permission.agentActionOnce.title");
}
