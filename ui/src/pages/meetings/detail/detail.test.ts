import { describe, expect, it } from "vitest";
import { en } from "../../../i18n/en";
import {
  HELD_NOTES,
  TEXT_LIMITS,
  charCount,
  tooLong,
  audioAddress,
  canTranscribeAgain,
  failureWords,
  inviteRecipients,
  mailtoUrl,
  meetingCloudNeeds,
  notesProblem,
  questionWithAttachments,
  templateChoices,
  templateName,
  typedRecipient,
} from "./detail";

describe("why a meeting has no notes", () => {
  it.each([
    [null, null],
    ["", null],
    [HELD_NOTES, "meetingDetail.problem.held"],
    ["stream_degraded", "meetingDetail.problem.streamDegraded"],
    ["upload_failed", "meetingDetail.problem.transcriptionFailed"],
    ["meeting_transcript_missing", "meetingDetail.error.cloudRefused"],
    ["meeting-summary returned 500 Internal Server Error", "meetingDetail.problem.notesFailed"],
    ["Cloud meetings require sign-in (no auth session)", "meetingDetail.problem.notesCloud"],
  ])("%s", (error, key) => {
    const words = notesProblem(error);
    expect(words?.key ?? null).toBe(key);
    if (words) expect(en[words.key]).toBeDefined();
  });
  it("says the failure's own text", () => {
    expect(notesProblem("Connection refused")?.args).toEqual({ error: "Connection refused" });
  });
  it("says what to do when the cloud was not used, without the core's wording", () => {
    const words = notesProblem("Cloud meetings require sign-in (no auth session)");
    expect(String(words?.args?.reason)).toBe(en["cloud.fail.signedOut"]);
    expect(String(words?.args?.reason)).not.toContain("no auth session");
  });
});

describe("a failed command in words", () => {
  it.each([
    ["Meeting not found: mtg-9", "meetingDetail.error.failed"],
    [new Error("Action item index out of range"), "meetingDetail.error.failed"],
    ["meeting_quota_exceeded", "meetingDetail.error.cloudRefused"],
    ["chat failed: requires sign-in (no auth session)", "cloud.fail.signedOut"],
    ["network error: connection refused", "cloud.fail.offline"],
    ["  ", "meetingDetail.error.unknown"],
    ["No audio to reprocess", "meetingDetail.error.noAudio"],
    ["Meeting is still being processed", "meetingDetail.error.busy"],
    ["Cloud STT requires sign-in (no auth session)", "cloud.fail.signedOut"],
  ])("%s", (e, key) => {
    const words = failureWords(e);
    expect(words.key).toBe(key);
    expect(en[words.key]).toBeDefined();
    // No core text inside the sentence.
    expect(JSON.stringify(words.args ?? {})).not.toContain("no auth session");
  });
});

describe("what Transcribe again can work from", () => {
  it.each([
    [{ audio_path: "/m/meeting.wav", status: "ready" }, true],
    [{ audio_path: null, status: "interrupted" }, true],
    [{ audio_path: null, status: "ready" }, false],
    [{ audio_path: "", status: "error" }, false],
  ] as const)("%j", (m, can) => {
    expect(canTranscribeAgain(m)).toBe(can);
  });
});

describe("a question with files", () => {
  it("is the question alone without files, and carries each file's text under its name", () => {
    expect(questionWithAttachments("  What was decided? ", [])).toBe("What was decided?");
    expect(questionWithAttachments("Compare", [{ path: "/a/plan.md", name: "plan.md", text: "Ship in May" }])).toBe(
      'Compare\n\nAttached file "plan.md":\nShip in May',
    );
  });
});

