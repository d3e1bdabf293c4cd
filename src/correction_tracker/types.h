// The records of correction learning that other modules hold: one detected pair, the state of
// the card that offers it and the last dictation paste. Plain data; the shared states are guarded
// by their own mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/guarded.h"

namespace orvalo::correction_tracker {

// One candidate: a pasted word (`from`) and the word now in its place (`to`), both normalised;
// `index` is the position of `to` among the field's words.
struct DetectedCorrection {
  std::string from;
  std::string to;
  std::size_t index = 0;

  bool operator==(const DetectedCorrection&) const = default;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    const std::size_t a = std::hash<std::string>{}(p.first);
    return a ^ (std::hash<std::string>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// The card's state: the pair on the card now (at most one at a time) and every (from, to) pair
// offered since the last watch started (each is offered once).
struct CorrectionStateValue {
  std::optional<DetectedCorrection> pending;
  std::unordered_set<std::pair<std::string, std::string>, PairHash> offered;
};

// The card's state as held in the shell's shared state.
struct CorrectionState : core::Guarded<CorrectionStateValue> {};

// The last dictation paste: written by the paste step after every successful paste (the text and
// the monotonic instant), read by the correction tracker for 301 seconds after it.
struct LastPaste {
  std::string text;
  std::chrono::steady_clock::time_point at;  // monotonic: the tracker measures its age
};
struct LastPasteRecord : core::Guarded<std::optional<LastPaste>> {};

}  // namespace orvalo::correction_tracker
