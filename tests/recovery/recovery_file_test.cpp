// The recovery recording on disk: where it lives, how it is written and cleared, and the tolerant
// reader of its chunks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accounts/bootstrap.h"
#include "logging/log.h"
#include "recovery/recovery.h"
#include "support/temp_env.h"

namespace orvalo::recovery {
namespace {

namespace fs = std::filesystem;
using testing::TempEnv;

// Little builders for hand-made WAV files.
void put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
std::string chunk(std::string_view id, std::string body, std::optional<std::uint32_t> declared = std::nullopt) {
  std::string s(id);
  put32(s, declared.value_or(static_cast<std::uint32_t>(body.size())));
  s += body;
  return s;
}
std::string fmt_body(unsigned format, unsigned channels, unsigned bits, std::size_t size = 16) {
  std::string s;
  put16(s, format);
  put16(s, channels);
  put32(s, 16000);
  put32(s, 32000);
  put16(s, 2);
  put16(s, bits);
  s.resize(size, '\0');
  return s;
}
std::string pcm(std::initializer_list<int> samples) {
  std::string s;
  for (int v : samples) put16(s, static_cast<unsigned>(static_cast<std::uint16_t>(v)));
  return s;
}
std::string riff(const std::string& chunks) {
  std::string s = "RIFF";
  put32(s, static_cast<std::uint32_t>(4 + chunks.size()));
  return s + "WAVE" + chunks;
}
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

struct ReaderCase {
  std::string name;
  std::string file;
  std::variant<std::vector<float>, std::string> expected;  // samples or error text
};

TEST(RecoveryReader, ChunkLayouts) {
  const std::string fmt_ok = chunk("fmt ", fmt_body(1, 1, 16));
  const std::vector<ReaderCase> cases = {
      {"plain", riff(fmt_ok + chunk("data", pcm({16384, -32768, 1}))), std::vector<float>{0.5f, -1.0f, 1.0f / 32768}},
      {"43 bytes", riff(fmt_ok + chunk("data", "\x01\x02\x03")).substr(0, 43), "Recovery file is not a valid WAV"},
      {"not RIFF", "RIFX" + riff(fmt_ok + chunk("data", pcm({1, 2}))).substr(4), "Recovery file is not a valid WAV"},
      {"not WAVE", riff(fmt_ok + chunk("data", pcm({1, 2}))).replace(8, 4, "AVI "), "Recovery file is not a valid WAV"},
      {"stereo", riff(chunk("fmt ", fmt_body(1, 2, 16)) + chunk("data", pcm({1, 2, 3, 4}))),
       "Recovery WAV has unsupported format (fmt=1, ch=2, bits=16)"},
      {"8-bit", riff(chunk("fmt ", fmt_body(1, 1, 8)) + chunk("data", pcm({1, 2, 3, 4}))),
       "Recovery WAV has unsupported format (fmt=1, ch=1, bits=8)"},
      {"float format", riff(chunk("fmt ", fmt_body(3, 1, 32)) + chunk("data", pcm({1, 2, 3, 4}))),
       "Recovery WAV has unsupported format (fmt=3, ch=1, bits=32)"},
      {"14-byte fmt", riff(chunk("fmt ", fmt_body(1, 1, 16, 14)) + chunk("data", pcm({1, 2, 3, 4, 5, 6}))),
       "Recovery WAV has malformed fmt chunk"},
      {"1-byte data", riff(fmt_ok + chunk("data", std::string("\x07", 1)) + std::string(4, '\0')),
       "Recovery WAV contains no audio"},
      {"no data chunk", riff(fmt_ok + chunk("LIST", std::string(12, 'x'))), "Recovery WAV has no data chunk"},
      {"overlong data size", riff(fmt_ok + chunk("data", pcm({100, 200, 300}), 1000)),
       std::vector<float>{100 / 32768.f, 200 / 32768.f, 300 / 32768.f}},
      {"odd data size ignores the last byte", riff(fmt_ok + chunk("data", pcm({8192, 4}) + "\x01", 5)),
       std::vector<float>{0.25f, 4 / 32768.f}},
      {"odd-size chunk is padded", riff(fmt_ok + chunk("odd ", "abc") + std::string(1, '\0') + chunk("data", pcm({-16384, 2, 3}))),
       std::vector<float>{-0.5f, 2 / 32768.f, 3 / 32768.f}},
      {"two data chunks: the last counts", riff(fmt_ok + chunk("data", pcm({1, 1, 1})) + chunk("data", pcm({8192, 8192}))),
       std::vector<float>{0.25f, 0.25f}},
      {"no fmt chunk reads as PCM mono 16-bit", riff(chunk("junk", std::string(16, 'j')) + chunk("data", pcm({16384, 16384}))),
       std::vector<float>{0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = bytes_of(c.file);
    auto decoded = decode_recovery_wav(bytes);
    if (std::holds_alternative<std::string>(c.expected)) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), std::get<std::string>(c.expected));
    } else {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_EQ(*decoded, std::get<std::vector<float>>(c.expected));
    }
  }
}

class RecoveryFile : public ::testing::Test {
 protected:
  void SetUp() override { accounts::reset_account_state_for_tests(); }
  void TearDown() override { accounts::reset_account_state_for_tests(); }
  fs::path path() const { return *recovery_wav_path(); }
  TempEnv env;
};

TEST_F(RecoveryFile, PathIsInTheAccountFolder) {
  auto folder = accounts::app_data_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(path(), *folder / "recovery" / "last-recording.wav");
}

TEST_F(RecoveryFile, SavedRecordingIsPrivateSizedAndReadsBack) {
  logging::LogCapture log;
  const std::vector<float> samples(24000, 0.5f);
  auto saved = save_recovery_wav(samples);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, 44u + 2 * samples.size());
  EXPECT_TRUE(log.contains("Recovery WAV saved: 1.5s (48044 bytes)"));

  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing but the recording is left in the folder (no temporary file).
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(path().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);

