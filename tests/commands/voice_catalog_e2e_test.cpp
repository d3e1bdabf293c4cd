// The cloud voice catalogue in the application as built: with the speech worker pointed at a fake
// on 127.0.0.1, `get_tts_voices` answers the worker's list, and changing the dictation language
// makes the Read Aloud voice follow it from that catalogue ("read-aloud-voice-changed").
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;

TEST(VoiceCatalogE2e, TheReadAloudVoiceFollowsTheDictationLanguageFromTheCatalogue) {
  testing::TempEnv env;
  testing::FakeHttpServer worker;
  const std::string voices = R"([{"id":"nina_de","name":"Nina","locale":"de-DE"},{"id":"remy_fr","name":"Remy","locale":"fr-FR"}])";
  worker.route("GET", "/voices", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(voices, "application/json");
  });
  worker.start();

  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_TTS_URL", worker.url()}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "get_tts_voices",
                                        "ok " + voices))
      << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "change_selected_language_setting?{\"language\":\"fr\"}", "ok null"))
      << app.log();
  EXPECT_TRUE(testing::eventually([&] {
    return testing::read_file(record).find("event main read-aloud-voice-changed \"remy_fr\"") != std::string::npos;
  })) << testing::read_file(record) << app.log();
}

}  // namespace
}  // namespace orvalo::commands
