import { describe, expect, it } from "vitest";
import { cloudProblemKey } from "./errors";

describe("the core's cloud refusals", () => {
  it.each([
    ["Cloud meetings require sign-in (no auth session)", true, "cloud.fail.signedOut"],
    ["Cloud STT requires sign-in (no auth session)", true, "cloud.fail.signedOut"],
    ["chat failed: requires sign-in (no auth session)", false, "cloud.noCloud"],
    ["summary failed: sign-in token expired and no refreshed one arrived", true, "cloud.fail.expired"],
    ["network error: connection refused", true, "cloud.fail.offline"],
    ["notes: not sent: offline", true, "cloud.fail.offline"],
    ["Meeting not found", true, null],
    ["the note was not sent: too long", true, null],
    ["", true, null],
  ])("%s", (text, named, key) => {
    expect(cloudProblemKey(text, named)).toBe(key);
  });
});
