import { describe, expect, it } from "vitest";
import type { AppSettings, HistoryEntry } from "../../bindings";
import {
  cloudNoticeShown,
  cloudVoiceOrder,
  currentLocalVoice,
  fixForMessage,
  lastReadings,
  messageArgs,
  readAloudMode,
  readBlocker,
  refusalSentence,
  savedReadingText,
  shortcutNoticeShown,
  snippet,
} from "./logic";

const settings = (s: Partial<AppSettings>) => s as AppSettings;

describe("where the voices come from", () => {
  it.each([
    [{ transcription_mode: "cloud" }, "cloud"],
    [{ transcription_mode: "local" }, "local"],
    [{ transcription_mode: "cloud", read_aloud_transcription_mode: "local" }, "local"],
    [{ transcription_mode: "local", read_aloud_transcription_mode: "cloud" }, "cloud"],
    [{ transcription_mode: "local", read_aloud_transcription_mode: null }, "local"],
    [{}, "cloud"],
  ] as const)("%j reads with %s voices", (s, mode) => {
    expect(readAloudMode(settings(s as Partial<AppSettings>))).toBe(mode);
  });
});

describe("what stands in the way of a reading", () => {
  it.each([
    [{ tts_provider: "none", transcription_mode: "cloud" }, true, "read.blocked.provider", "provider"],
    [{ tts_provider: "speechify", transcription_mode: "local" }, false, "overlay.readAloudLocalVoiceNeeded", "voice"],
    [{ tts_provider: "speechify", transcription_mode: "local" }, true, null, null],
    [{ tts_provider: "speechify", transcription_mode: "local" }, null, null, null], // not known yet: the core decides
    [{ tts_provider: "speechify", transcription_mode: "cloud" }, false, null, null], // the cloud needs no voice here
  ] as const)("%j with the voice installed %s", (s, installed, key, fix) => {
    const b = readBlocker(settings(s as Partial<AppSettings>), installed);
    expect(b?.key ?? null).toBe(key);
    expect(b?.fix ?? null).toBe(fix);
  });

  it.each([
    ["overlay.readAloudSignInForCloud", "account"],
    ["overlay.readAloudLocalVoiceNeeded", "voice"],
    ["overlay.readAloudNoAudio", "output"],
    ["overlay.errorGeneric", null],
  ])("the message %s is fixed by %s", (key, fix) => {
    expect(fixForMessage(key)).toBe(fix);
  });
});

describe("a message's arguments", () => {
  it.each([
    [{ device: "Default" }, "the default speakers"],
    [{ device: "" }, "the default speakers"],
    [null, "the default speakers"],
    [{ device: "USB Headset" }, "USB Headset"],
  ])("the output %j reads as %s", (args, device) => {
    expect(messageArgs("overlay.readAloudNoAudio", args)?.device).toBe(device);
  });
  it("leaves other messages' arguments alone", () => {
    expect(messageArgs("overlay.errorGeneric", { device: "Default" })).toEqual({ device: "Default" });
  });
});

describe("the core's refusals in words", () => {
  it.each([
    ["model_uint8_ts.onnx: no checksum is configured", "no checksum set up for model_uint8_ts.onnx"],
    ["tokenizer.json: the download address must use https", "no secure download address"],
    ["af_heart.bin: checksum mismatch", "The download of af_heart.bin was damaged"],
    ["tokenizer.json: HTTP 404 Not Found", "refused by the server (404 Not Found)"],
    ["audio-stalled:Speakers", "couldn't play sound on Speakers"],
    ["audio-stalled:", "couldn't play sound on the default speakers"],
    ["audio-stalled:Default", "couldn't play sound on the default speakers"],
    ["no_audio", "There is no audio to save yet"],
    ["kokoro-not-installed", "The on-device voice isn't installed yet"],
    ["Preview error: 404 Not Found", "The sample couldn't be fetched (404 Not Found)"],
    ["TTS voices request failed: connection refused", "couldn't be loaded (connection refused)"],
    ["link_invalid", "That is not a web address"],
    ["link_unreachable", "couldn't reach that page"],
    ["link_http_404", "answered with error 404"],
    ["link_empty", "That page has no text"],
    ["link_too_large", "too large to read aloud"],
    ["unsupported_file", "text, Markdown and PDF files only"],
    ["empty_file", "That file has no text"],
    ["Failed to read PDF: broken xref", "couldn't read that file: broken xref"],
    ["Something unforeseen", "Something unforeseen."],
    ["", "Something went wrong"],
  ])("%j", (error, words) => {
    expect(refusalSentence(error)).toContain(words);
  });
  it("reads an Error's message", () => {
    expect(refusalSentence(new Error("no_audio"))).toContain("There is no audio");
  });
});

