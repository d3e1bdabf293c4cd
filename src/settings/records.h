// The small records held by the settings record, with their JSON forms.
//
// A record reads from one JSON object whose members may come in any order: a required field that
// is missing fails the record, an optional one keeps the member initialiser below, a member that
// names no field is passed over (and so disappears at the next save), a member given twice fails.
// Writing always writes every field, an unset optional string as null.
//
//   auto entry = json::decode<DictionaryEntry>(value);   // {"from":"a","to":"b"} -> auto_learned false
//   std::string text = json::encode(entry);              // {"from":"a","to":"b","auto_learned":false}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/positional_record.h"
#include "settings/enums.h"

namespace orvalo::settings {

struct ShortcutBinding {
  std::string id;
  std::string name;
  std::string description;
  std::string default_binding;  // lower-case key names joined by "+", e.g. "ctrl+command+r"
  std::string current_binding;  // same form; empty when the shortcut has no keys
  friend bool operator==(const ShortcutBinding&, const ShortcutBinding&) = default;
};
ORVALO_RECORD(ShortcutBinding, "",
    ORVALO_FIELD(id),
    ORVALO_FIELD(name),
    ORVALO_FIELD(description),
    ORVALO_FIELD(default_binding),
    ORVALO_FIELD(current_binding));

struct PostProcessProvider {
  std::string id;
  std::string label;
  std::string base_url;
  bool allow_base_url_edit = false;
  std::optional<std::string> models_endpoint;
  bool supports_structured_output = false;
  friend bool operator==(const PostProcessProvider&, const PostProcessProvider&) = default;
};
ORVALO_RECORD(PostProcessProvider, "",
    ORVALO_FIELD(id),
    ORVALO_FIELD(label),
    ORVALO_FIELD(base_url),
    ORVALO_FIELD(allow_base_url_edit, json::kOptional),
    ORVALO_FIELD(models_endpoint, json::kOptional),
    ORVALO_FIELD(supports_structured_output, json::kOptional));

struct LLMPrompt {
  std::string id;
  std::string name;
  std::string prompt;
  friend bool operator==(const LLMPrompt&, const LLMPrompt&) = default;
};
ORVALO_RECORD(LLMPrompt, "",
    ORVALO_FIELD(id),
    ORVALO_FIELD(name),
    ORVALO_FIELD(prompt));

struct AppStyleMapping {
  std::string app_name;
  TextStyle style = TextStyle::Formal;
  bool skip_polish = false;
  friend bool operator==(const AppStyleMapping&, const AppStyleMapping&) = default;
};
ORVALO_RECORD(AppStyleMapping,
    " Maps a specific application to a text style override.\n"
    " The app_name is the display name (e.g. \"Slack\", \"Mail\") matching what list_applications() returns.",
    ORVALO_FIELD(app_name),
    ORVALO_FIELD(style),
    ORVALO_FIELD(skip_polish, json::kOptional,
                 " \"Never polish what I say in THIS app\" — the per-app exception to `ai_polish_enabled`.\n"
                 " A new field with a default rather than a fourth `TextStyle`: an older build reading\n"
                 " `\"no_polish\"` would fail to parse the whole list and `salvage_settings` would reset it —\n"
                 " and an older build on the same store is the normal case here, because the dev and release\n"
                 " apps share one settings file."));

struct Snippet {
  std::string trigger;
  std::string expansion;
  friend bool operator==(const Snippet&, const Snippet&) = default;
};
ORVALO_RECORD(Snippet,
    " A snippet maps a spoken trigger phrase to an expansion text.\n"
    " e.g. \"my email\" → \"someone@example.com\"",
    ORVALO_FIELD(trigger),
    ORVALO_FIELD(expansion));

struct DictionaryEntry {
  std::string from;
  std::string to;
  bool auto_learned = false;
  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};
ORVALO_RECORD(DictionaryEntry,
    " A dictionary entry maps a misheard/misspelled word to the correct form.\n"
    " e.g. \"Whispr\" → \"Wispr\"",
    ORVALO_FIELD(from),
    ORVALO_FIELD(to),
    ORVALO_FIELD(auto_learned, json::kOptional,
                 " Whether this entry was auto-learned from user corrections (vs manually added)."));

struct VoiceCommand {
  std::string trigger;
  CommandActionType action_type = CommandActionType::OpenApplication;
  std::string action_value;  // the application name for open_application, the link for open_url
  bool enabled = true;
  friend bool operator==(const VoiceCommand&, const VoiceCommand&) = default;
};
ORVALO_RECORD(VoiceCommand,
    " A voice command maps a spoken trigger phrase to a system action.\n"
    " e.g. \"open cursor\" → opens the Cursor application",
    ORVALO_FIELD(trigger),
    ORVALO_FIELD(action_type),
    ORVALO_FIELD(action_value),
    ORVALO_FIELD(enabled, json::kOptional));

struct SmartCommandApp {
  std::string name;
  std::string launch_value;
  CommandActionType launch_type = CommandActionType::OpenApplication;
  bool enabled = true;
  std::optional<std::string> mcp_server;
  friend bool operator==(const SmartCommandApp&, const SmartCommandApp&) = default;
};
ORVALO_RECORD(SmartCommandApp,
    " An app that smart commands can route transcriptions to.\n"
    " e.g. \"Hey Claude, I have an idea\" → opens Claude with the message",
    ORVALO_FIELD(name),
    ORVALO_FIELD(launch_value, " How to launch the app (application name, URL, or CLI command)"),
    ORVALO_FIELD(launch_type, " The type of launch action"),
    ORVALO_FIELD(enabled, json::kOptional),
    ORVALO_FIELD(mcp_server, json::kOptional, " For MCP-type commands: which MCP server to use (by server name)"));

struct McpServerConfig {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool enabled = true;
  bool auto_detected = false;
  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};
ORVALO_RECORD(McpServerConfig,
    " Configuration for an MCP (Model Context Protocol) server.\n"
    " Supports stdio-based servers (spawned as child processes).",
    ORVALO_FIELD(name, " Display name for this server"),
    ORVALO_FIELD(command, " Command to launch the server"),
    ORVALO_FIELD(args, json::kOptional, " Arguments to pass to the command"),
    ORVALO_FIELD(env, json::kOptional, " Environment variables to set for the server process"),
    ORVALO_FIELD(enabled, json::kOptional, " Whether this server is enabled"),
    ORVALO_FIELD(auto_detected, json::kOptional, " Whether this server was auto-detected (vs manually added)"));

// Position and size of the reading panel, in the units the panel reports them in.
struct ReadingPanelLayout {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ReadingPanelLayout&, const ReadingPanelLayout&) = default;
};
ORVALO_RECORD(ReadingPanelLayout, "",
    ORVALO_FIELD(x),
    ORVALO_FIELD(y),
    ORVALO_FIELD(width),
    ORVALO_FIELD(height));

