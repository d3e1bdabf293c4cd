// What the Recently deleted view says of each entry, and of a restore that was refused. Pure, so
// it is tested without a window; the entries and their days left come from the core, which counts
// them by the 30-day clean-up's own rule.
import type { BinnedMeeting } from "../../../bindings";

export type Sentence = { key: string; args?: Record<string, string | number> };

// "Erased for good in 3 days"; 0: at the next clean-up; null: the clean-up keeps it.
export function daysLeftText(days: number | null | undefined): Sentence {
  if (days === null || days === undefined) return { key: "bin.daysLeft.kept" };
  if (days <= 0) return { key: "bin.daysLeft.today" };
  if (days === 1) return { key: "bin.daysLeft.one" };
  return { key: "bin.daysLeft.many", args: { days } };
}

// The name an entry is shown and asked about under.
export function entryTitle(e: BinnedMeeting): Sentence {
  if (e.damaged) return { key: "bin.damagedTitle", args: { id: e.id } };
  if (e.title && e.title.trim() !== "") return { key: "bin.text", args: { text: e.title } };
  return { key: "bin.untitled" };
}

// The restore's refusal as a sentence: the codes the core branches on, a damaged copy, or the
// core's own text.
export function restoreErrorText(error: string): Sentence {
  if (["bin_entry_missing", "bin_meeting_in_library", "bin_folder_taken"].includes(error)) return { key: error };
  if (error === "reading a deleted meeting" || error.endsWith(" is a different meeting")) return { key: "bin.error.damaged" };
  return { key: "bin.error.other", args: { error } };
}

// Entries newest first as the core lists them, the damaged ones last, so the ones a person can
// restore come first.
export function ordered(entries: BinnedMeeting[]): BinnedMeeting[] {
  return [...entries].sort((a, b) => Number(Boolean(a.damaged)) - Number(Boolean(b.damaged)));
}
