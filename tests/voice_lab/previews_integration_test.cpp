// Voice Lab previews against a fake speech worker on 127.0.0.1, a fake output device pulled on
// virtual time (each 20 ms watch of the playback hears 20 ms) and a channel that records what the
// page would receive: the id rule, superseding and stopping, the in-memory cache and its limit,
// the size limit, undecodable samples, a stalled device and the refusals before any fetch.
#include "voice_lab/previews.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/jwt.h"
#include "commands/command_harness.h"
#include "logging/log.h"
#include "shell/channel.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/sample_sources.h"
#include "tts/playback_fixture.h"
#include "support/joined_threads.h"

namespace orvalo::voice_lab {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Keeps what the page would receive, in order. A message that is not a JSON string makes get
// throw, so the preview events have to be plain words.
class RecordingChannel final : public shell::Channel {
 public:
  void send(const nlohmann::json& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message.get<std::string>());
  }
  std::vector<std::string> messages() const {
    // The copy is made under the lock, so the caller can read it while another thread is still
    // sending.
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// A voice with the exact prefix "speechify." is its own id and its language is ignored, even an
// invalid one. Other voices become "soniox.", the voice, a dot and the language, and both parts
// must be present. Hyphens and underscores pass in a language, while a dot inside a part, a space
// or a non-ASCII byte gives no id.
TEST(VoiceLabPreviewId, FollowsTheWorkersNamingRule) {
  // Sized for the 64-byte limit: "soniox." is 7 bytes, the voice 51, the dot 1 and "abcde" 5,
  // which makes 64. One more letter is refused.
  const std::string v51(51, 'v');
  struct Case {
    std::string voice, language;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"speechify.sam", "", "speechify.sam"},
      {"speechify.sam", "not used!", "speechify.sam"},
      {"speechify.", "en", std::nullopt},
      {"Speechify.sam", "en", std::nullopt},
      {"speechify.s.m", "", std::nullopt},
      {"Adrian", "en", "soniox.Adrian.en"},
      {"Adrian", "", std::nullopt},
      {"Adrian", "en US", std::nullopt},
      {"Adrian", "en.US", std::nullopt},
      {"Adrian", "pt-BR", "soniox.Adrian.pt-BR"},
      {"Adrian", "pt_BR", "soniox.Adrian.pt_BR"},
      {"a.b", "en", std::nullopt},
      {"", "en", std::nullopt},
      {"Ad\xc3\xa9", "en", std::nullopt},
      {v51, "abcde", "soniox." + v51 + ".abcde"},  // 64 bytes
      {v51, "abcdef", std::nullopt},               // 65 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(voice_lab_preview_id(c.voice, c.language), c.id) << c.voice << " / " << c.language;
}

TEST(VoiceLabPreviewCache, KeepsTheNewestTwentyFourAndRefreshesAHit) {
  VoiceLabPreviews previews;
  for (int i = 0; i < 24; ++i) previews.cache("id" + std::to_string(i), Bytes{static_cast<std::uint8_t>(i)});
  // A hit leaves the entry in the cache and moves it to the newest place, so id1 is now the oldest
  // and is the one "fresh" pushes out.
  ASSERT_TRUE(previews.take_cached("id0"));  // now the newest
  previews.cache("fresh", Bytes{99});
  // Listed from oldest to newest: id2 to id23 are 22 entries, then id0 and "fresh" make 24.
  const auto ids = previews.cached_ids();
  ASSERT_EQ(ids.size(), 24u);
  EXPECT_EQ(ids.front(), "id2");
  EXPECT_EQ(ids[ids.size() - 2], "id0");
  EXPECT_EQ(ids.back(), "fresh");
  EXPECT_FALSE(previews.take_cached("id1"));
  previews.cache("fresh", Bytes{100});  // replacing keeps one entry per id
  EXPECT_EQ(previews.cached_ids().size(), 24u);
  EXPECT_EQ(previews.take_cached("fresh"), Bytes{100});
}

// Requests run over real HTTP on real threads, while playback runs on the fake clock and device.
// mutex_ guards samples_, held_ and asked_, which the server's handler shares with the test.
class VoiceLabPreviewsTest : public ::testing::Test {
 protected:
  // The samples and the device use the same rate in mono, so 24000 output samples are one second
  // of sound.
  static constexpr std::uint32_t kRate = 24000;

  void SetUp() override {
    server_.route("GET", "/preview", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string id = req.get_param_value("voice");
      std::unique_lock lock(mutex_);
      // Recorded before the wait below, so wait_asked can see a request that is still being held.
      asked_.push_back(id);
      changed_.notify_all();
      // Waiting releases mutex_, so other requests and the test's own helpers can go on while this
      // id is held.
      changed_.wait(lock, [&] { return !held_.count(id); });
      auto it = samples_.find(id);
      if (it == samples_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(std::string(it->second.begin(), it->second.end()), "audio/wav");
    });
    server_.start();
    // The token's expiry is taken from the real system clock, not from clock_, and lies an hour
    // ahead.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The session is shared by the whole process, which is why TearDown clears it again.
    // deps_.signed_in stays unset here, and previews still get past the sign-in check.
    cloud_auth::set_session(
        cloud_auth::AuthSession{cloud_auth::test::make_token({{"sub", "user-1"}, {"exp", now + 3600}}), "dev-1"});

    audio_->add_device(platform::FakeAudioSystem::output("spk", "Speakers", {platform::SampleFormat::F32, 1, kRate}));
    audio_->set_default_output("spk");
    deps_.previews = previews_;
    deps_.audio = audio_;
    deps_.clock = &clock_;
    deps_.sleeper = sleeper_;
    deps_.base_url = server_.url();
    deps_.cloud_mode = [] { return true; };
    // No chosen device means the default output, which is "spk". The log then calls it "Default".
    deps_.output_device = [] { return std::optional<std::string>(); };
    deps_.spawn_blocking = threads_.spawner();
  }
  void TearDown() override {
    {
      // Held requests are released before the join: a spawned fetch could otherwise still be
      // waiting for its answer, and the join would wait with it.
      std::lock_guard lock(mutex_);
      held_.clear();
    }
    changed_.notify_all();
    threads_.join();
    cloud_auth::set_session(std::nullopt);
  }

  // A quiet 440 Hz tone as a float WAV: tone(0.5) holds 12000 samples.
  static Bytes tone(double seconds) {
    return testing::float_wav(testing::sine(440.0, kRate, static_cast<std::size_t>(kRate * seconds), 0.25f), 1, kRate);
  }
  void serve(const std::string& id, Bytes bytes) {
    std::lock_guard lock(mutex_);
    samples_[id] = std::move(bytes);
  }
  // Call this before the request arrives. The id then stays blocked until TearDown empties held_.
  void hold(const std::string& id) {
    std::lock_guard lock(mutex_);
    held_.insert(id);
  }
  int asked(const std::string& id) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(asked_.begin(), asked_.end(), id));
  }
  // Waits in real time and gives false after ten seconds, so a request that does not come fails
  // the test instead of hanging it.
  bool wait_asked(const std::string& id, int times) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return std::count(asked_.begin(), asked_.end(), id) >= times; });
  }
  // One preview from its reservation to its end, on this thread.
  std::vector<std::string> preview(const std::string& id) {
    auto channel = std::make_shared<RecordingChannel>();
    // Each call makes its own reservation, which supersedes an earlier one. The run returns when
    // the preview is over, so the list read next is complete.
    run_voice_lab_preview(deps_, id, previews_->reserve(), channel);
    return channel->messages();
  }

  testing::FakeHttpServer server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Bytes> samples_;
  std::set<std::string> held_;
  std::vector<std::string> asked_;

  std::shared_ptr<VoiceLabPreviews> previews_ = std::make_shared<VoiceLabPreviews>();
  std::shared_ptr<platform::FakeAudioSystem> audio_ = std::make_shared<platform::FakeAudioSystem>();
  testing::FakeClock clock_;
  // Built from clock_ and audio_, so both must be declared above it.
  std::shared_ptr<tts::test::DeviceSleeper> sleeper_ =
      std::make_shared<tts::test::DeviceSleeper>(clock_, *audio_, "spk", kRate);
  PreviewDeps deps_;
  testing::JoinedThreads threads_;
};

