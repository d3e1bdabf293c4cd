// The complete catalogue against the committed golden dumps (derived from the command list), the
// generated bindings against ui/src/bindings.ts, the dispatcher's table against the catalogue, and
// the JSON forms of representative boundary records.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "commands/dispatch/catalogue.h"
#include "commands/dispatch/catalogue_text.h"
#include "commands/dispatch/command_table.h"
#include "commands/dispatch/named_types.h"
#include "core/json/codec.h"
#include "kill_switch/status_check.h"
#include "live_agent/types.h"
#include "managers/history/types.h"
#include "managers/meeting/types.h"
#include "support/build_paths.h"
#include "voice_lab/types.h"

namespace orvalo::commands {
namespace {

namespace json = core::json;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
std::string fixture(const std::string& name) { return read_text(std::string(ORVALO_TEST_FIXTURES_DIR) + "/catalogue/" + name); }

struct Built {
  json::TypeRegistry registry;
  std::vector<CommandDescription> catalogue;
};
const Built& built() {
  static const Built* b = [] {
    auto* x = new Built;
    x->catalogue = build_command_catalogue(x->registry);
    return x;
  }();
  return *b;
}

void expect_same_lines(const std::string& actual, const std::string& expected) {
  std::istringstream a(actual), e(expected);
  std::string la, le;
  int n = 0;
  while (true) {
    const bool ga = static_cast<bool>(std::getline(a, la)), ge = static_cast<bool>(std::getline(e, le));
    ++n;
    if (!ga && !ge) break;
    ASSERT_EQ(ga, ge) << "line count differs at line " << n;
    ASSERT_EQ(la, le) << "first difference at line " << n;
  }
}

TEST(CommandCatalogue, CommandDumpEqualsGolden) {
  expect_same_lines(dump_commands(built().catalogue), fixture("commands.txt"));
}

TEST(CommandCatalogue, TypeDumpEqualsGolden) {
  expect_same_lines(dump_types(built().registry), fixture("types.txt"));
}

TEST(CommandCatalogue, NoShapeIsUnknownAndEveryEntryIsFinished) {
  for (const auto& c : built().catalogue) {
    for (const auto& a : c.arguments) EXPECT_EQ(notation_of(a.shape).find("unknown"), std::string::npos) << c.name;
  }
  for (const auto& [key, entry] : built().registry.entries()) EXPECT_TRUE(entry.has_value()) << key.name;
  EXPECT_EQ(dump_types(built().registry).find("`unknown`"), std::string::npos);
}

TEST(CommandCatalogue, BindingsEqualTheCommittedFile) {
  const std::string committed = read_text(std::string(ORVALO_TEST_FIXTURES_DIR) + "/../../ui/src/bindings.ts");
  ASSERT_FALSE(committed.empty());
  // Regenerate with: cmake --build build --target bindings
  expect_same_lines(typescript_bindings(built().catalogue, built().registry), committed);
  EXPECT_EQ(typescript_bindings(built().catalogue, built().registry), committed);
}

TEST(CommandCatalogue, GeneratedTextIsDeterministic) {
  json::TypeRegistry other;
  const auto again = build_command_catalogue(other);
  EXPECT_EQ(typescript_bindings(again, other), typescript_bindings(built().catalogue, built().registry));
  EXPECT_EQ(dump_types(other), dump_types(built().registry));
}

TEST(CommandCatalogue, DispatcherTableAndCatalogueAgree) {
  const auto& cat = built().catalogue;
  ASSERT_EQ(cat.size(), kCommandCount);
  ASSERT_EQ(kCommandCount, 404u);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const CommandInfo& info = command_info(static_cast<CommandId>(i));
    SCOPED_TRACE(info.name);
    EXPECT_EQ(cat[i].name, info.name);
    EXPECT_EQ(find_command(cat[i].name), static_cast<CommandId>(i));
    EXPECT_EQ(cat[i].is_async, info.kind == CommandKind::Task);
    ASSERT_EQ(cat[i].arguments.size(), info.params.size());
    for (std::size_t p = 0; p < info.params.size(); ++p) {
      EXPECT_EQ(cat[i].arguments[p].name, info.params[p].name);
      EXPECT_EQ(notation_of(cat[i].arguments[p].shape), info.params[p].type);
      // The bindings send each argument under the dispatcher's wire key.
      const std::string key(info.params[p].wire_key.view());
      EXPECT_EQ(key.find('_'), std::string::npos);
    }
  }
}

TEST(CommandCatalogue, BindingsSendTheDispatcherWireKeys) {
  const std::string ts = typescript_bindings(built().catalogue, built().registry);
  for (const auto& info : command_table()) {
    const std::string head = "export function " + binding_function_name(info.name) + "(";
    const auto at = ts.find(head);
    ASSERT_NE(at, std::string::npos) << info.name;
    const auto body_end = ts.find("\n}\n", at);
    const std::string body = ts.substr(at, body_end - at);
    EXPECT_NE(body.find("invoke<"), std::string::npos) << info.name;
    EXPECT_NE(body.find("(\"" + std::string(info.name) + "\""), std::string::npos) << info.name;
    for (const auto& p : info.params) {
      const std::string key(p.wire_key.view());
      EXPECT_TRUE(body.find("{ " + key) != std::string::npos || body.find(", " + key) != std::string::npos) << info.name << " " << key;
    }
  }
}

TEST(CommandCatalogue, LeadingUnderscoreStaysInTheCatalogueNotOnTheWire) {
  bool seen = false;
  for (const auto& info : command_table())
    for (const auto& p : info.params)
      if (p.name.starts_with('_')) {
        seen = true;
        EXPECT_FALSE(p.wire_key.view().starts_with('_'));
      }
  EXPECT_TRUE(seen);
}

TEST(CommandCatalogue, NamedTypeTableCoversEveryNameInTheCommandTable) {
  json::TypeRegistry r;
  for (auto name : named_type_names()) {
    auto shape = describe_named_type(name, r);
    ASSERT_TRUE(shape) << name;
    const auto* ref = json::shape_reference(*shape);
    ASSERT_NE(ref, nullptr) << name;
    EXPECT_EQ(ref->name, name);
    EXPECT_NE(r.find(ref->key), nullptr) << name;
  }
  EXPECT_FALSE(describe_named_type("NoSuchType", r));
}

// ---------------------------------------------------------------------------------------------
// JSON forms

TEST(BoundaryRecords, MeetingWritesAllTwentySevenKeysWithNulls) {
  managers::meeting::Meeting m;
  m.id = "m1";
  m.title = "Standup";
  m.source = "zoom";
  m.template_id = "default";
  m.started_at = 1700000000000;
  m.duration_ms = 60000;
  m.status = "ready";
  m.sections.push_back({"s1", "Notes", "Body"});
  m.action_items.push_back({"Ship it", false});
  m.attendees.push_back({"a@example.com", std::nullopt});
  m.speaker_names["them:2"] = "Ana";
  const std::string expected =
      R"({"id":"m1","title":"Standup","source":"zoom","template_id":"default","started_at":1700000000000,)"
      R"("duration_ms":60000,"status":"ready","audio_path":null,"sections":[{"id":"s1","heading":"Notes","body":"Body"}],)"
      R"("action_items":[{"text":"Ship it","done":false}],"user_notes":"","has_system_audio":false,"summary_error":null,)"
      R"("folder":null,"participants":[],"attendees":[{"email":"a@example.com","name":null}],"continues":null,)"
      R"("speaker_names":{"them:2":"Ana"},"speaker_guesses":{},"company_domain":null,"call_id":null,"share_optout":false,)"
      R"("share_consent":false,"captured_mode":null,"app_roster":[],"app_roster_exact":false,"folder_suggestions":[]})";
  EXPECT_EQ(json::encode(m), expected);
  EXPECT_EQ(nlohmann::json::parse(expected).size(), 27u);
  auto back = json::decode_text<managers::meeting::Meeting>(expected);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, m);
  // The twelve keys from `attendees` on may be missing; the first fifteen may not.
  auto shortest = json::decode_text<managers::meeting::Meeting>(
      R"({"id":"m","title":"","source":"","template_id":"","started_at":0,"duration_ms":0,"status":"ready",)"
      R"("audio_path":null,"sections":[],"action_items":[],"user_notes":"","has_system_audio":false,"summary_error":null,)"
      R"("folder":null,"participants":[]})");
  ASSERT_TRUE(shortest) << shortest.error().message;
  auto missing = json::decode_text<managers::meeting::Meeting>(R"({"id":"m"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `title`");
}

