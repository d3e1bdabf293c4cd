// The closed choices of the settings record, each with its JSON names.
//
// Every value has exactly one JSON string that is written for it; reading accepts that string,
// the few former strings listed as aliases, and the one-member object form {"name": null}.
// `LogLevel` reads differently (any letter case, or the integers 1 to 5; no object form): its
// codec is specialised at the bottom of this file.
//
//   auto theme = json::decode<SoundTheme>(value);       // "dictation" reads as Default
//   std::string_view s = enum_name(SoundTheme::Default); // "default"
//
// Stored settings carry these strings, so a wire name never changes once shipped: a value that
// is renamed or merged keeps its old name as an alias.
#pragma once

#include <string_view>

#include "core/json/codec.h"

namespace orvalo::settings {

namespace json = core::json;

// The value a new record starts on and the value stored for unknown command text differ here:
// `AppSettings` begins with Default, while sound_theme_from_command("bogus") gives Transcribe.
// "none" is a real choice and does not trigger that fallback.
enum class SoundTheme { Transcribe, Marimba, Pop, Default, Custom, None };
// The second argument is the description of the type, empty here; a variant may add aliases and
// then its own description. Aliases count only when reading: "dictation" is read as Default, and
// the next write of that value stores "default".
ORVALO_ENUM(SoundTheme, "",
    ORVALO_VARIANT(Transcribe, "transcribe"),
    ORVALO_VARIANT(Marimba, "marimba"),
    ORVALO_VARIANT(Pop, "pop"),
    ORVALO_VARIANT(Default, "default", json::aliases("dictation"),
                   " The sound new installs start on (2026-08-31).\n"
                   " An alias keeps the short-lived value \"dictation\" readable as this variant: a stored value\n"
                   " that the settings reader cannot match fails the WHOLE settings record, and `salvage_settings`\n"
                   " is a net, not a license."),
    ORVALO_VARIANT(Custom, "custom"),
    ORVALO_VARIANT(None, "none"));

// The zero value is None, but a new record and the command fallback both use Bottom, so an
// `OverlayPosition{}` does not stand for the built-in setting.
enum class OverlayPosition { None, Top, Bottom };
ORVALO_ENUM(OverlayPosition, "",
    ORVALO_VARIANT(None, "none"),
    ORVALO_VARIANT(Top, "top"),
    ORVALO_VARIANT(Bottom, "bottom"));

// overlay_style_from_command compares the texts "compact" and "square" itself instead of asking
// the codec. A style or alias added only here would read correctly from stored JSON, yet arrive as
// Full from a command, with no warning to show it.
enum class OverlayStyle { Full, Compact, Square };
ORVALO_ENUM(OverlayStyle, "",
    ORVALO_VARIANT(Full, "full"),
    ORVALO_VARIANT(Compact, "compact"),
    ORVALO_VARIANT(Square, "square"));

// The order matters for the integer form: enumerators count from 0 and the JSON integers from 1,
// so Warn is 3 here and 4 in JSON. Inserting or moving a level breaks that correspondence.
enum class LogLevel { Trace, Debug, Info, Warn, Error };
ORVALO_ENUM(LogLevel, "",
    ORVALO_VARIANT(Trace, "trace"),
    ORVALO_VARIANT(Debug, "debug"),
    ORVALO_VARIANT(Info, "info"),
    ORVALO_VARIANT(Warn, "warn"),
    ORVALO_VARIANT(Error, "error"));

// Sec5 stands after Hour1, so the enumerators are not in order of duration. Comparing them with <
// would rank five seconds above one hour; map each value to its duration instead.
enum class ModelUnloadTimeout { Never, Immediately, Min2, Min5, Min10, Min15, Hour1, Sec5 };
ORVALO_ENUM(ModelUnloadTimeout, "",
    ORVALO_VARIANT(Never, "never"),
    ORVALO_VARIANT(Immediately, "immediately"),
    ORVALO_VARIANT(Min2, "min2"),
    ORVALO_VARIANT(Min5, "min5"),
    ORVALO_VARIANT(Min10, "min10"),
    ORVALO_VARIANT(Min15, "min15"),
    ORVALO_VARIANT(Hour1, "hour1"),
    ORVALO_VARIANT(Sec5, "sec5"));

// A new record uses PreserveLimit, the second enumerator, so a value-initialised variable (Never)
// differs from the built-in setting.
enum class RecordingRetentionPeriod { Never, PreserveLimit, Days3, Weeks2, Months3 };
ORVALO_ENUM(RecordingRetentionPeriod, "",
    ORVALO_VARIANT(Never, "never"),
    ORVALO_VARIANT(PreserveLimit, "preserve_limit"),
    ORVALO_VARIANT(Days3, "days3"),
    ORVALO_VARIANT(Weeks2, "weeks2"),
    ORVALO_VARIANT(Months3, "months3"));

// ExternalScript can be stored without a script: the path is a separate optional,
// `external_script_path`, which starts unset. Code acting on this value has to handle the missing
// path.
enum class PasteMethod { CtrlV, Direct, None, ShiftInsert, CtrlShiftV, ExternalScript };
ORVALO_ENUM(PasteMethod, "",
    ORVALO_VARIANT(CtrlV, "ctrl_v"),
    ORVALO_VARIANT(Direct, "direct"),
    ORVALO_VARIANT(None, "none"),
    ORVALO_VARIANT(ShiftInsert, "shift_insert"),
    ORVALO_VARIANT(CtrlShiftV, "ctrl_shift_v"),
    ORVALO_VARIANT(ExternalScript, "external_script"));

// The command fallback and the new record agree on DontModify, so unreadable command text leads
// back to the built-in setting.
enum class ClipboardHandling { DontModify, CopyToClipboard };
ORVALO_ENUM(ClipboardHandling, "",
    ORVALO_VARIANT(DontModify, "dont_modify"),
    ORVALO_VARIANT(CopyToClipboard, "copy_to_clipboard"));

// There is no "off" value: whether a key is sent at all is the separate flag `auto_submit`. A
// stored Enter therefore says nothing by itself, and a new record holds Enter with the flag false.
enum class AutoSubmitKey { Enter, CtrlEnter, CmdEnter };
ORVALO_ENUM(AutoSubmitKey, "",
    ORVALO_VARIANT(Enter, "enter"),
    ORVALO_VARIANT(CtrlEnter, "ctrl_enter"),
    ORVALO_VARIANT(CmdEnter, "cmd_enter"));

// These JSON names start with a capital, unlike those of the other enums here. Matching is by
// exact text, so "Full" is read and "full" is not; lower-casing them for consistency would make
// stored records fail unless the present names stay as aliases.
enum class PolishLevel { Light, Full };
ORVALO_ENUM(PolishLevel, "",
    ORVALO_VARIANT(Light, "Light",
                   " Minimal cleanup: filler removal, capitalization, basic end-of-sentence punctuation.\n"
                   " Does not add optional commas, restructure, or reformat."),
    ORVALO_VARIANT(Full, "Full",
                   " Full formatting: intent detection, list formatting, real-time corrections,\n"
                   " structure and punctuation improvements."));

// The stored name of the desktop shell's own global-shortcut service. Stored settings carry it,
// so it never changes.
inline constexpr std::string_view kShellShortcutServiceName = "shell";

// Two different defaults apply: a record without this key gets NimboKeys, while
// keyboard_implementation_from_command stores Shell for unknown text. The "shell" name below is
// also spelled in `kShellShortcutServiceName`, and the two must stay equal.
enum class KeyboardImplementation { Shell, NimboKeys, Evdev };
ORVALO_ENUM(KeyboardImplementation, "",
    ORVALO_VARIANT(Shell, "shell"),
    ORVALO_VARIANT(NimboKeys, "nimbo_keys"),
    ORVALO_VARIANT(Evdev, "evdev",
                   " Linux only: raw `/dev/input` listener that works under Wayland, where the other two\n"
                   " backends receive nothing. Needs `input` group membership. Adding a variant is\n"
                   " schema-safe (unknown variants only fail on downgrade, where `salvage_settings`\n"
                   " resets this one key)."));

enum class TypingTool { Auto, Wtype, Kwtype, Dotool, Ydotool, Xdotool };
ORVALO_ENUM(TypingTool, "",
    ORVALO_VARIANT(Auto, "auto"),
    ORVALO_VARIANT(Wtype, "wtype"),
    ORVALO_VARIANT(Kwtype, "kwtype"),
    ORVALO_VARIANT(Dotool, "dotool"),
    ORVALO_VARIANT(Ydotool, "ydotool"),
    ORVALO_VARIANT(Xdotool, "xdotool"));

enum class TextStyle { Formal, Casual, VeryCasual };
ORVALO_ENUM(TextStyle, "",
    ORVALO_VARIANT(Formal, "formal"),
    ORVALO_VARIANT(Casual, "casual"),
    ORVALO_VARIANT(VeryCasual, "very_casual"));

// Both voice commands and smart-command applications hold this type, and the action decides how
// the text beside it is meant: the built-in commands pair OpenApplication with the name "Notes"
// and OpenUrl with a web address.
enum class CommandActionType { OpenApplication, OpenUrl, SendToApp, McpTool };
ORVALO_ENUM(CommandActionType, " The type of action a voice command performs.",
    ORVALO_VARIANT(OpenApplication, "open_application"),
    ORVALO_VARIANT(OpenUrl, "open_url"),
    ORVALO_VARIANT(SendToApp, "send_to_app"),
    ORVALO_VARIANT(McpTool, "mcp_tool"));

// Custom depends on `quick_ask_command`, which is empty in a new record, so the two settings can
// be stored out of step. Names of two words take an underscore: "open_code", "open_claw".
enum class QuickAskTarget { SystemAgent, Orvalo, ClaudeCode, Codex, Gemini, OpenCode, Hermes, OpenClaw, Grok, Muse, Custom };
ORVALO_ENUM(QuickAskTarget,
    " Where a Quick Ask request goes.\n"
    "\n"
    " On Omarchy the machine designates one coding agent (`omarchy default agent`), and a spoken\n"
    " request can open that agent with the words seeded — it knows this computer, Orvalo's\n"
    " assistant does not. Elsewhere no OS designates an agent, so `SystemAgent` simply falls\n"
    " through to Orvalo's assistant; the default is therefore safe on every platform.",
    ORVALO_VARIANT(SystemAgent, "system_agent", " This computer's designated agent when there is one, else Orvalo's."),
    ORVALO_VARIANT(Orvalo, "orvalo",
                   " Always Orvalo's own assistant, spoken back out loud. Unavailable in On-Device Mode:\n"
                   " that path POSTs the question to Orvalo's servers, which On-Device Mode never does.\n"
                   " Pick a local CLI."),
    ORVALO_VARIANT(ClaudeCode, "claude_code",
                   " A coding-agent CLI on this computer, run headless; its answer is read back out loud\n"
                   " (agent_cli)."),
    ORVALO_VARIANT(Codex, "codex"),
    ORVALO_VARIANT(Gemini, "gemini"),
    ORVALO_VARIANT(OpenCode, "open_code"),
    ORVALO_VARIANT(Hermes, "hermes"),
    ORVALO_VARIANT(OpenClaw, "open_claw"),
    ORVALO_VARIANT(Grok, "grok"),
    ORVALO_VARIANT(Muse, "muse", " Meta's Muse Code (`muse`)."),
    ORVALO_VARIANT(Custom, "custom",
                   " Any command that takes the prompt and prints the answer — the harness of the user's\n"
                   " choosing (`quick_ask_command`)."));

// Speechify is the built-in choice although None is the zero value. A record holding "mistral"
// loads as Speechify and is written back as "speechify", so the former provider cannot be told
// from the value afterwards.
enum class TtsProvider { None, Speechify };
ORVALO_ENUM(TtsProvider, " Text-to-speech provider for spoken output (Quick Ask answers, Read Aloud)",
    ORVALO_VARIANT(None, "none", " No TTS — response is shown in overlay only"),
    ORVALO_VARIANT(Speechify, "speechify", json::aliases("eleven_labs", "mistral"),
                   " Speechify simba-3.2 via the Orvalo TTS proxy.\n"
                   " The aliases keep settings stored by Mistral-era and ElevenLabs-era builds loading:\n"
                   " a stored provider this reader cannot match would fail the whole settings record.\n"
                   " The TTS proxy maps their stored voice ids onto the Speechify catalog."));

enum class EmailClient { Gmail, Outlook, System };
ORVALO_ENUM(EmailClient, " Email client used when composing emails via Quick Ask",
    ORVALO_VARIANT(Gmail, "gmail", " Open Gmail in the browser"),
    ORVALO_VARIANT(Outlook, "outlook", " Open Outlook web in the browser"),
    ORVALO_VARIANT(System, "system", " Use the system default mail client via mailto:"));

// Neither value means "not chosen". The read-aloud, dictation and meetings modes are optionals for
// that reason, while `transcription_mode` is a plain value that starts as Cloud, not as the zero
// value Local.
enum class TranscriptionMode { Local, Cloud };
ORVALO_ENUM(TranscriptionMode, "",
    ORVALO_VARIANT(Local, "local", " Audio processed on-device via Whisper — private, no network needed."),
    ORVALO_VARIANT(Cloud, "cloud", " Audio processed on server — fast, requires network."));

enum class TaskServicePreference { Ask, Asana, Todoist, AppleReminders, Things, Linear };
ORVALO_ENUM(TaskServicePreference,
    " Which service Orvalo should route a given capability to when the user's intent is\n"
    " ambiguous (e.g. \"create a task\" could mean Asana, Todoist, Apple Reminders).\n"
    " `Ask` defers the choice to a runtime disambiguation prompt; any concrete variant skips\n"
    " the prompt.",
    ORVALO_VARIANT(Ask, "ask"),
    ORVALO_VARIANT(Asana, "asana"),
    ORVALO_VARIANT(Todoist, "todoist"),
    ORVALO_VARIANT(AppleReminders, "apple_reminders"),
    ORVALO_VARIANT(Things, "things"),
    ORVALO_VARIANT(Linear, "linear"));

// NeverAsk can meet `TaskServicePreference::Ask`, which names no service; nothing in the two types
// rules the pair out.
enum class DisambiguationMode { AskWhenUnsure, AlwaysAsk, NeverAsk };
ORVALO_ENUM(DisambiguationMode,
    " When to surface a disambiguation prompt for integration choices.\n"
    " Controls the interaction cost for power users vs. newcomers.",
    ORVALO_VARIANT(AskWhenUnsure, "ask_when_unsure", " Prompt every time there are multiple plausible matches"),
    ORVALO_VARIANT(AlwaysAsk, "always_ask", " Always prompt, even when a default is set"),
    ORVALO_VARIANT(NeverAsk, "never_ask", " Never prompt — silently use the default or fail the action"));

// The JSON name written for `value`.
template <json::ReflectedEnum E>
constexpr std::string_view enum_name(E value) {
  // Gives the current name and never an alias, so a theme read from "dictation" yields "default".
  // The command readers use it to put the fallback's name in their warning, as in "defaulting to
  // ctrl_v".
  return json::EnumCodec<E>::name_of(value);
}

}  // namespace orvalo::settings

// `LogLevel` reads a string in any letter case, or an integer 1 (trace) to 5 (error); it has no
// one-member object form. It writes its lower-case name like every other enum.
template <>
struct orvalo::core::json::Codec<orvalo::settings::LogLevel> : orvalo::core::json::EnumCodec<orvalo::settings::LogLevel> {
  // Hides the inherited decode, while the rest of EnumCodec stays in use. The choice is made by
  // static type: a call through `EnumCodec<LogLevel>` would still reach the general reader. The
  // specialisation has to be declared before anything uses the codec of `LogLevel`, which is why
  // it belongs in the header beside the enum.
  static Status decode(const nlohmann::json& v, orvalo::settings::LogLevel& out);
};
