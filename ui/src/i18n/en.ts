// English, the complete table. Every message the core sends as a translation key or a short code
// has its sentence here; the other languages' tables may leave entries out (English stands in).
// Arguments are written {name} and filled from the message's arguments.
import { enSettings } from "./en_settings";
import { enAppRows, enModelLoad, enModelPicker, enReadSources, enSettingsMore, enSoundRows, enSupportMore } from "./en_settings_more";

import { enHistory } from "./en_history";
import { enMeetings } from "./en_meetings";
import { enMeetingImports } from "./en_meeting_imports";
import { enReadAloud } from "./en_read_aloud";
import { enAgents } from "./en_agents";
import { enConnections } from "./en_connections";
import { enVoiceLab } from "./en_voice_lab";
import { enSupport } from "./en_support";
import { enMeetingDetail } from "./en_meeting_detail";
import { enCloud } from "./en_cloud";
import { enPanels } from "./en_panels";
import { enNotices } from "./en_notices";

export const en: Record<string, string> = {
  ...enPanels,
  ...enMeetings,
  ...enMeetingImports,
  ...enReadAloud,
  ...enAgents,
  ...enConnections,
  ...enVoiceLab,
  ...enMeetingDetail,
  ...enCloud,
  ...enNotices,
  ...enSettingsMore,
  ...enReadSources,
  ...enSoundRows,
  ...enSupportMore,
  ...enModelLoad,
  ...enAppRows,
  ...enModelPicker,
  // ---- short codes of refusals the interface branches on (recording imports)
  upload_unsupported_type: "Orvalo can open MP3, M4A, MP4, AAC, WAV, AIFF, FLAC and OGG files.",
  upload_unsupported_codec:
    "This recording uses a format Orvalo can't open yet \u2014 it's common in voice notes. Save it as MP3 or M4A and try again.",
  upload_not_found: "The file couldn't be found. It may have been moved or deleted.",
  upload_unreadable: "The file couldn't be read as audio. It may be damaged, or not a recording.",
  upload_empty: "There's no sound in this file.",
  upload_too_long: "Recordings can be up to 8 hours long.",
  upload_switching_accounts: "Orvalo is switching accounts. Try again in a moment.",
  upload_disk_full: "There isn't enough free disk space to import this recording. Free some space and try again.",
  upload_failed: "Something went wrong opening the file. Please try again.",

  // ---- the main window
  "app.name": "Orvalo",
  "app.version": "Version {version}",
  "nav.label": "Pages",
  "nav.home": "Home",
  "nav.history": "History",
  "nav.meetings": "Meetings",
  "nav.readAloud": "Read aloud",
  "nav.agents": "Agents",
  "nav.models": "Models",
  "nav.settings": "Settings",
  "nav.support": "Support",
  "page.notBuilt": "This page is not built yet.",
  "page.loading": "Opening {page}…",
  "page.loadFailed": "{page} could not be opened.",
  "page.tryAgain": "Try again",
  "home.status": "Status",
  "home.state": "Dictation",
  "home.model": "Speech model",
  "home.modelNone": "None installed",
  "home.account": "Account",
  "home.signedIn": "Signed in as {email}",
  "home.signedInNoEmail": "Signed in",
  "home.signedOut": "Not signed in",
  "home.mode": "Transcription",
  "home.mode.local": "On this computer",
  "home.mode.cloud": "In the cloud",
  "home.shortcut": "Dictation shortcut",
  "home.recent": "Last dictations",
  "home.noDictations": "No dictations yet. Hold the shortcut and speak.",
  "home.firstRun": "Set up Orvalo",
  "home.firstRunHint": "Choose a speech model, check the microphone and try a dictation.",
  "home.lastError": "Last dictation",
  "home.cloudSignedOut": "Cloud transcription needs you signed in",
  "home.cloudSignedOutHint":
    "Sign in to transcribe in the cloud, or choose a speech model to transcribe on this computer.",
  "fix.model": "Choose a speech model",
  "fix.microphone": "Check the microphone",
  "fix.signIn": "Cloud or this computer",
  "fix.dismiss": "Dismiss",
  "dismiss.failed": "This couldn't be dismissed: {detail}",

  // ---- models
  "models.title": "Models",
  "models.recommended": "Recommended",
  "models.onComputer": "On this computer",
  "models.active": "In use",
  "models.custom": "Custom",
  "models.size": "{size}",
  "models.speed": "Speed {score} of 10",
  "models.accuracy": "Accuracy {score} of 10",
  "models.languages": "{count} languages",
  "models.oneLanguage": "English only",
  "models.download": "Download",
  "models.cancel": "Cancel",
  "models.use": "Use",
  "models.retry": "Try again",
  "models.downloading": "Downloading {progress}% ({done} of {total})",
  "models.extracting": "Unpacking…",
  "models.cancelled": "The download was cancelled.",
  "models.addFile": "Add a model file",
  "models.addFileHint":
    "A whisper.cpp model (ggml-….bin) you already have. It is copied into the models folder and listed as a custom model.",
  "models.addFolder": "Add a model folder",
  "models.addFolderHint": "A Parakeet or Moonshine model folder you already have, copied in the same way.",
  "models.chooseFile": "Choose File…",
  "models.chooseFolder": "Choose Folder…",
  "models.copying": "Copying the model…",
  "models.added": "{name} was added.",
  "models.addFailed": "The model could not be added.",

  // ---- first run
  "firstRun.title": "Welcome to Orvalo",
  "firstRun.steps": "Set-up steps",
  "firstRun.step": "Step {n} of {count}",
  "firstRun.next": "Continue",
  "firstRun.back": "Back",
  "firstRun.skip": "Skip this step",
  "firstRun.finish": "Finish",
  "firstRun.welcome.title": "Speak instead of typing",
  "firstRun.welcome.body":
    "Hold a shortcut and speak: Orvalo writes down what you said, tidies it up and pastes it where your cursor is. It can also record meetings, read text aloud and answer spoken questions.",
  "firstRun.welcome.private":
    "Speech can be transcribed on this computer, so nothing leaves it, or in the cloud with an Orvalo account.",
  "firstRun.mic.title": "Your microphone",
  "firstRun.mic.body": "Say something: the bar moves while Orvalo hears you.",
  "firstRun.mic.device": "Microphone",
  "firstRun.mic.deviceHint": "The microphone Orvalo listens to.",
  "firstRun.mic.default": "System default",
  "firstRun.mic.level": "Microphone level",
  "firstRun.mic.none": "No microphone was found. Connect one and it will appear here.",
  "firstRun.model.title": "A speech model",
  "firstRun.model.body":
    "Orvalo turns speech into text with a model on this computer. Pick one to download; the recommended ones come first.",
  "firstRun.model.have": "Already have a model file?",
  "firstRun.shortcut.title": "Your dictation shortcut",
  "firstRun.shortcut.body": "Hold this shortcut while you speak, and let go when you're done.",
  "firstRun.shortcut.current": "Dictation shortcut",
  "firstRun.shortcut.change": "Change",
  "firstRun.shortcut.recording": "Press the new shortcut…",
  "firstRun.shortcut.cancel": "Cancel",
  "firstRun.shortcut.saved": "The shortcut is now {binding}.",
  "firstRun.shortcut.fnNote":
    "Most PC keyboards handle the Fn key inside the keyboard and never send it, so choose a shortcut with Ctrl, Alt, Shift or Super.",
  "firstRun.try.title": "Try a dictation",
  "firstRun.try.body": "Click into the field, hold {binding}, say a sentence and let go.",
  "firstRun.try.field": "Test dictation",
  "firstRun.try.placeholder": "Your words appear here.",
  "firstRun.try.done": "That worked.",
  "firstRun.try.hold": "Hold to dictate",
  "firstRun.account.title": "Cloud or this computer",
  "firstRun.account.body":
    "On this computer, speech never leaves it. In the cloud, transcription is faster on slow computers and needs an Orvalo account.",
  "firstRun.account.mode": "Transcription",
  "firstRun.account.modeHint": "Where your speech is turned into text.",
  "firstRun.account.signedIn": "Signed in as {email}.",
  "firstRun.account.signedOut":
    "You're not signed in. Sign in to transcribe in the cloud, or keep this computer and a speech model.",
  "firstRun.done": "Orvalo is ready. Hold {binding} anywhere and speak.",

  // ---- shortcut refusals and key names
  "binding.refused": "That shortcut can't be used: {reason}",
  "binding.needsModifier": "Use at least one of Ctrl, Alt, Shift or Super with another key.",
  "binding.none": "Not set",

  // ---- sizes and amounts
  "unit.mb": "{n} MB",
  "unit.gb": "{n} GB",
  "time.justNow": "just now",
  "time.minutesAgo": "{n} min ago",
  "time.hoursAgo": "{n} h ago",
  ...enHistory,
  ...enSettings,
  ...enSupport,
};
