// The speech cache folder of a tts test process: TTS_CACHE_DIR is set once per process, so every
// test of the process shares one temporary folder, emptied by use_test_cache_folder and removed
// when the process ends.
#pragma once

#include <filesystem>

#include "support/temp_env.h"
#include "tts/cache.h"

namespace orvalo::tts::test {

// Sets TTS_CACHE_DIR to this process's temporary folder (once), empties it and returns it.
inline std::filesystem::path use_test_cache_folder() {
  struct Folder {
    std::filesystem::path path = testing::make_temp_folder("tts-cache");
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  if (!tts_cache_dir()) set_tts_cache_dir(folder.path);
  const auto dir = *tts_cache_dir();
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
  return dir;
}

}  // namespace orvalo::tts::test
