// What the main window says about core events that happen outside it: a recording too short to
// transcribe, a rewrite's outcome and its rating, a meeting recording's end. Pure, so it is tested
// without a page: each event's payload becomes one notice (a translation key and its arguments),
// or null for a payload that does not read.
import { has, t } from "../i18n";

export interface Notice {
  // One notice per topic: a newer one of the same topic replaces it.
  topic: string;
  key: string;
  args: Record<string, unknown>;
  tone: "info" | "error";
}

function seconds(ms: number): string {
  return (Math.max(0, ms) / 1000).toFixed(1);
}

function clock(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

function obj(payload: unknown): Record<string, unknown> | null {
  return payload && typeof payload === "object" && !Array.isArray(payload) ? (payload as Record<string, unknown>) : null;
}

function transformName(wire: unknown): string {
  const key = `notice.transform.${typeof wire === "string" ? wire : ""}`;
  return t(has(key) ? key : "notice.transform.custom");
}

export function noticeFor(event: string, payload: unknown): Notice | null {
  switch (event) {
    case "recording-too-short": {
      if (typeof payload !== "number" || !Number.isFinite(payload)) return null;
      return { topic: "dictation", key: "notice.tooShort", args: { seconds: seconds(payload) }, tone: "info" };
    }
    case "transform-completed": {
      const p = obj(payload);
      if (!p || typeof p.ms !== "number") return null;
      const mode = p.mode === "local" ? "notice.mode.local" : "notice.mode.cloud";
      return { topic: "transform", key: "notice.transformCompleted", args: { transform: transformName(p.transform), seconds: seconds(p.ms), mode: t(mode) }, tone: "info" };
    }
    case "transform-failed": {
      const p = obj(payload);
      if (!p || typeof p.reason !== "string") return null;
      const key = `notice.reason.${p.reason}`;
      const reason = has(key) ? t(key) : t("notice.reason.other", { reason: p.reason });
      return { topic: "transform", key: "notice.transformFailed", args: { reason }, tone: "error" };
    }
    case "transform-feedback": {
      const p = obj(payload);
      if (!p || typeof p.helpful !== "boolean") return null;
      return { topic: "transform-rating", key: p.helpful ? "notice.transformFeedback.helpful" : "notice.transformFeedback.notHelpful", args: {}, tone: "info" };
    }
    case "meeting-recording-completed": {
      const p = obj(payload);
      if (!p || typeof p.duration_ms !== "number") return null;
      const interrupted = p.outcome === "interrupted";
      return {
        topic: "meeting",
        key: interrupted ? "notice.meetingCompleted.interrupted" : "notice.meetingCompleted.transcribed",
        args: { time: clock(p.duration_ms) },
        tone: interrupted ? "error" : "info",
      };
    }
    default:
      return null;
  }
}

// The notices after one more: it replaces the one of its topic, and the newest comes first.
export function withNotice(list: Notice[], notice: Notice): Notice[] {
  return [notice, ...list.filter((n) => n.topic !== notice.topic)];
}

export const NOTICE_EVENTS = [
  "recording-too-short",
  "transform-completed",
  "transform-failed",
  "transform-feedback",
  "meeting-recording-completed",
] as const;
