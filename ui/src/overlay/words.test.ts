import { describe, expect, it } from "vitest";
import { clock, notchText, permissionTitle, phaseText, promptSentence, stateText, type MeetingPromptData } from "./words";

const prompt = (extra: Partial<MeetingPromptData>): MeetingPromptData => ({
  mode: "detect",
  capture_mode: "",
  kind: "zoom",
  display_name: "Weekly sync",
  seconds: 0,
  has_link: false,
  ...extra,
});

describe("the panels' words", () => {
  it.each([
    [prompt({}), "Zoom call detected. Record it?"],
    [prompt({ mode: "ended", kind: "meet" }), "Your Meet call has ended."],
    [prompt({ mode: "upcoming", seconds: 5, has_link: true }), "Starts in 5 min. It has a meeting link."],
    [prompt({ mode: "upcoming", seconds: 0 }), "Starts in 1 min."],
    [prompt({ mode: "idle", seconds: 12 }), "Nothing has been heard for 12 min. Still recording?"],
    [prompt({ mode: "later" }), "Record this meeting?"],
  ])("prompt %j says %s", (data, text) => {
    expect(promptSentence(data)).toBe(text);
  });

  it.each([
    [0, "0:00"],
    [59_999, "0:59"],
    [61_000, "1:01"],
    [3_725_000, "1:02:05"],
    [-5, "0:00"],
  ])("%d ms reads %s", (ms, text) => {
    expect(clock(ms)).toBe(text);
  });

  it("shows the notch's time and its pause", () => {
    expect(notchText(125_000, false)).toBe("Recording 2:05");
    expect(notchText(125_000, true)).toBe("Paused at 2:05");
  });

  it.each([
    ["thinking", "Thinking"],
    ["waiting", "Waiting for your choice"],
    ["done", "Done"],
    ["", ""],
    ["unheard-of", ""],
  ])("agent phase %s reads %s", (phase, text) => {
    expect(phaseText(phase)).toBe(text);
  });

  it.each([
    ["recording", "Listening"],
    ["transcribing", "Transcribing"],
    ["error", "Couldn't finish"],
    ["bogus", ""],
  ])("overlay state %s reads %s", (state, text) => {
    expect(stateText(state)).toBe(text);
  });

  // Each kind of request has its own title, once or from now on; none is called a link but a link.
  it.each([
    ["run_command", "overlay.permission.agentCommandOnce.title", "Allow your agent to run this command?"],
    ["run_command", "overlay.permission.agentCommand.title", "Allow your agent to run this command from now on?"],
    ["fetch_url", "overlay.permission.agentFetchOnce.title", "Allow your agent to read this page?"],
    ["fetch_url", "overlay.permission.agentFetch.title", "Allow your agent to read pages from this site from now on?"],
    ["file_access", "overlay.permission.agentFileOnce.title", "Allow your agent to use this file?"],
    ["network", "overlay.permission.agentHost.title", "Allow your agent to connect to this host from now on?"],
    ["agent_action", "overlay.permission.agentActionOnce.title", "Allow your agent to do this?"],
    ["open_url", "overlay.permission.openUrl.title", "Orvalo wants to open a link"],
    ["open_app", "", "Orvalo wants to open an app"],
    ["open_url", "overlay.permission.noSuchTitle", "Orvalo wants to open a link"],
    ["run_command", "overlay.permission.noSuchTitle", "Allow your agent to do this?"],
    ["network", "", "Allow your agent to do this?"],
  ])("a card of kind %s titled %s reads %s", (kind, title_key, text) => {
    expect(permissionTitle({ kind, title_key })).toBe(text);
  });
});
