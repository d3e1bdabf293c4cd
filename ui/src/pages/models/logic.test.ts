import { describe, expect, it } from "vitest";
import type { ModelInfo } from "../../bindings";
import { catalogueOrder, errorSentence, languagesText, progressText, score } from "./logic";

function model(id: string, extra: Partial<ModelInfo> = {}): ModelInfo {
  return {
    id,
    name: id,
    description: "",
    filename: `${id}.bin`,
    size_mb: 100,
    is_downloaded: false,
    is_downloading: false,
    partial_size: 0,
    is_directory: false,
    engine_type: "Whisper",
    accuracy_score: 0.5,
    speed_score: 0.5,
    supports_translation: false,
    is_recommended: false,
    supported_languages: ["en"],
    is_custom: false,
    maker: "",
    ...extra,
  };
}

describe("the model list", () => {
  it("puts recommended models first, then those on disk, then the more accurate", () => {
    const list = [
      model("plain"),
      model("accurate", { accuracy_score: 0.9 }),
      model("here", { is_downloaded: true }),
      model("pick", { is_recommended: true }),
    ];
    expect(catalogueOrder(list).map((m) => m.id)).toEqual(["pick", "here", "accurate", "plain"]);
  });

  it.each([
    [0.85, 9],
    [0.6, 6],
    [7, 7],
    [12, 10],
  ])("score %d reads %d of 10", (value, out) => {
    expect(score(value)).toBe(out);
  });

  it.each([
    [["en"], "English only"],
    [["en", "de"], "en, de"],
    [["en", "de", "fr", "es"], "4 languages"],
    [[], ""],
  ])("languages %j read %s", (languages, text) => {
    expect(languagesText(languages)).toBe(text);
  });

  it("words the download's progress and its end", () => {
    const base = { modelId: "m", downloaded: 50 * 1024 * 1024, total: 200 * 1024 * 1024, percentage: 25.7 };
    expect(progressText({ ...base, phase: "downloading" })).toBe("Downloading 25% (50 MB of 200 MB)");
    expect(progressText({ ...base, phase: "extracting" })).toBe("Unpacking…");
    expect(progressText({ ...base, phase: "cancelled" })).toBe("The download was cancelled.");
    expect(progressText({ ...base, phase: "failed", error: "Download incomplete: expected 10 bytes, got 4 bytes" })).toBe(
      "Download incomplete: expected 10 bytes, got 4 bytes.",
    );
  });

  it("ends a refusal with a full stop and has words for an empty one", () => {
    expect(errorSentence("Not a whisper.cpp model")).toBe("Not a whisper.cpp model.");
    expect(errorSentence(new Error("Gone!"))).toBe("Gone!");
    expect(errorSentence("  ")).toBe("The model could not be added.");
  });
});
