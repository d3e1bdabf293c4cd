// Paths of test data from the dependency cache and the build, and a small WAV reader.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>
#include "support/build_paths.h"

namespace orvalo::testing {

inline std::filesystem::path silero_model_path() { return ORVALO_TEST_SILERO_MODEL; }
inline std::filesystem::path jfk_wav_path() { return ORVALO_TEST_JFK_WAV; }
inline std::filesystem::path whisper_cli_path() { return ORVALO_TEST_WHISPER_CLI; }
inline std::filesystem::path fixtures_dir() { return ORVALO_TEST_FIXTURES_DIR; }
inline std::filesystem::path test_binary_dir() { return ORVALO_TEST_BINARY_DIR; }
inline std::filesystem::path orvalo_binary() { return ORVALO_BIN; }
// Where the build wrote the generated test models (one folder per kit).
inline std::filesystem::path test_models_dir() { return ORVALO_TEST_MODELS_DIR; }
// The generated Whisper model whose decoder says kScriptedWhisperSentence for any recording longer
// than whisper.cpp's minimum, in one segment, language detected as English.
inline std::filesystem::path scripted_whisper_model_path() { return ORVALO_TEST_SCRIPTED_WHISPER_MODEL; }
inline constexpr std::string_view kScriptedWhisperSentence = "and so my fellow americans";
// The CMU pronunciation lexicon scripts/setup places in the dependency cache.
inline std::filesystem::path cmu_lexicon_path() { return ORVALO_TEST_CMU_LEXICON; }

struct Audio {
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved, in [-1, 1]
};

// Reads any file libsndfile reads; throws std::runtime_error on failure.
Audio read_audio(const std::filesystem::path& path);
// Writes `audio` as a 16-bit PCM WAV file; throws std::runtime_error on failure.
void write_wav16(const std::filesystem::path& path, const Audio& audio);

}  // namespace orvalo::testing
