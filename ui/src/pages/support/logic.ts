// What the Support page says about the application and this desktop: the application's state as
// the status bar command reports it, and each desktop check read from the core's diagnostic lines
// as a state with the step that fixes it.
import type { AccessibilityDiagnostic, AppStatus, AudioDevice, MeetingOverlayState, SecretStorage } from "../../bindings";
import type { SpeechState } from "../../state/events";
import { t } from "../../i18n";

export interface Check {
  id: string;
  title: string;
  ok: boolean;
  state: string;
  fix: string;
}

// The application's service state (check_app_status) as a sentence.
export function serviceSentence(status: AppStatus): string {
  if (status.status === "sunset") return t("support.status.sunset", { message: status.message });
  return t("support.status.active");
}

// "m:ss" of a meeting's recorded time, as the status bar shows it ("12:34", "62:05").
export function recordedTime(ms: number): string {
  const minutes = Math.floor(ms / 60000);
  const seconds = Math.floor((ms % 60000) / 1000);
  return `${minutes}:${String(seconds).padStart(2, "0")}`;
}

// What the application is doing now, as the status bar command answers it: the phase, and a
// running meeting with its time.
export function phaseSentence(speech: SpeechState, meeting: MeetingOverlayState): string {
  const phase = speech === "idle" ? t("support.phase.idle") : t(`support.phase.${speech}`);
  if (!meeting.active) return phase;
  const key = meeting.paused ? "support.phase.meetingPaused" : "support.phase.meetingRecording";
  const time = meeting.recorded_ms > 0 ? t("support.phase.meetingTime", { time: recordedTime(meeting.recorded_ms) }) : "";
  return `${phase} ${t(key, { time })}`.trim();
}

// One check of the diagnostic's lines ("Accessibility bus (AT-SPI): answers", "X11 display :0:
// opens (XWayland in a Wayland session)", "Keyboard listener (XInput 2.2): does not open").
export function checkOfLine(line: string): Check {
  const stateOf = (rest: string) => rest.trim();
  if (line.startsWith("Accessibility bus")) {
    const ok = /:\s*answers\s*$/.test(line);
    return {
      id: "accessibility-bus",
      title: t("support.check.bus"),
      ok,
      state: ok ? t("support.check.bus.ok") : t("support.check.bus.missing"),
      fix: ok ? "" : t("support.check.bus.fix"),
    };
  }
  if (line.startsWith("X11 display")) {
    const none = /^X11 display: none/.test(line);
    const match = /^X11 display (\S+): (opens|does not open)( \(XWayland in a Wayland session\))?/.exec(line);
    const ok = !none && match !== null && match[2] === "opens";
    const xwayland = match?.[3] !== undefined;
    const state = none
      ? t("support.check.display.none")
      : ok
        ? t(xwayland ? "support.check.display.xwayland" : "support.check.display.ok", { display: match?.[1] ?? "" })
        : t("support.check.display.closed", { display: match?.[1] ?? "" });
    return {
      id: "display",
      title: t("support.check.display"),
      ok,
      state,
      fix: ok ? (xwayland ? t("support.check.display.xwaylandNote") : "") : none ? t("support.check.display.noneFix") : t("support.check.display.closedFix"),
    };
  }
  if (line.startsWith("Keyboard listener")) {
    const ok = /:\s*opens\s*$/.test(line);
    return {
      id: "key-listener",
      title: t("support.check.keys"),
      ok,
      state: ok ? t("support.check.keys.ok") : t("support.check.keys.missing"),
      fix: ok ? "" : t("support.check.keys.fix"),
    };
  }
  const colon = line.indexOf(": ");
  return {
    id: `other-${line.slice(0, Math.max(0, colon)).replace(/[^a-z0-9]+/gi, "-").toLowerCase()}`,
    title: colon > 0 ? line.slice(0, colon) : line,
    ok: true,
    state: colon > 0 ? stateOf(line.slice(colon + 2)) : "",
    fix: "",
  };
}

export function desktopChecks(d: AccessibilityDiagnostic): Check[] {
  return d.trusted_apps.filter((l) => l.trim() !== "").map(checkOfLine);
}

export function keyringCheck(storage: SecretStorage): Check {
  return {
    id: "keyring",
    title: t("support.check.keyring"),
    ok: storage === "protected",
    state: t(`support.check.keyring.${storage}`),
    fix: storage === "protected" ? "" : t(`support.check.keyring.${storage}.fix`),
  };
}

// The lists start with the "follow the desktop's choice" entry (index "default"), which is no
// device: only the others are counted and named.
function realDevices(devices: AudioDevice[]): AudioDevice[] {
  return devices.filter((d) => d.index !== "default" && d.name.trim() !== "");
}

function deviceNames(devices: AudioDevice[]): string {
  return devices.map((d) => (d.is_default ? t("support.check.audio.default", { name: d.name }) : d.name)).join(", ");
}

export function audioCheck(allMicrophones: AudioDevice[], allOutputs: AudioDevice[]): Check {
  const microphones = realDevices(allMicrophones);
  const outputs = realDevices(allOutputs);
  const ok = microphones.length > 0 && outputs.length > 0;
  const parts = [
    microphones.length > 0
      ? t("support.check.audio.microphones", { count: microphones.length, names: deviceNames(microphones) })
      : t("support.check.audio.noMicrophone"),
    outputs.length > 0
      ? t("support.check.audio.outputs", { count: outputs.length, names: deviceNames(outputs) })
      : t("support.check.audio.noOutput"),
  ];
  return { id: "audio", title: t("support.check.audio"), ok, state: parts.join(" "), fix: ok ? "" : t("support.check.audio.fix") };
}

// The support service's reference as the confirmation says it; an empty reference is no failure.
export function uploadedSentence(reference: string): string {
  return reference.trim() === "" ? t("support.upload.sentNoRef") : t("support.upload.sent", { ref: reference.trim() });
}

// A refusal of the core (its English text) as the sentence the page shows.
export function failureSentence(error: unknown, fallback: string): string {
  let text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  text = text.trim();
  if (text === "") return fallback;
  const server = /^Upload failed \(server returned (\d{3})[^)]*\)$/.exec(text);
  if (server) return t("support.upload.serverFailed", { status: server[1] });
  if (text.startsWith("Upload failed: ")) return t("support.upload.noAnswer", { detail: text.slice("Upload failed: ".length) });
  if (text.startsWith("Failed to read upload response: ")) return t("support.upload.badAnswer");
  // The opener of folders, mail and links is not installed ("…: xdg-open: No such file or directory").
  if (/\bxdg-open: No such file or directory$/.test(text)) return t("support.noOpener");
  return /[.!?]$/.test(text) ? text : `${text}.`;
}