TEST(BoundaryRecords, SegmentZoomOriginIsWrittenAsNullWhenAbsent) {
  managers::meeting::MeetingSegment s;
  s.id = 3;
  s.meeting_id = "m1";
  s.speaker = "them";
  s.start_ms = 10;
  s.end_ms = 20;
  s.text = "hi";
  EXPECT_EQ(json::encode(s),
            R"({"id":3,"meeting_id":"m1","speaker":"them","speaker_name":null,"speaker_name_manual":false,)"
            R"("speaker_name_zoom_origin":null,"start_ms":10,"end_ms":20,"text":"hi"})");
  auto read = json::decode_text<managers::meeting::MeetingSegment>(
      R"({"id":3,"meeting_id":"m1","speaker":"them","start_ms":10,"end_ms":20,"text":"hi"})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, s);
}

TEST(BoundaryRecords, HistoryEntryReadsWithoutKindAndWritesIt) {
  const std::string without_kind =
      R"({"id":7,"file_name":"orvalo-7.wav","timestamp":1700000000,"saved":true,"title":"Note",)"
      R"("transcription_text":"hello","post_processed_text":null,"post_process_prompt":null,"is_agent":false,)"
      R"("agent_response":null,"app_bundle_id":"org.example.editor","app_name":null})";
  auto e = json::decode_text<managers::history::HistoryEntry>(without_kind);
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->kind, "dictation");
  EXPECT_EQ(json::encode(*e), without_kind.substr(0, without_kind.size() - 1) + R"(,"kind":"dictation"})");
  e->kind = "read_aloud";
  auto again = json::decode_text<managers::history::HistoryEntry>(json::encode(*e));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, "read_aloud");
  // Nullable keys may be missing when read.
  auto sparse = json::decode_text<managers::history::HistoryEntry>(
      R"({"id":1,"file_name":"f","timestamp":0,"saved":false,"title":"","transcription_text":"","is_agent":false})");
  ASSERT_TRUE(sparse) << sparse.error().message;
  EXPECT_FALSE(sparse->post_processed_text);
}

