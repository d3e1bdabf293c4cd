import { describe, expect, it } from "vitest";
import { loadStateText } from "./ModelLoad";

describe("the model's load state", () => {
  const names: Record<string, string> = { small: "Whisper Small" };
  it.each([
    [{ is_loaded: false, current_model: null }, "Not in memory. It loads at the next dictation."],
    [{ is_loaded: true, current_model: "small" }, "Whisper Small is in memory."],
    [{ is_loaded: true, current_model: "custom-x" }, "custom-x is in memory."],
    [{ is_loaded: true, current_model: "" }, "A speech model is in memory."],
  ])("%j", (status, text) => {
    expect(loadStateText(status, (id) => names[id])).toBe(text);
  });
});
