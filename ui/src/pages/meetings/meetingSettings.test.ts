import { describe, expect, it } from "vitest";
import { engineKey, eventModeChoice, meetingBanners, modelChoice, modelOptions } from "./meetingSettings";

describe("the meeting settings' choices", () => {
  const installed = [{ id: "small", name: "Whisper Small" }, { id: "parakeet", name: "Parakeet" }];

  it("offers the installed models after the dictation's, and keeps a stored one that is gone", () => {
    expect(modelOptions(installed, null, "Same", "not installed")).toEqual([["", "Same"], ["small", "Whisper Small"], ["parakeet", "Parakeet"]]);
    expect(modelOptions(installed, "large", "Same", "not installed").at(-1)).toEqual(["large", "large (not installed)"]);
    expect(modelChoice(null)).toBe("");
    expect(modelChoice("small")).toBe("small");
  });

  it.each([
    ["utterance", "meetingSettings.engine.utterance"],
    ["soniox-stream", "meetingSettings.engine.stream"],
    [undefined, "meetingSettings.engine.stream"],
  ])("engine %s reads %s", (engine, key) => {
    expect(engineKey(engine)).toBe(key);
  });

  it("shows an event's pin, and anything else as following", () => {
    expect(eventModeChoice("local")).toBe("local");
    expect(eventModeChoice("cloud")).toBe("cloud");
    expect(eventModeChoice(undefined)).toBe("");
    expect(eventModeChoice("other")).toBe("");
  });
});

describe("the Meetings page's banners", () => {
  it.each([
    ["defaults", {}, ["announcement", "beta"]],
    ["both dismissed", { meetings_banner_dismissed: true, meetings_beta_banner_dismissed: true }, []],
    ["the retired choice to tell", { meetings_banner_dismissed: true, meetings_beta_banner_dismissed: true, meetings_override_retired_notice: true }, ["retired"]],
    ["no settings yet", null, []],
  ] as const)("%s", (_name, flags, banners) => {
    expect(meetingBanners(flags)).toEqual(banners);
  });
});
