#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "settings/app_settings.h"
#include "settings/command_values.h"
#include "settings/log_level.h"

namespace orvalo::settings {
namespace {

using nlohmann::json;
namespace cj = core::json;

// Every written name reads back as its value and is written unchanged.
template <typename E>
void expect_round_trips(std::initializer_list<std::pair<E, const char*>> table) {
  const auto& variants = cj::detail::Reflection<E>::info.variants;
  ASSERT_EQ(variants.size(), table.size());
  std::size_t i = 0;
  for (const auto& [value, name] : table) {
    EXPECT_EQ(variants[i].name, name);  // declaration order
    ++i;
    EXPECT_EQ(cj::encode(value), "\"" + std::string(name) + "\"");
    auto read = cj::decode<E>(json(name));
    ASSERT_TRUE(read) << name << ": " << read.error().message;
    EXPECT_EQ(*read, value) << name;
  }
}

TEST(SettingsEnums, EveryNameRoundTripsInDeclarationOrder) {
  expect_round_trips<SoundTheme>({{SoundTheme::Transcribe, "transcribe"}, {SoundTheme::Marimba, "marimba"},
                                  {SoundTheme::Pop, "pop"}, {SoundTheme::Default, "default"},
                                  {SoundTheme::Custom, "custom"}, {SoundTheme::None, "none"}});
  expect_round_trips<OverlayPosition>(
      {{OverlayPosition::None, "none"}, {OverlayPosition::Top, "top"}, {OverlayPosition::Bottom, "bottom"}});
  expect_round_trips<OverlayStyle>(
      {{OverlayStyle::Full, "full"}, {OverlayStyle::Compact, "compact"}, {OverlayStyle::Square, "square"}});
  expect_round_trips<LogLevel>({{LogLevel::Trace, "trace"}, {LogLevel::Debug, "debug"}, {LogLevel::Info, "info"},
                                {LogLevel::Warn, "warn"}, {LogLevel::Error, "error"}});
  expect_round_trips<ModelUnloadTimeout>(
      {{ModelUnloadTimeout::Never, "never"}, {ModelUnloadTimeout::Immediately, "immediately"},
       {ModelUnloadTimeout::Min2, "min2"}, {ModelUnloadTimeout::Min5, "min5"}, {ModelUnloadTimeout::Min10, "min10"},
       {ModelUnloadTimeout::Min15, "min15"}, {ModelUnloadTimeout::Hour1, "hour1"}, {ModelUnloadTimeout::Sec5, "sec5"}});
  expect_round_trips<RecordingRetentionPeriod>(
      {{RecordingRetentionPeriod::Never, "never"}, {RecordingRetentionPeriod::PreserveLimit, "preserve_limit"},
       {RecordingRetentionPeriod::Days3, "days3"}, {RecordingRetentionPeriod::Weeks2, "weeks2"},
       {RecordingRetentionPeriod::Months3, "months3"}});
  expect_round_trips<PasteMethod>({{PasteMethod::CtrlV, "ctrl_v"}, {PasteMethod::Direct, "direct"},
                                   {PasteMethod::None, "none"}, {PasteMethod::ShiftInsert, "shift_insert"},
                                   {PasteMethod::CtrlShiftV, "ctrl_shift_v"},
                                   {PasteMethod::ExternalScript, "external_script"}});
  expect_round_trips<ClipboardHandling>(
      {{ClipboardHandling::DontModify, "dont_modify"}, {ClipboardHandling::CopyToClipboard, "copy_to_clipboard"}});
  expect_round_trips<AutoSubmitKey>(
      {{AutoSubmitKey::Enter, "enter"}, {AutoSubmitKey::CtrlEnter, "ctrl_enter"}, {AutoSubmitKey::CmdEnter, "cmd_enter"}});
  expect_round_trips<PolishLevel>({{PolishLevel::Light, "Light"}, {PolishLevel::Full, "Full"}});
  expect_round_trips<KeyboardImplementation>({{KeyboardImplementation::Shell, "shell"},
                                              {KeyboardImplementation::NimboKeys, "nimbo_keys"},
                                              {KeyboardImplementation::Evdev, "evdev"}});
  expect_round_trips<TypingTool>({{TypingTool::Auto, "auto"}, {TypingTool::Wtype, "wtype"},
                                  {TypingTool::Kwtype, "kwtype"}, {TypingTool::Dotool, "dotool"},
                                  {TypingTool::Ydotool, "ydotool"}, {TypingTool::Xdotool, "xdotool"}});
  expect_round_trips<TextStyle>(
      {{TextStyle::Formal, "formal"}, {TextStyle::Casual, "casual"}, {TextStyle::VeryCasual, "very_casual"}});
  expect_round_trips<CommandActionType>(
      {{CommandActionType::OpenApplication, "open_application"}, {CommandActionType::OpenUrl, "open_url"},
       {CommandActionType::SendToApp, "send_to_app"}, {CommandActionType::McpTool, "mcp_tool"}});
  expect_round_trips<QuickAskTarget>(
      {{QuickAskTarget::SystemAgent, "system_agent"}, {QuickAskTarget::Orvalo, "orvalo"},
       {QuickAskTarget::ClaudeCode, "claude_code"}, {QuickAskTarget::Codex, "codex"},
       {QuickAskTarget::Gemini, "gemini"}, {QuickAskTarget::OpenCode, "open_code"},
       {QuickAskTarget::Hermes, "hermes"}, {QuickAskTarget::OpenClaw, "open_claw"}, {QuickAskTarget::Grok, "grok"},
       {QuickAskTarget::Muse, "muse"}, {QuickAskTarget::Custom, "custom"}});
  expect_round_trips<TtsProvider>({{TtsProvider::None, "none"}, {TtsProvider::Speechify, "speechify"}});
  expect_round_trips<EmailClient>(
      {{EmailClient::Gmail, "gmail"}, {EmailClient::Outlook, "outlook"}, {EmailClient::System, "system"}});
  expect_round_trips<TranscriptionMode>({{TranscriptionMode::Local, "local"}, {TranscriptionMode::Cloud, "cloud"}});
  expect_round_trips<TaskServicePreference>(
      {{TaskServicePreference::Ask, "ask"}, {TaskServicePreference::Asana, "asana"},
       {TaskServicePreference::Todoist, "todoist"}, {TaskServicePreference::AppleReminders, "apple_reminders"},
       {TaskServicePreference::Things, "things"}, {TaskServicePreference::Linear, "linear"}});
  expect_round_trips<DisambiguationMode>({{DisambiguationMode::AskWhenUnsure, "ask_when_unsure"},
                                          {DisambiguationMode::AlwaysAsk, "always_ask"},
                                          {DisambiguationMode::NeverAsk, "never_ask"}});
}

TEST(SettingsEnums, FormerNamesReadAsTheirValueAndAreWrittenAsIt) {
  auto r = cj::decode_text<AppSettings>(R"({"sound_theme":"dictation","tts_provider":"eleven_labs"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->sound_theme, SoundTheme::Default);
  EXPECT_EQ(r->tts_provider, TtsProvider::Speechify);
  const std::string web = r->serialize();
  EXPECT_NE(web.find(R"("sound_theme":"default")"), std::string::npos);
  EXPECT_NE(web.find(R"("tts_provider":"speechify")"), std::string::npos);
  EXPECT_EQ(cj::decode<TtsProvider>(json("mistral")).value(), TtsProvider::Speechify);
}

struct Refused {
  json value;
  std::string error;
};

TEST(SettingsEnums, NamesMatchByteForByte) {
  auto polish = cj::decode<PolishLevel>(json("full"));
  ASSERT_FALSE(polish);
  EXPECT_EQ(polish.error().message, "unknown variant `full`, expected `Light` or `Full`");
  auto tts = cj::decode<TtsProvider>(json("openai"));
  ASSERT_FALSE(tts);
  EXPECT_EQ(tts.error().message, "unknown variant `openai`, expected one of `none`, `speechify`, `eleven_labs`, `mistral`");
  EXPECT_FALSE(cj::decode<OverlayPosition>(json("Bottom")));
  EXPECT_FALSE(cj::decode<OverlayPosition>(json(" bottom")));
  EXPECT_FALSE(cj::decode<OverlayPosition>(json("")));
  EXPECT_FALSE(cj::decode<ModelUnloadTimeout>(json("min_2")));
  EXPECT_FALSE(cj::decode<RecordingRetentionPeriod>(json("days_3")));
  EXPECT_EQ(cj::decode<OverlayStyle>(json(3)).error().message, "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(cj::decode<OverlayStyle>(json(true)).error().message,
            "invalid type: boolean `true`, expected string or map");
}

TEST(SettingsEnums, OneMemberObjectNamesTheValue) {
  EXPECT_EQ(cj::decode<ModelUnloadTimeout>(json::parse(R"({"min5":null})")).value(), ModelUnloadTimeout::Min5);
  EXPECT_EQ(cj::decode<SoundTheme>(json::parse(R"({"dictation":null})")).value(), SoundTheme::Default);
  const Refused refused[] = {
      {json::parse(R"({"min5":1})"), "invalid type: integer `1`, expected unit variant"},
      {json::parse(R"({"min_5":null})"),
       "unknown variant `min_5`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec5`"},
      {json::parse(R"({})"), "invalid value: map, expected map with a single key"},
      {json::parse(R"({"min5":null,"min2":null})"), "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : refused) {
    auto r = cj::decode<ModelUnloadTimeout>(c.value);
    ASSERT_FALSE(r) << c.value.dump();
    EXPECT_EQ(r.error().message, c.error) << c.value.dump();
  }
  // Inside the settings record too.
  auto s = cj::decode_text<AppSettings>(R"({"model_unload_timeout":{"hour1":null}})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->model_unload_timeout, ModelUnloadTimeout::Hour1);
}

TEST(SettingsEnums, LogLevelReadsAnyCaseAndNumbersOneToFive) {
  const std::pair<json, LogLevel> accepted[] = {
      {"warn", LogLevel::Warn}, {"Warn", LogLevel::Warn},  {"WARN", LogLevel::Warn},   {"ERROR", LogLevel::Error},
      {"tRaCe", LogLevel::Trace}, {1, LogLevel::Trace},    {2, LogLevel::Debug},       {3, LogLevel::Info},
      {4, LogLevel::Warn},        {5, LogLevel::Error},    {json::parse("3"), LogLevel::Info},
  };
  for (const auto& [value, level] : accepted) {
    auto r = cj::decode<LogLevel>(value);
    ASSERT_TRUE(r) << value.dump() << ": " << r.error().message;
    EXPECT_EQ(*r, level) << value.dump();
  }
  const Refused refused[] = {
      {json::parse("0"), "invalid value: integer `0`, expected 1-5"},
      {json::parse("6"), "invalid value: integer `6`, expected 1-5"},
      {json::parse("-1"), "invalid type: integer `-1`, expected a string or integer representing log level"},
      {json::parse("2.5"), "invalid type: floating point `2.5`, expected a string or integer representing log level"},
      {json::parse("true"), "invalid type: boolean `true`, expected a string or integer representing log level"},
      {json::parse("null"), "invalid type: null, expected a string or integer representing log level"},
      {json::parse(R"({"warn":null})"), "invalid type: map, expected a string or integer representing log level"},
      {json("verbose"), "unknown variant `verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
      {json(" warn"), "unknown variant ` warn`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
  };
  for (const auto& c : refused) {
    auto r = cj::decode<LogLevel>(c.value);
    ASSERT_FALSE(r) << c.value.dump();
    EXPECT_EQ(r.error().message, c.error) << c.value.dump();
  }
  EXPECT_EQ(cj::encode(LogLevel::Warn), "\"warn\"");
  // In the record: "ERROR" reads and is written lower case.
  auto s = cj::decode_text<AppSettings>(R"({"log_level":"ERROR"})");
  ASSERT_TRUE(s);
  EXPECT_NE(s->serialize().find(R"("log_level":"error")"), std::string::npos);
  EXPECT_EQ(to_logging_level(LogLevel::Warn), logging::Level::Warn);
  EXPECT_EQ(from_logging_level(logging::Level::Trace), LogLevel::Trace);
}

TEST(SettingsEnums, NullOnlyWhereTheSettingIsOptional) {
  EXPECT_TRUE(cj::decode_text<AppSettings>(R"({"dictation_transcription_mode":null})"));
  EXPECT_FALSE(cj::decode_text<AppSettings>(R"({"transcription_mode":null})"));
  EXPECT_FALSE(cj::decode_text<AppSettings>(R"({"meeting_mode_overrides":{"e":null}})"));
}

TEST(SettingsCommandValues, TextThatNamesNoValueIsReplacedWithAWarning) {
  logging::LogCapture capture;
  EXPECT_EQ(sound_theme_from_command("chime"), SoundTheme::Transcribe);
  EXPECT_EQ(overlay_position_from_command("left"), OverlayPosition::Bottom);
  EXPECT_EQ(paste_method_from_command("cmd_v"), PasteMethod::CtrlV);
  EXPECT_EQ(typing_tool_from_command("xdo"), TypingTool::Auto);
  EXPECT_EQ(clipboard_handling_from_command("keep"), ClipboardHandling::DontModify);
  EXPECT_EQ(auto_submit_key_from_command("Enter"), AutoSubmitKey::Enter);
  EXPECT_EQ(keyboard_implementation_from_command("rdev"), KeyboardImplementation::Shell);
  const std::vector<std::string> expected = {
      "Invalid sound theme 'chime', defaulting to transcribe",
      "Invalid overlay position 'left', defaulting to bottom",
      "Invalid paste method 'cmd_v', defaulting to ctrl_v",
      "Invalid typing tool 'xdo', defaulting to auto",
      "Invalid clipboard handling 'keep', defaulting to dont_modify",
      "Invalid auto submit key 'Enter', defaulting to enter",
      "Invalid keyboard implementation 'rdev', defaulting to shell",
  };
  EXPECT_EQ(capture.messages(logging::Level::Warn), expected);
  // The replacement differs from a new record's value for these two.
  EXPECT_NE(SoundTheme::Transcribe, AppSettings{}.sound_theme);
  EXPECT_NE(KeyboardImplementation::Shell, AppSettings{}.keyboard_implementation);
}

TEST(SettingsCommandValues, NamesAndFormerNamesAreTakenWithoutWarning) {
  logging::LogCapture capture;
  EXPECT_EQ(sound_theme_from_command("dictation"), SoundTheme::Default);
  EXPECT_EQ(sound_theme_from_command("marimba"), SoundTheme::Marimba);
  EXPECT_EQ(paste_method_from_command("external_script"), PasteMethod::ExternalScript);
  EXPECT_EQ(keyboard_implementation_from_command("evdev"), KeyboardImplementation::Evdev);
  EXPECT_EQ(overlay_style_from_command("compact"), OverlayStyle::Compact);
  EXPECT_EQ(overlay_style_from_command("square"), OverlayStyle::Square);
  EXPECT_EQ(overlay_style_from_command("Square"), OverlayStyle::Full);
  EXPECT_EQ(overlay_style_from_command("huge"), OverlayStyle::Full);
  EXPECT_TRUE(capture.messages(logging::Level::Warn).empty());
}

}  // namespace
}  // namespace orvalo::settings
