#include <gtest/gtest.h>

#include <set>
#include <string>

#include "settings/app_settings.h"

namespace orvalo::settings {
namespace {

namespace cj = core::json;

const cj::RecordShape& record_of(const cj::TypeRegistry& registry, std::string_view name) {
  const cj::TypeDescription* d = registry.find_by_name(name);
  EXPECT_NE(d, nullptr) << name;
  return std::get<cj::RecordShape>(d->shape.kind);
}

const cj::FieldDescription& field_of(const cj::RecordShape& record, std::string_view key) {
  for (const auto& [k, f] : record.fields.named)
    if (k == key) return f;
  ADD_FAILURE() << "no field " << key;
  static cj::FieldDescription none;
  return none;
}

TEST(SettingsDescription, DescribesThirtyFiveTypesOnce) {
  cj::TypeRegistry registry;
  cj::TypeShape first = describe_AppSettings(registry);
  EXPECT_EQ(registry.size(), 35u);
  std::set<std::string_view> names;
  for (const auto& [key, entry] : registry.entries()) {
    ASSERT_TRUE(entry.has_value()) << key.name << " is still only reserved";
    EXPECT_EQ(entry->location.substr(0, 13), "src/settings/") << key.name;
    names.insert(key.name);
  }
  const std::set<std::string_view> expected = {
      "AppSettings", "ShortcutBinding", "SoundTheme", "OverlayPosition", "OverlayStyle", "LogLevel",
      "ModelUnloadTimeout", "RecordingRetentionPeriod", "PasteMethod", "ClipboardHandling", "AutoSubmitKey",
      "PostProcessProvider", "LLMPrompt", "PolishLevel", "KeyboardImplementation", "TypingTool", "TextStyle",
      "AppStyleMapping", "Snippet", "DictionaryEntry", "VoiceCommand", "CommandActionType", "SmartCommandApp",
      "McpServerConfig", "QuickAskTarget", "TtsProvider", "EmailClient", "ReadingPanelLayout", "CustomTransform",
      "TranscriptionMode", "AllowedApp", "IntegrationPreferences", "DisambiguationMode", "TaskServicePreference",
      "GoogleCalendarAccount"};
  EXPECT_EQ(names, expected);

  cj::TypeShape second = describe_AppSettings(registry);
  EXPECT_EQ(registry.size(), 35u);
  EXPECT_TRUE(cj::shapes_equal(first, second));
  ASSERT_NE(cj::shape_reference(first), nullptr);
  EXPECT_EQ(cj::shape_reference(first)->name, "AppSettings");
  EXPECT_NE(registry.find(cj::shape_reference(first)->key), nullptr);
}

TEST(SettingsDescription, AppSettingsFieldsAndFlags) {
  cj::TypeRegistry registry;
  const cj::TypeShape ref = describe_AppSettings(registry);
  const auto* d = registry.find(cj::shape_reference(ref)->key);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->doc.empty());
  const auto& record = std::get<cj::RecordShape>(d->shape.kind);
  ASSERT_EQ(record.fields.named.size(), 125u);
  EXPECT_EQ(record.fields.named.front().first, "bindings");
  EXPECT_EQ(record.fields.named.back().first, "slack_team_name");
  std::set<std::string_view> required;
  for (const auto& [key, f] : record.fields.named) {
    if (!f.optional) required.insert(key);
    EXPECT_FALSE(f.flatten);
    EXPECT_EQ(f.deprecation.kind, cj::Deprecation::Kind::None);
  }
  EXPECT_EQ(required, (std::set<std::string_view>{"bindings", "push_to_talk", "external_script_path"}));

  const auto& shortcuts = std::get<cj::ListShape>(field_of(record, "language_shortcuts").shape->kind);
  EXPECT_EQ(shortcuts.length, 3u);
  EXPECT_FALSE(std::get<cj::ListShape>(field_of(record, "custom_words").shape->kind).length);
  EXPECT_TRUE(std::holds_alternative<cj::NullableShape>(field_of(record, "external_script_path").shape->kind));
  EXPECT_EQ(std::get<cj::PrimitiveKind>(field_of(record, "audio_feedback_volume").shape->kind), cj::PrimitiveKind::F32);
  EXPECT_EQ(std::get<cj::PrimitiveKind>(field_of(record, "duck_level_percent").shape->kind), cj::PrimitiveKind::U8);
  EXPECT_EQ(std::get<cj::PrimitiveKind>(field_of(record, "paste_delay_ms").shape->kind), cj::PrimitiveKind::U64);

