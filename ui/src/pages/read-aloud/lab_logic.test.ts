import { describe, expect, it } from "vitest";
import type { VoiceLabTake } from "../../bindings";
import {
  FORMAT_CHOICES,
  assetUrl,
  exportFileName,
  formatLabel,
  formatOf,
  previewAfter,
  previewFailure,
  progressFraction,
  progressText,
  refusalSentence,
  requestOf,
  scriptProblem,
  speechifyProblem,
  startingLanguage,
  startingVoice,
  takeTitle,
  type PreviewState,
  type SpeechChoice,
} from "./lab_logic";

function take(extra: Partial<VoiceLabTake> = {}): VoiceLabTake {
  return {
    id: "take-1700000000000-0",
    created_at: 1.7e12,
    text: "Hello there.",
    voice: "Adrian",
    language: "en",
    tone: null,
    speed: 1,
    format: { container: "mp3", sample_rate: 24000, kbps: 128 },
    seconds: 1.5,
    path: "/home/me/.local/share/com.tesk.orvalo/voice_lab/take-1700000000000-0.mp3",
    file_name: "take-1700000000000-0.mp3",
    ...extra,
  };
}

const choice = (extra: Partial<SpeechChoice> = {}): SpeechChoice => ({
  text: "Hello.",
  voice: "Adrian",
  language: "en",
  tone: "",
  speed: 1,
  formatKey: "mp3-128",
  ...extra,
});

describe("the formats offered", () => {
  it("are all ones the core accepts: 24, 44.1 or 48 kHz, MP3 with 128, 192 or 320 kbps, WAV and FLAC without", () => {
    for (const { format } of FORMAT_CHOICES) {
      expect([24000, 44100, 48000]).toContain(format.sample_rate);
      if (format.container === "mp3") expect([128, 192, 320]).toContain(format.kbps);
      else expect(format.kbps).toBeNull();
    }
    expect(new Set(FORMAT_CHOICES.map((c) => c.format.container))).toEqual(new Set(["mp3", "wav", "flac"]));
  });

  it("are named by container, rate and bit rate, and an unknown key falls back to the first", () => {
    expect(formatLabel(formatOf("mp3-192"))).toBe("MP3, 192 kbps, 44.1 kHz");
    expect(formatLabel(formatOf("flac-48000"))).toBe("FLAC, 48 kHz");
    expect(formatOf("ogg")).toEqual(FORMAT_CHOICES[0].format);
  });
});

describe("the request", () => {
  it("carries no tone for Natural and the chosen format", () => {
    expect(requestOf(choice({ tone: "", formatKey: "wav-48000" }))).toEqual({
      text: "Hello.",
      voice: "Adrian",
      language: "en",
      tone: null,
      speed: 1,
      format: { container: "wav", sample_rate: 48000, kbps: null },
    });
    expect(requestOf(choice({ tone: "calm", speed: 0.8 })).tone).toBe("calm");
  });

  it("is not sent for a blank script or one over 5000 characters (counted as characters, not bytes)", () => {
    expect(scriptProblem(" \n ")).toBe("Write a script first.");
    expect(scriptProblem("é".repeat(5000))).toBeNull();
    expect(scriptProblem("😀".repeat(5001))).toMatch(/longer than 5000/);
  });

  it("with a speechify voice fits only English MP3 at 128 kbps and 24 kHz, normal speed, no tone", () => {
    const s = { voice: "speechify.nova" };
    expect(speechifyProblem(choice(s))).toBeNull();
    expect(speechifyProblem(choice({ ...s, language: "en-GB" }))).toBeNull();
    for (const change of [{ speed: 1.1 }, { tone: "calm" }, { formatKey: "wav-24000" }, { formatKey: "mp3-192" }, { language: "de" }])
      expect(speechifyProblem(choice({ ...s, ...change })), JSON.stringify(change)).toMatch(/English only/);
    expect(speechifyProblem(choice({ voice: "Adrian", speed: 1.3, tone: "sad" }))).toBeNull();
  });
});

