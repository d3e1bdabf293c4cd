// The speaker-separation upload against a fake cloud worker on 127.0.0.1 through the real
// authenticated routine, with the poll loop on a fake clock: the upload request, the wait's
// outcomes, the failure count, the deadline and the cancel request.
#include "managers/meeting/speaker_upload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/manager.h"
#include "meeting/fake_meeting_cloud.h"
#include "platform/audio_fake.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Drives the upload end to end from one thread while the fake server answers on its own. The tests
// put a script into script_, run() uploads content_ as flac_, and each fake sleep moves the clock
// forward so a ten-minute wait takes no real time. mutex_ guards what both sides touch: settings_,
// script_ and polls_.
class SpeakerUploadTest : public testing::FakeMeetingCloud {
 protected:
  // The base class is set up first because the answers and the manager's cloud_auth below rely on
  // its members.
  void SetUp() override {
    FakeMeetingCloud::SetUp();
    folder_ = env_.tmp_dir() / "account";
    std::filesystem::create_directories(folder_);
    ASSERT_TRUE(history::open_history_database(folder_));
    db_path_ = history::database_path(folder_);
    auto db = history::open_connection(db_path_);
    // The wait ends with "meeting was deleted" once this row is gone, so every test that polls
    // needs it in place beforehand.
    ASSERT_TRUE(db->execute("INSERT INTO meetings (id, title, started_at, status) VALUES ('mtg-1', 't', 0, 'processing')"));
    flac_ = folder_ / "upload.flac";
    content_ = std::string(1000, '\0');
    // Multiplying by the odd number 13 runs through all 256 byte values within the first 256
    // positions, so zero bytes and line ends are part of the body and a text-mode slip would show.
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 13 + 1);
    // The stream is a temporary: it closes at the end of this statement, so the file is complete
    // on disk before anything reads it.
    std::ofstream(flac_, std::ios::binary) << content_;

    MeetingManagerDeps d;
    d.db_path = db_path_;
    d.meetings_dir = folder_ / "meetings";
    d.bin_dir = folder_ / "meetings-bin";
    d.audio = std::make_shared<platform::FakeAudioSystem>();
    // The lambda returns a copy made under the lock, so a caller on another thread does not read
    // settings_ while it is being changed.
    d.settings = [this] {
      std::lock_guard lock(mutex_);
      return settings_;
    };
    // A plain pointer: auth_ has to outlive the manager. It does, as it is inherited and manager_
    // belongs to the derived class, whose members are destroyed first.
    d.cloud_auth = &auth_;
    manager_ = std::make_unique<MeetingManager>(std::move(d));

