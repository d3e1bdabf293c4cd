// The transform request: its prompts and limits, the clean-up of a model's answer, and the cloud
// path against a fake cloud worker on 127.0.0.1 (ORVALO_STT_URL points beside it).
#include "transforms/request.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "cloud_auth/jwt.h"
#include "logging/log.h"
#include "network/reachability.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/temp_env.h"

namespace orvalo::transforms {
namespace {

using namespace std::chrono_literals;
using Kind = TransformError::Kind;

// Gives the digest as lowercase hex, two digits for each byte, so it compares directly with the
// 64-character literals below; without the zero padding a byte such as 0x0a would shrink to one
// digit.
std::string sha256(std::string_view data) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Id and name are fixed and only the instruction varies; "Pirate" is the display name the kinds
// test expects back.
TransformKind custom(std::string instruction) { return TransformKind::of_custom({"c1", "Pirate", std::move(instruction)}); }

TEST(TransformPrompts, TheThreeSystemPromptsByteForByte) {
  const auto polish = system_prompt(TransformKind::polish());
  // Length and digest are pinned together: the length shows how far a prompt has drifted, the
  // digest catches an edit that keeps the length. A deliberate change to a prompt has to update
  // both.
  EXPECT_EQ(polish.size(), 651u);
  EXPECT_EQ(sha256(polish), "9f942ee30e27c34d702ac7ee34c474242e1b7b604f076e0655c488285c075743");
  const auto engineer = system_prompt(TransformKind::prompt_engineer());
  EXPECT_EQ(engineer.size(), 782u);
  EXPECT_EQ(sha256(engineer), "6321604bc0a881b893637b7c550c5b1eaaa3c7f7a08d51aea6b68686c19641ef");
  // The template itself is 411 bytes: with the placeholder put back the digest is the template's.
  const auto with_placeholder = system_prompt(custom("{{INSTRUCTION}}"));
  EXPECT_EQ(with_placeholder.size(), 411u);
  EXPECT_EQ(sha256(with_placeholder), "bde059e06695eb1a31817dec884dcb3a69466f3367d9ae594d5c20104437b272");
}

TEST(TransformPrompts, TheCustomInstructionIsTrimmedIntoTheTemplate) {
  const auto prompt = system_prompt(custom("  Talk like a pirate.\n"));
  // The spaces before the instruction and its line break are gone; the blank line before "Rules:"
  // belongs to the template.
  EXPECT_NE(prompt.find("Instruction:\nTalk like a pirate.\n\nRules:"), std::string::npos);
  EXPECT_EQ(prompt.find("{{INSTRUCTION}}"), std::string::npos);
  // The 411-byte template loses the 15-byte placeholder and gains the 19 bytes of the trimmed
  // instruction, which makes 415.
  EXPECT_EQ(prompt.size(), 411u - 15u + 19u);
}

TEST(TransformPrompts, TheOnDeviceRequest) {
  const auto params = on_device_request(TransformKind::polish(), "héllo");
  ASSERT_EQ(params.messages.size(), 2u);
  EXPECT_EQ(params.messages[0].role, "system");
  EXPECT_EQ(params.messages[1].role, "user");
  // The user's text goes between tags on lines of their own; a model that echoes these tags has
  // them stripped again by clean_transform_output.
  EXPECT_EQ(params.messages[1].content, "<text>\nhéllo\n</text>");
  EXPECT_FLOAT_EQ(params.temperature, 0.2f);
  EXPECT_EQ(params.timeout, 90s);
  // Five characters are far below the point where the limit starts to grow, so the floor of 700
  // applies.
  EXPECT_EQ(params.max_tokens, 700u);
}

TEST(TransformPrompts, CompletionLimitCountsCharacters) {
  // The values fit a third of the characters, rounded up, then doubled and held between 700 and
  // 4096. 1050 gives 350 and so 700; 1051 gives 351 and so 702, which shows that the rounding
  // comes before the doubling.
  const std::pair<std::size_t, std::uint32_t> cases[] = {{0, 700}, {30, 700}, {1050, 700}, {1051, 702},
                                                         {3000, 2000}, {6144, 4096}, {9000, 4096}};
  for (auto [n, limit] : cases) EXPECT_EQ(completion_limit(std::string(n, 'a')), limit) << n;
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "\xc3\xa9";  // 3,000 characters, 6,000 bytes
  // Counting bytes would give 4000 here, so 2000 proves that a two-byte character counts once.
  EXPECT_EQ(completion_limit(wide), 2000u);
}

TEST(CleanTransformOutput, TheEdgeCases) {
  // The input matters because fences and quotes are kept when the user's own text already starts
  // with them; nullopt means that nothing usable was left.
  struct Case {
    const char* output;
    const char* input;
    std::optional<std::string> want;
  };
  // The rows pin how the steps combine. A lead-in needs both a known opening word and a colon at
  // the end of its line, and the last row needs the tags removed first, then the lead-in, then the
  // quotes, to get from the whole answer down to Both.
  const Case cases[] = {
      {"  plain answer \n", "x", "plain answer"},
      {"Sure, here is the rewrite:\nThe text.", "x", "The text."},
      {"Sure, here is the rewrite\nThe text.", "x", "Sure, here is the rewrite\nThe text."},
      {"Here's the polished version:\n\n  Line one\nLine two", "x", "Line one\nLine two"},
      {"OK:\n   ", "x", "OK:"},                       // nothing after the lead-in: kept
      {"Note:\nThe text.", "x", "Note:\nThe text."},  // not a lead-in word
      {"<text>\n\n  Wrapped  \n\n</text>", "x", "Wrapped"},
      {"<text></text>", "x", std::nullopt},
      {" \n\t ", "x", std::nullopt},
      {"```python\nprint(1)\n```", "print(1)", "print(1)"},
      {"```print(1)```", "x", "print(1)"},
      {"```python\nprint(1)\n```", "  ```python\nprint(0)\n```", "```python\nprint(1)\n```"},
      {"\u201CQuoted\u201D", "plain", "Quoted"},
      {"\"Quoted\"", "plain", "Quoted"},
      {"\"Quoted\"", "\"already\"", "\"Quoted\""},
      {"\u201CQuoted\u201D", "\u201Calready\u201D", "\u201CQuoted\u201D"},
      {"\u201CQuoted\u201D", "", "Quoted"},
      {"\"", "plain", "\""},
      {"\"\"", "plain", std::nullopt},
      {"<text>\nSure:\n\"Both\"\n</text>", "both", "Both"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_transform_output(c.output, c.input), c.want) << c.output;
  }
}

TEST(TransformKinds, WireNamesReasonsAndOverlayKeys) {
  EXPECT_EQ(TransformKind::polish().wire_name(), "polish");
  EXPECT_EQ(TransformKind::prompt_engineer().wire_name(), "prompt_engineer");
  EXPECT_EQ(custom("x").wire_name(), "custom");
  EXPECT_EQ(custom("x").display_name(), "Pirate");
  // Built-in kinds have no name of their own, which is why the runner's result event carries a
  // null name for them.
  EXPECT_FALSE(TransformKind::polish().display_name());
  // The reason goes into the transform-failed event and the key into the overlay message. Offline
  // is the one kind whose key lies outside overlay.transform.
  const std::tuple<Kind, const char*, const char*> table[] = {
      {Kind::NoSelection, "no_selection", "overlay.transform.noSelection"},
      {Kind::TooLong, "too_long", "overlay.transform.tooLong"},
      {Kind::SignInRequired, "sign_in", "overlay.transform.signIn"},
      {Kind::OnDevicePackMissing, "needs_pack", "overlay.transform.needsPack"},
      {Kind::Offline, "offline", "offline.connect"},
      {Kind::Failed, "failed", "overlay.transform.failed"}};
  for (const auto& [kind, reason, key] : table) {
    EXPECT_EQ(TransformError::of(kind).reason(), reason);
    EXPECT_EQ(TransformError::of(kind).overlay_key(), key);
  }
}

// The cloud path: the real authenticated routine (its own session slot and reachability state)
// against a fake worker.
class CloudTransform : public ::testing::Test {
 protected:
  testing::TempEnv env;
  testing::FakeClock clock;
  testing::FakeSleeper sleeper{clock};
  network::Reachability reach;
  // Holds pointers to reach and sleeper, so both must stay declared above it: members are built in
  // order and destroyed in reverse.
  cloud_auth::CloudAuth auth{cloud_auth::CloudAuth::Deps{nullptr, &reach, nullptr, &sleeper}};
  testing::FakeHttpServer server;
  // Guards the scripted answers, which the test thread replaces and the request handler reads.
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> answers;  // status, body; the last one repeats
  // Position in answers. Replacing the answers does not rewind it, so a test that scripts a second
  // sequence sets it back to 0 itself.
  std::size_t answered = 0;
  settings::AppSettings settings;
  bool pack = false;
  // Drives the environment's offline answer by hand, separately from the state kept in reach.
  std::optional<network::OfflineReason> offline;
  // Every on-device request lands here, so an empty list shows that the device model was not used.
  std::vector<local_llm::ChatParams> generated;
  RequestEnvironment renv;
  logging::LogCapture log;

