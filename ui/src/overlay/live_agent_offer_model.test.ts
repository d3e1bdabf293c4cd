import { describe, expect, it } from "vitest";
import { closedOffer, readOffer } from "./live_agent_offer_model";

describe("live agent offer payloads", () => {
  it("reads the core's offer", () => {
    expect(readOffer({ id: 3, text: "fix the login page", target: "claude_code", displayName: "Claude Code", seconds: 10 })).toEqual({
      id: 3,
      text: "fix the login page",
      target: "claude_code",
      displayName: "Claude Code",
      seconds: 10,
    });
  });
  it.each([
    ["no id", { text: "x", displayName: "Codex" }],
    ["a zero id", { id: 0, text: "x", displayName: "Codex" }],
    ["a text id", { id: "3", text: "x", displayName: "Codex" }],
    ["no agent name", { id: 3, text: "x", displayName: "" }],
    ["no text", { id: 3, displayName: "Codex" }],
    ["not an object", "offer"],
  ])("refuses %s", (_what, payload) => {
    expect(readOffer(payload)).toBeNull();
  });
  it("reads a close's id and nothing else", () => {
    expect(closedOffer({ id: 7 })).toBe(7);
    expect(closedOffer({ id: "7" })).toBeNull();
    expect(closedOffer(null)).toBeNull();
  });
});
