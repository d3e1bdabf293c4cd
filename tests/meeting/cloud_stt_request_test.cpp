// The meeting utterance's cloud request against a fake cloud worker on 127.0.0.1, through the real
// authenticated request routine: the body and its headers, the answers and their errors, the
// refresh and resend, and the live route with its fall-back to the device.
#include "managers/meeting/cloud_stt_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "audio_toolkit/audio/encoders.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/live_transcription.h"
#include "managers/transcription/manager.h"
#include "managers/transcription_fakes.h"
#include "meeting/fake_meeting_cloud.h"
#include "meeting/flac_decode.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

using namespace std::chrono_literals;

// A sine wave of amplitude 0.4 stays well inside the -1 to 1 range and is the same on every call,
// so sent audio can be compared sample by sample. At 16 kHz the default 8000 samples last half a
// second.
std::vector<float> speech(std::size_t n = 8000) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = 0.4f * std::sin(static_cast<float>(i) * 0.05f);
  return s;
}

// The content type can be overridden so that a test can answer with HTML or plain text, as a
// failing proxy or server might.
void json_answer(httplib::Response& res, int status, const std::string& body, const char* type = "application/json") {
  res.status = status;
  res.set_content(body, type);
}

// The base class supplies the fake worker, the session and the recorded requests. This one adds
// the settings the request reads and a log capture that lives as long as the test.
class MeetingCloudSttTest : public testing::FakeMeetingCloud {
 protected:
  // The context points at auth_ and its settings callback captures this, so it must not outlive
  // the fixture. The callback copies settings_ when called, so a change made between requests is
  // seen by the next one.
  MeetingCloudContext context() {
    return MeetingCloudContext{.auth = &auth_, .settings = [this] { return settings_; }};
  }
  settings::AppSettings settings_;
  logging::LogCapture logs_;
};

TEST_F(MeetingCloudSttTest, TheBodyIsFlacOfTheUtteranceWithTheRoutinesHeaders) {
  answer("/meeting-stt", [](const httplib::Request&, httplib::Response& res) {
    // The answer has spaces around the text and a field the request does not need; the first must
    // survive and the second must be ignored.
    json_answer(res, 200, R"({"text":"  Hello there. ","confidence":0.9})");
  });
  const auto samples = speech();
  auto text = meeting_cloud_stt(context(), samples);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "  Hello there. ");  // exactly as sent: trimming belongs to the storing step

  auto sent = requests_to("/meeting-stt");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Content-Type"), "audio/flac");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + session_token_);
  EXPECT_EQ(sent[0].header("X-Orvalo-Device-ID"), "dev-1");
  // Decoding the body checks the audio itself rather than particular encoder bytes, so a change in
  // how the FLAC is packed does not break the test.
  const auto decoded = testing::decode_flac_bytes(sent[0].body);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.channels, 1u);
  EXPECT_EQ(decoded.bits, 16u);
  EXPECT_EQ(decoded.rate, 16000u);
  ASSERT_EQ(decoded.samples.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // FLAC is lossless, so each decoded value must equal the 16-bit value flac_sample gives for
    // that input, with no tolerance.
    ASSERT_EQ(decoded.samples[i], audio_toolkit::flac_sample(samples[i])) << i;
  }
}

TEST_F(MeetingCloudSttTest, AFailedFlacEncodingSendsWavWithAWarning) {
  auto c = context();
  // encode_flac is a replaceable hook in the context, which lets the test force an encoding
  // failure without having to exhaust memory.
  c.encode_flac = [](std::span<const float>) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("flac encode: no memory"));
  };
  answer("/meeting-stt", [](const httplib::Request&, httplib::Response& res) { json_answer(res, 200, R"({"text":"ok"})"); });
  const auto samples = speech(3000);
  // The failed encoding is not passed on as an error: the utterance is still sent and its text
  // returned.
  ASSERT_TRUE(meeting_cloud_stt(c, samples));
  auto sent = requests_to("/meeting-stt");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Content-Type"), "audio/wav");
  // A WAV body is a 44-byte header plus two bytes for each 16-bit mono sample, so 3000 samples
  // make 6044 bytes.
  EXPECT_EQ(sent[0].body.size(), 44u + 2 * samples.size());
  EXPECT_EQ(sent[0].body, audio_toolkit::wav_bytes_16k_mono(samples));
  EXPECT_TRUE(logs_.contains("meeting stt: FLAC encode failed (flac encode: no memory), sending WAV"));
}

