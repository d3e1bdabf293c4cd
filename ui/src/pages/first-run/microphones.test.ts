import { describe, expect, it } from "vitest";
import { microphoneChoices, shownChoice } from "./microphones";

const core = [
  { index: "default", name: "Default", is_default: true },
  { index: "0", name: "PipeMic", is_default: false },
  { index: "1", name: "USB Headset", is_default: false },
];

describe("the first run's microphone list", () => {
  it("offers the system default once, then each device by its name", () => {
    expect(microphoneChoices(core)).toEqual([
      { value: "default", device: null },
      { value: "PipeMic", device: "PipeMic" },
      { value: "USB Headset", device: "USB Headset" },
    ]);
  });

  it("lists a device named twice once, and keeps the default without the core's row", () => {
    const twice = [{ index: "0", name: "PipeMic", is_default: false }, { index: "3", name: "PipeMic", is_default: false }];
    expect(microphoneChoices(twice).map((c) => c.value)).toEqual(["default", "PipeMic"]);
  });

  it.each([
    ["default", "default"],
    ["PipeMic", "PipeMic"],
    ["Unplugged Mic", "default"],
    ["", "default"],
    [null, "default"],
  ])("the core's selection %s is shown as %s", (selected, shown) => {
    expect(shownChoice(selected, microphoneChoices(core))).toBe(shown);
  });
});