describe("the follow-up's people", () => {
  it("takes the invite's attendees once each, by name or address", () => {
    const m = { attendees: [{ email: "ana@acme.com", name: "Ana" }, { email: "ANA@acme.com", name: "Ana B" }, { email: "bo@acme.com", name: null }, { email: "", name: "  " }] };
    expect(inviteRecipients(m)).toEqual([
      { name: "Ana", email: "ana@acme.com" },
      { name: "bo@acme.com", email: "bo@acme.com" },
    ]);
  });
  it.each([
    ["", null],
    ["Ana", { name: "Ana", email: null }],
    ["ana@acme.com", { name: "ana@acme.com", email: "ana@acme.com" }],
    ['"Ana Lee" <ana@acme.com>', { name: "Ana Lee", email: "ana@acme.com" }],
  ])("typed %s", (text, expected) => {
    expect(typedRecipient(text)).toEqual(expected);
  });
  it("addresses the mail to those with a plain address, subject and body encoded", () => {
    const url = mailtoUrl({ subject: "Next steps & dates", body: "Hi,\nthanks" }, [
      { name: "Ana", email: "ana@acme.com" },
      { name: "Bo", email: null },
      { name: "Evil", email: "x@y.com?bcc=z@w.com" },
    ]);
    expect(url).toBe("mailto:ana%40acme.com?subject=Next%20steps%20%26%20dates&body=Hi%2C%0Athanks");
  });
});

describe("the kept recording's address", () => {
  it("names an absolute path through the asset scheme, and nothing else", () => {
    expect(audioAddress("/home/me/.local/share/com.tesk.orvalo/meetings/mtg-1/meeting.wav")).toBe(
      "asset://localhost/%2Fhome%2Fme%2F.local%2Fshare%2Fcom.tesk.orvalo%2Fmeetings%2Fmtg-1%2Fmeeting.wav",
    );
    expect(audioAddress("meetings/mtg-1/meeting.wav")).toBeNull();
    expect(audioAddress(null)).toBeNull();
  });
});

describe("the templates offered", () => {
  it("keeps a meeting's own template among them", () => {
    expect(templateChoices("general")).not.toContain("board");
    expect(templateChoices("board")).toContain("board");
    for (const id of templateChoices("general")) expect(en[`meetingDetail.template.${id}`]).toBeDefined();
  });
});

describe("a template's name", () => {
  it.each([
    ["general", "General"],
    ["one-on-one", "One-on-one"],
    ["standard", "Standard (brought in by an import)"],
    ["my-own", "my-own"],
  ])("%s", (id, name) => {
    expect(templateName(id)).toBe(name);
  });
});

describe("the longest texts a meeting keeps", () => {
  it.each([
    ["a title of 300 characters of any script fits", "😀".repeat(300), TEXT_LIMITS.title, null],
    ["one more does not, and says both numbers", "名".repeat(301), TEXT_LIMITS.title, { key: "meetingDetail.tooLong", args: { count: "301", limit: "300" } }],
    ["notes count in thousands", "a".repeat(100_001), TEXT_LIMITS.notes, { key: "meetingDetail.tooLong", args: { count: "100,001", limit: "100,000" } }],
    ["an empty text fits", "", TEXT_LIMITS.speakerName, null],
  ])("%s", (_, text, limit, expected) => {
    expect(tooLong(text, limit)).toEqual(expected);
  });
  it("counts characters, not UTF-16 units", () => {
    expect(charCount("😀名a")).toBe(3);
    expect("😀名a".length).toBe(4);
  });
});

describe("which meeting tools need the cloud", () => {
  it.each([
    // captured, app mode, meetings mode -> chat, follow-up, notes
    ["cloud", "cloud", null, true, true, true],
    [null, "cloud", null, true, true, true],
    ["cloud", "local", null, true, true, false],
    ["cloud", "local", "cloud", true, true, true],
    ["cloud", "cloud", "local", true, true, false],
    ["device", "cloud", "cloud", false, true, false],
  ])("captured %s, mode %s, meetings %s", (captured, mode, meetingsMode, chat, followUp, notes) => {
    expect(meetingCloudNeeds({ captured_mode: captured }, { transcription_mode: mode, meetings_transcription_mode: meetingsMode })).toEqual({ chat, followUp, notes });
  });
});
