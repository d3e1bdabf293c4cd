// What the narration and voice lab tabs decide without a page: the output formats offered, the
// request the core takes, the words for its refusals, progress, and how a take is shown.
import type { ExportFormat, NarrationProgress, VoiceLabCatalog, VoiceLabRequest, VoiceLabTake, VoiceLabVoice } from "../../bindings";
import { has, t } from "../../i18n";

// The file formats offered, one choice each: the container, its sample rate and, for MP3, the bit rate.
export const FORMAT_CHOICES: { key: string; format: ExportFormat }[] = [
  { key: "mp3-128", format: { container: "mp3", sample_rate: 24000, kbps: 128 } },
  { key: "mp3-192", format: { container: "mp3", sample_rate: 44100, kbps: 192 } },
  { key: "mp3-320", format: { container: "mp3", sample_rate: 48000, kbps: 320 } },
  { key: "wav-24000", format: { container: "wav", sample_rate: 24000, kbps: null } },
  { key: "wav-48000", format: { container: "wav", sample_rate: 48000, kbps: null } },
  { key: "flac-24000", format: { container: "flac", sample_rate: 24000, kbps: null } },
  { key: "flac-48000", format: { container: "flac", sample_rate: 48000, kbps: null } },
];
export const DEFAULT_FORMAT = "mp3-128";

// The speeds offered, slow to fast; 1 is normal.
export const SPEEDS = [0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3];

// The longest script the voice service takes at once, in characters.
export const MAX_SCRIPT_CHARACTERS = 5000;

export function formatOf(key: string): ExportFormat {
  return (FORMAT_CHOICES.find((c) => c.key === key) ?? FORMAT_CHOICES[0]).format;
}

// "MP3, 128 kbps, 24 kHz" / "WAV, 48 kHz".
export function formatLabel(format: ExportFormat): string {
  const rate = `${format.sample_rate % 1000 === 0 ? format.sample_rate / 1000 : (format.sample_rate / 1000).toFixed(1)} kHz`;
  const container = format.container.toUpperCase();
  return format.kbps ? t("lab.formatMp3", { container, kbps: format.kbps, rate }) : t("lab.formatPcm", { container, rate });
}

export function speedLabel(speed: number): string {
  return speed === 1 ? t("lab.speedNormal") : t("lab.speedTimes", { speed: speed.toFixed(1) });
}

// What the user chose in the form.
export interface SpeechChoice {
  text: string;
  voice: string;
  language: string;
  tone: string; // "" for none
  speed: number;
  formatKey: string;
}

export function requestOf(choice: SpeechChoice): VoiceLabRequest {
  return {
    text: choice.text,
    voice: choice.voice,
    language: choice.language,
    tone: choice.tone.trim() === "" ? null : choice.tone,
    speed: choice.speed,
    format: formatOf(choice.formatKey),
  };
}

// Characters as the core counts them (code points), and whether the script can be sent.
export function scriptLength(text: string): number {
  return [...text.trim()].length;
}

export function scriptProblem(text: string): string | null {
  const n = scriptLength(text);
  if (n === 0) return t("lab.error.empty");
  if (n > MAX_SCRIPT_CHARACTERS) return t("lab.error.too_long");
  return null;
}

// Voices named by "speechify." speak only English MP3 at 128 kbps and 24 kHz, at normal speed, with no tone.
export function isSpeechifyVoice(name: string): boolean {
  return name.startsWith("speechify.");
}

export function speechifyProblem(choice: SpeechChoice): string | null {
  if (!isSpeechifyVoice(choice.voice)) return null;
  const f = formatOf(choice.formatKey);
  const english = choice.language === "" || choice.language.toLowerCase().split(/[-_]/)[0] === "en";
  const fits = english && choice.tone === "" && choice.speed === 1 && f.container === "mp3" && f.sample_rate === 24000 && f.kbps === 128;
  return fits ? null : t("lab.speechifyShape");
}

