// Narration into a chosen file with the services handed in: the checks before the dialog, the
// dialog's proposal, progress by chunks, the file written only when the audio is complete, and the
// command registered in the table with its channel.
#include "commands/narration_file_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "command_harness.h"
#include "support/fake_http_server.h"
#include "support/flac_decoder.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using narration::AudioContainer;
using narration::NarrationError;
using voice_lab::NarrationProgress;
using voice_lab::VoiceLabRequest;

// Runs a narration from request to finished file, with the voice catalog served by a local HTTP
// server and the speech, the dialog and the progress reports replaced by recording functions. The
// work goes through request checks, the save dialog, speech chunk by chunk, and the write. The
// tests stop it at one of these stages, or let it finish, and check that the later stages were not
// reached or that the file is right. The last test makes the same call through the command table.
constexpr const char* kCatalog = R"({"engine":"soniox","default":"Adrian",
    "voices":[{"name":"Adrian","gender":"male","accent":"us"}],"languages":["en","de"]})";

// Binary mode keeps every byte as it is on disk. A file that cannot be opened reads as an empty
// string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes, lowest first; C0 5D 00 00 gives 0x5DC0, which is 24000. Each byte is made
// unsigned first, because a char of 0x80 or more could otherwise be negative and spill into the
// higher bits. The caller has to make sure that at + 3 lies inside the string.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

// The fakes read the members through this at call time, so a test steers them by assigning cloud_,
// signed_in_, chunk_error_ or answer_ before it starts the narration.
class NarrateToFile : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("GET", "/voices", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kCatalog, "application/json");
    });
    // Started before url() is read, so the catalog's address belongs to a running server.
    server_.start();
    deps_.generate.cloud_mode = [this] { return cloud_; };
    deps_.generate.signed_in = [this] { return signed_in_; };
    deps_.generate.catalog.base_url = server_.url();
    deps_.generate.request_chunk = [this](std::string_view, std::string_view, bool, const narration::SpeechRequestFormat& f,
                                          float) -> std::expected<std::vector<std::uint8_t>, NarrationError> {
      // Counted before the error is returned, so a failed attempt counts as well.
      ++chunks_;
      if (chunk_error_) return std::unexpected(*chunk_error_);
      if (f.kind == narration::SpeechRequestFormat::Kind::Pcm) {
        // 0.5 s of a ramp, 16-bit little-endian.
        std::vector<std::uint8_t> pcm;
        // Half a second at the rate asked for: at 24000 that is 12000 samples, or 24000 bytes.
        for (std::uint32_t i = 0; i < f.sample_rate / 2; ++i) {
          // The ramp climbs from -10000 to 9900 and starts over every 200 samples, well inside the
          // 16-bit range.
          const auto v = static_cast<std::int16_t>((i % 200) * 100 - 10000);
          pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
          pcm.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
        return pcm;
      }
      return std::vector<std::uint8_t>(4000, 0xAA);
    };
    deps_.choose = [this](const std::string& name, const shell::FileFilter& filter)
        -> std::expected<std::optional<fs::path>, std::string> {
      // Recorded before the answer is given, so an empty list proves that the dialog was not asked
      // for.
      proposed_.push_back(name);
      filters_.push_back(filter);
      return answer_;
    };
    deps_.progress = [this](const NarrationProgress& p) {
      // Together with the atomic chunk counter, this lets the callbacks come from a thread other
      // than the test's.
      std::lock_guard lock(mutex_);
      progress_.push_back(p);
    };
  }

  // Builds a request that passes all the checks. The bit rate is set for MP3 only, since a WAV
  // request that has one is refused.
  VoiceLabRequest request(AudioContainer container = AudioContainer::Wav, std::string text = "Hello there.") {
    narration::ExportFormat format{container, 24000, std::nullopt};
    if (container == AudioContainer::Mp3) format.kbps = 128u;
    return {.text = std::move(text), .voice = "", .language = "en", .tone = std::nullopt, .speed = 1.0f, .format = format};
  }

  testing::TempEnv env_;
  testing::FakeHttpServer server_;
  NarrationFileDeps deps_;
  bool cloud_ = true, signed_in_ = true;
  std::atomic<int> chunks_{0};
  std::optional<NarrationError> chunk_error_;
  fs::path target_ = env_.root() / "story.wav";
  // Copies target_ when the fixture is built, so it must be declared after it. A test that changes
  // target_ later has to set this again.
  std::expected<std::optional<fs::path>, std::string> answer_ = std::optional<fs::path>(target_);
  std::vector<std::string> proposed_;
  std::vector<shell::FileFilter> filters_;
  std::mutex mutex_;
  std::vector<NarrationProgress> progress_;
};

