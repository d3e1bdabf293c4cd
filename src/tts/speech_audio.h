// SpeechAudio: what every speech synthesis of the application gives back, from the cloud speech
// worker or the on-device voice. Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalo::tts {

struct SpeechAudio {
  // One complete audio file: MP3 from the speech worker, a 24000 Hz mono WAV file from the
  // on-device voice. Consumers tell the format from the bytes, never from a file name.
  std::vector<std::uint8_t> audio;
  // The word timing marks exactly as received: by convention an array of objects with "t0" and
  // "t1" in milliseconds from the start of `audio` (the on-device voice adds "word"); an empty
  // array when the worker sent none. Any JSON value, null included.
  nlohmann::json marks = nlohmann::json::array();

  bool operator==(const SpeechAudio&) const = default;
};

}  // namespace orvalo::tts
