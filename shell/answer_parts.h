// Large answers handed to a page in parts. An answer's text past kAnswerPartBytes is kept here and
// the page fetches it part after part, each part one call of its own, so that no turn of the
// shell's main loop copies more than one part, however large the answer: the loop stays free for
// the other windows, the tray and the other calls in between.
//
//   AnswerParts parts;
//   const auto id = parts.keep("main", std::move(text));      // the answer's text, ASCII JSON
//   auto part = parts.take("main", id, 0);                     // its first kAnswerPartBytes
//   part = parts.take("main", id, part->next);                 // ... until part->last
//
// Only the window an answer was made for reads it. The store is bounded: an answer not read
// within kAnswerPartsDeadline, or beyond the kMaxKeptAnswers newest, is let go, as are a window's
// answers when its page goes. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::shell {

inline constexpr std::size_t kAnswerPartBytes = 512 * 1024;
inline constexpr std::size_t kMaxKeptAnswers = 64;
inline constexpr std::chrono::seconds kAnswerPartsDeadline{120};

class AnswerParts {
 public:
  struct Part {
    std::string_view text;  // valid until the next call on the store
    std::size_t next = 0;   // where the next part starts
    bool last = false;      // the answer is read; it is let go with this part's next call
  };

  // Keeps `text` for window `label`; its id.
  std::uint64_t keep(std::string label, std::string text,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // The part of answer `id` from `at` on, for window `label`; nullopt when no such answer is kept
  // for that window (read already, let go, or another window's) or `at` is past its end.
  std::optional<Part> take(std::string_view label, std::uint64_t id, std::size_t at,
                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Lets go of every answer kept for `label`.
  void drop_window(std::string_view label);

  std::size_t kept() const { return answers_.size(); }

 private:
  struct Kept {
    std::string label;
    std::string text;
    std::chrono::steady_clock::time_point made;
    bool read = false;
  };
  void let_go_old(std::chrono::steady_clock::time_point now);

  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Kept> answers_;  // by id, so the oldest come first
};

}  // namespace orvalo::shell