describe("the core's answers", () => {
  it("read as sentences, with an action's own wording first", () => {
    expect(refusalSentence("signed_out")).toMatch(/signed in/);
    expect(refusalSentence("failed", ["lab.exportError", "lab.error"])).toMatch(/couldn't be copied/);
    expect(refusalSentence("failed")).toMatch(/couldn't make the audio/);
    expect(refusalSentence("Save dialog task failed: portal gone")).toBe("Save dialog task failed: portal gone.");
    expect(refusalSentence("some_unknown_code")).toBe("some_unknown_code.");
    expect(refusalSentence(undefined)).toMatch(/couldn't make the audio/);
  });

  it("show progress by parts once the count is known", () => {
    expect(progressFraction(null)).toBe(0);
    expect(progressFraction({ done: 0, total: 0 })).toBe(0);
    expect(progressFraction({ done: 1, total: 4 })).toBe(0.25);
    expect(progressFraction({ done: 5, total: 4 })).toBe(1);
    expect(progressText(null)).toBe("Narrating…");
    expect(progressText({ done: 2, total: 3 })).toBe("Narrating… 2 of 3 parts done");
  });
});

describe("the catalogue's starting choice", () => {
  const catalog = (default_voice: string, languages: string[]) => ({
    default_voice,
    voices: [
      { name: "Adrian", label: null, gender: "male", accent: "us" },
      { name: "Bea", label: "Bea", gender: "female", accent: "uk" },
    ],
    languages,
    tones: [],
  });
  it("is the default voice when listed, else the first; English when listed, else the first language", () => {
    expect(startingVoice(catalog("Bea", ["de", "en"]))).toBe("Bea");
    expect(startingVoice(catalog("Nobody", ["de"]))).toBe("Adrian");
    expect(startingLanguage(catalog("Bea", ["de", "en"]))).toBe("en");
    expect(startingLanguage(catalog("Bea", ["de", "fr"]))).toBe("de");
  });
});

describe("a take", () => {
  it("is titled by its name, else by the start of its script", () => {
    expect(takeTitle(take({ name: "Warm intro" }))).toBe("Warm intro");
    expect(takeTitle(take({ name: "  " }))).toBe("Hello there.");
    const long = takeTitle(take({ text: "word ".repeat(40) }));
    expect(long.endsWith("…")).toBe(true);
    expect(long.length).toBeLessThanOrEqual(58);
  });

  it("is exported under a safe name with its format's extension", () => {
    expect(exportFileName(take({ name: "Warm intro" }))).toBe("Warm intro.mp3");
    expect(exportFileName(take({ name: "../a/b:c?", format: { container: "flac", sample_rate: 48000, kbps: null } }))).toBe(
      "a b c.flac",
    );
    expect(exportFileName(take({ name: "..." }))).toBe("Orvalo take.mp3");
    expect(exportFileName(take())).toBe("Orvalo take.mp3");
  });

  it("plays through an asset address that keeps the whole path in one encoded part", () => {
    const url = assetUrl("/home/me/a b/voice_lab/take-1-0.mp3");
    expect(url).toBe("asset://localhost/%2Fhome%2Fme%2Fa%20b%2Fvoice_lab%2Ftake-1-0.mp3");
    expect(decodeURIComponent(url.slice("asset://localhost/".length))).toBe("/home/me/a b/voice_lab/take-1-0.mp3");
  });
});

describe("a voice's sample before a take", () => {
  const asked: PreviewState = { kind: "asked", voice: "Adrian", language: "en" };
  const playing: PreviewState = { kind: "playing", voice: "Adrian", language: "en" };
  const failure = () => "could not play";
  it.each([
    [asked, "playing", playing],
    [asked, "finished", { kind: "idle" }], // a sample too short to be announced playing
    [asked, "failed", { kind: "failed", text: "could not play" }],
    [playing, "finished", { kind: "idle" }],
    [playing, "failed", { kind: "failed", text: "could not play" }],
    [playing, "playing", playing],
    [playing, "something else", playing],
    [{ kind: "idle" }, "playing", { kind: "idle" }], // stopped: what still arrives changes nothing
    [{ kind: "failed", text: "x" }, "finished", { kind: "failed", text: "x" }],
  ] as const)("%j then %j gives %j", (state, event, after) => {
    expect(previewAfter(state as PreviewState, event, failure)).toEqual(after);
  });
  it.each([
    [true, /Read aloud is set to on-device/],
    [false, /Check that you are signed in/],
  ] as const)("on-device %s: the failure reads %s", (onDevice, words) => {
    expect(previewFailure(onDevice)).toMatch(words);
  });
});