TEST_F(MeetingCloudSttTest, TheLanguageHintHeader) {
  // A null hint means the header must be absent. Only a lowercase two-letter code goes out as it
  // is; both Chinese script variants are reduced to "zh", while "en-US" is not reduced to "en" and
  // sends nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"en", "en"}, {"EN", nullptr}, {"auto", nullptr}, {"yue", nullptr},
      {"en-US", nullptr}, {"", nullptr}, {"zh-Hant", "zh"}, {"zh-Hans", "zh"},
  };
  answer("/meeting-stt", [](const httplib::Request&, httplib::Response& res) { json_answer(res, 200, R"({"text":"x"})"); });
  for (const auto& [language, hint] : cases) {
    settings_.selected_language = language;
    ASSERT_TRUE(meeting_cloud_stt(context(), speech(1600))) << language;
    // Requests pile up over the loop, so the newest one is the request for this case.
    const auto last = requests_to("/meeting-stt").back();
    if (hint) EXPECT_EQ(last.header("X-Orvalo-Language"), hint) << language;
    else EXPECT_FALSE(last.has_header("X-Orvalo-Language")) << language;
  }
}

TEST_F(MeetingCloudSttTest, AnswersAndTheirResults) {
  struct Case {
    int status;
    std::string body;
    const char* type;
    // An expected error with an empty message means any non-empty message will do, which keeps the
    // JSON library's own wording out of the test.
    std::expected<std::string, std::string> want;
  };
  // An empty text is a valid answer, and a one-element array is read as the text field by
  // position, while two elements are refused. Among the error statuses, the 402 quota code is
  // returned bare so that it can be recognised; the 403 and 500 answers become the status line and
  // their bodies are not quoted.
  const Case cases[] = {
      {200, R"({"text":""})", "application/json", ""},
      {200, "\n {\"other\":1,\"text\":\"kept\"} \t", "application/json", "kept"},
      {200, R"(["from an array"])", "application/json", "from an array"},
      {200, R"({"text":"a"} trailing)", "application/json", std::unexpected("")},
      {200, R"({"other":1})", "application/json", std::unexpected("missing field `text`")},
      {200, R"({"text":"a","text":"b"})", "application/json", std::unexpected("duplicate field `text`")},
      {200, R"({"text":5})", "application/json", std::unexpected("")},
      {200, R"(["a","b"])", "application/json", std::unexpected("")},
      {200, "plain words", "text/plain", std::unexpected("")},
      {402, R"({"error":"meeting_quota_exceeded"})", "application/json", std::unexpected("meeting_quota_exceeded")},
      {403, R"({"error":"forbidden"})", "application/json", std::unexpected("meeting-stt returned 403 Forbidden")},
      {500, "<html><body>Internal Server Error</body></html>", "text/html",
       std::unexpected("meeting-stt returned 500 Internal Server Error")},
  };
  for (const auto& c : cases) {
    // Capturing the case by reference works because the request finishes within this iteration,
    // and the next one installs a new handler.
    answer("/meeting-stt", [&c](const httplib::Request&, httplib::Response& res) { json_answer(res, c.status, c.body, c.type); });
    auto got = meeting_cloud_stt(context(), speech(1600));
    if (c.want) {
      ASSERT_TRUE(got) << c.body << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.body;
    } else {
      ASSERT_FALSE(got) << c.body;
      if (!c.want.error().empty()) EXPECT_EQ(got.error(), c.want.error()) << c.body;
      else EXPECT_FALSE(got.error().empty()) << c.body;
    }
  }

  // 204 with an empty body is not a transcript.
  answer("/meeting-stt", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  auto empty = meeting_cloud_stt(context(), speech(1600));
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().find("parse error"), std::string::npos) << empty.error();
}

TEST_F(MeetingCloudSttTest, ARefusedTokenIsRefreshedOnceAndTheSameBodyResent) {
  const std::string fresh = token("x");
  // The new token has to be arranged before the request, since the refresh happens inside the
  // meeting_cloud_stt call.
  deliver_on_refresh(fresh);
  int calls = 0;
  answer("/meeting-stt", [&calls](const httplib::Request&, httplib::Response& res) {
    // The first call is refused and the second accepted, so getting "second time" back shows that
    // the resend took place.
    if (++calls == 1) json_answer(res, 401, R"({"error":"invalid_token"})");
    else json_answer(res, 200, R"({"text":"second time"})");
  });
  auto text = meeting_cloud_stt(context(), speech());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "second time");
  auto sent = requests_to("/meeting-stt");
  ASSERT_EQ(sent.size(), 2u);
  // The retry must repeat the same audio and content type; only the Authorization header changes,
  // to the fresh token.
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(sent[0].header("Content-Type"), sent[1].header("Content-Type"));
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + fresh);
  EXPECT_EQ(emitter_.count("auth-refresh-requested"), 1u);

  // Refused again after the refresh: no third attempt, the refusal is the answer.
  calls = 0;
  answer("/meeting-stt", [&calls](const httplib::Request&, httplib::Response& res) {
    ++calls;
    json_answer(res, 401, R"({"error":"invalid_token"})");
  });
  // A token is delivered this time too, so the resend does happen and the final error is the
  // worker's 401, not a refresh that never arrived.
  deliver_on_refresh(token("y"));
  auto refused = meeting_cloud_stt(context(), speech());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "meeting-stt returned 401 Unauthorized");
  // One original attempt and one resend: the limit that keeps a token refused each time from
  // causing an endless loop.
  EXPECT_EQ(calls, 2);
}