TEST_F(NarrateToFile, ARefusedRequestNeverOpensTheDialog) {
  // Each row spoils a single thing in an otherwise valid request, so the code it expects can come
  // from that one cause.
  struct Case { std::string what; std::function<void(VoiceLabRequest&)> change; std::string code; };
  const Case cases[] = {
      {"on-device mode", [this](VoiceLabRequest&) { cloud_ = false; }, "on_device"},
      {"signed out", [this](VoiceLabRequest&) { signed_in_ = false; }, "signed_out"},
      {"blank script", [](VoiceLabRequest& r) { r.text = " \n "; }, "empty"},
      {"5001 characters", [](VoiceLabRequest& r) { r.text = std::string(5001, 'a'); }, "too_long"},
      {"wav with kbps", [](VoiceLabRequest& r) { r.format.kbps = 128u; }, "bad_request"},
      {"unknown voice", [](VoiceLabRequest& r) { r.voice = "Nobody"; }, "bad_request"},
      {"unlisted language", [](VoiceLabRequest& r) { r.language = "fr"; }, "bad_request"},
  };
  for (const auto& c : cases) {
    // The first two rows switch these off, and without the reset every later row would fail for
    // the wrong reason.
    cloud_ = signed_in_ = true;
    auto r = request();
    c.change(r);
    EXPECT_EQ(narrate_into_chosen_file(r, deps_), std::unexpected(c.code)) << c.what;
  }
  EXPECT_TRUE(proposed_.empty()) << "no dialog for a refused request";
  EXPECT_EQ(chunks_.load(), 0);
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(NarrateToFile, ACancelledDialogSpeaksNothingAndAnswersNull) {
  // An empty path inside a successful answer means that the user cancelled. That is not an error,
  // so the result is a success holding no path.
  answer_ = std::optional<fs::path>();
  const auto cancelled = narrate_into_chosen_file(request(AudioContainer::Mp3), deps_);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, std::nullopt);
  ASSERT_EQ(proposed_.size(), 1u);
  EXPECT_EQ(proposed_[0], "Narration.mp3");
  EXPECT_EQ(filters_[0], (shell::FileFilter{"MP3", {"mp3"}}));
  EXPECT_EQ(chunks_.load(), 0) << "nothing synthesised after a cancel";
  EXPECT_TRUE(progress_.empty());

  // Here the dialog itself fails. Its message is passed on word for word, and nothing is spoken.
  answer_ = std::unexpected(std::string("Save dialog task failed: portal gone"));
  EXPECT_EQ(narrate_into_chosen_file(request(), deps_), std::unexpected(std::string("Save dialog task failed: portal gone")));
  EXPECT_EQ(chunks_.load(), 0);
}

TEST_F(NarrateToFile, AWavNarrationIsOneValidFileWithProgressByChunk) {
  // Two sentences of ~700 bytes each: two chunks at the 1100-byte limit.
  const std::string sentence = std::string(690, 'a') + ". ";
  const auto answer = narrate_into_chosen_file(request(AudioContainer::Wav, sentence + sentence), deps_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->value_or(""), target_.string());
  EXPECT_EQ(proposed_, std::vector<std::string>{"Narration.wav"});
  EXPECT_EQ(filters_[0], (shell::FileFilter{"WAV", {"wav"}}));
  EXPECT_EQ(chunks_.load(), 2);

  const std::string file = read_all(target_);
  // The header fields are read at fixed places below, so a shorter file has to stop the test here.
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(file.substr(8, 4), "WAVE");
  EXPECT_EQ(le32(file, 4), file.size() - 8) << "the RIFF size covers the file";
  EXPECT_EQ(le32(file, 24), 24000u) << "the sample rate asked for";
  // Each chunk is 12000 samples of two bytes, 24000 bytes in all. Two of them after one 44-byte
  // header make 48044, so the chunks share a single header.
  EXPECT_EQ(file.size(), 44u + 2u * 24000u) << "two chunks of half a second each";

  std::lock_guard lock(mutex_);
  // Two chunks give three reports: one before any speech, with nothing done, and one after each
  // chunk.
  ASSERT_EQ(progress_.size(), 3u);
  EXPECT_EQ(progress_.front(), (NarrationProgress{0, 2}));
  EXPECT_EQ(progress_.back(), (NarrationProgress{2, 2}));
}

