// English sentences of the overlay's transform result view, the pill's context, and the meeting
// features of the Meetings page (the switch and its settings, banners, participants, export).

export const enPanels: Record<string, string> = {
  // ---- the transform result view
  "overlay.transform.seeWhatChanged": "See what changed",
  "overlay.transform.polish": "Polished",
  "overlay.transform.promptEngineer": "Rewritten as a prompt",
  "overlay.transform.custom": "Rewritten with “{name}”",
  "overlay.transform.resultLabel": "The rewritten text",
  "overlay.transform.copy": "Copy",
  "overlay.transform.copied": "Copied to the clipboard.",
  "overlay.transform.helpful": "Helpful",
  "overlay.transform.notHelpful": "Not helpful",
  "overlay.transform.thanks": "Thanks — that helps us improve rewrites.",
  "overlay.transform.dismiss": "Dismiss",
  "overlay.transform.commandFailed": "That did not work: {error}",
  // ---- the pill
  "overlay.appContext": "into {app}",
  "overlay.quickAsk": "Asking Orvalo",
  // ---- the main window's notices of the core's events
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
