// Shared pieces of the on-device voice tests: the generated models of gen_kokoro.py staged into a
// model folder under their installed names, a small lexicon whose words give known id counts, and
// settings held in memory.
//
// With tokenizer.json (space included) a text of a words "ah" (phoneme ɑ) and b words "ahh" (ˈɑ)
// runs 2 + 2a + 3b ids; the generated model's waveform mean is then the style row's value, which
// in pack_520.bin is ids / 10000.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>

#include "kokoro/engine.h"
#include "settings/default_bindings.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::kokoro::test {

namespace fs = std::filesystem;

inline constexpr std::string_view kLexicon = R"(MNCL
("ah" nil (((aa) 0)))
("ahh" nil (((aa) 1)))
("five" nil (((f ay v) 1)))
("dollars" nil (((d aa) 1) ((l er z) 0)))
("hello" nil (((hh ax) 0) ((l ow) 1)))
("world" nil (((w er l d) 1)))
)";

inline fs::path kit(const std::string& name) { return testing::test_models_dir() / "kokoro" / name; }

// `ah_words` words "ah" and `ahh_words` words "ahh", spaced.
inline std::string words(std::size_t ah_words, std::size_t ahh_words = 0) {
  std::string out;
  for (std::size_t i = 0; i < ah_words; ++i) out += "ah ";
  for (std::size_t i = 0; i < ahh_words; ++i) out += "ahh ";
  return out;
}

inline double mean(const std::vector<float>& samples) {
  return std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
}

class FakeSettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings value;
  settings::AppSettings get_settings() override { return value; }
  void write_settings(settings::AppSettings s) override { value = std::move(s); }
};

// A model folder with the generated files under their installed names.
struct ModelFolder {
  fs::path dir;

  void put(const std::string& source, const std::string& installed) const {
    fs::create_directories(dir);
    fs::copy_file(kit(source), dir / installed, fs::copy_options::overwrite_existing);
  }
  // The quantised model, tokenizer.json and af_heart.bin (pack_520.bin); `model` and the others
  // choose other generated files.
  void install(const std::string& model = "model.onnx", const std::string& tokenizer = "tokenizer.json",
               const std::string& pack = "pack_520.bin") const {
    put(model, "model_uint8_ts.onnx");
    put(tokenizer, "tokenizer.json");
    put(pack, "af_heart.bin");
  }
};

// Engine options reading the lexicon above from `folder`.
inline EngineOptions fixture_options(const fs::path& folder) {
  const auto path = folder / "lexicon.out";
  testing::write_file(path, std::string(kLexicon));
  EngineOptions options;
  options.lexicon = [path] { return path; };
  return options;
}

}  // namespace orvalo::kokoro::test