TEST_F(NarrateToFile, AFlacNarrationDecodes) {
  target_ = env_.root() / "story.flac";
  answer_ = std::optional<fs::path>(target_);
  auto r = request(AudioContainer::Flac);
  r.format.sample_rate = 48000;
  ASSERT_TRUE(narrate_into_chosen_file(r, deps_));
  EXPECT_EQ(proposed_, std::vector<std::string>{"Narration.flac"});
  const auto decoded = testing::decode_flac(read_all(target_));
  EXPECT_EQ(decoded.channels, 1u);
  EXPECT_EQ(decoded.rate, 48000u);
  // The short text is one chunk, and half a second at 48000 samples a second is 24000 samples.
  EXPECT_EQ(decoded.total, 24000u);
}

TEST_F(NarrateToFile, AFailedNarrationLeavesTheChosenFileAsItWas) {
  { std::ofstream(target_) << "the user's old file"; }
  struct Case { NarrationError error; std::string code; };
  const Case cases[] = {{NarrationError::signed_out(), "signed_out"},
                        {NarrationError::unavailable(), "unavailable"},
                        {NarrationError::failed("voice service answered 500"), "failed"}};
  // The caller gets only the short code; the detail inside the failed error is not part of the
  // answer.
  for (const auto& c : cases) {
    chunk_error_ = c.error;
    EXPECT_EQ(narrate_into_chosen_file(request(), deps_), std::unexpected(c.code));
    EXPECT_EQ(read_all(target_), "the user's old file");
  }

  // With the error still set, speech would fail first and the write would not be reached.
  chunk_error_.reset();
  deps_.write = [](const fs::path&, std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No space left on device (os error 28)"));
  };
  EXPECT_EQ(narrate_into_chosen_file(request(), deps_), std::unexpected(std::string("write_failed")));
  EXPECT_EQ(read_all(target_), "the user's old file");
}

// Through the dispatcher as the page calls it: the request and the channel decode, and without a
// sign-in the answer is "signed_out" before any dialog.
TEST(NarrateToFileCommand, ThePageCallReachesTheChecksBeforeAnyDialog) {
  testing::TempEnv env;
  harness::CommandHarness h;
  int dialogs = 0;
  // This dialog counts its calls and would answer as cancelled, so opening it too early shows in
  // the counter.
  h.state.manage(std::make_shared<shell::SaveDialogs>(shell::SaveDialogs{[&](const shell::SaveDialogOptions&) {
    ++dialogs;
    return shell::SaveDialogAnswer(std::optional<shell::FileLocation>());
  }}));
  const nlohmann::json request = {{"text", "Hello."}, {"voice", ""}, {"language", "en"}, {"tone", nullptr}, {"speed", 1.0},
                                  {"format", {{"container", "wav"}, {"sample_rate", 24000}, {"kbps", nullptr}}}};
  EXPECT_EQ(h.error("narrate_to_file", {{"request", request}, {"events", "__CHANNEL__:7"}}), "signed_out");
  EXPECT_EQ(dialogs, 0);
  // The request is the same valid one, so only the malformed channel text can make this call fail.
  EXPECT_FALSE(h.call("narrate_to_file", {{"request", request}, {"events", "seven"}}).ok) << "not a channel";
  EXPECT_FALSE(h.call("narrate_to_file", {{"events", "__CHANNEL__:8"}}).ok) << "no request";
}

}  // namespace
}  // namespace orvalo::commands
