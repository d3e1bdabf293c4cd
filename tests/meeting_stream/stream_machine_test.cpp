// The live stream's machine on a fake clock against a scripted service: what goes out in which
// session, when sessions rotate, end, are retried or stop the stream, and what the stream
// reports. Segments land in a real history.db.
#include "managers/meeting_stream/stream.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>

#include "logging/log.h"
#include "managers/history/database.h"
#include "support/fake_clock.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting_stream {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// One frame as the stream handed it over. A text frame with empty data is the end-of-audio signal,
// which is why several checks test both fields together.
struct Sent {
  bool text = false;
  std::string data;
  std::chrono::milliseconds at{};  // since the test began
};

// One successful connection. The two release figures are copied from the stream's state when the
// connection is given up, so a test can see what the state was between sessions, after a failed
// send was undone.
struct Session {
  std::vector<Sent> frames;
  std::uint64_t speech_sent_at_release = 0;
  std::size_t ledger_at_release = 0;
};

// The stream runs at 16 samples per millisecond, so 1'600 samples are 100 ms of speech. The start
// is a position in the meeting and need not follow from the lengths of earlier utterances.
StreamUtterance utterance(std::size_t samples, std::uint64_t start_ms, float value = 0.25f) {
  return StreamUtterance{std::vector<float>(samples, value), start_ms};
}

// Builds one service message as JSON text. The tokens are all final and from speaker "1"; an empty
// list with finished set gives the bare closing message.
std::string tokens_msg(std::vector<std::tuple<std::string, int, int>> tokens, bool finished = false) {
  nlohmann::json msg = {{"tokens", nlohmann::json::array()}, {"finished", finished}};
  for (auto& [text, start, end] : tokens)
    msg["tokens"].push_back({{"text", text}, {"start_ms", start}, {"end_ms", end}, {"is_final", true}, {"speaker", "1"}});
  return msg.dump();
}

// The world of one stream: the queue (items arriving at fake times), the key and connection
// answers, and a service that reacts to what is sent.
class ScriptedIo final : public StreamIo {
 public:
  // The origin is the clock's reading at construction, not its start. A ScriptedIo rebuilt later
  // in a test therefore counts its script times from zero again, although the shared clock has
  // already moved on.
  explicit ScriptedIo(testing::FakeClock& clock) : clock_(clock), origin_(clock.monotonic()) {}

  // --- the script
  void queue_at(std::chrono::milliseconds at, StreamUtterance u) { queue_.push_back({at, std::move(u), false}); }
  // The close is an ordinary item at the back of the queue, so it is seen after the utterances
  // queued before it. Only the front item's time is ever looked at, so items must be queued in
  // order of time.
  void close_at(std::chrono::milliseconds at) { queue_.push_back({at, std::nullopt, true}); }
  void service_at(std::chrono::milliseconds at, StreamEvent e) { service_.push_back({at, std::move(e)}); }
  // The delay counts from the fake time of the call, which lets a react callback schedule an
  // answer relative to the frame it was just given.
  void service_in(std::chrono::milliseconds in, StreamEvent e) { service_.push_back({elapsed() + in, std::move(e)}); }
  static StreamEvent text(std::string t) { return {.kind = StreamEventKind::TextFrame, .data = std::move(t)}; }
  static StreamEvent closed() { return {.kind = StreamEventKind::ConnectionEnd}; }

  std::deque<MintResult> mints;                           // then a good key
  std::deque<std::expected<void, std::string>> connects;  // then connected
  // The index starts at 0 and runs on across sessions: 2 means the third audio frame of the whole
  // stream. The count moves past the index when the frame fails, so the resend goes through.
  std::optional<std::size_t> fail_binary;                 // this binary frame (counted over the stream) fails
  // Gets the zero-based index of the current session. Frames refused here return before
  // binary_count is touched.
  std::function<bool(std::size_t session)> fail_session_audio;  // every audio frame of these sessions fails
  // Makes the sleep that reaches this count report an abort, which ends a stream that would
  // otherwise go on retrying.
  std::optional<std::size_t> abort_after_sleeps;
  // Called after every frame sent in a session.
  std::function<void(ScriptedIo&, const Sent&)> react;
  MintedKey key{"key-1", std::nullopt, std::nullopt};
  // Set by the fixture just before the stream runs; while it is null, release() records no
  // figures.
  MeetingStream* stream = nullptr;

