import { describe, expect, it } from "vitest";
import { applyModelEvent, applySpeechEvent, endDownload, fixFor, micLevel, overlayMessage, startDownload, type Downloads } from "./events";

function run(events: [string, unknown][], from: Downloads = {}): Downloads {
  return events.reduce((d, [name, payload]) => applyModelEvent(d, name, payload), from);
}

describe("model events", () => {
  it("follows a download from its first progress to completion", () => {
    const progress = run([
      ["model-download-progress", { model_id: "small", downloaded: 0, total: 1000, percentage: 0 }],
      ["model-download-progress", { model_id: "small", downloaded: 250, total: 1000, percentage: 25 }],
    ]);
    expect(progress.small).toMatchObject({ downloaded: 250, total: 1000, percentage: 25, phase: "downloading" });
    expect(run([["model-download-complete", "small"]], progress)).toEqual({});
  });

  it("keeps a cancelled download cancelled when a late progress tick arrives", () => {
    const d = run([
      ["model-download-progress", { model_id: "m", downloaded: 10, total: 100, percentage: 10 }],
      ["model-download-cancelled", "m"],
      ["model-download-progress", { model_id: "m", downloaded: 20, total: 100, percentage: 20 }],
    ]);
    expect(d.m.phase).toBe("cancelled");
    expect(d.m.downloaded).toBe(10);
    // A new download of the model starts over.
    expect(startDownload(d, "m").m).toMatchObject({ phase: "downloading", downloaded: 0 });
  });

  it("shows the unpacking of a folder model and its failure", () => {
    const d = run([
      ["model-download-progress", { model_id: "p", downloaded: 5, total: 5, percentage: 100 }],
      ["model-extraction-started", "p"],
    ]);
    expect(d.p.phase).toBe("extracting");
    const failed = run([["model-extraction-failed", { error: "bad archive", model_id: "p" }]], d);
    expect(failed.p).toMatchObject({ phase: "failed", error: "bad archive" });
    expect(run([["model-extraction-completed", "p"]], d)).toEqual({});
  });

  it("bounds the shown percentage and ignores what it cannot read", () => {
    const d = run([["model-download-progress", { model_id: "x", downloaded: 1100, total: 1000, percentage: 110 }]]);
    expect(d.x.percentage).toBe(100);
    const same = run([["model-download-progress", { downloaded: 1 }], ["model-download-complete", 7], ["unrelated", "x"]], d);
    expect(same).toBe(d);
  });

  it("ends a download the page started: kept when it failed or was cancelled, gone when done", () => {
    const started = startDownload({}, "a");
    expect(endDownload(started, "a")).toEqual({});
    expect(endDownload(started, "a", "Download incomplete.").a).toMatchObject({ phase: "failed", error: "Download incomplete." });
    const cancelled = { a: { ...started.a, phase: "cancelled" as const } };
    expect(endDownload(cancelled, "a")).toBe(cancelled);
  });
});

describe("the dictation's state", () => {
  it.each([
    ["idle", "show-overlay", "recording", "recording"],
    ["recording", "show-overlay", "transcribing", "transcribing"],
    ["transcribing", "hide-overlay", null, "idle"],
    ["recording", "show-overlay", "bogus", "recording"],
    ["error", "overlay-error-message", { key: "x" }, "error"],
  ] as const)("%s + %s(%j) -> %s", (from, event, payload, expected) => {
    expect(applySpeechEvent(from, event, payload)).toBe(expected);
  });

  it("reads an overlay message and drops a malformed one", () => {
    expect(overlayMessage({ key: "overlay.noSpeechHeard", args: { device: "Mic" } }, 5)).toEqual({
      key: "overlay.noSpeechHeard",
      args: { device: "Mic" },
      at: 5,
    });
    expect(overlayMessage({ key: "overlay.error" }, 1)?.args).toBeNull();
    expect(overlayMessage({ args: {} })).toBeNull();
    expect(overlayMessage("overlay.error")).toBeNull();
  });

  it.each([
    ["overlay.modelMissing", "model"],
    ["overlay.modelDownloading", "model"],
    ["overlay.microphoneUnavailable", "microphone"],
    ["overlay.nothingHeard", "microphone"],
    ["overlay.readAloudSignInForCloud", "account"],
    ["errors.pasteFailed", null],
  ])("%s is fixed by %s", (key, step) => {
    expect(fixFor(key)).toBe(step);
  });

  it("takes the loudest band as the microphone level", () => {
    expect(micLevel([0.1, 0.7, 0.3])).toBeCloseTo(0.7);
    expect(micLevel([2, "x"])).toBe(1);
    expect(micLevel(null)).toBe(0);
    expect(micLevel([])).toBe(0);
  });
});