TEST_F(VoiceLabPreviewsTest, ARepeatPlaysFromMemoryUntilTwentyFourOthersPushItOut) {
  serve("soniox.Adrian.en", tone(0.1));
  logging::LogCapture log;
  EXPECT_EQ(preview("soniox.Adrian.en"), (std::vector<std::string>{"playing", "finished"}));
  EXPECT_TRUE(log.contains("(cache_hit=false)"));
  EXPECT_FALSE(audio_->output_samples<float>("spk").empty());

  EXPECT_EQ(preview("soniox.Adrian.en"), (std::vector<std::string>{"playing", "finished"}));
  EXPECT_EQ(asked("soniox.Adrian.en"), 1) << "the repeat made no request";
  EXPECT_TRUE(log.contains("(cache_hit=true)"));

  // The hit above made the Adrian sample the newest entry. Twenty-four new ids are just enough to
  // push it out, since the cache holds 24.
  for (int i = 0; i < 24; ++i) {
    const std::string other = "soniox.V" + std::to_string(i) + ".en";
    serve(other, tone(0.02));
    EXPECT_EQ(preview(other), (std::vector<std::string>{"playing", "finished"})) << other;
  }
  EXPECT_EQ(preview("soniox.Adrian.en"), (std::vector<std::string>{"playing", "finished"}));
  EXPECT_EQ(asked("soniox.Adrian.en"), 2) << "pushed out by 24 others, fetched again";
}