TEST_F(MeetingCloudSttTest, SignedOutOfflineAndUnreachable) {
  auth_.sessions().set(std::nullopt);
  auto signed_out = meeting_cloud_stt(context(), speech());
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Cloud meetings require sign-in (no auth session)");

  // The session is put back first; otherwise the signed-out error would hide the offline one.
  auth_.sessions().set(cloud_auth::AuthSession{token(), "dev-1"});
  reach_.set_network_online(false);
  auto offline = meeting_cloud_stt(context(), speech());
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), cloud_auth::CloudError::offline_error(network::OfflineReason::NoNetwork).text());
  // This covers both cases above: being signed out or offline is settled before anything is sent
  // to the worker.
  EXPECT_TRUE(requests_to("/meeting-stt").empty());

  // Nothing listens: the HTTP client's own error, without the routine's prefix.
  reach_.set_network_online(true);
  // Only the speech worker's address is changed in a copy of the current configuration, so the
  // rest of the fake cloud stays as the base fixture set it up.
  auto config = cloud_auth::cloud_config();
  config.speech_worker_base = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  cloud_auth::set_cloud_config(config);
  auto unreachable = meeting_cloud_stt(context(), speech());
  ASSERT_FALSE(unreachable);
  EXPECT_FALSE(unreachable.error().starts_with("network error")) << unreachable.error();
  EXPECT_FALSE(unreachable.error().starts_with("Cloud meetings")) << unreachable.error();
}

// These cases call the mapping directly and need no worker, which makes it possible to check kinds
// of failure that are awkward to provoke over HTTP.
TEST(CloudMeetingsError, EachKindOfFailure) {
  using cloud_auth::CloudError;
  EXPECT_EQ(cloud_meetings_error(CloudError::signed_out()), "Cloud meetings require sign-in (no auth session)");
  EXPECT_EQ(cloud_meetings_error(CloudError::refresh_failed()),
            "Cloud meetings: sign-in token expired and no refreshed one arrived");
  EXPECT_EQ(cloud_meetings_error(CloudError::build("upload.flac: gone")),
            "Cloud meetings: could not build the request: upload.flac: gone");
  // A network failure gives just the client's message; the Timeout kind does not appear in the
  // text.
  EXPECT_EQ(cloud_meetings_error(CloudError::network_error({core::http::ErrorKind::Timeout, "Operation timed out"})),
            "Operation timed out");
  // Offline errors already carry their own wording, so they pass through unchanged, without a
  // "Cloud meetings" prefix.
  const auto offline = CloudError::offline_error(network::OfflineReason::RecentFailure);
  EXPECT_EQ(cloud_meetings_error(offline), offline.text());
}

// ---- the live route with the real cloud request ----

