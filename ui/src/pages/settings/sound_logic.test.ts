import { describe, expect, it } from "vitest";
import { customSoundsText } from "./sound_logic";

describe("one's own sounds", () => {
  it.each([
    [{ start: true, stop: true }, false, "Both of your sounds are in place."],
    [{ start: true, stop: false }, false, "Missing: custom_stop.wav."],
    [{ start: false, stop: false }, false, "Missing: custom_start.wav, custom_stop.wav."],
    [{ start: false, stop: true }, true, "Missing: custom_start.wav. With your own sounds chosen, that sound is silent until the file is there."],
  ])("%j (Custom theme: %s)", (found, custom, text) => {
    expect(customSoundsText(found, custom)).toBe(text);
  });
});
