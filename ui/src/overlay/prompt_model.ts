// The meeting prompt's choices for each mode, the commands each answer sends, and the countdown:
// pure, so they are tested without a panel. The panel only draws them and runs the commands.
import type { MeetingPromptData } from "./words";

export type PromptAnswer = "record" | "not-now" | "never" | "keep" | "stop" | "dismiss";

export interface PromptButton {
  answer: PromptAnswer;
  label: string; // translation key
  primary: boolean;
}

export interface PromptCommand {
  command: string;
  args: Record<string, unknown>;
  // A step whose failure is said but does not stop the answer: a call link that does not open
  // never keeps the recording from starting.
  bestEffort?: boolean;
}

// The link opener's command: the desktop's default handler (browser or call application) opens it.
export const OPEN_LINK = "plugin:opener|open_url";

// The buttons of a mode, the main one first. A mode the panel does not know gets "Dismiss" only.
export function promptButtons(d: MeetingPromptData): PromptButton[] {
  switch (d.mode) {
    case "detect":
      return [
        { answer: "record", label: "prompt.record", primary: true },
        { answer: "not-now", label: "prompt.notNow", primary: false },
        { answer: "never", label: "prompt.never", primary: false },
      ];
    case "ended":
    case "idle":
      return [
        { answer: "keep", label: "prompt.keep", primary: false },
        { answer: "stop", label: "prompt.stopNow", primary: true },
      ];
    case "upcoming":
      return [
        { answer: "record", label: d.has_link ? "prompt.joinRecord" : "prompt.takeNotes", primary: true },
        { answer: "dismiss", label: "prompt.dismiss", primary: false },
      ];
    default:
      return [{ answer: "dismiss", label: "prompt.dismiss", primary: true }];
  }
}

const hide: PromptCommand = { command: "hide_meeting_prompt", args: {} };

// What an answer asks of the core, in order. The panel stops at the first command that fails
// (the prompt then stays, with the error) so a refused start never looks like a recording.
// `link` is the call link of an upcoming meeting: "Join & record" opens it before the recording.
export function answerCommands(answer: PromptAnswer, d: MeetingPromptData, link: string | null = null): PromptCommand[] {
  switch (answer) {
    case "record": {
      const fromCall = d.mode === "detect";
      const start: PromptCommand = {
        command: "start_meeting",
        args: {
          title: fromCall ? null : d.display_name,
          source: fromCall ? d.kind : null,
          attendees: null,
          continues: null,
          callId: null,
          modeOverride: null,
        },
      };
      if (d.mode === "upcoming" && d.has_link && link) {
        return [{ command: OPEN_LINK, args: { url: link }, bestEffort: true }, start, hide];
      }
      return [start, hide];
    }
    case "never":
      return [{ command: "disable_meeting_app_detection", args: { slug: d.kind } }, hide];
    case "stop":
      return [{ command: "stop_meeting", args: {} }, hide, { command: "focus_main_window", args: {} }];
    default:
      return [hide];
  }
}

// The seconds left of the automatic stop of an "ended" prompt, `elapsedMs` after it was shown;
// null for the modes without one.
export function countdownLeft(d: MeetingPromptData, elapsedMs: number): number | null {
  if (d.mode !== "ended") return null;
  return Math.max(0, Math.ceil(d.seconds - Math.max(0, elapsedMs) / 1000));
}

export interface UpcomingEntry {
  title: string;
  start_ms: number;
  end_ms: number;
  meet_link?: string | null;
}

// The call link of the upcoming meeting a heads-up names: the meeting of that title that has not
// ended and starts first, when its link is a web address; null otherwise.
export function linkFor(d: MeetingPromptData, meetings: UpcomingEntry[], now: number): string | null {
  const candidates = meetings
    .filter((m) => m.title.trim() === d.display_name.trim() && m.end_ms > now)
    .sort((a, b) => a.start_ms - b.start_ms);
  for (const m of candidates) {
    if (!m.meet_link) continue;
    try {
      const u = new URL(m.meet_link);
      if (u.protocol === "https:" || u.protocol === "http:") return u.href;
    } catch {
      // not an address: the next meeting of that title may have one
    }
  }
  return null;
}
