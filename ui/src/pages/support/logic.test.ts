import { describe, expect, it } from "vitest";
import type { AccessibilityDiagnostic } from "../../bindings";
import { audioCheck, checkOfLine, desktopChecks, failureSentence, keyringCheck, phaseSentence, recordedTime, serviceSentence, uploadedSentence } from "./logic";

const idle = { active: false, paused: false, recorded_ms: 0 };

describe("the application's state", () => {
  it("says the phase and a running meeting with its time as the status bar does", () => {
    const cases: [Parameters<typeof phaseSentence>, string][] = [
      [["idle", idle], "Orvalo is ready."],
      [["recording", idle], "Orvalo is recording."],
      [["transcribing", idle], "Orvalo is writing down what was said."],
      [["idle", { active: true, paused: false, recorded_ms: 754_000 }], "Orvalo is ready. A meeting is being recorded (12:34 so far)."],
      [["idle", { active: true, paused: true, recorded_ms: 65_000 }], "Orvalo is ready. A meeting recording is paused (1:05 so far)."],
      [["idle", { active: true, paused: false, recorded_ms: 0 }], "Orvalo is ready. A meeting is being recorded."],
    ];
    for (const [args, sentence] of cases) expect(phaseSentence(...args)).toBe(sentence);
    expect(recordedTime(62 * 60_000 + 5_000)).toBe("62:05");
  });

  it("says whether this version is supported", () => {
    expect(serviceSentence({ status: "active" })).toBe("This version of Orvalo is supported and working.");
    expect(serviceSentence({ status: "sunset", message: "Please update." })).toContain("no longer supported: Please update.");
  });
});

describe("desktop checks", () => {
  it("reads each line of the diagnostic as a state with its fix", () => {
    const cases: [string, { id: string; ok: boolean; state: RegExp; fix: RegExp }][] = [
      ["Accessibility bus (AT-SPI): answers", { id: "accessibility-bus", ok: true, state: /bus answers/, fix: /^$/ }],
      ["Accessibility bus (AT-SPI): does not answer", { id: "accessibility-bus", ok: false, state: /does not answer/, fix: /toolkit-accessibility true/ }],
      ["X11 display :99: opens", { id: "display", ok: true, state: /display “:99” opens: /, fix: /^$/ }],
      ["X11 display :0: opens (XWayland in a Wayland session)", { id: "display", ok: true, state: /“:0” opens through XWayland/, fix: /X11 \(XWayland\) applications only/ }],
      ["X11 display :3: does not open", { id: "display", ok: false, state: /“:3” does not open/, fix: /echo \$DISPLAY/ }],
      ["X11 display: none (DISPLAY is not set)", { id: "display", ok: false, state: /DISPLAY is not set/, fix: /desktop session/ }],
      ["Keyboard listener (XInput 2.2): opens", { id: "key-listener", ok: true, state: /can listen/, fix: /^$/ }],
      ["Keyboard listener (XInput 2.2): does not open", { id: "key-listener", ok: false, state: /no XInput 2.2/, fix: /global shortcuts/ }],
      ["Something new: fine", { id: "other-something-new", ok: true, state: /^fine$/, fix: /^$/ }],
    ];
    for (const [line, want] of cases) {
      const c = checkOfLine(line);
      expect(c.id, line).toBe(want.id);
      expect(c.ok, line).toBe(want.ok);
      expect(c.state, line).toMatch(want.state);
      expect(c.fix, line).toMatch(want.fix);
    }
  });

  it("takes the checks from the diagnostic's list, skipping empty lines", () => {
    const d: AccessibilityDiagnostic = {
      current_bundle_path: "/usr/bin/orvalo",
      trusted_apps: ["Accessibility bus (AT-SPI): answers", "", "Keyboard listener (XInput 2.2): opens"],
      current_bundle_is_trusted: true,
      troubleshooting_steps: [],
      accessibility_ok: true,
      platform_note: "",
    };
    expect(desktopChecks(d).map((c) => c.id)).toEqual(["accessibility-bus", "key-listener"]);
  });

  it("says the keyring's state and what to do", () => {
    expect(keyringCheck("protected")).toMatchObject({ ok: true, fix: "" });
    for (const s of ["unprotected", "locked", "lost"] as const) {
      const c = keyringCheck(s);
      expect(c.ok).toBe(false);
      expect(c.state).not.toMatch(/^support\./);
      expect(c.fix).not.toBe("");
    }
  });

  it("lists the sound devices, the default marked, and says when one kind is missing", () => {
    const mic = { index: "1", name: "Desk mic", is_default: true };
    const out = { index: "2", name: "Speakers", is_default: false };
    expect(audioCheck([mic], [out])).toMatchObject({ ok: true, state: "Microphones (1): Desk mic (default). Speakers (1): Speakers.", fix: "" });
    const follow = { index: "default", name: "Default", is_default: true };
    expect(audioCheck([follow, { ...mic, is_default: false }], [follow, out]).state).toBe("Microphones (1): Desk mic. Speakers (1): Speakers.");
    for (const [mics, outs, missing] of [
      [[], [out], "No microphone was found."],
      [[follow], [out], "No microphone was found."],
      [[mic], [follow], "No speakers or headphones were found."],
    ] as const) {
      const c = audioCheck([...mics], [...outs]);
      expect(c.ok).toBe(false);
      expect(c.state).toContain(missing);
      expect(c.fix).toMatch(/sound server/);
    }
  });
});

describe("upload answers", () => {
  it("shows the reference, and every failure in words", () => {
    expect(uploadedSentence(" R-42 ")).toBe("The logs were sent. Your reference is R-42.");
    expect(uploadedSentence("")).toBe("The logs were sent. The service gave no reference.");
    const cases: [unknown, RegExp][] = [
      ["Upload failed (server returned 500 Internal Server Error)", /answered with an error \(500\)/],
      ["Upload failed (server returned 599 <unknown status code>)", /answered with an error \(599\)/],
      ["Upload failed: Couldn't connect to server", /connection to the support service failed \(Couldn't connect to server\)/],
      ["Failed to read upload response: parse error", /answer couldn't be read/],
      ["Failed to build support archive: No space left on device", /^Failed to build support archive: No space left on device\.$/],
      [new Error(""), /^That didn't work/],
      ["Failed to open log directory: xdg-open: No such file or directory", /xdg-open, which is not installed on this computer: install the xdg-utils package/],
      ["Failed to open email client: xdg-open: No such file or directory", /^Orvalo opens folders and your mail program with xdg-open/],
    ];
    for (const [error, want] of cases) expect(failureSentence(error, "That didn't work. Please try again.")).toMatch(want);
  });
});
