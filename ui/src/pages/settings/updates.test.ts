import { describe, expect, it } from "vitest";
import { updateText } from "./updates";

describe("the update check's outcome", () => {
  it.each([
    [null, null, "current", "Orvalo is up to date."],
    [undefined, null, "current", "Orvalo is up to date."],
    [{ version: "1.21.0" }, null, "available", "Version 1.21.0 is available. Install it with your package manager."],
    [{ version: "1.21.0" }, "sudo apt upgrade orvalo", "available", "Version 1.21.0 is available. Install it with: sudo apt upgrade orvalo"],
  ])("%j (hint %j)", (answer, hint, state, text) => {
    expect(updateText(answer, hint)).toEqual({ state, text });
  });
});
