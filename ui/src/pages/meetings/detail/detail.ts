// What a meeting's page says about the meeting beyond its transcript: why its notes are missing,
// the words of a failed command, the question sent with the files attached to it, and the
// follow-up e-mail's address line. Pure, so it is tested without a window.
import type { FollowUpDraft, FollowUpRecipient, Meeting } from "../../../bindings";
import { assetUrl } from "../../../components/assetAudio";
import { cloudProblemKey } from "../../../cloud/errors";
import { has, t } from "../../../i18n";

export interface Words {
  key: string;
  args?: Record<string, string | number>;
}

// The longest texts the core keeps for a meeting, in characters (code points; a name is counted
// without the spaces around it): a longer one is refused before it is sent, and stays in its field.
export const TEXT_LIMITS = { title: 300, notes: 100_000, speakerName: 200, folderName: 100 } as const;

export function charCount(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

// The refusal of a text longer than `limit`, in words; null when it fits.
export function tooLong(text: string, limit: number): Words | null {
  const n = charCount(text);
  return n > limit ? { key: "meetingDetail.tooLong", args: { count: n.toLocaleString("en"), limit: limit.toLocaleString("en") } } : null;
}

// The text of a rejected command.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return JSON.stringify(e);
}

// The cloud worker refuses with a short code ("meeting_…"); everything else the core answers is
// already a sentence.
export function failureWords(e: unknown): Words {
  const text = errorText(e).trim();
  const cloud = cloudProblemKey(text, true);
  if (cloud) return { key: cloud };
  if (/^meeting_[a-z0-9_]+$/.test(text)) return { key: "meetingDetail.error.cloudRefused", args: { code: text } };
  if (text === "") return { key: "meetingDetail.error.unknown" };
  if (text === "No audio to reprocess") return { key: "meetingDetail.error.noAudio" };
  if (signedOut(text)) return { key: "meetingDetail.error.signIn" };
  if (text === "Meeting is still being processed") return { key: "meetingDetail.error.busy" };
  return { key: "meetingDetail.error.failed", args: { error: text } };
}

// The core's refusal of a cloud request made while no one is signed in ("… requires sign-in (no
// auth session)"), which the page says in its own words.
function signedOut(text: string): boolean {
  return /requires? sign-in \(no auth session\)/.test(text);
}

// Whether "Transcribe again" has sound to work from: the kept recording, or, for a meeting cut off
// while it recorded, the tracks its folder may still hold (the core says when it holds none).
export function canTranscribeAgain(m: Pick<Meeting, "audio_path" | "status">): boolean {
  return (m.audio_path ?? "") !== "" || m.status === "interrupted";
}

// Held notes carry this marker until the cloud is reachable again.
export const HELD_NOTES = "not sent: waiting for a connection";

// The sentence for a meeting's `summary_error`; null when there is none.
export function notesProblem(summaryError: string | null | undefined): Words | null {
  if (summaryError === null || summaryError === undefined || summaryError.trim() === "") return null;
  if (summaryError === HELD_NOTES) return { key: "meetingDetail.problem.held" };
  if (summaryError === "stream_degraded") return { key: "meetingDetail.problem.streamDegraded" };
  if (summaryError === "upload_failed") return { key: "meetingDetail.problem.transcriptionFailed" };
  const cloud = cloudProblemKey(summaryError, true);
  if (cloud) return { key: "meetingDetail.problem.notesCloud", args: { reason: t(cloud) } };
  if (/^meeting_[a-z0-9_]+$/.test(summaryError)) return { key: "meetingDetail.error.cloudRefused", args: { code: summaryError } };
  if (signedOut(summaryError)) return { key: "meetingDetail.problem.signIn" };
  return { key: "meetingDetail.problem.notesFailed", args: { error: summaryError } };
}

// The notes templates the page offers; a meeting's own template stays offered when it is another.
export const TEMPLATES = ["general", "one-on-one", "standup", "sales", "interview", "lecture"];