  // --- what happened
  std::vector<Session> sessions;
  std::vector<std::chrono::seconds> sleeps;
  std::vector<StreamUsage> usage;
  std::size_t mint_calls = 0, connect_calls = 0, binary_count = 0;
  bool stalled = false;

  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic() - origin_);
  }

  // Looks without waiting and leaves the clock alone. An item due exactly now counts as arrived.
  std::optional<StreamEvent> poll_queue() override {
    if (queue_.empty() || queue_.front().at > elapsed()) return std::nullopt;
    return take_queue();
  }

  // Stands in for blocking: it returns whatever is due, and otherwise jumps the clock to the
  // earliest thing being watched and looks again. Service events come before queue items when both
  // are due, so an answer is handled ahead of further audio.
  StreamEvent wait(bool watch_queue, bool watch_service, std::optional<steady::time_point> deadline) override {
    for (;;) {
      if (watch_service && connected_) {
        // Scans in the order the events were scripted, not by time: of several events already due,
        // the one added first is delivered first. Scripts should add a session's events in the
        // order they are to arrive.
        for (auto it = service_.begin(); it != service_.end(); ++it) {
          if (it->at <= elapsed()) {
            StreamEvent e = std::move(it->event);
            service_.erase(it);
            return e;
          }
        }
      }
      if (watch_queue && !queue_.empty() && queue_.front().at <= elapsed()) return take_queue();
      // Once the close has been taken, each later wait that watches the queue learns of it again
      // at once. A caller that does not want this must stop watching the queue.
      if (watch_queue && queue_.empty() && queue_closed_) return {.kind = StreamEventKind::QueueClosed};
      // Nothing is ready: the clock moves to the next thing that happens.
      std::optional<std::chrono::milliseconds> next;
      auto consider = [&](std::chrono::milliseconds at) { next = next ? std::min(*next, at) : at; };
      if (watch_queue && !queue_.empty()) consider(queue_.front().at);
      if (watch_service && connected_)
        for (auto& s : service_) consider(s.at);
      if (deadline) consider(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - origin_));
      if (!next) {
        stalled = true;  // the machine waits for something the script never gives
        return {.kind = StreamEventKind::Aborted};
      }
      // An item or deadline already in the past must not move the clock, since the difference
      // would be negative.
      if (*next > elapsed()) clock_.advance(*next - elapsed());
      if (deadline && clock_.monotonic() >= *deadline) {
        // A queue item due at the very moment of the deadline wins over the timer: the loop goes
        // round and returns it. A service event due at that moment does not; the timer is returned
        // first and the event waits for the next call.
        bool other = (watch_queue && !queue_.empty() && queue_.front().at <= elapsed());
        if (!other) return {.kind = StreamEventKind::Timer};
      }
    }
  }

  // The delay is recorded and the clock advanced even for the sleep that reports the abort, so the
  // recorded list includes it.
  bool sleep_for(std::chrono::seconds delay) override {
    sleeps.push_back(delay);
    clock_.advance(delay);
    return !(abort_after_sleeps && sleeps.size() >= *abort_after_sleeps);
  }

  MintResult mint_key() override {
    ++mint_calls;
    if (!mints.empty()) {
      auto r = mints.front();
      mints.pop_front();
      return r;
    }
    return key;
  }
  // A scripted failure returns before a session is recorded. So connect_calls counts attempts
  // while sessions holds only connections that were made.
  std::expected<void, std::string> connect() override {
    ++connect_calls;
    if (!connects.empty()) {
      auto r = connects.front();
      connects.pop_front();
      if (!r) return r;
    }
    connected_ = true;
    sessions.emplace_back();
    return {};
  }
  bool send_text(std::string_view t) override { return sent(true, t); }
  bool send_binary(std::string_view b) override {
    if (fail_session_audio && fail_session_audio(sessions.size() - 1)) return false;
    // The counter is stepped here when a failing index is set, and on the next line when none is,
    // so a frame is counted once either way.
    if (fail_binary && binary_count++ == *fail_binary) return false;
    if (!fail_binary) ++binary_count;
    return sent(false, b);
  }
  // The figures are taken before connected_ is cleared, so a release without a connection leaves
  // the last session's figures as they were.
  void release() override {
    if (connected_ && stream) {
      sessions.back().speech_sent_at_release = stream->state().speech_sent_ms;
      sessions.back().ledger_at_release = stream->state().audio_ledger.size();
    }
    connected_ = false;
    // Answers still pending die with their connection. Without this, a late word or close meant
    // for the old session would be delivered to the next one.
    service_.clear();
  }
  bool signed_in() override { return true; }
  void report_usage(StreamUsage u) override { usage.push_back(u); }

  // The text frames of a session other than the configuration.
  static std::vector<std::string> texts(const Session& s) {
    std::vector<std::string> out;
    // Starts at 1 to pass over the configuration, the first frame of a session. Keepalives and the
    // empty end-of-audio frame are included.
    for (std::size_t i = 1; i < s.frames.size(); ++i)
      if (s.frames[i].text) out.push_back(s.frames[i].data);
    return out;
  }
  static std::size_t audio_bytes(const Session& s) {
    std::size_t n = 0;
    for (auto& f : s.frames)
      if (!f.text) n += f.data.size();
    return n;
  }

 private:
  struct QueueItem {
    std::chrono::milliseconds at;
    std::optional<StreamUtterance> u;
    bool close;
  };
  struct ServiceItem {
    std::chrono::milliseconds at;
    StreamEvent event;
  };

  // The caller must have checked that the queue is not empty. Taking the close item also sets
  // queue_closed_, which wait() needs to keep reporting the end.
  StreamEvent take_queue() {
    QueueItem item = std::move(queue_.front());
    queue_.pop_front();
    if (item.close) {
      queue_closed_ = true;
      return {.kind = StreamEventKind::QueueClosed};
    }
    return {.kind = StreamEventKind::Utterance, .utterance = std::move(item.u)};
  }
  bool sent(bool is_text, std::string_view data) {
    // The frame is stored before react runs, so the callback gets a reference to the recorded
    // copy, with its time, and not to the sender's buffer.
    sessions.back().frames.push_back({is_text, std::string(data), elapsed()});
    if (react) react(*this, sessions.back().frames.back());
    return true;
  }

  testing::FakeClock& clock_;
  steady::time_point origin_;
  std::deque<QueueItem> queue_;
  // Kept apart from emptiness: an empty queue that is not closed may still mean more audio to
  // come, and waiting on it with nothing else scripted counts as a stall.
  bool queue_closed_ = false;
  std::vector<ServiceItem> service_;
  bool connected_ = false;
};

