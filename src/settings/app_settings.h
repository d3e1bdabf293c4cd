// The settings record: every user setting of the application, as one plain value.
//
// A reader gets its own copy; nothing shares a live instance. `AppSettings{}` is a new record with
// every built-in value (the same as `AppSettings::defaults()`).
//
//   AppSettings s = AppSettings::defaults();
//   std::string web = s.serialize();                       // the web interface's form: 125 keys in
//                                                          // declaration order, compact
//   std::string stored = to_store_text(s);                 // the store files' form: sorted, pretty
//   auto read = json::decode<AppSettings>(value);          // an object or the positional array form
//   for (const auto& f : settings_fields()) ...            // one reader per key (salvage)
//
// Reading: member names match exactly; an unknown member is dropped; a key given twice fails; a
// value that cannot be read fails the whole record with that reader's error. A missing key takes
// the new record's value, except `voice_commands` and `smart_commands_apps`, which read as empty
// lists (the built-in voice commands come back through ensure_default_bindings).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/enums.h"
#include "settings/records.h"

namespace orvalo::platform {
struct DesktopEntry;
}

namespace orvalo::settings {

// ---- Built-in values of a new record. Each call builds a fresh value. ------------------------

// The 12 built-in shortcuts keyed by id: transcribe, quick_ask, read_aloud, cancel,
// transform_1..5 and language_1..3 (the language slots have no keys).
std::map<std::string, ShortcutBinding> default_bindings();
// Puts `binding` under `id`, returning the binding it replaced, if any.
std::optional<ShortcutBinding> bindings_insert(std::map<std::string, ShortcutBinding>& bindings, std::string id,
                                               ShortcutBinding binding);
// The built-in polish provider list: one provider, id "orvalo".
std::vector<PostProcessProvider> default_post_process_providers();
// One member per built-in provider id, each with the empty string.
std::map<std::string, std::string> default_post_process_api_keys();
std::map<std::string, std::string> default_post_process_models();
// The one built-in polish prompt, "default_improve_transcriptions".
std::vector<LLMPrompt> default_post_process_prompts();
// The user's locale with "_" replaced by "-" ("en-US"), or "en" when none is set.
std::string default_app_language();
// The applications the Quick Ask agent may open in a new record: for each everyday role (notes,
// calendar, tasks, browser, mail, files, contacts, music, photos, maps, weather, clock) the first
// installed desktop application Debian's desktops ship for it, by its desktop-file id without
// ".desktop" and its Name; none for a role nothing is installed for.
std::vector<AllowedApp> default_allowed_apps();
// The same over the given desktop entries.
std::vector<AllowedApp> default_allowed_apps_among(const std::vector<platform::DesktopEntry>& entries);
// "open notes" (Notes) and "open gmail" (the Gmail inbox), both enabled.
std::vector<VoiceCommand> default_voice_commands();
// The one built-in smart-command application, "Claude".
std::vector<SmartCommandApp> default_smart_commands_apps();

inline constexpr std::string_view kBuiltInProviderId = "orvalo";
inline constexpr std::string_view kDefaultPromptId = "default_improve_transcriptions";
// The built-in polish prompt; "${output}" is where the transcript goes.
extern const std::string_view kDefaultPolishPrompt;

struct AppSettings {
  std::map<std::string, ShortcutBinding> bindings = default_bindings();
  bool push_to_talk = true;
  bool audio_feedback = true;
  float audio_feedback_volume = 0.5f;
  SoundTheme sound_theme = SoundTheme::Default;
  bool start_hidden = false;
  bool autostart_enabled = false;
  bool update_checks_enabled = true;
  bool automatic_updates_enabled = false;
  std::optional<bool> analytics_enabled;
  std::string selected_model;
  bool always_on_microphone = false;
  std::optional<std::string> selected_microphone;
  std::optional<std::string> clamshell_microphone;
  std::optional<std::string> selected_output_device;
  bool translate_to_english = false;
  std::string selected_language = "auto";
  std::array<std::string, 3> language_shortcuts = {"en", "es", "fr"};
  OverlayPosition overlay_position = OverlayPosition::Bottom;
  OverlayStyle overlay_style = OverlayStyle::Full;
  bool debug_mode = false;
  LogLevel log_level = LogLevel::Debug;
  std::vector<std::string> custom_words;
  ModelUnloadTimeout model_unload_timeout = ModelUnloadTimeout::Never;
  double word_correction_threshold = 0.14;
  std::uint64_t history_limit = 5;
  RecordingRetentionPeriod recording_retention_period = RecordingRetentionPeriod::PreserveLimit;
  PasteMethod paste_method = PasteMethod::CtrlV;
  ClipboardHandling clipboard_handling = ClipboardHandling::DontModify;
  bool auto_submit = false;
  AutoSubmitKey auto_submit_key = AutoSubmitKey::Enter;
  bool post_process_enabled = false;
  std::string post_process_provider_id{kBuiltInProviderId};
  std::vector<PostProcessProvider> post_process_providers = default_post_process_providers();
  std::map<std::string, std::string> post_process_api_keys = default_post_process_api_keys();  // credentials
  std::map<std::string, std::string> post_process_models = default_post_process_models();
  std::vector<LLMPrompt> post_process_prompts = default_post_process_prompts();
  std::optional<std::string> post_process_selected_prompt_id{std::string(kDefaultPromptId)};
  PolishLevel post_process_polish_level = PolishLevel::Full;
  bool mute_while_recording = false;
  bool duck_other_audio = true;
  std::uint8_t duck_level_percent = 33;
  bool append_trailing_space = true;
  std::string app_language = default_app_language();
  bool experimental_enabled = false;
  bool agent_enabled = false;
  KeyboardImplementation keyboard_implementation = KeyboardImplementation::NimboKeys;
  bool show_tray_icon = true;
  bool tray_next_meeting = true;
  std::uint64_t paste_delay_ms = 60;
  TypingTool typing_tool = TypingTool::Auto;
  std::optional<std::string> external_script_path;
  TextStyle text_style = TextStyle::Formal;
  std::vector<AppStyleMapping> app_style_mappings;
  std::vector<Snippet> snippets;
  std::vector<DictionaryEntry> dictionary;
  std::vector<VoiceCommand> voice_commands = default_voice_commands();
  bool vibe_coding_variable_recognition = false;
  bool vibe_coding_file_tagging = false;
  bool smart_commands_enabled = true;
  std::vector<SmartCommandApp> smart_commands_apps = default_smart_commands_apps();
  std::vector<McpServerConfig> mcp_servers;
  std::string quick_ask_provider_id;
  QuickAskTarget quick_ask_target = QuickAskTarget::SystemAgent;
  std::string quick_ask_command;
  bool quick_ask_open_agent_window = false;
  bool agent_remember_approvals = true;
  std::vector<std::string> agent_allowed_requests;
  bool quick_ask_calendar_direct = true;
  TtsProvider tts_provider = TtsProvider::Speechify;
  EmailClient email_client = EmailClient::Gmail;
  std::string gmail_access_token;   // credential
  std::string gmail_refresh_token;  // credential
  std::string tts_api_key;          // credential
  std::string tts_voice = "beatrice_32";
  std::map<std::string, std::string> tts_voices_by_language;
  std::string local_voice = "af_heart";
  bool read_aloud_show_text = true;
  bool read_aloud_panel_pinned = false;
  std::optional<ReadingPanelLayout> read_aloud_panel_layout;
  std::uint8_t read_aloud_font_size = 15;
  bool read_aloud_focus_mode = false;
  double read_aloud_speed = 1.0;
  bool read_aloud_banner_dismissed = false;
  std::vector<std::string> dismissed_intros;
  bool transforms_enabled = false;
  std::vector<CustomTransform> transforms;
  std::optional<TranscriptionMode> read_aloud_transcription_mode;
  std::optional<TranscriptionMode> dictation_transcription_mode;
  bool read_aloud_cloud_notice_dismissed = false;
  bool meetings_override_retired_notice = false;
  bool read_aloud_shortcut_notice = false;
  std::map<std::string, TranscriptionMode> meeting_mode_overrides;
  bool meetings_banner_dismissed = false;
  bool on_device_intelligence_banner_dismissed = false;
  bool on_device_polish_enabled = true;
  bool ai_polish_enabled = true;
  bool cloud_polish_context_enabled = false;
  bool local_model_server_enabled = false;
  std::string local_model_server_url = default_local_model_server_url();
  std::string local_model_server_model;
  bool meetings_beta_banner_dismissed = false;
  bool linux_feedback_banner_dismissed = false;
  bool wayland_hotkey_hint_dismissed = false;
  bool hey_orvalo_enabled = false;
  bool learn_words_from_edits = true;
  bool use_sentence_rewrite_mode = false;
  std::vector<AllowedApp> allowed_apps = default_allowed_apps();
  IntegrationPreferences integration_preferences;
  TranscriptionMode transcription_mode = TranscriptionMode::Cloud;
  std::optional<std::string> meetings_model;
  bool omarchy_widget_prompted = false;
  std::optional<TranscriptionMode> meetings_transcription_mode;
  bool transcription_mode_onboarding_complete = false;
  bool meetings_enabled = true;
  bool meetings_detect_apps = true;
  bool meetings_auto_file = true;
  std::string meeting_stt_engine = "soniox-stream";
  std::vector<std::string> meetings_detect_disabled_apps;
  bool google_calendar_connected = false;
  bool google_calendar_needs_reconnect = false;
  std::string google_calendar_email;
  std::vector<GoogleCalendarAccount> google_calendar_accounts;
  std::string slack_access_token;  // credential
  std::string slack_team_name;