// A template's name as the page shows it: its sentence when it has one (the page's templates, and
// "standard", which the imports give the notes they bring), else its id as it is.
export function templateName(id: string): string {
  return has(`meetingDetail.template.${id}`) ? t(`meetingDetail.template.${id}`) : id;
}

export function templateChoices(current: string): string[] {
  return TEMPLATES.includes(current) || current === "" ? TEMPLATES : [...TEMPLATES, current];
}

// A file read for a question: its name and the text taken from it.
export interface Attachment {
  path: string;
  name: string;
  text: string;
}

export function fileName(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts[parts.length - 1] ?? path;
}

// The question as sent: the user's words, then each attached file's text under its name.
export function questionWithAttachments(question: string, attachments: Attachment[]): string {
  const q = question.trim();
  if (attachments.length === 0) return q;
  const files = attachments.map((a) => `Attached file "${a.name}":\n${a.text}`).join("\n\n");
  return `${q}\n\n${files}`;
}

// The largest file the core reads for a question (25 MB).
export const MAX_ATTACHMENT_BYTES = 26_214_400;

// The files a question may carry (what the core reads).
export const ATTACHMENT_EXTENSIONS = ["txt", "md", "pdf", "png", "jpg", "jpeg"];

// The people a follow-up can go to: the invite's attendees, by name (their address as a name when
// they have none), each once.
export function inviteRecipients(meeting: Pick<Meeting, "attendees">): FollowUpRecipient[] {
  const out: FollowUpRecipient[] = [];
  const seen = new Set<string>();
  for (const a of meeting.attendees ?? []) {
    const email = a.email?.trim() ?? "";
    const name = a.name?.trim() || email;
    if (name === "") continue;
    const key = (email || name).toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ name, email: email === "" ? null : email });
  }
  return out;
}

// A person typed in by the user: a name, an address, or "Name <address>"; null when blank.
export function typedRecipient(text: string): FollowUpRecipient | null {
  const t = text.trim();
  if (t === "") return null;
  const angled = /^(.*)<([^<>\s]+@[^<>\s]+)>$/.exec(t);
  if (angled) {
    const name = angled[1].trim().replace(/^"|"$/g, "");
    return { name: name || angled[2], email: angled[2] };
  }
  if (/^[^\s@]+@[^\s@]+$/.test(t)) return { name: t, email: t };
  return { name: t, email: null };
}

// The mail client's address for the draft: the recipients with an address, the subject and body.
export function mailtoUrl(draft: FollowUpDraft, recipients: FollowUpRecipient[]): string {
  const to = recipients
    .map((r) => r.email?.trim() ?? "")
    .filter((e) => /^[^\s@,;?&]+@[^\s@,;?&]+$/.test(e))
    .map(encodeURIComponent)
    .join(",");
  return `mailto:${to}?subject=${encodeURIComponent(draft.subject)}&body=${encodeURIComponent(draft.body)}`;
}

// The kept recording's path the page reads; null for a path that is not absolute.
export function keptAudioPath(path: string | null | undefined): string | null {
  return path && path.startsWith("/") ? path : null;
}

// The address a page loads a kept recording through; null for a path that is not absolute.
export function audioAddress(path: string | null | undefined): string | null {
  const kept = keptAudioPath(path);
  return kept === null ? null : assetUrl(kept);
}

// Which of a meeting's tools go through the cloud, and so need someone signed in: chat about a
// meeting that may leave this computer (one captured on the device is answered here), every
// follow-up draft, and notes written while meetings are set to the cloud.
export function meetingCloudNeeds(
  m: Pick<Meeting, "captured_mode">,
  s: { transcription_mode?: string | null; meetings_transcription_mode?: string | null } | null | undefined,
): { chat: boolean; followUp: boolean; notes: boolean } {
  const mayLeave = m.captured_mode !== "device";
  const meetingsMode = s?.meetings_transcription_mode ?? s?.transcription_mode ?? "local";
  return { chat: mayLeave, followUp: true, notes: mayLeave && meetingsMode === "cloud" };
}
