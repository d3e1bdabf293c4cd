// English sentences of the main window's notices of the core's events (a too-short recording, a
// rewrite done or failed, a meeting recording completed).

export const enNotices: Record<string, string> = {
  "notice.dismiss": "Dismiss",
  "notice.tooShort": "That recording was too short ({seconds} s) to transcribe. Hold the shortcut while you speak.",
  "notice.transformCompleted": "{transform} in {seconds} s ({mode}).",
  "notice.transformFailed": "The rewrite did not run: {reason}",
  "notice.transformFeedback.helpful": "Thanks: the last rewrite was marked helpful.",
  "notice.transformFeedback.notHelpful": "Thanks: the last rewrite was marked not helpful.",
  "notice.transform.polish": "Polished",
  "notice.transform.prompt_engineer": "Rewritten as a prompt",
  "notice.transform.custom": "Rewritten",
  "notice.mode.cloud": "in the cloud",
  "notice.mode.local": "on this computer",
  "notice.reason.no_selection": "select some text first.",
  "notice.reason.too_long": "the selection is too long.",
  "notice.reason.sign_in": "sign in to rewrite in the cloud.",
  "notice.reason.offline": "this computer is offline.",
  "notice.reason.needs_pack": "the on-device language pack is not installed.",
  "notice.reason.failed": "the rewrite failed.",
  "notice.reason.other": "{reason}.",
  "notice.meetingCompleted.transcribed": "The meeting recording ({time}) is transcribed.",
  "notice.meetingCompleted.interrupted": "The meeting recording ({time}) was interrupted: its transcript is incomplete; the audio is kept.",
  "notice.meetingStartFailed": "The meeting could not start: {error}",
};