  void SetUp() override {
    server.route("POST", "/transform", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // The index stops at the last entry: with two answers, three requests get entries 0, 1 and
      // 1. At least one answer must be set before a request arrives, because the subtraction would
      // wrap on an empty list.
      const auto& [status, body] = answers[std::min(answered++, answers.size() - 1)];
      res.status = status;
      res.set_content(body, "application/json");
    });
    server.start();
    // The configured address ends in /transcribe while the route is /transform, so each cloud test
    // also checks that the request code derives the neighbouring path.
    point_at(server.url("/transcribe"));
    // The expiry is counted from the system clock, not from the fake one, and lies an hour ahead.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auth.sessions().set(cloud_auth::AuthSession{cloud_auth::test::make_token({{"sub", "u1"}, {"exp", now + 3600}}), "dev-1"});
    settings.transcription_mode = settings::TranscriptionMode::Cloud;
    // These callbacks read the fixture's members when they are called, so a test can change
    // settings, pack or offline after SetUp and the next run sees it.
    renv.settings = [this] { return settings; };
    renv.offline_reason = [this] { return offline; };
    renv.pack_installed = [this] { return pack; };
    // Sending passes through the real authenticated routine, which is what puts the token and the
    // device id on the requests checked below.
    renv.send = [this](const cloud_auth::RequestBuilder& build) {
      return auth.send_authenticated(cloud_auth::CloudFeature::Transforms, true, build);
    };
    renv.generate = [this](const local_llm::ChatParams& p) -> std::expected<std::string, local_llm::Error> {
      generated.push_back(p);
      return "on the device";
    };
    renv.clear_recent_failure = [this] { reach.clear_recent_failure(); };
    renv.sleeper = &sleeper;
  }
  void point_at(const std::string& stt) { env.set("ORVALO_STT_URL", stt); }
  void answer(std::vector<std::pair<int, std::string>> a) {
    std::lock_guard lock(mutex);
    answers = std::move(a);
  }
  std::expected<std::string, TransformError> run(const TransformKind& kind, const std::string& text) {
    return request_transform(renv, kind, text);
  }
};

TEST_F(CloudTransform, TheBodyCarriesTheTextTheWireNameAndOnlyForACustomOneTheInstruction) {
  answer({{200, R"({"text":"  \u201CRewritten.\u201D "})"}});
  EXPECT_EQ(run(TransformKind::polish(), " raw text "), "Rewritten.");
  EXPECT_EQ(run(custom("  Shout it.\n"), "raw"), "Rewritten.");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/transform");
  // Text and instruction travel untrimmed: the trimming seen in the prompt tests belongs to the
  // system prompt, not to this body.
  EXPECT_EQ(requests[0].body, R"({"text":" raw text ","transform":"polish"})");
  EXPECT_EQ(requests[1].body, R"({"text":"raw","transform":"custom","instruction":"  Shout it.\n"})");
  EXPECT_EQ(requests[0].header("X-Orvalo-Device-ID"), "dev-1");
  EXPECT_TRUE(requests[0].header("Authorization").starts_with("Bearer "));
  EXPECT_TRUE(generated.empty());
}

TEST_F(CloudTransform, ABusyWorkerIsAskedOnceMoreAfter600Milliseconds) {
  answer({{503, "{}"}});
  // The single 503 repeats, so the retry fails as well and its status ends up in the error.
  EXPECT_EQ(run(TransformKind::polish(), "t"), std::unexpected(TransformError::failed("worker 503")));
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::nanoseconds>{600ms}));
  EXPECT_TRUE(log.contains("transform: worker 503 \u2014 retrying once"));

  answer({{502, "{}"}, {200, R"({"text":"fine"})"}});
  // Two requests have been answered by now. Without the rewind the index would start at the second
  // entry, and the run would succeed at once without ever meeting the 502.
  answered = 0;
  EXPECT_EQ(run(TransformKind::polish(), "t"), "fine");
}