// A service that answers each utterance's audio with one word 200 ms later and the end of audio
// with `finished` and the connection's end.
void polite_service(ScriptedIo& io, const Sent& s) {
  // The answer is per audio frame, not per utterance: 10'000 samples go out as three frames and
  // bring three words.
  if (!s.text) {
    io.service_in(200ms, ScriptedIo::text(tokens_msg({{"word", 0, 100}})));
  } else if (s.data.empty()) {
    // When audio and end of audio are sent at the same fake time, the words arrive at 200 ms,
    // finished at 300 ms and the close at 400 ms, so no word is lost to the close.
    io.service_in(300ms, ScriptedIo::text(tokens_msg({}, true)));
    io.service_in(400ms, ScriptedIo::closed());
  }
}

class StreamMachine : public ::testing::Test {
 protected:
  // Creates the database and the one meeting row whose id run() passes to the stream. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    const fs::path folder = env_.root() / "account";
    fs::create_directories(folder);
    auto opened = history::open_history_database(folder);
    ASSERT_TRUE(opened) << opened.error().message();
    db_path_ = history::database_path(folder);
    auto db = history::open_connection(db_path_);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO meetings (id, title, started_at, status) VALUES ('mtg-1', 'M', 1, 'recording')"));
  }

  // Runs one stream to its end; `queued` utterances are counted in the backlog as the recorder does.
  void run(std::size_t queued) {
    backlog_->store(queued);
    // The stream and the scripted service must share one clock, because wait() measures the
    // stream's deadlines against its own origin. The settings are read through the fixture at each
    // call, not copied here.
    StreamParams params{.meeting_id = "mtg-1",
                        .label = "you",
                        .db_path = db_path_,
                        .backlog = backlog_,
                        .emitter = &emitter_,
                        .settings = [this] { return settings_; },
                        .clock = &clock_};
    // Each run builds a new stream and destroys the one before it, so state() refers to the latest
    // run. The database stays the same, so segments add up over several runs in one test.
    stream_.emplace(std::move(params), io_);
    io_.stream = &*stream_;
    stream_->run();
    EXPECT_FALSE(io_.stalled) << "the stream waited for something that never came";
  }
  MeetingStreamState& state() { return stream_->state(); }
  // Counts the rows over a connection of its own, so it sees what was really written to the
  // database file.
  std::size_t segment_count() {
    auto db = history::open_connection(db_path_);
    return static_cast<std::size_t>(*db->query_value<std::int64_t>("SELECT COUNT(*) FROM meeting_segments"));
  }
  std::vector<std::string> warnings() { return logs_.messages(logging::Level::Warn); }

  // The order of these members matters: clock_ must exist before io_ takes a reference to it, and
  // stream_ comes last so that it is destroyed first, while the service, emitter and settings it
  // uses are still alive.
  testing::TempEnv env_;
  fs::path db_path_;
  testing::FakeClock clock_;
  testing::RecordingEmitter emitter_;
  settings::AppSettings settings_;
  std::shared_ptr<std::atomic<std::uint64_t>> backlog_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  logging::LogCapture logs_;
  ScriptedIo io_{clock_};
  std::optional<MeetingStream> stream_;
};

