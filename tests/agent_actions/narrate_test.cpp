/*
 * Runs narrate with its surroundings faked: a local HTTP server hands out the voice catalogue,
 * settings live in memory, the clock stands still, and two callbacks take the place of the
 * on-device engine and the cloud voice service. Onboarding, then the Read Aloud setting, then the
 * general setting decide which callback speaks, and the audio ends up in a real file under a
 * temporary home. The callbacks record what they were given in pieces and chunks, so a test can
 * tell which path ran. The last test leaves narrate aside and checks the WAV reader and writer
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <barrier>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_actions/narrate.h"
#include "agent_actions/narration_wav.h"
#include "kokoro/wav.h"
#include "settings/default_bindings.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/temp_env.h"

namespace orvalo::agent_actions {
namespace {

namespace fs = std::filesystem;
using narration::NarrationError;
using narration::SpeechRequestFormat;
using nlohmann::json;

// The tests lean on these values: Adrian is the voice reported when a request names none, the
// spelling speechify.Nova is what "speechify.nova" must come back as, and a language outside the
// three, such as xx, is refused.
constexpr const char* kCatalog = R"({"engine":"soniox","default":"Adrian",
    "voices":[{"name":"Adrian"},{"name":"speechify.Nova"}],"languages":["en","de","es"]})";

// Tests change record directly between calls. get_settings returns a copy of it, so the next
// narrate call sees the change.
class MemorySettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override { return record; }
  void write_settings(settings::AppSettings s) override { record = std::move(s); }
  settings::AppSettings record;
};

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::vector<std::uint8_t> bytes_of_file(const fs::path& path) {
  const std::string s = testing::read_file(path);
  return {s.begin(), s.end()};
}

// Reads sample index after the 44-byte header, low byte first: index 1 is bytes 46 and 47. The
// cast to 16 bits restores the sign, so 0x8001 becomes -32767. The caller makes sure the file is
// long enough.
std::int16_t sample16(const std::vector<std::uint8_t>& wav, std::size_t index) {
  return static_cast<std::int16_t>(wav[44 + 2 * index] | wav[45 + 2 * index] << 8);
}
// The top byte is widened to unsigned before its shift. Left as a promoted int, a byte of 128 or
// more would land in the sign bit.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Holds the fakes and the switches. The callbacks built in SetUp capture this and read the members
// when they are called, so a test can flip a flag or replace speak between two narrate calls
// without rebuilding deps.
class Narrate : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("GET", "/voices", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kCatalog, "application/json");
    });
    server.start();
    // The starting mode is on-device: the Read Aloud setting is unset, so the general one counts.
    // Cloud tests call cloud() or set a mode themselves.
    settings.record.transcription_mode = settings::TranscriptionMode::Local;
    settings.record.read_aloud_transcription_mode = std::nullopt;
    settings.record.app_language = "de";
    // A fixed time makes automatic file names predictable: this one gives "Narration 2026-03-01
    // 09.00.00". It does not advance, so further automatic files in one test get numbered names.
    clock.set_now(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(9));
    deps.settings = &settings;
    deps.onboarding_active = [this] { return onboarding; };
    deps.signed_in = [this] { return signed_in; };
    deps.on_device_installed = [this] { return installed; };
    // The piece is recorded before an error or speak is looked at, so a failing call still counts
    // and speak finds the current piece already in pieces.
    deps.speak_on_device = [this](const std::string& piece) -> std::expected<std::vector<std::uint8_t>, std::string> {
      {
        // The lock covers the append and is released before speak runs. Held longer, it would hang
        // the two-narration test, where one thread waits inside speak for the other to get there.
        std::lock_guard lock(mutex);
        pieces.push_back(piece);
      }
      if (on_device_error) return std::unexpected(*on_device_error);
      if (speak) return speak(piece);
      // One sample per byte of the piece, so the length follows the script.
      std::vector<float> samples(piece.size(), 0.1f);
      return *kokoro::encode_wav_f32(samples);
    };
    deps.catalog.base_url = server.url();
    // Stands in for the cloud voice service. Like the on-device callback, it records the request
    // first, then returns chunk_error if one is set, and otherwise gives audio of a known length
    // for the answer's seconds.
    deps.request_chunk = [this](std::string_view text, std::string_view voice, bool, const SpeechRequestFormat& f,
                                float speed) -> std::expected<std::vector<std::uint8_t>, NarrationError> {
      {
        std::lock_guard lock(mutex);
        chunks.push_back({std::string(text), std::string(voice), f, speed});
      }
      if (chunk_error) return std::unexpected(*chunk_error);
      // 16-bit mono takes two bytes a sample, so sample_rate bytes are half a second at any rate:
      // 48000 bytes are 24000 samples at 48 kHz.
      if (f.kind == SpeechRequestFormat::Kind::Pcm) return std::vector<std::uint8_t>(f.sample_rate, 0);  // 0.5 s
      return std::vector<std::uint8_t>(4000, 0xAA);  // 0.25 s at 128 kbps
    };
    deps.paths.clock = &clock;
    fs::create_directories(env.home() / "Downloads");
    fs::create_directories(out);
  }

  // Sets just the Read Aloud mode, which wins over the general mode that SetUp left at Local.
  void cloud() { settings.record.read_aloud_transcription_mode = settings::TranscriptionMode::Cloud; }
  fs::path narrations() const { return env.home() / "Downloads" / "Orvalo Narrations"; }

  struct Chunk {
    std::string text;
    std::string voice;
    SpeechRequestFormat format;
    float speed;
  };

  testing::TempEnv env;
  testing::FakeHttpServer server;
  testing::FakeClock clock;
  MemorySettings settings;
  NarrateDeps deps;
  // Built from env.root(), so env must stay declared above it: members are initialised in order of
  // declaration.
  fs::path out = env.root() / "out";
  bool onboarding = false;
  bool signed_in = true;
  bool installed = true;
  // While set, this wins over speak, so a test that wants its own audio has to reset it first.
  std::optional<std::string> on_device_error;
  std::optional<NarrationError> chunk_error;
  // Replaces the default audio when set. An empty function, or nullptr assigned to it, brings the
  // default back.
  std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string&)> speak;
  // Guards the appends to pieces and chunks, since narrations may run on several threads. The
  // tests read both without it, once the calls they look at have returned or from inside speak.
  std::mutex mutex;
  std::vector<std::string> pieces;
  std::vector<Chunk> chunks;
};

// Runs one request per row in a single fixture, each with its mode, and compares either one member
// of the answer or the whole error. Rows sit in pairs around a limit: speeds 0.7 and 1.3 pass
// while 0.69 and 1.31 fail, so both ends belong to the range.
TEST_F(Narrate, RequestsAnswerAsTheRulesSay) {
  struct Case {
    std::string name;
    bool cloud;
    json params;
    std::string code;       // "" = success
    std::string message;    // error message, or a member the answer must hold: "key=value-json"
  };
  const std::string wav_msg = "This narration is a .wav file, so output_path must end in .wav.";
  const std::string speechify_msg =
      "Speechify voices export English MP3 at normal speed and natural tone. Use language en, format mp3, and omit "
      "tone and speed.";
  const std::string read_msg = "The request's parameters could not be read.";
  // The length limit counts characters, not bytes: 5000 accented letters take 10000 bytes in UTF-8
  // and still pass. The language is trimmed before it is quoted in the error, while an unknown
  // voice is quoted with its spaces. "Speechify plain" succeeds although the app language is de,
  // so a language counts against a Speechify voice when the request names it, as the es row does.
  const std::vector<Case> cases = {
      {"null params", false, nullptr, "bad_params", read_msg},
      {"speed as text", false, {{"text", "Hi."}, {"speed", "1.0"}}, "bad_params", read_msg},
      {"voice as number", false, {{"text", "Hi."}, {"voice", 3}}, "bad_params", read_msg},
      {"six-element array", false, json::array({"Hi.", nullptr, nullptr, nullptr, nullptr, nullptr}), "bad_params", read_msg},
      {"blank text", false, {{"text", "  \n "}}, "bad_params", "text is empty. Give Orvalo the script to narrate."},
      {"5000 accented letters", false, {{"text", repeat("\u00e9", 5000)}}, "", "format=\"wav\""},
      {"5001 letters", false, {{"text", repeat("a", 5001)}}, "too_long",
       "That script is 5001 characters; one narration takes up to 5000 (about five minutes of speech). Split it into "
       "parts and narrate each."},
      {"on-device .mp3 path", false,
       {{"text", "Hi."}, {"format", "mp3"}, {"output_path", (out / "a.mp3").string()}}, "bad_output_path", wav_msg},
      {"on-device mp3 without a path", false, {{"text", "Hi."}, {"format", "mp3"}}, "", "format=\"wav\""},
      {"on-device Speechify in any case", false, {{"text", "Hi."}, {"voice", " SpeechiFY.nova"}}, "on_device_mode",
       "Speechify voices require Cloud Mode in Orvalo\u2019s Read Aloud settings."},
      {"on-device other voice ignored", false, {{"text", "Hi."}, {"voice", "NoSuchVoice"}}, "", "voice=\"on-device\""},
      {"seven-element array", false, json::array({"Hi.", nullptr, nullptr, nullptr, 1, nullptr, nullptr}), "",
       "voice=\"on-device\""},
      {"EN-us reads as en", true, {{"text", "Hi."}, {"language", "EN-us"}}, "", "language=\"en\""},
      {"app language as default", true, {{"text", "Hi."}}, "", "language=\"de\""},
      {"unlisted language", true, {{"text", "Hi."}, {"language", " xx-YY "}}, "unknown_language",
       "Orvalo can't narrate in \"xx-YY\". Use a two-letter language code from list_narration_voices (for example en, "
       "es, fr, de)."},
      {"unknown voice as sent", true, {{"text", "Hi."}, {"voice", " Bob "}}, "unknown_voice",
       "Orvalo has no narration voice called  Bob . Call list_narration_voices for the names."},
      {"Warm with a space", true, {{"text", "Hi."}, {"tone", "Warm "}}, "", "tone=\"warm\""},
      {"empty tone", true, {{"text", "Hi."}, {"tone", ""}}, "", "tone=null"},
      {"angry", true, {{"text", "Hi."}, {"tone", "angry"}}, "bad_params",
       "tone must be one of: excited, happy, warm, calm, playful, serious, dramatic, deadpan, whispering, sad. For a "
       "single moment, write an audio tag like [laughs] into the text instead."},
      {"speed 0.7", true, {{"text", "Hi."}, {"speed", 0.7}}, "", "speed=0.7"},
      {"speed 1.3", true, {{"text", "Hi."}, {"speed", 1.3}}, "", "speed=1.3"},
      {"speed 0.69", true, {{"text", "Hi."}, {"speed", 0.69}}, "bad_params",
       "speed must be between 0.7 and 1.3 (1.0 is normal)."},
      {"speed 1.31", true, {{"text", "Hi."}, {"speed", 1.31}}, "bad_params",
       "speed must be between 0.7 and 1.3 (1.0 is normal)."},
      {"speed absent", true, {{"text", "Hi."}}, "", "speed=1.0"},
      {"FLAC in capitals", true, {{"text", "Hi."}, {"format", " FLAC"}}, "", "format=\"flac\""},
      {"empty format", true, {{"text", "Hi."}, {"format", ""}}, "", "format=\"mp3\""},
      {"ogg", true, {{"text", "Hi."}, {"format", "ogg"}}, "bad_params", "format must be mp3, wav or flac."},
      {"Speechify plain", true, {{"text", "Hi."}, {"voice", "SPEECHIFY.NOVA"}}, "", "provider=\"Speechify\""},
      {"Speechify speed 1.0", true, {{"text", "Hi."}, {"voice", "speechify.nova"}, {"speed", 1.0}}, "",
       "voice=\"speechify.Nova\""},
      {"Speechify wav", true, {{"text", "Hi."}, {"voice", "speechify.Nova"}, {"format", "wav"}}, "bad_params",
       speechify_msg},
      {"Speechify tone", true, {{"text", "Hi."}, {"voice", "speechify.Nova"}, {"tone", "calm"}}, "bad_params",
       speechify_msg},
      {"Speechify language", true, {{"text", "Hi."}, {"voice", "speechify.Nova"}, {"language", "es"}}, "bad_params",
       speechify_msg},
      {"Speechify speed 1.1", true, {{"text", "Hi."}, {"voice", "speechify.Nova"}, {"speed", 1.1}}, "bad_params",
       speechify_msg},
      {"relative output path", true, {{"text", "Hi."}, {"output_path", "a.mp3"}}, "bad_output_path",
       "output_path must be a full path on this computer."},
  };
  for (const auto& c : cases) {
    // Set afresh for each row, because the rows share one settings record and the mode of the
    // previous row would otherwise carry over.
    settings.record.read_aloud_transcription_mode =
        c.cloud ? settings::TranscriptionMode::Cloud : settings::TranscriptionMode::Local;
    const auto reply = narrate(c.params, deps);
    if (c.code.empty()) {
      ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error().code << " " << reply.error().message;
      // Splits at the first '=' and parses the right side as JSON, so a string needs its quotes
      // (voice="on-device") while null and 0.7 stand bare. Numbers compare exactly as doubles: an
      // answer holding the float nearest to 0.7, about 0.69999999, would not match.
      const auto eq = c.message.find('=');
      EXPECT_EQ((*reply)[c.message.substr(0, eq)], json::parse(c.message.substr(eq + 1))) << c.name;
      EXPECT_TRUE(fs::exists((*reply)["path"].get<std::string>())) << c.name;
    } else {
      ASSERT_FALSE(reply.has_value()) << c.name;
      EXPECT_EQ(reply.error(), (ActionError{c.code, c.message})) << c.name;
    }
  }
}

// Onboarding outranks both settings. pieces staying empty shows that the on-device voice was not
// called, which the answer alone would not prove.
TEST_F(Narrate, OnboardingUsesTheCloudEvenWithBothSettingsLocal) {
  settings.record.read_aloud_transcription_mode = settings::TranscriptionMode::Local;
  onboarding = true;
  const auto reply = narrate({{"text", "Hello."}}, deps);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["provider"], "Soniox");
  EXPECT_TRUE(pieces.empty());
  // The general setting counts when the Read Aloud one is unset.
  onboarding = false;
  settings.record.read_aloud_transcription_mode = std::nullopt;
  settings.record.transcription_mode = settings::TranscriptionMode::Cloud;
  ASSERT_TRUE(narrate({{"text", "Hello."}}, deps).has_value());
  EXPECT_TRUE(pieces.empty());
}

// An untouched server proves the order: the sign-in check comes before the catalogue request, so a
// signed-out user causes no network traffic.
TEST_F(Narrate, SignedOutAnswersBeforeTheCatalogueIsFetched) {
  cloud();
  signed_in = false;
  EXPECT_EQ(narrate({{"text", "Hello."}}, deps).error(),
            (ActionError{"signed_out", "Orvalo isn't signed in. Ask the user to open Orvalo and sign in, then try again."}));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Narrate, CloudFailuresMapToTheirCodesAndLeaveNoFile) {
  cloud();
  const std::vector<std::pair<NarrationError, ActionError>> cases = {
      {NarrationError::signed_out(),
       {"signed_out", "Orvalo isn't signed in. Ask the user to open Orvalo and sign in, then try again."}},
      {NarrationError::unavailable(),
       {"narration_unavailable", "Orvalo's narration voices aren't available right now. Try again later."}},
      {NarrationError::failed("boom"),
       {"narration_failed", "Orvalo's voice service couldn't finish the narration. Try again in a minute."}},
  };
  // The detail "boom" must not reach the answer, which carries a fixed message for each kind of
  // failure.
  for (const auto& [given, expected] : cases) {
    chunk_error = given;
    EXPECT_EQ(narrate({{"text", "Hello."}}, deps).error(), expected);
  }
  // is_empty throws on a folder that does not exist, so this also relies on narrate having made
  // the narrations folder before it asked for audio.
  EXPECT_TRUE(fs::is_empty(narrations()));
  // Nothing listens on this port, so the catalogue cannot be fetched. chunk_error still holds the
  // failure from the last row, which would answer narration_failed. Getting narration_unavailable
  // shows that the request stopped at the catalogue.
  deps.catalog.base_url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  EXPECT_EQ(narrate({{"text", "Hello."}}, deps).error().code, "narration_unavailable");
}

// Compares the answer as text, so key order and number format count too. The keys come out
// alphabetically, and 0.5 seconds follows from the 48000 bytes the fake returns. The path keeps
// its capital .WAV, since the extension is matched without regard to case.
TEST_F(Narrate, CloudAnswerIsSortedAndRounded) {
  cloud();
  const auto reply = narrate({{"text", "Hello."}, {"tone", "Calm"}, {"speed", 0.75}, {"format", "wav"},
                              {"output_path", (out / "take.WAV").string()}},
                             deps);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->dump(),
            R"({"format":"wav","language":"de","note":"The audio is AI-generated. Clearly disclose that wherever you )"
            R"(publish it.","path":")" + (out / "take.WAV").string() +
                R"(","provider":"Soniox","seconds":0.5,"speed":0.75,"tone":"calm","voice":"Adrian"})");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].voice, "Adrian");
  // A wav request asks the service for raw PCM at 48 kHz, and the header around it is written
  // locally. The rate in that header, checked below at byte 24, has to be the same or the audio
  // would play at the wrong speed.
  EXPECT_EQ(chunks[0].format, SpeechRequestFormat::pcm(48000));
  EXPECT_FLOAT_EQ(chunks[0].speed, 0.75f);
  const auto file = bytes_of_file(out / "take.WAV");
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(le32(file, 24), 48000u);
}

TEST_F(Narrate, FlacIsWrittenAt48kHz) {
  cloud();
  const auto reply = narrate({{"text", "Hello."}, {"format", "FLAC"}}, deps);
  ASSERT_TRUE(reply.has_value());
  const fs::path path = (*reply)["path"].get<std::string>();
  EXPECT_EQ(path.extension(), ".flac");
  const auto file = bytes_of_file(path);
  // A FLAC file starts with a 4-byte marker, a 4-byte block header and 34 bytes of STREAMINFO,
  // together 42, so the reads up to byte 20 are in range.
  ASSERT_GE(file.size(), 42u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "fLaC");
  // STREAMINFO: the sample rate is the 20 bits after the block sizes and frame sizes.
  const std::uint32_t rate = (file[18] << 12) | (file[19] << 4) | (file[20] >> 4);
  // 48000 is 0x0BB80 in 20 bits, held as 0x0B, 0xB8 and the upper half of byte 20: 45056 + 2944 +
  // 0.
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(chunks.at(0).format, SpeechRequestFormat::pcm(48000));
}

TEST_F(Narrate, OnDeviceWritesClampedSixteenBitSamplesAndAnswersByteForByte) {
  // Two pieces: a float WAV with out-of-range samples, then a 16-bit one of 36,000 samples.
  speak = [this](const std::string&) -> std::expected<std::vector<std::uint8_t>, std::string> {
    // The fixture has already recorded the current piece, so a size of 1 means this is the first
    // one.
    if (pieces.size() == 1) {
      const std::vector<float> samples = {1.5f, -1.5f, 0.25f, -0.25f};
      return *kokoro::encode_wav_f32(samples);
    }
    std::vector<float> quiet(36000, 0.5f);
    auto as16 = *write_wav_pcm16(quiet);  // integer samples read back as floats
    return as16;
  };
  const std::string script = "First sentence here. " + repeat("And a longer second part of the script goes on. ", 3);
  // The on-device path ignores the voice, the flac format and a speed of 2, which the cloud path
  // would refuse as out of range. The file is still a .wav.
  const auto reply = narrate({{"text", script}, {"voice", "ignored"}, {"format", "flac"}, {"speed", 2}}, deps);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  // The checks below need the script to be split at least once. A shorter script spoken as one
  // piece would never reach the 16-bit branch of speak.
  ASSERT_GE(pieces.size(), 2u);
  const std::string path = (*reply)["path"].get<std::string>();
  EXPECT_EQ(path, (narrations() / "Narration 2026-03-01 09.00.00.wav").string());
  const auto file = bytes_of_file(path);
  ASSERT_GE(file.size(), 44u + 8);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(file[20] | file[21] << 8, 1);   // PCM
  EXPECT_EQ(file[22] | file[23] << 8, 1);   // one channel
  EXPECT_EQ(le32(file, 24), 24000u);
  EXPECT_EQ(file[34] | file[35] << 8, 16);  // bits
  // 1.5 is limited to 1 before scaling by 32767. Without the limit, 49150 would not fit in 16
  // bits.
  EXPECT_EQ(sample16(file, 0), 32767);
  EXPECT_EQ(sample16(file, 1), -32767);     // -1 after the limit, times 32767
  // 0.25 * 32767 is 8191.75, and the fraction is cut rather than rounded. The negative sample is
  // cut toward zero as well, to -8191.
  EXPECT_EQ(sample16(file, 2), 8191);
  EXPECT_EQ(sample16(file, 3), -8191);
  EXPECT_EQ(sample16(file, 4), 16383);      // 16383/32768 read back, times 32767, cut
  // Pieces are joined with no silence between them: 4 samples from the first and 36000 from each
  // later one. With two pieces that is 36004.
  const std::size_t total = 4 + 36000 * (pieces.size() - 1);
  // Byte 40 holds the size of the audio data in bytes, two for each sample.
  EXPECT_EQ(le32(file, 40), total * 2);
  // One decimal place: 36004 samples at 24000 a second are 1.50017 seconds, reported as 1.5.
  const double seconds = std::round(static_cast<double>(total) / 24000 * 10) / 10;
  // Unlike a cloud answer, this one has no language, provider, speed or tone member.
  EXPECT_EQ(reply->dump(),
            R"({"format":"wav","note":"Orvalo's Read Aloud is in On-Device Mode, so this used the on-device voice and )"
            R"(no words left the computer. Switching Read Aloud to Cloud Mode in Orvalo's settings uses the cloud voices )"
            R"(instead.","path":")" + path + R"(","seconds":)" + json(seconds).dump() + R"(,"voice":"on-device"})");
}

TEST_F(Narrate, OnDeviceFailuresAnswerWithoutAFile) {
  installed = false;
  EXPECT_EQ(narrate({{"text", "Hi."}}, deps).error().code, "on_device_voice_missing");
  installed = true;
  on_device_error = "engine gone";
  EXPECT_EQ(narrate({{"text", "Hi."}}, deps).error(),
            (ActionError{"narration_failed", "Orvalo's on-device voice couldn't finish the narration."}));
  // Needed before speak is set, because the fixture returns on_device_error first.
  on_device_error.reset();
  // Four bytes that are not a WAV file: the voice reports success, but its audio cannot be read,
  // and that must end as a failed narration too.
  speak = [](const std::string&) -> std::expected<std::vector<std::uint8_t>, std::string> {
    return std::vector<std::uint8_t>{'I', 'D', '3', 0};
  };
  EXPECT_EQ(narrate({{"text", "Hi."}}, deps).error().code, "narration_failed");
  EXPECT_TRUE(fs::is_empty(narrations()));
  // An existing file at the caller's path is never overwritten.
  testing::write_file(out / "mine.wav", "keep");
  // Back to working audio, so the refusal below can come from the taken path alone.
  speak = nullptr;
  EXPECT_EQ(narrate({{"text", "Hi."}, {"output_path", (out / "mine.wav").string()}}, deps).error().code,
            "bad_output_path");
  EXPECT_EQ(testing::read_file(out / "mine.wav"), "keep");
}

TEST_F(Narrate, TwoAutomaticNarrationsInOneSecondGiveTwoFiles) {
  // Both narrations pick their name before either has audio: they pick the same one.
  std::barrier both(2);
  speak = [&](const std::string& piece) -> std::expected<std::vector<std::uint8_t>, std::string> {
    // Holds each narration until the other one is speaking as well. Both scripts must give the
    // same number of pieces, or one thread would wait here for ever.
    both.arrive_and_wait();
    std::vector<float> samples(piece.size(), 0.2f);
    return *kokoro::encode_wav_f32(samples);
  };
  NarrateReply first, second;
  {
    // The jthreads join at the end of this block, so both replies are complete before they are
    // read.
    std::jthread a([&] { first = narrate({{"text", "One."}}, deps); });
    std::jthread b([&] { second = narrate({{"text", "Two!"}}, deps); });
  }
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  std::vector<std::string> paths = {(*first)["path"].get<std::string>(), (*second)["path"].get<std::string>()};
  // Which thread gets the plain name is a matter of timing, so the paths are sorted. A space sorts
  // before a dot, which puts the " (1)" name first.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{(narrations() / "Narration 2026-03-01 09.00.00 (1).wav").string(),
                                             (narrations() / "Narration 2026-03-01 09.00.00.wav").string()}));
}

TEST(NarrationWav, ReadsIntegerAndFloatSamples) {
  const std::vector<float> f = {0.5f, -1.0f};
  EXPECT_EQ(read_wav_samples(*kokoro::encode_wav_f32(f)), f);
  // The rate differs from the 24000 used on the device, and reading the samples back does not
  // depend on it.
  const auto pcm = *write_wav_pcm16(std::vector<float>{0.5f, -1.0f}, 16000);
  const auto back = *read_wav_samples(pcm);
  ASSERT_EQ(back.size(), 2u);
  // Writing multiplies by 32767 and cuts, while reading divides by 32768, so a round trip is
  // slightly off: 0.5 becomes 16383 and comes back as about 0.49997.
  EXPECT_FLOAT_EQ(back[0], 16383 / 32768.0f);
  EXPECT_FLOAT_EQ(back[1], -32767 / 32768.0f);
  EXPECT_EQ(read_wav_samples(std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}), std::nullopt);
  auto truncated = pcm;
  // The format chunk's body runs from byte 20 to byte 36, so a cut at 30 leaves it half there. The
  // reader must answer nullopt rather than read past the end.
  truncated.resize(30);  // inside the format chunk
  EXPECT_EQ(read_wav_samples(truncated), std::nullopt);
}

}  // namespace
}  // namespace orvalo::agent_actions