TEST_F(CloudTransform, StatusesAndAnswersMapToTheirErrors) {
  // A 200 is no success by itself: tags around nothing clean down to no text and become "empty
  // answer", and a body without the text field is named as such.
  const std::tuple<int, std::string, TransformError> table[] = {
      {401, "{}", TransformError::of(Kind::SignInRequired)},
      {413, "{}", TransformError::of(Kind::TooLong)},
      {500, "{}", TransformError::failed("worker 500")},
      {200, R"({"text":"<text></text>"})", TransformError::failed("empty answer")},
      {200, R"({"other":1})", TransformError::failed("response: missing field `text`")},
  };
  for (const auto& [status, body, error] : table) {
    answer({{status, body}});
    answered = 0;
    EXPECT_EQ(run(TransformKind::polish(), "t"), std::unexpected(error)) << status << body;
  }
  answer({{200, "not json"}});
  auto broken = run(TransformKind::polish(), "t");
  ASSERT_FALSE(broken);
  // Just the prefix is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(broken.error().message.starts_with("response: ")) << broken.error().message;
}

TEST_F(CloudTransform, ARefusedConnectionIsTriedOnceMoreAndThenReachesTheWorker) {
  // Nothing listens on this port yet, so the first attempt is refused.
  const int port = testing::unused_loopback_port();
  point_at("http://127.0.0.1:" + std::to_string(port) + "/transcribe");
  httplib::Server late;
  late.Post("/transform", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"text":"after the retry"})", "application/json");
  });
  std::thread serving;
  // Uses the pause between the two attempts as the moment to start the server, so the first
  // attempt cannot reach it and the second can, without any timing guesswork.
  struct StartOnSleep final : core::Sleeper {
    std::function<void()> action;
    bool sleep_for(std::chrono::nanoseconds) override {
      // The exchange empties the action before running it, so a further sleep would not bind the
      // port a second time.
      if (action) std::exchange(action, nullptr)();
      return true;
    }
    void interrupt() override {}
    void reset() override {}
  } starter;
  starter.action = [&] {
    ASSERT_TRUE(late.bind_to_port("127.0.0.1", port));
    serving = std::thread([&] { late.listen_after_bind(); });
  };
  renv.sleeper = &starter;
  EXPECT_EQ(run(TransformKind::polish(), "t"), "after the retry");
  EXPECT_TRUE(log.contains("transform: connection failed \u2014 retrying once"));
  // Once the retry has got through, the refused first attempt must not leave the app looking
  // offline.
  EXPECT_FALSE(reach.offline_reason());
  // Stopping makes the listening call return, so the join can finish. The joinable check covers a
  // run where the action never started the thread, since joining such a thread throws.
  late.stop();
  if (serving.joinable()) serving.join();
}

