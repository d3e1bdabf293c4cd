/*
 * Drives voice_lab_generate from request to stored take with fakes on every side: a local server
 * gives the catalogue, a lambda gives the audio, and the clock and folder are under the test's
 * control. A request passes the local checks first, then the catalogue lookup, then synthesis, and
 * last the audio file, the history list and the seconds event. The tests stop it at each of these
 * stages and check both the answer word and what was or was not left behind. The final table
 * checks the export format rules on their own.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "logging/log.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "voice_lab/catalog.h"
#include "voice_lab/generate.h"
#include "voice_lab/takes.h"

namespace orvalo::voice_lab {
namespace {

namespace fs = std::filesystem;
using narration::AudioContainer;
using narration::ExportFormat;
using narration::NarrationError;

constexpr const char* kCatalog = R"({"engine":"soniox","default":"Adrian",
    "voices":[{"name":"Adrian","gender":"male","accent":"us"},{"name":"speechify.Nova","gender":"female","accent":"us"}],
    "languages":["en","de"]})";

// The lambdas in deps_ capture this and read the members when they are called. A test can
// therefore change cloud_, signed_in_, folder_, catalog_status_ or chunk_error_ after SetUp, and
// the next generate call sees the new value.
class GenerateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("GET", "/voices", [this](const httplib::Request&, httplib::Response& res) {
      // The body stays a valid catalogue whatever the status is, so a 503 has to be refused for
      // its status and not for its content.
      res.status = catalog_status_;
      res.set_content(kCatalog, "application/json");
    });
    server_.start();
    // This fixed time shows up again in the take's id and in created_at.
    clock_.set_now(std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123)));
    deps_.cloud_mode = [this] { return cloud_; };
    deps_.signed_in = [this] { return signed_in_; };
    deps_.catalog.base_url = server_.url();
    deps_.request_chunk = [this](std::string_view text, std::string_view voice, bool, const narration::SpeechRequestFormat& f,
                                 float) -> std::expected<std::vector<std::uint8_t>, NarrationError> {
      // Counted before the error branch, so a count of zero means that synthesis was not even
      // tried.
      ++chunks_;
      {
        // Chunks of a long text are asked for on several threads at once.
        std::lock_guard lock(last_mutex_);
        last_voice_ = std::string(voice);
        last_text_ = std::string(text);
      }
      if (chunk_error_) return std::unexpected(*chunk_error_);
      // 0.25 s of audio in the asked format.
      if (f.kind == narration::SpeechRequestFormat::Kind::Pcm) return std::vector<std::uint8_t>(f.sample_rate / 2, 0);
      return std::vector<std::uint8_t>(4000, 0xAA);  // 4000 bytes at 128 kbps: 0.25 s
    };
    deps_.folder = [this]() -> std::expected<fs::path, std::string> { return folder_; };
    deps_.clock = &clock_;
    deps_.emitter = &emitter_;
  }

  // Passes the checks as it stands. The empty voice and language are left for the generator to
  // fill in as "Adrian" and "en".
  VoiceLabRequest request(std::string text = "Hello from the lab.") {
    return {.text = std::move(text), .voice = "", .language = "", .tone = std::nullopt, .speed = 1.0f,
            .format = {AudioContainer::Mp3, 24000, 128u}};
  }
  // The catalogue route is the only one registered, and audio comes from the lambda, so the
  // server's total is the number of catalogue fetches.
  std::size_t catalog_requests() const { return server_.request_count(); }

  // Must stay above folder_, whose initialiser calls env_.root(): members are initialised in the
  // order they are declared.
  testing::TempEnv env_;
  fs::path folder_ = env_.root() / "data" / "voice_lab";
  testing::FakeHttpServer server_;
  testing::FakeClock clock_;
  testing::RecordingEmitter emitter_;
  GenerateDeps deps_;
  bool cloud_ = true, signed_in_ = true;
  int catalog_status_ = 200;
  // Atomic because it is raised outside last_mutex_, possibly by several threads at once.
  std::atomic<int> chunks_{0};
  std::mutex last_mutex_;
  std::string last_voice_, last_text_;
  std::optional<NarrationError> chunk_error_;
  logging::LogCapture logs_;
};

TEST_F(GenerateTest, ChecksComeInOrderAndRefuseBeforeAnyRequest) {
  struct Case { std::string what; std::function<void(VoiceLabRequest&)> change; std::string answer; };
  // The first case breaks two rules at once, and its answer shows that cloud mode is checked
  // before the text. The long text is 5000 letters plus one "é", 5001 characters.
  const Case cases[] = {
      {"on-device even when empty", [this](VoiceLabRequest& r) { cloud_ = false; r.text = " "; }, "on_device"},
      {"signed out", [this](VoiceLabRequest&) { signed_in_ = false; }, "signed_out"},
      {"empty", [](VoiceLabRequest& r) { r.text = " \n\t "; }, "empty"},
      {"5001 characters", [](VoiceLabRequest& r) { r.text = std::string(5000, 'a') + "é"; }, "too_long"},
      {"tone", [](VoiceLabRequest& r) { r.tone = "grumpy"; }, "bad_request"},
      {"speed 0.69", [](VoiceLabRequest& r) { r.speed = 0.69f; }, "bad_request"},
      {"speed 1.31", [](VoiceLabRequest& r) { r.speed = 1.31f; }, "bad_request"},
      {"wav with kbps", [](VoiceLabRequest& r) { r.format = {AudioContainer::Wav, 48000, 128u}; }, "bad_request"},
      {"22050 Hz", [](VoiceLabRequest& r) { r.format = {AudioContainer::Mp3, 22050, 128u}; }, "bad_request"},
      {"mp3 without kbps", [](VoiceLabRequest& r) { r.format = {AudioContainer::Mp3, 24000, std::nullopt}; }, "bad_request"},
  };
  for (const auto& c : cases) {
    // The first two cases switch these flags off, and the fixture lives through the whole loop, so
    // they are put back each time.
    cloud_ = true;
    signed_in_ = true;
    auto r = request();
    c.change(r);
    EXPECT_EQ(voice_lab_generate(r, deps_), std::unexpected(c.answer)) << c.what;
  }
  EXPECT_EQ(catalog_requests(), 0u) << "nothing sent for a refused request";
  EXPECT_EQ(chunks_.load(), 0);
}

TEST_F(GenerateTest, RefusalsAfterTheCatalogue) {
  struct Case { std::string what; std::function<void(VoiceLabRequest&)> change; std::string answer; };
  const Case cases[] = {
      {"no catalogue", [this](VoiceLabRequest&) { catalog_status_ = 503; }, "unavailable"},
      {"unknown voice", [](VoiceLabRequest& r) { r.voice = "Nobody"; }, "bad_request"},
      {"unlisted language", [](VoiceLabRequest& r) { r.language = "fr"; }, "bad_request"},
      {"speechify at 44.1 kHz", [](VoiceLabRequest& r) {
         r.voice = "speechify.nova";
         r.format = {AudioContainer::Mp3, 44100, 128u};
       }, "bad_request"},
  };
  for (const auto& c : cases) {
    // Undoes the 503 of the first case, which would otherwise answer "unavailable" for all the
    // rest.
    catalog_status_ = 200;
    auto r = request();
    c.change(r);
    EXPECT_EQ(voice_lab_generate(r, deps_), std::unexpected(c.answer)) << c.what;
  }
  EXPECT_EQ(chunks_.load(), 0) << "no synthesis";
}

TEST_F(GenerateTest, SynthesisFailuresMapToWords) {
  struct Case { NarrationError error; std::string answer; };
  const Case cases[] = {{NarrationError::signed_out(), "signed_out"},
                        {NarrationError::unavailable(), "unavailable"},
                        {NarrationError::failed("voice service answered 500"), "failed"}};
  for (const auto& c : cases) {
    chunk_error_ = c.error;
    EXPECT_EQ(voice_lab_generate(request(), deps_), std::unexpected(c.answer));
  }
  // The detail of the failure goes to the log, while the caller gets just the word "failed".
  EXPECT_TRUE(logs_.contains("voice lab: take failed: voice service answered 500"));
  EXPECT_FALSE(fs::exists(folder_ / "history.json"));
}

TEST_F(GenerateTest, AcceptedEdgesOfTheChecks) {
  // 4999 letters and a two-byte "é" are 5000 characters but 5001 bytes in UTF-8, so a limit
  // counted in bytes would refuse this text.
  auto r = request(std::string(4999, 'a') + "é");
  // 0.7f is slightly below the double 0.7, so a plain comparison with a double limit would refuse
  // this edge.
  r.speed = 0.7f;
  r.format = {AudioContainer::Mp3, 44100, 192u};
  EXPECT_TRUE(voice_lab_generate(r, deps_)) << "5000 characters, speed 0.7, 44.1 kHz at 192 kbps";
  r = request();
  r.speed = 1.3f;
  // The tone is trimmed and lower-cased before it is matched, then put in square brackets in front
  // of the spoken text.
  r.tone = " Calm ";
  r.format = {AudioContainer::Flac, 48000, std::nullopt};
  auto take = voice_lab_generate(r, deps_);
  ASSERT_TRUE(take) << take.error();
  EXPECT_EQ(take->tone, "calm");
  EXPECT_EQ(last_text_, "[calm] Hello from the lab.");
  EXPECT_EQ(take->language, "en") << "an empty language gives en";
  EXPECT_EQ(take->voice, "Adrian") << "an empty voice gives the default";
  // Synthesis gets the composed id with engine, voice and language, while the take keeps the plain
  // voice name.
  EXPECT_EQ(last_voice_, "soniox.Adrian.en");
}

TEST_F(GenerateTest, TakeIsWrittenListedAndReported) {
  auto r = request("  Hello from the lab.  ");
  r.language = "DE";
  r.format = {AudioContainer::Wav, 24000, std::nullopt};
  auto take = voice_lab_generate(r, deps_);
  ASSERT_TRUE(take) << take.error();
  EXPECT_TRUE(take->id.starts_with("take-1700000000123-")) << take->id;
  EXPECT_EQ(take->file_name, take->id + ".wav");
  EXPECT_EQ(take->path, (folder_ / take->file_name).string());
  EXPECT_EQ(take->text, "Hello from the lab.");
  EXPECT_EQ(take->language, "de");
  EXPECT_EQ(take->created_at, 1700000000123.0);
  EXPECT_DOUBLE_EQ(take->seconds, 0.3) << "0.25 s to one decimal, half away from zero";
  // A 44-byte WAV header, then 0.25 s of 16-bit mono: 24000 samples a second times 2 bytes times
  // 0.25 gives 12000.
  EXPECT_EQ(fs::file_size(folder_ / take->file_name), 44u + 12000u);
  const auto listed = load_voice_lab_takes(folder_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], *take);
  const auto seconds = emitter_.named("orvalo-read-aloud-seconds");
  ASSERT_EQ(seconds.size(), 1u);
  // The event carries the exact length. Only the take and the log line use the rounded 0.3.
  EXPECT_DOUBLE_EQ(seconds[0].payload.get<double>(), 0.25);
  EXPECT_TRUE(logs_.contains("voice lab: made a 0.3s wav take"));
}

TEST_F(GenerateTest, TwoTakesInOneMillisecondGetConsecutiveCounters) {
  auto first = voice_lab_generate(request(), deps_);
  auto second = voice_lab_generate(request(), deps_);
  ASSERT_TRUE(first && second);
  // Reads the digits after the last hyphen, so "take-1700000000123-4" gives 4. The two counters
  // are compared with each other, so the test does not depend on where counting starts.
  const auto counter = [](const std::string& id) { return std::stoul(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(first->id.substr(0, first->id.rfind('-')), second->id.substr(0, second->id.rfind('-')));
  EXPECT_EQ(counter(second->id), counter(first->id) + 1);
  const auto listed = load_voice_lab_takes(folder_);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, second->id) << "newest first";
}

TEST_F(GenerateTest, FailedListSaveAnswersFailedAndKeepsTheAudio) {
  fs::create_directories(folder_ / "history.json.tmp");  // the temporary file cannot be written
  auto take = voice_lab_generate(request(), deps_);
  EXPECT_EQ(take, std::unexpected(std::string("failed")));
  std::size_t audio_files = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) audio_files += is_take_file_name(entry.path().filename().string());
  // The audio is written before the list, and a failed list save does not remove it.
  EXPECT_EQ(audio_files, 1u);
  EXPECT_TRUE(logs_.contains("voice lab: history not saved: "));
  EXPECT_TRUE(emitter_.named("orvalo-read-aloud-seconds").empty());
}

TEST_F(GenerateTest, FolderThatCannotBeMadeAnswersFailed) {
  // A regular file in the middle of the path makes creating the folder fail.
  testing::write_file(env_.root() / "blocked", "a file where a folder goes");
  folder_ = env_.root() / "blocked" / "voice_lab";
  EXPECT_EQ(voice_lab_generate(request(), deps_), std::unexpected(std::string("failed")));
}

TEST(ExportFormats, ValidationTable) {
  struct Case { ExportFormat format; std::expected<void, std::string> result; };
  // An empty result means accepted, and an error names the field at fault. At 24000 Hz, 320 kbps
  // passes but 256 does not, so the bit rates are a set of values and not a range.
  const Case cases[] = {
      {{AudioContainer::Mp3, 44100, 192u}, {}},
      {{AudioContainer::Mp3, 24000, 320u}, {}},
      {{AudioContainer::Flac, 48000, std::nullopt}, {}},
      {{AudioContainer::Wav, 48000, 128u}, std::unexpected(std::string("kbps"))},
      {{AudioContainer::Mp3, 22050, 128u}, std::unexpected(std::string("sample_rate"))},
      {{AudioContainer::Mp3, 24000, 256u}, std::unexpected(std::string("kbps"))},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_export_format(c.format), c.result);
}

}  // namespace
}  // namespace orvalo::voice_lab