describe("the last readings", () => {
  const row = (id: number, timestamp: number, kind: string | undefined, text = `text ${id}`) =>
    ({ id, timestamp, kind, transcription_text: text }) as HistoryEntry;
  it("lists readings alone, newest first, at most the limit", () => {
    const rows = [row(1, 100, "read_aloud"), row(2, 300, "dictation"), row(3, 200, "read_aloud"), row(4, 200, "read_aloud"), row(5, 50, undefined)];
    expect(lastReadings(rows).map((r) => r.id)).toEqual([4, 3, 1]);
    expect(lastReadings(rows, 1).map((r) => r.id)).toEqual([4]);
  });
  it.each([
    ["short  text\n", 20, "short text"],
    ["one two three four five six", 12, "one two…"],
    ["abcdefghijklmnopqrstuvwxyz", 10, "abcdefghij…"],
  ])("shortens %j to %i characters", (text, max, out) => {
    expect(snippet(text, max)).toBe(out);
  });
});

describe("voices", () => {
  it("puts the voice in use first, then by name", () => {
    const voices = [{ id: "c", name: "Cleo" }, { id: "a", name: "Ann" }, { id: "b", name: "Bea" }];
    expect(cloudVoiceOrder(voices, "c").map((v) => v.id)).toEqual(["c", "a", "b"]);
  });
  it.each([
    ["bf_emma", "bf_emma"],
    ["nobody", "af_heart"],
    [undefined, "af_heart"],
  ])("the on-device voice for the setting %s is %s", (setting, id) => {
    expect(currentLocalVoice([{ id: "af_heart", name: "Coco" }, { id: "bf_emma", name: "Emma" }], setting)).toBe(id);
  });
});

describe("the notices of Read aloud", () => {
  it.each([
    [{ transcription_mode: "local", read_aloud_transcription_mode: "cloud" }, true],
    [{ transcription_mode: "local", read_aloud_transcription_mode: "cloud", read_aloud_cloud_notice_dismissed: false }, true],
    [{ transcription_mode: "local", read_aloud_transcription_mode: "cloud", read_aloud_cloud_notice_dismissed: true }, false],
    [{ transcription_mode: "cloud", read_aloud_transcription_mode: "cloud" }, false], // nothing to point out
    [{ transcription_mode: "local", read_aloud_transcription_mode: null }, false], // follows the on-device app
    [{ transcription_mode: "local", read_aloud_transcription_mode: "local" }, false],
    [{ transcription_mode: "cloud", read_aloud_transcription_mode: "local" }, false],
  ] as const)("the cloud voices notice with %j is shown: %s", (s, shown) => {
    expect(cloudNoticeShown(settings(s as Partial<AppSettings>))).toBe(shown);
  });
  it("shows no notice before the settings are known", () => {
    expect(cloudNoticeShown(null)).toBe(false);
    expect(shortcutNoticeShown(null)).toBe(false);
  });
  it.each([
    [{ read_aloud_shortcut_notice: true }, true],
    [{ read_aloud_shortcut_notice: false }, false],
    [{}, false], // only a rewritten shortcut raises it
  ] as const)("the shortcut notice with %j is shown: %s", (s, shown) => {
    expect(shortcutNoticeShown(settings(s as Partial<AppSettings>))).toBe(shown);
  });
});

describe("a saved reading read again", () => {
  it("reads the text as the core normalises it", async () => {
    const seen: string[] = [];
    const text = await savedReadingText("one\ntwo  three", async (t) => {
      seen.push(t);
      return "one two three";
    });
    expect(seen).toEqual(["one\ntwo  three"]);
    expect(text).toBe("one two three");
  });
  it.each([
    ["a refusal", () => Promise.reject("unavailable")],
    ["an empty answer", () => Promise.resolve("  ")],
    ["no text at all", () => Promise.resolve(null as unknown as string)],
  ])("keeps the saved text after %s", async (_name, normalize) => {
    expect(await savedReadingText("saved words", normalize)).toBe("saved words");
  });
});