struct CustomTransform {
  std::string id;
  std::string name;
  std::string instruction;
  friend bool operator==(const CustomTransform&, const CustomTransform&) = default;
};
ORVALO_RECORD(CustomTransform,
    " A transform the user wrote (Transforms → Create your own). The built-ins (Polish, Prompt\n"
    " Engineer) are not stored: they live in code, so they can improve without migrating anyone's\n"
    " settings. See transforms.",
    ORVALO_FIELD(id),
    ORVALO_FIELD(name),
    ORVALO_FIELD(instruction, json::kOptional, " What to do with the selected text, in the user's words."));

struct AllowedApp {
  std::string name;
  std::string bundle_id;  // empty when unset; never null
  friend bool operator==(const AllowedApp&, const AllowedApp&) = default;
};
ORVALO_RECORD(AllowedApp,
    " An application the user has explicitly authorized the Quick Ask agent to launch via voice.\n"
    " The bundle_id, when present, pins the exact app that gets opened — this defeats\n"
    " name-collision attacks where a malicious app claims a popular display name.",
    ORVALO_FIELD(name),
    ORVALO_FIELD(bundle_id, json::kOptional));

struct IntegrationPreferences {
  DisambiguationMode disambiguation_mode = DisambiguationMode::AskWhenUnsure;
  TaskServicePreference task_service = TaskServicePreference::Ask;
  std::string asana_default_project;
  std::string asana_default_workspace;
  friend bool operator==(const IntegrationPreferences&, const IntegrationPreferences&) = default;
};
ORVALO_RECORD(IntegrationPreferences,
    " User preferences for routing voice actions to external services.\n"
    " Layered: capability routing (which service?) + per-service defaults (which project? which assignee?).\n"
    " Both layers are overridable at runtime via the disambiguation prompt.",
    ORVALO_FIELD(disambiguation_mode, json::kOptional, " How aggressively to prompt when a capability has multiple matches"),
    ORVALO_FIELD(task_service, json::kOptional, " Default service for task/reminder creation"),
    ORVALO_FIELD(asana_default_project, json::kOptional, " Default Asana project GID (empty = \"My Tasks\")"),
    ORVALO_FIELD(asana_default_workspace, json::kOptional, " Default Asana workspace GID (empty = first workspace)"));

// A further Google account; the primary one keeps its tokens in the top-level gmail_* keys.
// Both tokens are credentials and are sealed at rest by the settings store.
struct GoogleCalendarAccount {
  std::string email;
  std::string access_token;
  std::string refresh_token;
  friend bool operator==(const GoogleCalendarAccount&, const GoogleCalendarAccount&) = default;
};
ORVALO_RECORD(GoogleCalendarAccount,
    " A Google account connected for Calendar, other than the primary `gmail_*` tokens.\n"
    " Personal + work on one Orvalo account live here.",
    ORVALO_FIELD(email, json::kOptional),
    ORVALO_FIELD(access_token, json::kOptional),
    ORVALO_FIELD(refresh_token, json::kOptional));

}  // namespace orvalo::settings

namespace orvalo::core::json {

// The four list elements the interface may also send as an array of their field values in field
// order (["trigger", "open_url", "https://…"]); a missing optional last field takes its default.
template <>
struct Codec<settings::VoiceCommand> : PositionalRecordCodec<settings::VoiceCommand> {};
template <>
struct Codec<settings::DictionaryEntry> : PositionalRecordCodec<settings::DictionaryEntry> {};
template <>
struct Codec<settings::Snippet> : PositionalRecordCodec<settings::Snippet> {};
template <>
struct Codec<settings::AllowedApp> : PositionalRecordCodec<settings::AllowedApp> {};

}  // namespace orvalo::core::json
