/*
 * Calls narration_voices with hand-built dependencies and compares its reply for every mode the
 * settings can produce. Each table row supplies the onboarding flag, the two transcription modes
 * and the catalogue, which a fresh loopback server then hands out through the real fetch function.
 * Besides the reply, the number of requests the server saw is checked, so an answer that should
 * need no network cannot quietly use it. A last call looks at the raw text, because comparing
 * parsed JSON says nothing about member order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_actions/dispatch.h"
#include "narration/catalog.h"
#include "settings/app_settings.h"
#include "support/fake_http_server.h"

namespace orvalo::agent_actions {
namespace {

using settings::TranscriptionMode;

// The reply does not mirror this object: "default" comes back as "default_voice" and "engine" is
// left out, while "voices" and "languages" pass through as they are.
const nlohmann::json kCatalog = {{"engine", "soniox"},
                                 {"default", "Ava"},
                                 {"languages", {"en", "de"}},
                                 {"voices", {{{"name", "Ava"}}, {{"name", "speechify.Ben"}}}}};

struct VoicesCase {
  const char* name;
  bool onboarding;
  // std::nullopt means the user never chose a Read Aloud mode, and then the transcription mode
  // decides.
  std::optional<TranscriptionMode> read_aloud;
  TranscriptionMode transcription;
  nlohmann::json catalog;  // what the voice service answers (null: status 503)
  nlohmann::json expected;  // the reply as JSON
};

TEST(NarrationVoices, AnswersByModeFromTheVoiceService) {
  const nlohmann::json on_device = {
      {"status", "ok"},
      {"result",
       {{"mode", "on-device"},
        {"note",
         "Orvalo's Read Aloud is in On-Device Mode, so narration uses the on-device voice and the voice and language "
         "options are ignored. Switching Read Aloud to Cloud Mode in Orvalo's settings unlocks the cloud voices."}}}};
  const std::string cloud_note =
      "Soniox voices support the listed languages. Speechify voices support English MP3 at natural tone and normal "
      "speed. Use the voice name from this list.";
  // Builds the expected cloud reply around a given languages value. Passing nullptr yields a JSON
  // null, so the member has to be present even when the catalogue has none.
  auto cloud = [&](nlohmann::json languages) {
    return nlohmann::json{{"status", "ok"},
                          {"result",
                           {{"default_voice", "Ava"},
                            {"languages", std::move(languages)},
                            {"mode", "cloud"},
                            {"note", cloud_note},
                            {"voices", kCatalog["voices"]}}}};
  };
  nlohmann::json without_languages = kCatalog;
  without_languages.erase("languages");
  const std::vector<VoicesCase> cases = {
      {"onboarding answers the cloud list even with Read Aloud local", true, TranscriptionMode::Local,
       TranscriptionMode::Local, kCatalog, cloud(kCatalog["languages"])},
      {"Read Aloud unset falls back to a local transcription mode", false, std::nullopt, TranscriptionMode::Local,
       kCatalog, on_device},
      {"Read Aloud local wins over cloud transcription", false, TranscriptionMode::Local, TranscriptionMode::Cloud,
       kCatalog, on_device},
      {"Read Aloud cloud", false, TranscriptionMode::Cloud, TranscriptionMode::Local, kCatalog,
       cloud(kCatalog["languages"])},
      {"a catalogue without languages gives null", false, TranscriptionMode::Cloud, TranscriptionMode::Cloud,
       without_languages, cloud(nullptr)},
      {"the service fails", false, TranscriptionMode::Cloud, TranscriptionMode::Cloud, nullptr,
       {{"status", "error"},
        {"code", "narration_unavailable"},
        {"message", "Orvalo's narration voices aren't available right now. Try again later."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHttpServer server;
    server.route("GET", "/voices", [&](const httplib::Request&, httplib::Response& res) {
      // A null catalogue becomes a 503 without a body, which the reply must turn into
      // narration_unavailable.
      if (c.catalog.is_null()) {
        res.status = 503;
        return;
      }
      res.set_content(c.catalog.dump(), "application/json");
    });
    server.start();
    VoicesDeps deps;
    // The lambdas hold references to this row and this server, which works because
    // narration_voices is called within the same iteration.
    deps.onboarding_active = [&] { return c.onboarding; };
    deps.settings = [&] {
      settings::AppSettings s;
      s.read_aloud_transcription_mode = c.read_aloud;
      s.transcription_mode = c.transcription;
      return s;
    };
    deps.fetch_voices = [&] { return narration::fetch_narration_voices({.base_url = server.url()}); };
    const Reply reply = narration_voices(deps);
    EXPECT_EQ(nlohmann::json::parse(reply.to_json()), c.expected);
    // The on-device answer never asks the service.
    EXPECT_EQ(server.request_count(), c.expected.dump().find("on-device") != std::string::npos ? 0u : 1u);
  }
  // The result is written with its members in byte order.
  testing::FakeHttpServer server;
  server.route("GET", "/voices", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(kCatalog.dump(), "application/json");
  });
  server.start();
  VoicesDeps deps;
  // No settings callback is assigned here. With onboarding active the cloud list is expected
  // whatever the settings say, as the first row shows.
  deps.onboarding_active = [] { return true; };
  deps.fetch_voices = [&] { return narration::fetch_narration_voices({.base_url = server.url()}); };
  const std::string line = narration_voices(deps).to_json();
  // Only the members of "result" are in byte order (default_voice, languages, mode, note); the
  // outer object has "status" before "result". The prefix ends at the note so that its wording is
  // not tied to this check.
  EXPECT_TRUE(line.starts_with("{\"status\":\"ok\",\"result\":{\"default_voice\":\"Ava\",\"languages\":[\"en\",\"de\"],"
                               "\"mode\":\"cloud\",\"note\":"))
      << line;
}

}  // namespace
}  // namespace orvalo::agent_actions