  // A new record with every built-in value.
  static AppSettings defaults() { return AppSettings{}; }
  // Reads a record from the members of a JSON object (missing keys as described above).
  static json::Decoded<AppSettings> from_object(const nlohmann::json& object);
  // Reads the positional form: element i is the value of key i + 1; a shorter array leaves the
  // rest to their missing-key values; more than 125 elements fail.
  static json::Decoded<AppSettings> from_array(const nlohmann::json& array);
  // The web interface's JSON text: all 125 keys in declaration order, compact.
  std::string serialize() const;

  static std::string default_local_model_server_url();

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};
// Number of keys of the settings record.
inline constexpr std::size_t kSettingsKeyCount = 125;

// The keys of the settings record in declaration order, each with its own reader and writer
// (the salvage reads a stored record key by key with these).
std::span<const json::FieldEntry<AppSettings>> settings_fields();

// The store files' text of `settings`: members sorted by name at every level, two-blank
// indentation, no line break at the end. Numbers keep the web form's shortest digits.
std::string to_store_text(const AppSettings& settings);
// The same content as a JSON value (for a store that adds its own top-level members).
void to_store_value(const AppSettings& settings, nlohmann::json& out);
// Pretty, sorted text of any JSON value in the store files' layout.
std::string store_layout_text(const nlohmann::json& value);

// Registers the description of AppSettings and of every type it holds; returns its reference.
json::TypeShape describe_AppSettings(json::TypeRegistry& registry);

}  // namespace orvalo::settings

// The codec of AppSettings is compiled once, in app_settings.cpp, where its reflection block
// lives (125 fields are costly to instantiate): encode writes the web form, decode reads an
// object or the positional array form (anything else is "invalid type: ..., expected struct
// AppSettings"), describe registers the description.
template <>
struct orvalo::core::json::Codec<orvalo::settings::AppSettings> {
  static void encode(Writer& w, const orvalo::settings::AppSettings& v);
  static Status decode(const nlohmann::json& v, orvalo::settings::AppSettings& out);
  static TypeShape describe(TypeRegistry& registry);
};