// A refusal of the core as a sentence: the short codes have their own, a text reads as itself.
// `prefixes` are looked through in order, so an action can word a code its own way.
export function refusalSentence(error: unknown, prefixes: string[] = ["lab.error"]): string {
  const text = typeof error === "string" ? error.trim() : error instanceof Error ? error.message.trim() : "";
  if (/^[a-z_]+$/.test(text)) {
    for (const prefix of prefixes) if (has(`${prefix}.${text}`)) return t(`${prefix}.${text}`);
  }
  if (text === "") return t("lab.error.failed");
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

// 0..1 for the progress bar; 0 until the chunk count is known.
export function progressFraction(p: NarrationProgress | null): number {
  if (!p || p.total === 0) return 0;
  return Math.min(1, p.done / p.total);
}

export function progressText(p: NarrationProgress | null): string {
  if (!p || p.total === 0) return t("lab.narrating");
  return t("lab.narratingParts", { done: Math.min(p.done, p.total), total: p.total });
}

// The voice's name as the list shows it, and the line under it.
export function voiceLabel(v: VoiceLabVoice): string {
  return v.label && v.label.trim() !== "" ? v.label : v.name;
}

export function voiceDetail(v: VoiceLabVoice): string {
  return [v.gender, v.accent].filter((x) => x && x.trim() !== "").join(", ");
}

// The voice to start with: the catalogue's default when it lists it, else its first voice.
export function startingVoice(catalog: VoiceLabCatalog): string {
  if (catalog.voices.some((v) => v.name === catalog.default_voice)) return catalog.default_voice;
  return catalog.voices[0]?.name ?? "";
}

export function startingLanguage(catalog: VoiceLabCatalog): string {
  return catalog.languages.includes("en") ? "en" : catalog.languages[0] ?? "";
}

// The take's title: its name, else the start of its script.
export function takeTitle(take: VoiceLabTake): string {
  if (take.name && take.name.trim() !== "") return take.name;
  const text = take.text.replace(/\s+/g, " ").trim();
  return text.length > 60 ? `${text.slice(0, 57).trimEnd()}…` : text;
}

export function takeDetail(take: VoiceLabTake, voices: VoiceLabVoice[]): string {
  const voice = voices.find((v) => v.name === take.voice);
  const parts = [voice ? voiceLabel(voice) : take.voice, take.language];
  if (take.tone) parts.push(take.tone);
  parts.push(speedLabel(take.speed), formatLabel(take.format), t("lab.seconds", { seconds: take.seconds.toFixed(1) }));
  return parts.join(" · ");
}

// The file name the export proposes: the take's title made safe for a file name, with its extension.
export function exportFileName(take: VoiceLabTake): string {
  const base = (take.name && take.name.trim() !== "" ? take.name : "Orvalo take")
    .replace(/[\u0000-\u001f\u007f-\u009f/\\:*?"<>|]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^\.+/, "")
    .slice(0, 100)
    .trim();
  return `${base === "" ? "Orvalo take" : base}.${take.format.container}`;
}

// The address the page reads a take's file through.
export { assetUrl } from "../../components/assetAudio";

// A voice's sample before a take: asked for, playing, or failed (in words). A preview that ended
// or was stopped is idle again.
export type PreviewState =
  | { kind: "idle" }
  | { kind: "asked"; voice: string; language: string }
  | { kind: "playing"; voice: string; language: string }
  | { kind: "failed"; text: string };

// What the page knows of why a sample could not play (the core sends only "failed"): Read aloud
// set to the on-device voice, which the settings tell; else the sign-in, the connection or the
// speakers, which the page cannot tell apart.
export function previewFailure(onDevice: boolean): string {
  return onDevice ? t("lab.preview.onDevice") : t("lab.preview.failed");
}

// The state after one of the core's preview events; events of a preview that is no longer the
// one asked for are not looked at by the caller.
export function previewAfter(state: PreviewState, event: unknown, failure: () => string): PreviewState {
  if (state.kind !== "asked" && state.kind !== "playing") return state;
  if (event === "playing") return { kind: "playing", voice: state.voice, language: state.language };
  if (event === "finished") return { kind: "idle" };
  if (event === "failed") return { kind: "failed", text: failure() };
  return state;
}