    // 1 << 24 is 16'777'216 bytes, well above the 262'145 bytes of the largest body sent here.
    server_.http().set_payload_max_length(1 << 24);
    // The default answer accepts the upload, so a test that is about polling has to script the
    // status answers alone. Tests about the upload itself replace it.
    answer("/meeting-upload", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"job":"job-7"})", "application/json");
    });
  }

  // The status answers, one per poll in order; the last one repeats.
  void statuses(std::vector<std::pair<int, std::string>> script) {
    {
      // The lock covers the change of script and is released before answer() is called. Resetting
      // polls_ lets a test with several cases start each script at its first entry.
      std::lock_guard lock(mutex_);
      script_ = std::move(script);
      polls_ = 0;
    }
    answer("/meeting-upload-status", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // The cancel returns before polls_ is touched, so it uses up no script entry. It is still
      // recorded as a request, which is how the tests find it at the end of status_bodies().
      if (json::parse(req.body).contains("cancel")) return;  // 200 "" for the cancel
      // With {processing, failing}, poll 0 gets entry 0 and polls 1, 2, 3 and so on get min(n, 1)
      // = entry 1. The script must hold at least one entry, since size() - 1 wraps around for an
      // empty one.
      const auto& [status, body] = script_[std::min(polls_, script_.size() - 1)];
      ++polls_;
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  static std::pair<int, std::string> processing() { return {200, R"({"status":"processing"})"}; }
  static std::pair<int, std::string> failing() { return {503, "busy"}; }

  // Both functions capture this and work on the same clock_, so the time the routine reads moves
  // by exactly what it slept.
  UploadTiming timing() {
    return UploadTiming{.now = [this] { return clock_.monotonic(); },
                        .sleep = [this](std::chrono::milliseconds d) {
                          // The order matters to the hooks: the sleep is recorded and the clock
                          // moved first, so on_sleep_ gets 1 for the first sleep and acts after
                          // that sleep but before the poll that follows it.
                          sleeps_.push_back(d);
                          clock_.advance(d);
                          if (on_sleep_) on_sleep_(sleeps_.size());
                        }};
  }
  // The declared size is taken from content_, not from the file, so a test that rewrites flac_
  // must change content_ with it. The default length of 60'000 ms puts the deadline at 660 s.
  std::expected<std::vector<UploadedSegment>, std::string> run(std::int64_t duration_ms = 60'000) {
    return upload_for_speaker_separation(*manager_, db_path_, "mtg-1", flac_, content_.size(), duration_ms, timing());
  }
  std::vector<json> status_bodies() {
    std::vector<json> out;
    // Polls and cancels come back together. A body that is not JSON makes parse throw, which fails
    // the test.
    for (const auto& r : requests_to("/meeting-upload-status")) out.push_back(json::parse(r.body));
    return out;
  }
  std::vector<std::string> warnings() { return logs_.messages(logging::Level::Warn); }

  testing::TempEnv env_;
  std::filesystem::path folder_, db_path_, flac_;
  // The bytes of flac_: both the expected upload body and the source of the declared size.
  std::string content_;
  std::mutex mutex_;
  settings::AppSettings settings_;
  // Declared after mutex_ and settings_, so it is destroyed before them and its settings callback
  // cannot outlive what it reads.
  std::unique_ptr<MeetingManager> manager_;
  std::vector<std::pair<int, std::string>> script_;
  std::size_t polls_ = 0;
  // Grows across several run() calls in one test; a test that counts sleeps per case clears it
  // itself.
  std::vector<std::chrono::milliseconds> sleeps_;
  // Optional hook for changing the world in the middle of the wait; it gets the number of sleeps
  // so far, counted from 1.
  std::function<void(std::size_t)> on_sleep_;
  logging::LogCapture logs_;
};

TEST_F(SpeakerUploadTest, TheFileIsPostedAndTheSeparatedLinesComeBackInOrder) {
  settings_.selected_language = "de";
  // The answer mixes the key order, carries an unknown key "x", ends one line before it starts and
  // lists the later line first. All of this has to pass through unchanged: lines are neither
  // sorted nor corrected.
  statuses({processing(),
            {200, R"({"segments":[{"speaker":"them:2","start_ms":5000,"end_ms":4000,"text":"late","x":1},
                                  {"text":"first","end_ms":900,"start_ms":0,"speaker":"you"}],"status":"completed"})"}});
  auto lines = run();
  // The streamed part is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].speaker, "them:2");
  EXPECT_EQ((*lines)[0].start_ms, 5000);
  EXPECT_EQ((*lines)[0].end_ms, 4000);
  EXPECT_EQ((*lines)[0].text, "late");
  EXPECT_EQ((*lines)[1].speaker, "you");
  EXPECT_EQ((*lines)[1].end_ms, 900);

  auto uploads = requests_to("/meeting-upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].body, content_);
  EXPECT_EQ(uploads[0].header("Content-Length"), "1000");
  EXPECT_EQ(uploads[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(uploads[0].header("X-Orvalo-Audio-Format"), "flac");
  EXPECT_EQ(uploads[0].header("X-Orvalo-Language"), "de");
  // The routine adds the session's token and device id; the test passes neither to the upload
  // call.
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer " + session_token_);
  EXPECT_EQ(uploads[0].header("X-Orvalo-Device-ID"), "dev-1");

  // Two polls 8 s apart, each with the job and nothing else; no cancel after a success.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{8s, 8s}));
  // Whole objects are compared, so an extra key in a poll or a third request, such as a cancel,
  // would fail here.
  EXPECT_EQ(status_bodies(), (std::vector<json>{{{"job", "job-7"}}, {{"job", "job-7"}}}));
  EXPECT_EQ(requests_to("/meeting-upload-status")[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(logs_.contains("Meeting mtg-1: upload accepted in "));
}

// "auto" is a setting and not a language, so the header is left out altogether instead of being
// sent with that value. A completed job without a "segments" key counts as one with no lines.
TEST_F(SpeakerUploadTest, NoLanguageHintForAutomaticAndCompletedWithoutSegments) {
  settings_.selected_language = "auto";
  statuses({{200, R"({"status":"completed"})"}});
  auto lines = run();
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_TRUE(lines->empty());
  EXPECT_FALSE(requests_to("/meeting-upload")[0].has_header("X-Orvalo-Language"));
}

TEST_F(SpeakerUploadTest, ProcessingResetsTheFailureCount) {
  // Seven failures (some of the routine: offline), "processing", seven more, then done.
  std::vector<std::pair<int, std::string>> script;
  // Five entries give seven failures, because the two offline polls come first and use up no
  // entry. An eighth in a row would end the wait.
  for (int i = 0; i < 5; ++i) script.push_back(failing());
  script.push_back(processing());
  for (int i = 0; i < 7; ++i) script.push_back(failing());
  script.push_back({200, R"({"status":"completed","segments":[]})"});
  statuses(script);
  // Polls 1 and 2 find the computer offline: they fail in the routine and reach no server.
  on_sleep_ = [this](std::size_t n) { reach_.set_network_online(n > 2); };
  auto lines = run();
  ASSERT_TRUE(lines) << lines.error();
  // 2 offline + 5 failing + 1 processing + 7 failing + 1 completed = 16 polls, with one sleep
  // before each.
  EXPECT_EQ(sleeps_.size(), 16u);
  const auto w = warnings();
  // "processing" and "completed" log no warning, which leaves 7 + 7. w[6] is thus the last failure
  // before the reset and w[7] the first one after it.
  ASSERT_EQ(w.size(), 14u);
  EXPECT_NE(w[0].find("Meeting mtg-1: upload status failed (1/8): not sent: "), std::string::npos) << w[0];
  EXPECT_EQ(w[2], "Meeting mtg-1: upload status returned 503 (3/8)");
  EXPECT_EQ(w[6], "Meeting mtg-1: upload status returned 503 (7/8)");
  EXPECT_EQ(w[7], "Meeting mtg-1: upload status returned 503 (1/8)");
  EXPECT_EQ(w[13], "Meeting mtg-1: upload status returned 503 (7/8)");
  for (const auto& b : status_bodies()) EXPECT_FALSE(b.contains("cancel"));
}

TEST_F(SpeakerUploadTest, EightFailuresInARowEndTheWaitAndCancelTheJob) {
  // The first poll succeeds and the repeated 503 then supplies all eight failures, so the count
  // starts from a working job.
  statuses({processing(), failing()});
  auto lines = run();
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), "upload status kept failing");
  const auto w = warnings();
  ASSERT_EQ(w.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(w[i], "Meeting mtg-1: upload status returned 503 (" + std::to_string(i + 1) + "/8)");
  }
  const auto bodies = status_bodies();
  ASSERT_EQ(bodies.size(), 10u);  // 9 polls, then the cancel
  EXPECT_EQ(bodies.back(), (json{{"job", "job-7"}, {"cancel", true}}));
  // The raw text is checked as well because comparing parsed objects ignores the order of keys;
  // here "job" has to come before "cancel".
  EXPECT_EQ(requests_to("/meeting-upload-status").back().body, R"({"job":"job-7","cancel":true})");
}

TEST_F(SpeakerUploadTest, EndingsOfTheWaitAndTheirCancel) {
  struct Case {
    std::vector<std::pair<int, std::string>> script;
    std::string error;  // empty: any decoding error
  };
  // A 404 ends the wait at its first appearance, unlike the 503 that is counted up to eight. The
  // fractional start_ms is refused and not rounded, and a missing "status" is an error even when
  // segments are present.
  const Case cases[] = {
      {{processing(), processing(), {404, R"({"error":"gone"})"}}, "upload job no longer exists"},
      {{{200, R"({"status":"failed"})"}}, "speaker separation ended as failed"},
      {{{200, R"({"status":"completed","segments":[{"speaker":"you","start_ms":1.5,"end_ms":2,"text":"a"}]})"}}, ""},
      {{{200, R"({"segments":[]})"}}, "missing field `status`"},
      {{{200, "not json"}}, ""},
  };
  for (const auto& c : cases) {
    // Makes requests_to() start afresh; otherwise the requests of earlier cases would add to the
    // counts below.
    mark();
    statuses(c.script);
    auto lines = run();
    ASSERT_FALSE(lines) << c.script.back().second;
    if (!c.error.empty()) EXPECT_EQ(lines.error(), c.error);
    else EXPECT_FALSE(lines.error().empty());
    const auto bodies = status_bodies();
    // Each script is played exactly once and followed by one cancel, so no ending is retried. Even
    // the job reported as gone gets its cancel.
    ASSERT_EQ(bodies.size(), c.script.size() + 1) << c.script.back().second;
    EXPECT_EQ(bodies.back(), (json{{"job", "job-7"}, {"cancel", true}}));
  }
}

TEST_F(SpeakerUploadTest, AMeetingDeletedWhilePollingEndsTheWait) {
  statuses({processing()});
  on_sleep_ = [this](std::size_t n) {
    // ASSERT_TRUE works in this lambda because it returns void; on failure it leaves the hook and
    // not the test. The third sleep is followed by a look at the meeting before the status
    // request, so the third poll is not sent.
    if (n == 3) ASSERT_TRUE(history::open_connection(db_path_)->execute("DELETE FROM meetings WHERE id = 'mtg-1'"));
  };
  auto lines = run();
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), "meeting was deleted");
  const auto bodies = status_bodies();
  ASSERT_EQ(bodies.size(), 3u);  // two polls, then the cancel
  EXPECT_EQ(bodies.back(), (json{{"job", "job-7"}, {"cancel", true}}));
}

TEST_F(SpeakerUploadTest, TheDeadlineIsTenMinutesPlusTheMeetingsLength) {
  // Polls every 8 s; the deadline is checked after each sleep, before the status request.
  const std::pair<std::int64_t, std::size_t> cases[] = {
      {0, 75},      // 600 s: the poll at 600 s still goes, the one at 608 s does not
      {-5000, 75},  // negative counts as 0
      {9000, 76},   // 609 s
  };
  // clock_ is not reset between cases, so each run must measure its deadline from its own start
  // and not from zero.
  for (const auto& [duration, polls] : cases) {
    mark();
    sleeps_.clear();
    statuses({processing()});
    auto lines = run(duration);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), "speaker separation timed out");
    EXPECT_EQ(status_bodies().size(), polls + 1) << duration;  // the polls and the cancel
    // One sleep more than polls: the last one passes the deadline and no poll follows. For 9000
    // ms, 77 sleeps reach 616 s, past the limit of 609 s, while the 76th at 608 s was still
    // polled.
    EXPECT_EQ(sleeps_.size(), polls + 1) << duration;
  }
}