// Five seconds pass with an open but silent queue, and the stream must not fetch a key, connect,
// report usage or even log a line: the work starts with the first utterance.
TEST_F(StreamMachine, AQueueClosedBeforeAnyUtteranceDoesNothingAtAll) {
  io_.close_at(5s);
  run(0);
  EXPECT_EQ(io_.mint_calls, 0u);
  EXPECT_EQ(io_.connect_calls, 0u);
  EXPECT_TRUE(io_.usage.empty());
  for (const auto& r : logs_.records()) EXPECT_NE(r.target, kStreamTarget) << r.message;
}

// Compares the whole message as text. The keys stand in alphabetical order, so the optional
// language_hints field falls between the fixed base and tail.
TEST(StreamConfig, LanguageHintsAndModel) {
  const MintedKey key{"k", std::nullopt, std::nullopt};
  const std::string base =
      R"({"api_key":"k","audio_format":"s16le","enable_endpoint_detection":true,"enable_language_identification":true,)"
      R"("enable_speaker_diarization":true,)";
  const std::string tail = R"("model":"stt-rt-v5","num_channels":1,"sample_rate":16000})";
  // English alone gives one hint; another known language gives itself and then English, with
  // "zh-Hant" shortened to "zh". For "auto", "EN" and "pt-BR" the field is left out altogether
  // instead of being sent empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en", R"("language_hints":["en"],)"},      {"de", R"("language_hints":["de","en"],)"},
      {"zh-Hant", R"("language_hints":["zh","en"],)"}, {"auto", ""}, {"EN", ""}, {"pt-BR", ""}};
  for (const auto& [language, hints] : cases) EXPECT_EQ(stream_config_message(key, language), base + hints + tail) << language;
  EXPECT_NE(stream_config_message({"k", "stt-rt-v9", std::nullopt}, "auto").find(R"("model":"stt-rt-v9")"),
            std::string::npos);
}

TEST(StreamBudget, FromTheKeysExpiry) {
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} + 12h;
  // A minute is held back from the time left, and the result is kept between one minute and 45.
  // Ten minutes is 600'000 - 60'000 = 540'000; an hour leaves 3'540'000 and is cut to 2'700'000.
  // When nothing remains, or the expiry is absent or unreadable, the full 45 minutes apply.
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
      {"2026-01-01T13:00:00Z", 2'700'000},  // an hour ahead
      {"2026-01-01T12:10:00Z", 540'000},    // ten minutes
      {"2026-01-01T12:01:30Z", 60'000},     // 90 seconds: 30 s, raised to a minute
      {"2026-01-01T12:00:30Z", 2'700'000},  // 30 seconds: nothing left
      {"2026-01-01T11:00:00Z", 2'700'000},  // in the past
      {std::nullopt, 2'700'000},
      {"tomorrow", 2'700'000},
  };
  for (const auto& [expires, budget] : cases) EXPECT_EQ(session_budget_ms(expires, now), budget) << expires.value_or("absent");
}

// The scale is 32767 on both sides, so -1.0 gives -32767 and -32768 does not occur. 0.5 becomes
// 16383.5 and is cut to 16383; -0.00001 becomes about -0.33 and is cut to 0, where rounding down
// would give -1.
TEST(StreamPcm, SamplesAreClampedScaledAndCutTowardZero) {
  std::string out;
  append_pcm_s16le(std::vector<float>{1.5f, -1.0f, -1.5f, 0.5f, -0.00001f, 0.0f}, out);
  ASSERT_EQ(out.size(), 12u);
  auto at = [&](std::size_t i) {
    // Low byte first. Each byte goes through uint8_t because char may be signed, and a negative
    // low byte would otherwise fill the high byte with ones.
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(out[2 * i]) | (static_cast<std::uint8_t>(out[2 * i + 1]) << 8));
  };
  EXPECT_EQ(at(0), 32767);
  EXPECT_EQ(at(1), -32767);
  EXPECT_EQ(at(2), -32767);
  EXPECT_EQ(at(3), 16383);
  EXPECT_EQ(at(4), 0);
  EXPECT_EQ(at(5), 0);
}

