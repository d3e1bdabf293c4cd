// The cloud voice catalogue and the cloud voice preview through the dispatcher, against a fake
// speech worker on 127.0.0.1: the strict list, the status texts, the preview id rule (checked
// before anything is stopped or sent) and the preview's refusal.
#include "commands/voice_catalog_commands.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/jwt.h"
#include "command_harness.h"
#include "support/fake_http_server.h"
#include "support/temp_env.h"
#include "tts/playback_state.h"

namespace orvalo::commands {
namespace {

// Plays the speech worker with a local HTTP server and runs `get_tts_voices` and
// `preview_tts_voice` through the command harness. SetUp points ORVALO_TTS_URL at that server and
// registers the playback controls; a test then picks the `/voices` answer, signs in if it needs
// to, and compares the command's result with the requests received and the control values. The
// session lives outside the fixture, so TearDown clears it for the next test.
class VoiceCatalogCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("GET", "/voices", [this](const httplib::Request&, httplib::Response& res) {
      // Handlers run on the server's threads while the test thread changes the answer, so both
      // sides take `mutex_`.
      std::lock_guard lock(mutex_);
      res.status = voices_status_;
      res.set_content(voices_body_, "application/json");
    });
    server_.route("GET", "/preview", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such voice", "text/plain");
    });
    server_.start();
    env_.set("ORVALO_TTS_URL", server_.url());
    // The harness gets the same control objects that `c` points to, so a test sees through `c`
    // what a command did to them.
    h.state.manage(c.stop);
    h.state.manage(c.paused);
    h.state.manage(c.rate);
    h.state.manage(c.jump);
  }
  void TearDown() override { cloud_auth::set_session(std::nullopt); }

  void answer_voices(int status, std::string body) {
    std::lock_guard lock(mutex_);
    voices_status_ = status;
    voices_body_ = std::move(body);
  }
  void sign_in() {
    // The `exp` claim counts in seconds, hence the cast; an hour ahead keeps the token valid for
    // the whole test.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    cloud_auth::set_session(
        cloud_auth::AuthSession{cloud_auth::test::make_token({{"sub", "user-1"}, {"exp", now + 3600}}), "dev-1"});
  }

  testing::TempEnv env_;
  testing::FakeHttpServer server_;
  std::mutex mutex_;
  int voices_status_ = 200;
  std::string voices_body_ = "[]";
  harness::CommandHarness h;
  tts::PlaybackControls c = tts::PlaybackControls::fresh();
};

TEST_F(VoiceCatalogCommands, TheListComesInTheWorkersOrderWithAnAbsentLocaleAsNull) {
  EXPECT_EQ(h.call("get_tts_voices").json, "[]");

  sign_in();  // the catalogue is fetched without the sign-in even when there is one
  // The unknown `extra`, the swapped key order and the trailing space are all accepted; b stays
  // ahead of a, so nothing is sorted.
  answer_voices(200, R"([{"id":"b","name":"Bea","locale":"en-GB","extra":1},{"name":"Al","id":"a"}] )");
  EXPECT_EQ(h.call("get_tts_voices").json, R"([{"id":"b","name":"Bea","locale":"en-GB"},{"id":"a","name":"Al","locale":null}])");
  const auto requests = server_.requests();
  // One request for the empty list above and one for this list: the first answer was not reused.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.back().target, "/voices?providers=soniox");
  EXPECT_FALSE(requests.back().has_header("Authorization"));
  EXPECT_FALSE(requests.back().has_header("X-Orvalo-Device-ID"));
}

TEST_F(VoiceCatalogCommands, OneUnreadableVoiceFailsTheWholeList) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"id":"a","name":"Al"},{"id":"b"}])", "missing field `name`"},
      {R"([{"id":"a","name":"Al","name":"Bo"}])", "duplicate field `name`"},
      {R"([{"id":"a","name":"Al"}] x)", ""},
      {R"({"voices":[]})", ""},
  };
  for (const auto& [body, detail] : cases) {
    answer_voices(200, body);
    const auto error = h.error("get_tts_voices");
    EXPECT_TRUE(error.starts_with("Failed to parse TTS voices: ")) << body << " -> " << error;
    // An empty detail is found in any string, so those rows check only the prefix.
    EXPECT_NE(error.find(detail), std::string::npos) << body << " -> " << error;
  }
  answer_voices(503, "down");
  EXPECT_EQ(h.error("get_tts_voices"), "TTS voices error: 503 Service Unavailable");
  // Nothing listens on this port, so the request fails before there is a status, which has its own
  // message.
  env_.set("ORVALO_TTS_URL", "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()));
  EXPECT_TRUE(h.error("get_tts_voices").starts_with("TTS voices request failed: "));
}

TEST_F(VoiceCatalogCommands, APreviewIdOutsideTheRuleStopsNothingAndSendsNothing) {
  sign_in();
  // Values a wind-down would visibly reset: the next test sees them become `kNone64` and 100.
  c.jump->value = 5;
  c.rate->value = 150;
  // One id with a colon, one of 65 characters and an empty one.
  for (const std::string voice : {std::string("local:af_heart"), std::string(65, 'a'), std::string()}) {
    EXPECT_EQ(h.error("preview_tts_voice", {{"voice", voice}}), "invalid_voice") << voice;
  }
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(c.jump->value.load(), 5u);
  EXPECT_EQ(c.rate->value.load(), 150u);
  EXPECT_FALSE(c.stop->value.load());
}

TEST_F(VoiceCatalogCommands, ARefusedSampleIsReportedWithItsStatusAfterTheWindDown) {
  sign_in();
  c.jump->value = 5;
  c.rate->value = 150;
  // The message carries the status line, not the worker's body "no such voice".
  EXPECT_EQ(h.error("preview_tts_voice", {{"voice", "beatrice_32"}}), "Preview error: 404 Not Found");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/preview?voice=beatrice_32");
  EXPECT_TRUE(requests[0].header("Authorization").starts_with("Bearer "));
  EXPECT_EQ(requests[0].header("X-Orvalo-Device-ID"), "dev-1");
  // The controls were reset although no sample ever arrived, so the wind-down does not depend on
  // the answer.
  EXPECT_EQ(c.jump->value.load(), tts::kNone64);
  EXPECT_EQ(c.rate->value.load(), 100u);

  cloud_auth::set_session(std::nullopt);
  EXPECT_TRUE(h.error("preview_tts_voice", {{"voice", "beatrice_32"}}).starts_with("Preview request failed: "));
}

}  // namespace
}  // namespace orvalo::commands