TEST_F(SpeakerUploadTest, RefusedAndUnreadableUploads) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The three ways an upload gives no job: a worker code starting with "meeting_" becomes the
  // error itself, an unreadable body falls back to the endpoint and status, and an accepted upload
  // without "job" is a decoding error.
  const Case cases[] = {
      {413, R"({"error":"meeting_upload_too_large"})", "meeting_upload_too_large"},
      {500, "<html>oops</html>", "meeting-upload returned 500 Internal Server Error"},
      {200, R"({"id":"x"})", "missing field `job`"},
  };
  for (const auto& c : cases) {
    mark();
    // Capturing c by reference holds because run() finishes within the same iteration, before the
    // next case replaces this answer.
    answer("/meeting-upload", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    auto lines = run();
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), c.error);
    EXPECT_TRUE(requests_to("/meeting-upload-status").empty());  // no job: nothing to poll or cancel
    EXPECT_TRUE(sleeps_.empty());
  }
}

TEST_F(SpeakerUploadTest, AFileThatCannotBeOpenedFailsBeforeAnythingIsSent) {
  std::filesystem::remove(flac_);
  auto lines = run();
  ASSERT_FALSE(lines);
  EXPECT_TRUE(lines.error().starts_with("Cloud meetings: could not build the request: ")) << lines.error();
  EXPECT_NE(lines.error().find("No such file or directory"), std::string::npos) << lines.error();
  EXPECT_EQ(server_.request_count(), 0u);

  // The session is removed and the file put back, so the missing sign-in is the one thing left to
  // fail on. content_ follows the file to keep the declared size right.
  auth_.sessions().set(std::nullopt);
  std::ofstream(flac_) << "x";
  content_ = "x";
  EXPECT_EQ(run().error(), "Cloud meetings require sign-in (no auth session)");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(SpeakerUploadTest, ALargeFileIsStreamedWithItsExactLengthAndResentWhole) {
  // One byte more than a 262'144-byte chunk, so the body takes a second read.
  content_.assign(262'145, '\0');
  // i * 7 alone repeats every 256 bytes. Adding i >> 9 shifts the pattern every 512 bytes, so
  // neighbouring blocks differ and a misplaced one is noticed.
  for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7 + (i >> 9));
  std::ofstream(flac_, std::ios::binary | std::ios::trunc) << content_;
  const std::string fresh = token("x");
  // The 401 below makes the routine refresh its session and send again; this sets the token which
  // that refresh delivers.
  deliver_on_refresh(fresh);
  int calls = 0;
  answer("/meeting-upload", [&calls](const httplib::Request&, httplib::Response& res) {
    if (++calls == 1) {
      res.status = 401;
      res.set_content(R"({"error":"invalid_token"})", "application/json");
    } else {
      res.set_content(R"({"job":"job-7"})", "application/json");
    }
  });
  statuses({{200, R"({"status":"completed"})"}});
  auto lines = run();
  ASSERT_TRUE(lines) << lines.error();
  auto uploads = requests_to("/meeting-upload");
  ASSERT_EQ(uploads.size(), 2u);
  // The retry has to read the file from its start again. A source left at its end by the first
  // attempt would send a short or empty second body.
  for (const auto& u : uploads) {
    EXPECT_EQ(u.header("Content-Length"), "262145");
    EXPECT_EQ(u.body.size(), content_.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 262'145 bytes.
    EXPECT_TRUE(u.body == content_);
  }
  EXPECT_EQ(uploads[1].header("Authorization"), "Bearer " + fresh);
}

TEST_F(SpeakerUploadTest, TheUploadRequest) {
  core::http::Client client;
  // post_meeting_upload takes the size as given: flac_ holds 1000 bytes in both rounds. 49'999 /
  // 50'000 adds 0 s to the 120, and 99'614'720 / 50'000 adds 1'992.
  for (const auto& [size, seconds] : {std::pair<std::uint64_t, long>{49'999, 120}, {99'614'720, 2'112}}) {
    auto r = post_meeting_upload(client, flac_, size, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->timeout, std::chrono::seconds(seconds));
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->url, server_.url("/meeting-upload"));
    ASSERT_TRUE(r->body_source);
    EXPECT_EQ(r->body_source->size, size);
    // The content travels through body_source, so the in-memory body stays empty.
    EXPECT_TRUE(r->body.empty());
  }
  // The file is opened while the request is built, so a missing one is reported here with its
  // path. The "Cloud meetings: could not build the request: " prefix appears only once the error
  // passes through the whole upload.
  auto missing = post_meeting_upload(client, folder_ / "none.flac", 10, "en");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (folder_ / "none.flac").string() + ": No such file or directory");
}

}  // namespace
}  // namespace orvalo::managers::meeting