// Runs every length from nine starting offsets, so an implementation that converts samples in
// blocks is checked on its leftovers and on differently aligned input as well.
TEST(StreamPcm, EveryLengthAndStartFollowsTheOneSampleRule) {
  // The rule sample by sample, as written out in full.
  auto one = [](float f) {
    // NaN has to be caught before the clamp: its comparisons are all false, so std::clamp would
    // hand it back, and converting it to an integer is undefined.
    const float clamped = std::isnan(f) ? 0.0f : std::clamp(f, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::clamp(std::trunc(clamped * 32767.0f), -32768.0f, 32767.0f));
  };
  std::vector<float> samples;
  const float special[] = {std::nanf(""), -std::nanf(""), 1.5f,  -1.5f, 1.0f, -1.0f, 0.99999f, -0.99999f,
                           1e-40f,        -0.0f,          0.5f,  INFINITY, -INFINITY, 16383.5f / 32767.0f, 3e38f, -3e38f};
  // Every third place takes a special value: 22 places for 16 values, so each appears at least
  // once. The rest is a ramp from about -1.03 to 1.0, which crosses the lower clamp.
  for (int i = 0; i < 64; ++i) samples.push_back(i % 3 == 0 ? special[i / 3 % std::size(special)] : (i - 32) / 30.0f);
  for (std::size_t start = 0; start < 9; ++start) {
    for (std::size_t n = 0; start + n <= samples.size(); ++n) {
      std::string out = "ab";  // appended after what is there
      append_pcm_s16le(std::span<const float>(samples).subspan(start, n), out);
      ASSERT_EQ(out.size(), 2 + 2 * n);
      ASSERT_EQ(out.substr(0, 2), "ab");
      for (std::size_t i = 0; i < n; ++i) {
        const auto got = static_cast<std::int16_t>(static_cast<std::uint8_t>(out[2 + 2 * i]) |
                                                   (static_cast<std::uint8_t>(out[3 + 2 * i]) << 8));
        ASSERT_EQ(got, one(samples[start + i])) << "start " << start << ", length " << n << ", sample " << i;
      }
    }
  }
}