TEST_F(VoiceLabPreviewsTest, ASampleThatDoesNotDecodeFailsAndIsNotKept) {
  serve("soniox.Bad.en", Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
  logging::LogCapture log;
  // No "playing" comes first, so decoding happens before the page is told that sound has started.
  EXPECT_EQ(preview("soniox.Bad.en"), (std::vector<std::string>{"failed"}));
  EXPECT_TRUE(log.contains("voice lab: Failed to decode voice preview: "));
  EXPECT_EQ(preview("soniox.Bad.en"), (std::vector<std::string>{"failed"}));
  // Two requests for two previews: the undecodable bytes were not served from memory the second
  // time.
  EXPECT_EQ(asked("soniox.Bad.en"), 2);
  EXPECT_TRUE(previews_->cached_ids().empty());
}

TEST_F(VoiceLabPreviewsTest, HalfAMebibytePlaysAndOneByteMoreFails) {
  // A WAV of exactly 524,288 bytes: the 44-byte header and 131,061 float samples.
  const Bytes exact = testing::float_wav(std::vector<float>(131061, 0.1f), 1, kRate);
  ASSERT_EQ(exact.size(), kPreviewMaxBytes);
  Bytes over = exact;
  // The WAV itself is still intact, so its size is the reason for the refusal.
  over.push_back(0);
  serve("soniox.Exact.en", exact);
  serve("soniox.Over.en", over);
  logging::LogCapture log;
  // 131,061 samples last about 5.5 seconds, longer than the stall limit. Playing to the end shows
  // that the limit measures time without progress and not the whole playback.
  EXPECT_EQ(preview("soniox.Exact.en"), (std::vector<std::string>{"playing", "finished"}));
  EXPECT_EQ(preview("soniox.Over.en"), (std::vector<std::string>{"failed"}));
  EXPECT_TRUE(log.contains("voice lab: Voice preview response is too large"));
  EXPECT_EQ(previews_->cached_ids(), (std::vector<std::string>{"soniox.Exact.en"}));
}

TEST_F(VoiceLabPreviewsTest, ADeviceThatStopsPullingFailsAfterFiveSeconds) {
  serve("soniox.Adrian.en", tone(1.0));
  sleeper_->never_pull();
  logging::LogCapture log;
  // Virtual time, so the five seconds pass without a real wait.
  const auto start = clock_.monotonic();
  EXPECT_EQ(preview("soniox.Adrian.en"), (std::vector<std::string>{"playing", "failed"}));
  EXPECT_GE(clock_.monotonic() - start, kPreviewStall);
  // The stall is noticed at a watch, so the end may come a little after the limit, but by less
  // than two watches.
  EXPECT_LT(clock_.monotonic() - start, kPreviewStall + 2 * kPreviewWatch);
  EXPECT_TRUE(log.contains("voice lab: Voice preview stalled on Default"));
}

TEST_F(VoiceLabPreviewsTest, StoppingWhilePlayingFallsSilentWithinOneWatch) {
  serve("soniox.Adrian.en", tone(2.0));
  int watches = 0;
  // Minus one means that the stop has not happened yet. From zero on, the hook counts each further
  // watch.
  int watches_after_stop = -1;
  sleeper_->on_sleep([&](std::chrono::nanoseconds) {
    if (watches_after_stop >= 0) ++watches_after_stop;
    else if (++watches == 25) {
      // The 25th watch of 20 ms is at 0.5 s. The call comes from inside the playback's own sleep,
      // so stopping must not wait for the playback to end.
      stop_voice_lab_preview(*previews_);  // half a second in
      watches_after_stop = 0;
    }
  });
  auto channel = std::make_shared<RecordingChannel>();
  run_voice_lab_preview(deps_, "soniox.Adrian.en", previews_->reserve(), channel);
  EXPECT_EQ(channel->messages(), (std::vector<std::string>{"playing"})) << "no \"finished\" after a stop";
  EXPECT_EQ(watches_after_stop, 0) << "the watch right after the stop ends the playback";
  // The whole tone would be 48000 samples. Staying under 24000 shows that the rest was dropped and
  // not played out.
  EXPECT_LT(audio_->output_samples<float>("spk").size(), static_cast<std::size_t>(kRate));
}

TEST_F(VoiceLabPreviewsTest, ANewerPreviewSilencesOneStillWaitingForTheWorker) {
  serve("soniox.First.en", tone(0.1));
  serve("soniox.Second.en", tone(0.1));
  hold("soniox.First.en");
  auto first_channel = std::make_shared<RecordingChannel>();
  auto first_stop = previews_->reserve();
  std::thread first([&] { run_voice_lab_preview(deps_, "soniox.First.en", first_stop, first_channel); });
  // Makes sure the first preview is really waiting on the worker before the next reservation
  // replaces it.
  ASSERT_TRUE(wait_asked("soniox.First.en", 1));

  auto second_channel = std::make_shared<RecordingChannel>();
  auto second_stop = previews_->reserve();  // supersedes the first
  // The worker is still holding the first request at this point, so this join returns only if the
  // superseded run gives up its wait.
  first.join();                             // ends without waiting for its answer
  EXPECT_TRUE(first_stop->stopped());
  run_voice_lab_preview(deps_, "soniox.Second.en", second_stop, second_channel);
  // A superseded preview ends without a word, not even "failed", so the page does not take it for
  // an error.
  EXPECT_TRUE(first_channel->messages().empty());
  EXPECT_EQ(second_channel->messages(), (std::vector<std::string>{"playing", "finished"}));
  EXPECT_EQ(previews_->cached_ids(), (std::vector<std::string>{"soniox.Second.en"}));
}

TEST_F(VoiceLabPreviewsTest, RefusalsBeforeTheFetchReachThePageAsFailed) {
  serve("soniox.Adrian.en", tone(0.1));
  struct Case {
    bool signed_in, cloud;
    const char* warning;
  };
  for (const auto& c : {Case{true, false, "voice lab: on_device"}, Case{false, true, "voice lab: signed_out"}}) {
    // Captured by value, because deps_ keeps the lambda after this round of the loop is over.
    deps_.signed_in = [c] { return c.signed_in; };
    deps_.cloud_mode = [c] { return c.cloud; };
    logging::LogCapture log;
    EXPECT_EQ(preview("soniox.Adrian.en"), (std::vector<std::string>{"failed"})) << c.warning;
    EXPECT_TRUE(log.contains(c.warning)) << c.warning;
  }
  EXPECT_EQ(asked("soniox.Adrian.en"), 0);
  // Back to the setup of the other tests, so the next preview gets past both checks and fails on
  // the worker's 404 instead.
  deps_.signed_in = nullptr;
  deps_.cloud_mode = [] { return true; };
  logging::LogCapture log;
  EXPECT_EQ(preview("soniox.Missing.en"), (std::vector<std::string>{"failed"}));
  EXPECT_TRUE(log.contains("voice lab: Voice preview returned 404 Not Found"));
}

TEST(VoiceLabPreviewCommands, AnswerAtOnceOrRefuseTheId) {
  commands::harness::CommandHarness h;
  const nlohmann::json good = {{"voice", "Adrian"}, {"language", "en"}, {"events", "__CHANNEL__:7"}};
  const nlohmann::json bad = {{"voice", "a.b"}, {"language", "en"}, {"events", "__CHANNEL__:7"}};
  // The id is valid here, so the refusal comes from the missing state alone.
  EXPECT_EQ(h.error("voice_lab_preview", good), "unavailable");  // no preview state registered
  auto previews = std::make_shared<VoiceLabPreviews>();
  h.state.manage(previews);
  EXPECT_EQ(h.error("voice_lab_preview", bad), "bad_request");
  // The events value needs the "__CHANNEL__:" prefix. A bare "7" is refused with a message that
  // mentions the channel.
  EXPECT_NE(h.error("voice_lab_preview", {{"voice", "Adrian"}, {"language", "en"}, {"events", "7"}}).find("channel"),
            std::string::npos);
  EXPECT_EQ(h.call("voice_lab_stop_preview").json, "null");
  EXPECT_EQ(h.call("voice_lab_stop_preview").json, "null") << "with nothing playing";
}

}  // namespace
}  // namespace orvalo::voice_lab