TEST(BoundaryRecords, AppStatusCarriesItsTag) {
  EXPECT_EQ(json::encode(kill_switch::AppStatus::active()), R"({"status":"active"})");
  EXPECT_EQ(json::encode(kill_switch::AppStatus::sunset()),
            R"({"status":"sunset","message":"Orvalo has been discontinued. Thank you for using the app."})");
  json::TypeRegistry r;
  auto ref = json::describe<kill_switch::AppStatus>(r);
  const auto* d = r.find(json::shape_reference(ref)->key);
  ASSERT_NE(d, nullptr);
  const auto* e = std::get_if<json::EnumShape>(&d->shape.kind);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->tagging.kind, json::EnumTagging::Kind::Internal);
  EXPECT_EQ(e->tagging.tag, "status");
}

TEST(BoundaryRecords, VoiceLabTakeNestsItsFormat) {
  voice_lab::VoiceLabTake t;
  t.id = "t1";
  t.created_at = 1700000000123.5;
  t.text = "Hello";
  t.voice = "v1";
  t.language = "en";
  t.speed = 1.25f;
  t.format = {narration::AudioContainer::Mp3, 44100, 192};
  t.seconds = 2.5;
  t.path = "/data/voice_lab/t1.mp3";
  t.file_name = "t1.mp3";
  const std::string expected =
      R"({"id":"t1","created_at":1700000000123.5,"text":"Hello","voice":"v1","language":"en","tone":null,"speed":1.25,)"
      R"("format":{"container":"mp3","sample_rate":44100,"kbps":192},"seconds":2.5,"path":"/data/voice_lab/t1.mp3",)"
      R"("file_name":"t1.mp3"})";
  EXPECT_EQ(json::encode(t), expected);
  auto back = json::decode_text<voice_lab::VoiceLabTake>(expected);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, t);
}

TEST(BoundaryRecords, LiveSessionNeverSendsItsFolder) {
  live_agent::LiveSession s{"Claude Code", 4242, "orvalo", true, "/home/user/src/orvalo"};
  const std::string text = json::encode(s);
  EXPECT_EQ(text, R"({"displayName":"Claude Code","pid":4242,"project":"orvalo","focused":true})");
  auto back = json::decode_text<live_agent::LiveSession>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(back->dir.empty());
  EXPECT_EQ(back->display_name, "Claude Code");
}

}  // namespace
}  // namespace orvalo::commands