// A full frame of 4'096 samples is exactly 256 ms, so only the last, shorter frame can lose a
// fraction. 10'000 samples are 256 + 256 + 1'808 / 16 = 625 ms; 8'223 are 512 + 31 / 16, cut to
// 513.
TEST(StreamPcm, DurationCountsEachFrameWithoutItsFraction) {
  for (const auto& [samples, ms] : std::vector<std::pair<std::size_t, std::uint64_t>>{
           {0, 0}, {15, 0}, {16, 1}, {4'095, 255}, {4'096, 256}, {4'097, 256}, {10'000, 625}, {8'192 + 31, 513}})
    EXPECT_EQ(pcm_duration_ms(samples), ms) << samples;
}

// An entry pairs a stream time with the meeting time it stands for, and the last entry at or
// before the given time applies. 61'200 lies 1'200 past the entry at 60'000, so it maps to 300'000
// + 1'200; with only the entry at 0 it maps to 5'000 + 61'200.
TEST(StreamLedger, StreamTimeToMeetingTime) {
  EXPECT_EQ(stream_to_meeting_ms({{0, 5'000}, {60'000, 300'000}}, 60'000 + 1'200), 301'200u);
  EXPECT_EQ(stream_to_meeting_ms({{0, 5'000}}, 60'000 + 1'200), 66'200u);
  EXPECT_EQ(stream_to_meeting_ms({{1'000, 5'000}}, 500), 500u);  // before every entry: unchanged
  EXPECT_EQ(stream_to_meeting_ms({}, 700), 700u);
}

// 10'000 samples split into 4'096, 4'096 and 1'808, at two bytes each 8'192, 8'192 and 3'616
// bytes.
TEST_F(StreamMachine, AnUtteranceGoesOutInFramesOf4096Samples) {
  io_.react = polite_service;
  io_.queue_at(0ms, utterance(10'000, 42'000));
  io_.close_at(0ms);
  run(1);
  ASSERT_EQ(io_.sessions.size(), 1u);
  const auto& frames = io_.sessions[0].frames;
  ASSERT_GE(frames.size(), 5u);
  EXPECT_TRUE(frames[0].text);  // the configuration
  EXPECT_EQ(frames[1].data.size(), 8192u);
  EXPECT_EQ(frames[2].data.size(), 8192u);
  EXPECT_EQ(frames[3].data.size(), 3616u);
  EXPECT_TRUE(frames[4].text && frames[4].data.empty());  // end of audio
  EXPECT_EQ(state().speech_sent_ms, 625u);
  EXPECT_EQ(state().audio_ledger, (std::vector<LedgerEntry>{{0, 42'000}}));
  EXPECT_EQ(backlog_->load(), 0u);
  // Three frames brought three words, yet they end up in a single segment.
  EXPECT_EQ(segment_count(), 1u);
  ASSERT_EQ(io_.usage.size(), 1u);
  EXPECT_EQ(io_.usage[0].speech_ms, 625u);
  EXPECT_GT(io_.usage[0].open_ms, 0u);
  EXPECT_TRUE(logs_.contains("Meeting mtg-1 [you]: stream finished (625 ms speech shipped; stream open "));
  // The configuration carries the key; no line shows it.
  for (const auto& r : logs_.records()) EXPECT_EQ(r.message.find("key-1"), std::string::npos) << r.message;
}

// An utterance is sent whole or counted as not sent: a failure part way must take back its time
// and its ledger entry, or the resend would count its speech twice and shift later timestamps.
TEST_F(StreamMachine, AFailedSendMidUtteranceResendsTheWholeUtteranceInTheNextSession) {
  io_.react = polite_service;
  io_.queue_at(0ms, utterance(4'096, 1'000));
  io_.queue_at(0ms, utterance(10'000, 9'000));
  io_.close_at(0ms);
  // Index 0 is the first utterance's only frame, and 1 and 2 are the first two of the second, so
  // one frame of the second has already been accepted when the failure comes.
  io_.fail_binary = 2;  // the second frame of the second utterance
  run(2);
  ASSERT_EQ(io_.sessions.size(), 2u);
  EXPECT_EQ(io_.sessions[0].speech_sent_at_release, 256u);  // as before the second utterance
  EXPECT_EQ(io_.sessions[0].ledger_at_release, 1u);
  EXPECT_EQ(ScriptedIo::audio_bytes(io_.sessions[1]), 20'000u);  // all of it again
  EXPECT_EQ(state().speech_sent_ms, 256u + 625u);
  // The second entry begins at 256, the length of the first utterance alone; the accepted but
  // discarded frame leaves no trace. Stream time also runs on across the two sessions.
  EXPECT_EQ(state().audio_ledger, (std::vector<LedgerEntry>{{0, 1'000}, {256, 9'000}}));
  EXPECT_EQ(backlog_->load(), 0u);
}

TEST_F(StreamMachine, SessionsRotateOnSpeechAndOnWallTimeButNotAfterTheQueueClosed) {
  struct Case {
    const char* name;
    std::function<void(ScriptedIo&)> script;
    std::size_t sessions;
    bool rotated;
  };
  const std::vector<Case> cases = {
      {"speech", [](ScriptedIo& io) {
         io.queue_at(0ms, utterance(16'000 * 61, 0));  // 61 s of speech against a minute's budget
         io.queue_at(1s, utterance(1'600, 70'000));
         io.close_at(2s);
       }, 2, true},
      {"wall time", [](ScriptedIo& io) {
         // The three utterances hold 300 ms of speech in all, far below a minute, so here only
         // elapsed time can use up the budget.
         io.queue_at(0ms, utterance(1'600, 0));
         io.queue_at(61s, utterance(1'600, 61'000));  // a minute after the session began
         io.queue_at(62s, utterance(1'600, 62'000));
         io.close_at(63s);
       }, 2, true},
      {"queue closed", [](ScriptedIo& io) {
         io.queue_at(0ms, utterance(16'000 * 61, 0));
         io.close_at(0ms);
       }, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt in place, since a class with a reference member cannot be assigned. The address
    // stays the same, which matters because the previous round's stream_ still refers to io_ until
    // run() replaces it.
    io_.~ScriptedIo();
    new (&io_) ScriptedIo(clock_);
    // A capture per case, so that a line logged in an earlier case cannot satisfy this one's
    // check.
    logging::LogCapture logs;
    io_.key.expires_at = "2026-01-01T00:01:30Z";  // the fake clock's start + 90 s: a budget of 60 s
    io_.react = polite_service;
    c.script(io_);
    run(3);
    EXPECT_EQ(io_.sessions.size(), c.sessions);
    EXPECT_EQ(logs.contains("rotating stream session"), c.rotated);
    if (c.rotated) EXPECT_EQ(ScriptedIo::texts(io_.sessions[0]).back(), "");  // ended by the end of audio
  }
}

TEST_F(StreamMachine, KeepalivesEvery8IdleSecondsStop75SecondsAfterTheLastAudio) {
  io_.queue_at(0ms, utterance(1'600, 0));
  io_.close_at(200s);
  // The service answers nothing but the end of audio, so the session stays idle from the first
  // utterance until the close at 200 s and keepalives are all that goes out in between.
  io_.react = [](ScriptedIo& io, const Sent& s) {
    if (s.text && s.data.empty()) io.service_in(100ms, ScriptedIo::text(tokens_msg({{"hi", 0, 50}}, true)));
  };
  run(1);
  ASSERT_EQ(io_.sessions.size(), 1u);
  std::vector<std::chrono::milliseconds> at;
  for (auto& f : io_.sessions[0].frames)
    if (f.text && f.data == kKeepaliveFrame) at.push_back(f.at);
  ASSERT_FALSE(at.empty());
  EXPECT_EQ(at.front(), 8s);
  EXPECT_EQ(at.size(), 10u);      // 8, 16, ..., 80 s
  // The bound allows one interval past the 75 seconds: a last keepalive at 80 s passes, while an
  // eleventh at 88 s would fail here and in the count above.
  EXPECT_LE(at.back(), 75s + 8s);  // none once 75 s have passed since the audio
}

// The service says finished together with its first word, while more audio is still to come. The
// stream must open a second session for the utterance at 5 s, and still report usage once for the
// whole stream.
TEST_F(StreamMachine, FinishedWithTheQueueOpenEndsOnlyTheSession) {
  io_.react = [](ScriptedIo& io, const Sent& s) {
    if (!s.text) io.service_in(100ms, ScriptedIo::text(tokens_msg({{"one", 0, 50}}, true)));
    else if (s.data.empty()) io.service_in(100ms, ScriptedIo::text(tokens_msg({}, true)));
  };
  io_.queue_at(0ms, utterance(1'600, 0));
  io_.queue_at(5s, utterance(1'600, 5'000));
  io_.close_at(6s);
  run(2);
  EXPECT_EQ(io_.sessions.size(), 2u);
  EXPECT_EQ(segment_count(), 2u);
  EXPECT_EQ(io_.usage.size(), 1u);
}

// A session that ends without a token is dead, and three in a row stop the stream. A token resets
// the count: two dead, one with a token and three more dead make six sessions. A terminal error
// stops the stream at once, without retries.
TEST_F(StreamMachine, DeadSessionsAndTerminalErrors) {
  struct Case {
    const char* name;
    std::vector<bool> token_in_session;  // the service's answer per session: a token, else it just closes
    std::optional<std::string> error;     // sent instead, in the first session
    std::size_t sessions;
    const char* stop_line;
  };
  const std::vector<Case> cases = {
      {"three dead", {false, false, false, false, false}, std::nullopt, 3, "3 dead sessions in a row — stopping stream"},
      {"a token between", {false, false, true, false, false, false}, std::nullopt, 6, "3 dead sessions in a row"},
      {"terminal error", {}, R"({"error_code":401,"error_type":"unauthenticated","error_message":"bad key"})", 1,
       "terminal Soniox error — stopping stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io_.~ScriptedIo();
    new (&io_) ScriptedIo(clock_);
    logging::LogCapture logs;
    auto session = std::make_shared<std::size_t>(0);
    io_.react = [&c, session](ScriptedIo& io, const Sent& s) {
      if (!s.text || s.data.empty()) return;
      if (s.data == kKeepaliveFrame) return;
      // The configuration: the answer to this session's audio is scripted now.
      const std::size_t n = (*session)++;
      // The comma joins both calls into the one statement of the branch: the word at 300 ms, then
      // the close at 400 ms, so the token is delivered before the session ends.
      if (c.error) io.service_in(300ms, ScriptedIo::text(*c.error));
      else if (n < c.token_in_session.size() && c.token_in_session[n])
        io.service_in(300ms, ScriptedIo::text(tokens_msg({{"yes", 0, 50}}))), io.service_in(400ms, ScriptedIo::closed());
      else io.service_in(300ms, ScriptedIo::closed());
    };
    // Eight utterances are more than the six sessions of the longest case, so some audio is left
    // over when the stream stops.
    for (int i = 0; i < 8; ++i) io_.queue_at(std::chrono::seconds(i), utterance(1'600, 1'000 * i));
    io_.close_at(9s);
    run(8);
    EXPECT_EQ(io_.sessions.size(), c.sessions);
    EXPECT_TRUE(logs.contains(c.stop_line));
    EXPECT_GT(backlog_->load(), 0u);  // audio was still queued: it stays counted
  }
}

// Failed keys and failed connections share one backoff. The fifth delay is 16 s although a key had
// just been obtained, so a good key alone does not reset it; the doubling to 32 s is held at 30.
TEST_F(StreamMachine, FailedKeysAndConnectionsBackOffUpTo30Seconds) {
  for (int i = 0; i < 4; ++i) io_.mints.push_back(std::unexpected(std::string("network error: refused")));
  for (int i = 0; i < 3; ++i) io_.connects.push_back(std::unexpected(std::string("certificate verify failed")));
  io_.react = polite_service;
  io_.queue_at(0ms, utterance(1'600, 0));
  io_.close_at(0ms);
  run(1);
  EXPECT_EQ(io_.sleeps, (std::vector<std::chrono::seconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
  EXPECT_EQ(state().session_count, 8u);  // seven failed attempts and the good one, which ended the stream
  EXPECT_TRUE(logs_.contains("Meeting mtg-1 [you]: token mint failed: network error: refused"));
  EXPECT_TRUE(logs_.contains("Meeting mtg-1 [you]: WS connect failed: certificate verify failed"));
  EXPECT_EQ(io_.usage.size(), 1u);
}

TEST_F(StreamMachine, UsageIsReportedOnlyWhenASessionWasOpen) {
  // Never connected: retried until the task is aborted; nothing is reported.
  for (int i = 0; i < 10; ++i) io_.mints.push_back(std::unexpected(std::string("requires sign-in (no auth session)")));
  // Ten scripted failures against three sleeps: the abort comes long before the script would run
  // out and give a good key.
  io_.abort_after_sleeps = 3;
  io_.queue_at(0ms, utterance(1'600, 0));
  run(1);
  EXPECT_EQ(io_.connect_calls, 0u);
  EXPECT_TRUE(io_.usage.empty());
  EXPECT_EQ(backlog_->load(), 1u);

  // Connected for under a second: both entries, 0 whole seconds each.
  io_.~ScriptedIo();
  new (&io_) ScriptedIo(clock_);
  io_.react = polite_service;
  io_.queue_at(0ms, utterance(1'600, 0));
  io_.close_at(0ms);
  run(1);
  ASSERT_EQ(io_.usage.size(), 1u);
  // 1'600 samples are 100 ms. The polite service closes 400 ms in, which keeps the open time under
  // a second, and both values shrink to 0 whole seconds in the body.
  EXPECT_EQ(io_.usage[0].speech_ms, 100u);
  EXPECT_GT(io_.usage[0].open_ms, 0u);
  EXPECT_LT(io_.usage[0].open_ms, 1000u);
  EXPECT_EQ(stream_usage_body(io_.usage[0]),
            R"({"entries":[{"feature":"meeting_stream_seconds","quantity":0},{"feature":"meeting_speech_seconds","quantity":0}]})");
}

// The issue's decisions.
TEST_F(StreamMachine, ADrainingSessionThatHearsNothingFor30SecondsEnds) {
  io_.queue_at(0ms, utterance(1'600, 0));
  io_.close_at(0ms);
  run(1);  // the service never answers
  ASSERT_EQ(io_.sessions.size(), 1u);
  EXPECT_TRUE(logs_.contains("no answer 30 s after the end of audio"));
  // Sending takes no fake time, so the end of audio goes out at 0 and the clock stands at exactly
  // 30 s. Any backoff sleep after the timeout would have moved it further.
  EXPECT_EQ(io_.elapsed(), 30s);
  EXPECT_EQ(io_.usage.size(), 1u);
}

TEST_F(StreamMachine, ASessionDroppedBeforeDeliveringWaitsTheBackoff) {
  // The service takes the connection and drops it before any audio gets through, in sessions 1,
  // 2, 4 and 5; sessions 3 and 6 get a word back and are closed.
  io_.fail_session_audio = [](std::size_t session) { return session != 2 && session != 5; };
  io_.react = [](ScriptedIo& io, const Sent& s) {
    if (s.text) return;
    io.service_in(200ms, ScriptedIo::text(tokens_msg({{"word", 0, 50}})));
    io.service_in(300ms, ScriptedIo::closed());
  };
  io_.queue_at(0ms, utterance(1'600, 0));
  // Far enough out that the first utterance is through, in the third session, before this one
  // arrives. The two are delivered in sessions three and six, and an utterance refused by a
  // dropped session is kept for the next.
  io_.queue_at(100s, utterance(1'600, 100'000));
  io_.close_at(101s);
  run(2);
  EXPECT_EQ(io_.sessions.size(), 6u);
  // Doubling while nothing is delivered; back to 1 after a session delivered.
  EXPECT_EQ(io_.sleeps, (std::vector<std::chrono::seconds>{1s, 2s, 1s, 2s}));
  EXPECT_EQ(backlog_->load(), 0u);
  EXPECT_EQ(segment_count(), 2u);
}

}  // namespace
}  // namespace orvalo::managers::meeting_stream
