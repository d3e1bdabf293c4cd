// The variants of the enumerated settings, in the order the pages offer them, and the prefix of
// each one's sentences in the translation table (`<prefix>.<variant>`).
import type {
  AutoSubmitKey,
  ClipboardHandling,
  CommandActionType,
  DisambiguationMode,
  KeyboardImplementation,
  LogLevel,
  ModelUnloadTimeout,
  OverlayPosition,
  OverlayStyle,
  PasteMethod,
  PolishLevel,
  QuickAskTarget,
  RecordingRetentionPeriod,
  SecretStorage,
  SoundTheme,
  TaskServicePreference,
  TextStyle,
  TranscriptionMode,
} from "../../bindings";

export const LOG_LEVELS: readonly LogLevel[] = ["trace", "debug", "info", "warn", "error"];
export const IMPLEMENTATIONS: readonly KeyboardImplementation[] = ["shell", "nimbo_keys", "evdev"];
export const MODES: readonly TranscriptionMode[] = ["local", "cloud"];
export const TIMEOUTS: readonly ModelUnloadTimeout[] = ["never", "immediately", "sec5", "min2", "min5", "min10", "min15", "hour1"];
export const PASTE: readonly PasteMethod[] = ["ctrl_v", "ctrl_shift_v", "shift_insert", "direct", "external_script", "none"];
export const CLIPBOARD: readonly ClipboardHandling[] = ["dont_modify", "copy_to_clipboard"];
export const SUBMIT: readonly AutoSubmitKey[] = ["enter", "ctrl_enter", "cmd_enter"];
export const THEMES: readonly SoundTheme[] = ["transcribe", "marimba", "pop", "default", "custom", "none"];
export const POSITIONS: readonly OverlayPosition[] = ["top", "bottom", "none"];
export const STYLES: readonly OverlayStyle[] = ["full", "compact", "square"];
export const LEVELS: readonly PolishLevel[] = ["Light", "Full"];
export const TEXT_STYLES: readonly TextStyle[] = ["formal", "casual", "very_casual"];
export const SECRET_STORAGE: readonly SecretStorage[] = ["protected", "unprotected", "locked", "lost"];
export const TARGETS: readonly QuickAskTarget[] = ["system_agent", "orvalo", "claude_code", "codex", "gemini", "open_code", "hermes", "open_claw", "grok", "muse", "custom"];
export const DISAMBIGUATION: readonly DisambiguationMode[] = ["ask_when_unsure", "always_ask", "never_ask"];
export const TASKS: readonly TaskServicePreference[] = ["ask", "asana", "todoist", "apple_reminders", "things", "linear"];
export const ACTIONS: readonly CommandActionType[] = ["open_application", "open_url", "send_to_app", "mcp_tool"];
export const PERIODS: readonly RecordingRetentionPeriod[] = ["never", "preserve_limit", "days3", "weeks2", "months3"];

// Each list with the prefix of its sentences.
export const SENTENCES: [readonly string[], string][] = [
  [LOG_LEVELS, "settings.general.logLevel"],
  [IMPLEMENTATIONS, "settings.shortcuts.implementation"],
  [MODES, "settings.dictation.mode"],
  [TIMEOUTS, "settings.dictation.unload"],
  [PASTE, "settings.dictation.paste"],
  [CLIPBOARD, "settings.dictation.clipboard"],
  [SUBMIT, "settings.dictation.autoSubmitKey"],
  [THEMES, "settings.dictation.theme"],
  [POSITIONS, "settings.dictation.overlay.position"],
  [STYLES, "settings.dictation.overlay.style"],
  [LEVELS, "settings.polish.level"],
  [TEXT_STYLES, "settings.polish.style"],
  [SECRET_STORAGE, "settings.polish.key.storage"],
  [TARGETS, "settings.agents.target"],
  [DISAMBIGUATION, "settings.agents.disambiguation"],
  [TASKS, "settings.agents.taskService"],
  [ACTIONS, "settings.vocabulary.action"],
  [PERIODS, "settings.privacy.recordings"],
];