class CloudRouteTest : public MeetingCloudSttTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because the worker, the session and the emitter must exist
    // before this class builds on them.
    MeetingCloudSttTest::SetUp();
    settings::reset_stores_for_tests();
    folder_ = env_.tmp_dir() / "account";
    std::filesystem::create_directories(folder_);
    // Opening the history database prepares the tables, so it has to come before the plain
    // connection below inserts into meetings.
    ASSERT_TRUE(history::open_history_database(folder_));
    db_path_ = history::database_path(folder_);
    auto db = history::open_connection(db_path_);
    // The meeting must exist under the id that transcriber() uses, as the stored segments belong
    // to it.
    ASSERT_TRUE(db->execute("INSERT INTO meetings (id, title, started_at, status, captured_mode) "
                            "VALUES ('mtg-1', 't', 0, 'recording', 'cloud')"));
    catalog_ = testing::tiny_catalog(env_.tmp_dir() / "models");
    settings_.selected_model = "tiny";
    settings_.transcription_mode = settings::TranscriptionMode::Cloud;
    // The manager reads settings_ through a callback, like the cloud context, so one assignment in
    // a test switches the mode for both.
    transcription_ = testing::scripted_transcription_manager(catalog_, loader_, [this] { return settings_; });
  }
  void TearDown() override {
    // The manager is released before the stores are reset and the base fixture is torn down, since
    // its settings callback points into this object.
    transcription_.reset();
    settings::reset_stores_for_tests();
    MeetingCloudSttTest::TearDown();
  }
  // A new transcriber is built for each utterance. Its cloud route is the real request against the
  // fake worker, and offline_reason returns nothing, so being offline is never the reason the
  // device is used.
  UtteranceTranscriber transcriber() {
    return UtteranceTranscriber{.emitter = &emitter_,
                                .settings = [this] { return settings_; },
                                .transcription = transcription_,
                                .db_path = db_path_,
                                .meeting_id = "mtg-1",
                                .cloud_stt = meeting_cloud_route(context()),
                                .offline_reason = [] { return std::optional<std::string>(); }};
  }
  // Each call opens its own connection and reads what has been committed. Ordering by id gives
  // insertion order, so back() is the newest segment.
  std::vector<std::pair<std::string, std::string>> rows() {
    auto db = history::open_connection(db_path_);
    auto stmt = db->prepare("SELECT speaker, text FROM meeting_segments ORDER BY id");
    std::vector<std::pair<std::string, std::string>> out;
    while (*stmt->step()) out.emplace_back(*stmt->get<std::string>(0), *stmt->get<std::string>(1));
    return out;
  }
  // Each engine run leaves one entry in the script's list, so its size tells whether the device
  // did any work. The lock is needed because the fake engine shares that list.
  std::size_t engine_runs() {
    std::lock_guard lock(loader_.script->mutex);
    return loader_.script->sample_counts.size();
  }

  testing::TempEnv env_;
  std::filesystem::path folder_, db_path_;
  std::shared_ptr<testing::FakeCatalog> catalog_;
  testing::FakeLoader loader_;
  std::shared_ptr<transcription::TranscriptionManager> transcription_;
};

TEST_F(CloudRouteTest, AnUtteranceGoesToTheCloudAndAFailureFallsBackToTheDevice) {
  answer("/meeting-stt", [](const httplib::Request&, httplib::Response& res) {
    json_answer(res, 200, R"({"text":" said in the cloud "})");
  });
  // The numbers are the start and end in milliseconds, and the flag after them picks the speaker:
  // false is stored as "you", true as "them". The true result means a segment was stored.
  EXPECT_TRUE(transcribe_utterances(transcriber(), {speech(6000), 0, 400, false}, false));
  // The stored text has lost the spaces the worker sent, which meeting_cloud_stt itself leaves in
  // place.
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"you", "said in the cloud"}}));
  EXPECT_EQ(engine_runs(), 0u);
  EXPECT_EQ(requests_to("/meeting-stt").size(), 1u);

  // An empty text is an answer: nothing is stored and the device is not tried.
  answer("/meeting-stt", [](const httplib::Request&, httplib::Response& res) { json_answer(res, 200, R"({"text":""})"); });
  EXPECT_FALSE(transcribe_utterances(transcriber(), {speech(6000), 400, 450, false}, false));
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(engine_runs(), 0u);

  // The worker fails: the warn line, then the device's text.
  answer("/meeting-stt", [](const httplib::Request&, httplib::Response& res) {
    json_answer(res, 500, "<html>down</html>", "text/html");
  });
  EXPECT_TRUE(transcribe_utterances(transcriber(), {speech(6000), 500, 900, true}, false));
  EXPECT_TRUE(logs_.contains(
      "Meeting utterance cloud STT failed, falling back to local: meeting-stt returned 500 Internal Server Error"));
  EXPECT_EQ(engine_runs(), 1u);
  // The fake engine answers with the model's file name, so "tiny.bin" shows that the text came
  // from the device and not from the cloud.
  EXPECT_EQ(rows().back(), (std::pair<std::string, std::string>{"them", "tiny.bin"}));

  // Local mode: the cloud is not asked.
  settings_.transcription_mode = settings::TranscriptionMode::Local;
  EXPECT_TRUE(transcribe_utterances(transcriber(), {speech(6000), 900, 1300, false}, false));
  // The three requests are the transcript, the empty answer and the failure; the local utterance
  // added none.
  EXPECT_EQ(requests_to("/meeting-stt").size(), 3u);
  // One run was the fall-back after the failure, the other this local utterance.
  EXPECT_EQ(engine_runs(), 2u);
}

}  // namespace
}  // namespace orvalo::managers::meeting