TEST_F(CloudTransform, TwoRefusedConnectionsFailWithTheRequestError) {
  point_at("http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/transcribe");
  auto got = run(TransformKind::polish(), "t");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::Failed);
  EXPECT_TRUE(got.error().message.starts_with("request: ")) << got.error().message;
  // One pause means two attempts and no third.
  EXPECT_EQ(sleeper.sleeps().size(), 1u);
}

TEST_F(CloudTransform, SignedOutIsSignInRequiredEvenWithThePack) {
  // An installed pack does not stand in for a missing session; it takes over when offline or in
  // local mode.
  auth.sessions().set(std::nullopt);
  pack = true;
  EXPECT_EQ(run(TransformKind::polish(), "t"), std::unexpected(TransformError::of(Kind::SignInRequired)));
  EXPECT_TRUE(generated.empty());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CloudTransform, OfflineTakesTheDeviceWithThePackAndReportsOfflineWithout) {
  // Both sources are set so that they agree: the environment's own answer and the reachability
  // state that the authenticated routine holds.
  offline = network::OfflineReason::NoNetwork;
  reach.set_network_online(false);
  EXPECT_EQ(run(TransformKind::polish(), "t"), std::unexpected(TransformError::of(Kind::Offline)));
  pack = true;
  EXPECT_EQ(run(TransformKind::polish(), "t"), "on the device");
  EXPECT_TRUE(log.contains("transform: offline; using the on-device pack"));
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CloudTransform, LocalModeUsesTheDeviceAndNeedsThePack) {
  // The dictation mode, when set, wins over the general one: Cloud with a Local dictation mode
  // runs on the device.
  settings.transcription_mode = settings::TranscriptionMode::Cloud;
  settings.dictation_transcription_mode = settings::TranscriptionMode::Local;
  EXPECT_EQ(run(TransformKind::polish(), "t"), std::unexpected(TransformError::of(Kind::OnDevicePackMissing)));
  pack = true;
  EXPECT_EQ(run(TransformKind::polish(), "t"), "on the device");
  renv.generate = [](const local_llm::ChatParams&) -> std::expected<std::string, local_llm::Error> {
    return std::unexpected(local_llm::Error{"the model ran out of memory", ""});
  };
  EXPECT_EQ(run(TransformKind::polish(), "t"), std::unexpected(TransformError::failed("on-device: the model ran out of memory")));
  // Covers all three runs: neither a missing pack nor a failing model falls back to the cloud.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace orvalo::transforms