  // Every TranscriptionMode key refers to the one registered description.
  const auto mode = cj::type_key<TranscriptionMode>();
  auto inner_ref = [](const cj::TypeShape& s) -> const cj::TypeReference* {
    if (auto* r = cj::shape_reference(s)) return r;
    if (auto* n = std::get_if<cj::NullableShape>(&s.kind)) return cj::shape_reference(*n->inner);
    if (auto* m = std::get_if<cj::MapShape>(&s.kind)) return cj::shape_reference(*m->value_shape);
    return nullptr;
  };
  for (const char* key : {"read_aloud_transcription_mode", "dictation_transcription_mode", "meeting_mode_overrides",
                          "transcription_mode", "meetings_transcription_mode"}) {
    const auto* ref = inner_ref(*field_of(record, key).shape);
    ASSERT_NE(ref, nullptr) << key;
    EXPECT_EQ(ref->key, mode) << key;
  }
}

TEST(SettingsDescription, NestedTypesCarryTheirVariantsAndDocs) {
  cj::TypeRegistry registry;
  // A type registered before is used as it is.
  cj::describe<TranscriptionMode>(registry);
  ASSERT_EQ(registry.size(), 1u);
  describe_AppSettings(registry);
  EXPECT_EQ(registry.size(), 35u);

  const auto* retention = registry.find(cj::type_key<RecordingRetentionPeriod>());
  ASSERT_NE(retention, nullptr);
  std::vector<std::string_view> variants;
  for (const auto& [name, v] : std::get<cj::EnumShape>(retention->shape.kind).variants) variants.push_back(name);
  EXPECT_EQ(variants, (std::vector<std::string_view>{"never", "preserve_limit", "days3", "weeks2", "months3"}));

  const auto* polish = registry.find(cj::type_key<PolishLevel>());
  EXPECT_EQ(std::get<cj::EnumShape>(polish->shape.kind).variants.front().first, "Light");
  EXPECT_EQ(std::get<cj::EnumShape>(registry.find(cj::type_key<TtsProvider>())->shape.kind).variants.size(), 2u);
  EXPECT_EQ(std::get<cj::EnumShape>(registry.find(cj::type_key<KeyboardImplementation>())->shape.kind).variants[0].first,
            kShellShortcutServiceName);

  EXPECT_FALSE(registry.find(cj::type_key<EmailClient>())->doc.empty());
  EXPECT_FALSE(registry.find(cj::type_key<GoogleCalendarAccount>())->doc.empty());
  EXPECT_TRUE(registry.find(cj::type_key<SoundTheme>())->doc.empty());
  EXPECT_TRUE(registry.find(cj::type_key<ShortcutBinding>())->doc.empty());
  const auto& quick = *registry.find(cj::type_key<QuickAskTarget>());
  EXPECT_NE(quick.doc.find("goes.\n\n On Omarchy"), std::string_view::npos);

  const auto& allowed = record_of(registry, "AllowedApp");
  EXPECT_TRUE(field_of(allowed, "bundle_id").optional);
  EXPECT_EQ(std::get<cj::PrimitiveKind>(field_of(allowed, "bundle_id").shape->kind), cj::PrimitiveKind::String);
  const auto& smart = record_of(registry, "SmartCommandApp");
  EXPECT_TRUE(field_of(smart, "mcp_server").optional);
  EXPECT_TRUE(std::holds_alternative<cj::NullableShape>(field_of(smart, "mcp_server").shape->kind));
  const auto& prefs = record_of(registry, "IntegrationPreferences");
  for (const auto& [k, f] : prefs.fields.named) EXPECT_TRUE(f.optional) << k;
  const auto& mcp = record_of(registry, "McpServerConfig");
  EXPECT_FALSE(field_of(mcp, "name").optional);
  EXPECT_FALSE(field_of(mcp, "command").optional);
  EXPECT_TRUE(std::holds_alternative<cj::MapShape>(field_of(mcp, "env").shape->kind));
}

}  // namespace
}  // namespace orvalo::settings
