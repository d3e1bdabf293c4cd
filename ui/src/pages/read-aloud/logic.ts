// What the Read aloud page decides without a page: where voices come from, what stands in the
// way of a reading and which step puts it right, the core's refusals in words, and how the last
// readings are listed.
import type { AppSettings, HistoryEntry, LocalVoice, TtsVoiceOption } from "../../bindings";
import { has, t } from "../../i18n";

export type VoiceMode = "cloud" | "local";

// Read aloud's own choice when it has one, else the application's mode (cloud by default).
export function readAloudMode(s: AppSettings | null): VoiceMode {
  const mode = s?.read_aloud_transcription_mode ?? s?.transcription_mode ?? "cloud";
  return mode === "local" ? "local" : "cloud";
}

// The step that puts a reading's problem right: turning reading aloud on, signing in, installing
// the on-device voice, or choosing the speakers.
export type ReadFix = "provider" | "account" | "voice" | "output";

export interface Blocker {
  key: string;
  args?: Record<string, unknown> | null;
  fix: ReadFix | null;
}

// What keeps a reading from starting, known before it is asked for: no voice provider, or the
// on-device voice in on-device mode before it is installed. (A missing sign-in is the core's to
// tell: it answers with its own message.)
export function readBlocker(s: AppSettings | null, voiceInstalled: boolean | null): Blocker | null {
  if (!s) return null;
  if (s.tts_provider === "none") return { key: "read.blocked.provider", fix: "provider" };
  if (readAloudMode(s) === "local" && voiceInstalled === false) return { key: "overlay.readAloudLocalVoiceNeeded", fix: "voice" };
  return null;
}

const FIXES: Record<string, ReadFix> = {
  "overlay.readAloudSignInForCloud": "account",
  "overlay.readAloudLocalVoiceNeeded": "voice",
  "overlay.readAloudNoAudio": "output",
};

export function fixForMessage(key: string): ReadFix | null {
  return FIXES[key] ?? null;
}

// The label of the button that opens the fixing step.
export function fixLabel(fix: ReadFix): string {
  return t(`read.fix.${fix}`);
}

// A refusal of the core as a sentence: the words the page has for its code, else its own text
// ending with a full stop.
export function refusalSentence(error: unknown): string {
  const text = (typeof error === "string" ? error : error instanceof Error ? error.message : "").trim();
  if (text === "") return t("read.error.generic");
  for (const [pattern, key] of REFUSALS) {
    const m = text.match(pattern);
    if (m) {
      const first = (m[1] ?? "").trim();
      return t(key, { file: first, detail: (m[2] ?? first).trim(), device: first && first !== "Default" ? first : t("read.error.defaultDevice") });
    }
  }
  const code = `read.error.${text}`;
  if (/^[a-z_-]+$/.test(text) && has(code)) return t(code);
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

// The core's refusals that have words of their own (file names are kept where they help).
const REFUSALS: [RegExp, string][] = [
  [/^(.+): no checksum is configured$/, "voices.install.noChecksum"],
  [/^(.+): the download address must use https$/, "voices.install.noAddress"],
  [/^(.+): checksum mismatch$/, "voices.install.mismatch"],
  [/^(.+): HTTP (\d+.*)$/, "voices.install.http"],
  [/^audio-stalled:(.*)$/, "read.error.stalled"],
  [/^(?:Preview request failed|Preview error): (.*)$/, "voices.preview.unreachable"],
  [/^TTS voices (?:request failed|error): (.*)$/, "voices.cloud.unreachable"],
  [/^Failed to parse TTS voices: (.*)$/, "voices.cloud.unreadable"],
  [/^unknown voice: (.*)$/, "voices.unknown"],
  [/^link_http_(\d+)$/, "read.error.link_http"],
  [/^(?:Failed to read file|Failed to read PDF|PDF extraction task failed|Failed to stage PDF): (.*)$/, "read.error.file"],
];

// A message's arguments as a sentence reads them: the system's default output, which the core
// names "Default" (or leaves unnamed), reads as the default speakers.
export function messageArgs(key: string, args: Record<string, unknown> | null | undefined): Record<string, unknown> | null {
  if (key !== "overlay.readAloudNoAudio") return args ?? null;
  const device = typeof args?.device === "string" ? args.device.trim() : "";
  return { ...(args ?? {}), device: device === "" || device === "Default" ? t("read.error.defaultDevice") : device };
}

// The readings in the history, newest first, at most `limit`.
export function lastReadings(entries: HistoryEntry[], limit = 5): HistoryEntry[] {
  return entries
    .filter((e) => e.kind === "read_aloud")
    .sort((a, b) => b.timestamp - a.timestamp || b.id - a.id)
    .slice(0, limit);
}

// A text shortened to `max` characters at a word's end, with an ellipsis when cut.
export function snippet(text: string, max = 120): string {
  const flat = text.replace(/\s+/g, " ").trim();
  if (flat.length <= max) return flat;
  const cut = flat.slice(0, max);
  const space = cut.lastIndexOf(" ");
  return `${(space > max / 2 ? cut.slice(0, space) : cut).trimEnd()}…`;
}

export function wordCount(text: string): number {
  return (text.match(/\S+/gu) ?? []).length;
}

// The cloud voice's language for its row ("en-US" → "English (United States)").
export function localeName(locale: string | null | undefined, display = "en"): string {
  if (!locale) return "";
  try {
    const names = new Intl.DisplayNames([display], { type: "language" });
    return names.of(locale) ?? locale;
  } catch {
    return locale;
  }
}

// The cloud voices with the one in use first, then by name.
export function cloudVoiceOrder(voices: TtsVoiceOption[], current: string): TtsVoiceOption[] {
  return [...voices].sort((a, b) => Number(b.id === current) - Number(a.id === current) || a.name.localeCompare(b.name));
}

// The on-device voice in use: the setting when the voice table has it, else the default voice.
export function currentLocalVoice(voices: LocalVoice[], setting: string | undefined): string {
  if (setting && voices.some((v) => v.id === setting)) return setting;
  return voices.some((v) => v.id === "af_heart") ? "af_heart" : voices[0]?.id ?? "";
}

// The cloud voices notice is the reading panel's too (its pill): one rule for both.
export { cloudNoticeShown } from "../../overlay/reader_model";

// The one-time notice that the Read aloud shortcut moved: only an install whose shortcut was
// rewritten has the flag, and dismissing it clears it for good.
export function shortcutNoticeShown(s: AppSettings | null): boolean {
  return s?.read_aloud_shortcut_notice === true;
}

// The text a saved reading is read again with: the saved text normalised by the core, or the
// saved text itself when the core cannot normalise it (a reading is never lost to that).
export async function savedReadingText(saved: string, normalize: (text: string) => Promise<string>): Promise<string> {
  try {
    const text = await normalize(saved);
    return typeof text === "string" && text.trim() !== "" ? text : saved;
  } catch (e) {
    console.warn(`read aloud: normalising a saved reading: ${String(e)}`);
    return saved;
  }
}
