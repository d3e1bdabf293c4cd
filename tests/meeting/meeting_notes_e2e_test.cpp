// The notes step of a cloud-mode meeting in the real `orvalo` (headless): the meeting is started
// and stopped by the page's commands while a private PulseAudio microphone hears the speech
// sample, its utterances are transcribed by a fake cloud worker on 127.0.0.1, and once the
// recording is finished the labelled transcript goes to the worker's "/meeting-summary"; the
// worker's sections and action items are what the account's history.db keeps, and the meeting
// ends "ready" with no failure recorded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "cloud_auth/jwt.h"
#include "managers/history/database.h"
#include "support/fake_http_server.h"
#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalo::testing::count_of;
using orvalo::testing::eventually;
using orvalo::testing::find_history_database;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;

// The order matters throughout: worker and settings before the app starts, sign-in before the
// meeting, a stored segment before the stop, and the "ready" event before the row is read.
TEST(MeetingNotesE2e, ACloudMeetingStartedAndStoppedByThePageEndsReadyWithTheWorkersSections) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  const auto fifo = pulse.add_default_speakers_and_pipe_microphone();

  // The token expires an hour from now, well beyond the 60 and 120 second waits below.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string token = cloud_auth::test::make_token({{"sub", "u-notes"}, {"exp", now + 3600}});
  // Both values must match what `set_auth_session` hands the app later; a request with a different
  // token or device id is answered 401.
  auto signed_in = [&](const httplib::Request& req) {
    return req.get_header_value("Authorization") == "Bearer " + token &&
           req.get_header_value("X-Orvalo-Device-ID") == "dev-notes";
  };
  // The worker: every utterance is one sentence; the notes are built from the transcript it is
  // sent, so sections that reach the row can only come from a request that carried the meeting.
  std::atomic<int> utterances{0};
  // Atomic because the handlers run on the server's threads while the test reads the counters from
  // its own.
  std::atomic<int> summaries{0};
  testing::FakeHttpServer worker;
  worker.route("POST", "/meeting-stt", [&](const httplib::Request& req, httplib::Response& res) {
    // "fLaC" is the marker that opens every FLAC stream, so audio in another format gets 400,
    // while a missing sign-in gets 401.
    if (!signed_in(req) || !req.body.starts_with("fLaC")) {
      res.status = signed_in(req) ? 400 : 401;
      return;
    }
    ++utterances;
    // The reply is the same whatever was said, which gives the summary route below an exact
    // sentence to look for.
    res.set_content(nlohmann::json{{"text", "We ship the launch in May."}}.dump(), "application/json");
  });
  worker.route("POST", "/meeting-summary", [&](const httplib::Request& req, httplib::Response& res) {
    if (!signed_in(req)) {
      res.status = 401;
      res.set_content(R"({"error":"unauthorized"})", "application/json");
      return;
    }
    // Parsing without exceptions turns a malformed body into a discarded value; that is no object,
    // so the transcript stays empty and the request ends in the 422 below.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    const std::string transcript = body.is_object() ? body.value("transcript", "") : "";
    // The label is part of the search: the sentence has to arrive as the microphone's own speech,
    // not merely somewhere in the transcript.
    if (transcript.find("[You] We ship the launch in May.") == std::string::npos) {
      res.status = 422;
      res.set_content(R"({"error":"meeting_transcript_missing"})", "application/json");
      return;
    }
    // Refused requests return before this point, so the counter holds accepted summaries alone.
    ++summaries;
    // The second section's body depends on the transcript's length, so the test can check no more
    // than its beginning.
    const nlohmann::json answer = {
        {"sections",
         {{{"id", "plan"}, {"heading", "Plan"}, {"body", "- Launch in May"}},
          {{"id", "risks"}, {"heading", "Risks"}, {"body", "- Heard " + std::to_string(transcript.size()) + " bytes"}}}},
        {"actionItems", {"Book the launch venue"}},
        {"title", "Launch planning"}};
    res.set_content(answer.dump(), "application/json");
  });
  // Started before the app is configured, because the app's environment below needs the worker's
  // address.
  worker.start();

  const fs::path record = env.root() / "record.txt";
  // No route is registered for "/transcribe": the variable tells the app which host to use, and
  // the meeting requests arrive there under their own paths.
  OrvaloInstance app(env, headless_with_hooks(record, {{"ORVALO_STT_URL", worker.url("/transcribe")}}));
  const nlohmann::json settings = {{"settings",
                                    {{"transcription_mode", "cloud"},
                                     {"transcription_mode_onboarding_complete", true},
                                     {"meeting_stt_engine", "utterance"}}}};
  // The settings must be on disk before `start()`, and the data folder may not exist until the app
  // has run, so it is created here.
  fs::create_directories(app.data_dir());
  std::ofstream(app.data_dir() / "settings_store.json") << settings.dump(2);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path);

  // `answer_start` is the beginning of the expected answer, enough where the rest, such as a fresh
  // meeting id, cannot be known beforehand.
  auto invoke = [&](const std::string& call, const std::string& answer_start) {
    EXPECT_TRUE(testing::invoke_test_hook(app, record, call, answer_start));
  };
  // Signing in comes before the meeting starts, since the worker refuses both routes without this
  // token and device id.
  invoke("set_auth_session?" + nlohmann::json{{"accessToken", token}, {"deviceId", "dev-notes"}}.dump(), "ok null");

  invoke("start_meeting?{\"title\":\"Launch call\",\"source\":\"manual\"}", "ok {\"id\":\"mtg-");
  // The id is made by the app, so it is taken from the recorded answer and then used in the stop
  // call, the event text and the queries.
  static const std::regex started(R"re(test-hook start_meeting ok \{"id":"(mtg-[0-9]+)")re");
  std::smatch match;
  const std::string after_start = read_file(record);
  ASSERT_TRUE(std::regex_search(after_start, match, started)) << after_start;
  const std::string id = match[1].str();

  // The sample is fed only after start_meeting has answered, as 16 kHz mono 16-bit audio.
  testing::FifoFeeder microphone(fifo, testing::to_s16(testing::read_audio(testing::jfk_wav_path()).samples), 16000, 1);
  // A separate connection to the file the running app writes to, used first for polling and then
  // for the final checks.
  auto db = history::open_connection(*db_path);
  ASSERT_TRUE(db);
  auto segments = [&] {
    // A query that fails counts as no segments, so the poll simply tries again. Restricting it to
    // 'you' ties the count to the microphone side.
    return db->query_value<std::int64_t>("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = ?1 AND speaker = 'you'",
                                         id)
        .value_or(0);
  };
  // Stopping earlier could leave the transcript without the sentence the summary route insists on.
  ASSERT_TRUE(eventually([&] { return segments() >= 1; }, 60s)) << app.log();
  microphone.wait();
  invoke("stop_meeting", "ok {\"id\":\"" + id + "\"");
  microphone.stop();

  const std::string ready = "meeting-state {\"id\":\"" + id + "\",\"status\":\"ready\"}";
  // Finishing the recording and fetching the notes both happen before this event, hence the longer
  // wait; reading the row sooner could find it half done.
  ASSERT_TRUE(eventually([&] { return read_file(record).find(ready) != std::string::npos; }, 120s))
      << read_file(record) << app.log();
  // Exactly one summary is expected, but how many utterances the speech is split into is not
  // fixed, so one or more will do.
  EXPECT_EQ(summaries.load(), 1) << app.log();
  EXPECT_GE(utterances.load(), 1);

  // The column numbers read below follow the order of this SELECT, counted from 0.
  auto row = db->prepare("SELECT status, summary_error, sections, action_items, title FROM meetings WHERE id = ?1");
  ASSERT_TRUE(row && row->bind_all(id) && row->step().value_or(false));
  EXPECT_EQ(*row->get<std::string>(0), "ready");
  // The outer dereference unwraps the read itself; the inner empty optional is the SQL NULL that
  // means no error was stored.
  EXPECT_EQ(*row->get<std::optional<std::string>>(1), std::nullopt);
  const auto sections = nlohmann::json::parse(*row->get<std::string>(2));
  ASSERT_EQ(sections.size(), 2u) << sections.dump();
  EXPECT_EQ(sections[0]["heading"], "Plan");
  EXPECT_EQ(sections[0]["body"], "- Launch in May");
  EXPECT_EQ(sections[1]["heading"], "Risks");
  EXPECT_TRUE(sections[1]["body"].get<std::string>().starts_with("- Heard ")) << sections.dump();
  // The worker sent a plain string; the row keeps an object with its own "done" mark, which starts
  // as false.
  EXPECT_EQ(*row->get<std::string>(3), R"([{"text":"Book the launch venue","done":false}])");
  // The meeting was started as "Launch call", so this title can only have come from the worker's
  // answer.
  EXPECT_EQ(*row->get<std::string>(4), "Launch planning");
  EXPECT_EQ(app.log_count("Meeting " + id + ": summary failed"), 0u) << app.log();
  // The meeting's history entry follows the notes' title.
  EXPECT_EQ(db->query_value<std::string>("SELECT title FROM transcription_history WHERE file_name = ?1", id).value_or(""),
            "Launch planning");
}

}  // namespace
}  // namespace orvalo::managers::meeting