  auto file = read_recovery_file();
  ASSERT_TRUE(file.has_value()) << file.error();
  auto decoded = decode_recovery_wav(file->bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->size(), samples.size());
  EXPECT_FLOAT_EQ((*decoded)[0], 16383.0f / 32768.0f);  // written ×32767, read ÷32768
}

TEST_F(RecoveryFile, ClearLogsOnlyWhenSomethingWasDeleted) {
  {
    logging::LogCapture log;
    clear_recovery_wav();
    EXPECT_FALSE(log.contains("Recovery WAV cleared"));
    EXPECT_FALSE(log.contains("Failed to clear recovery WAV"));
  }
  ASSERT_TRUE(save_recovery_wav(std::vector<float>(10, 0.1f)).has_value());
  logging::LogCapture log;
  clear_recovery_wav();
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_TRUE(log.contains("Recovery WAV cleared"));
}

TEST_F(RecoveryFile, ClearFailureIsWarnedAndTheEntryRemains) {
  // A folder in the file's place cannot be removed as a file.
  fs::create_directories(path() / "inside");
  logging::LogCapture log;
  clear_recovery_wav();
  EXPECT_TRUE(fs::exists(path()));
  EXPECT_FALSE(log.messages(logging::Level::Warn).empty());
  EXPECT_TRUE(log.contains("Failed to clear recovery WAV: "));
}

TEST_F(RecoveryFile, MissingFileReadsAsNoRecoveryRecording) {
  auto file = read_recovery_file();
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(file.error().starts_with("No recovery recording: ")) << file.error();
  EXPECT_NE(file.error().find("No such file or directory"), std::string::npos) << file.error();
}

TEST_F(RecoveryFile, ConditionalClearKeepsANewerRecording) {
  ASSERT_TRUE(save_recovery_wav(std::vector<float>(100, 0.1f)).has_value());
  auto first = read_recovery_file();
  ASSERT_TRUE(first.has_value());
  // A new dictation replaces the file, same size: still another file (a new inode).
  ASSERT_TRUE(save_recovery_wav(std::vector<float>(100, -0.1f)).has_value());
  clear_recovery_wav_if_unchanged(first->stamp);
  ASSERT_TRUE(fs::exists(path()));
  auto second = read_recovery_file();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->bytes, first->bytes);
  clear_recovery_wav_if_unchanged(second->stamp);
  EXPECT_FALSE(fs::exists(path()));
}

}  // namespace
}  // namespace orvalo::recovery
