/*
 * Stores long answer texts under rising ids and serves them as views into the stored text, while
 * keep() and take() both clear out answers that are read, too old or too many.
 */
#include "shell/answer_parts.h"

#include <algorithm>

namespace orvalo::shell {

void AnswerParts::let_go_old(std::chrono::steady_clock::time_point now) {
  for (auto it = answers_.begin(); it != answers_.end();) {
    if (it->second.read || now - it->second.made > kAnswerPartsDeadline) it = answers_.erase(it);
    else ++it;
  }
  while (answers_.size() > kMaxKeptAnswers) answers_.erase(answers_.begin());
}

std::uint64_t AnswerParts::keep(std::string label, std::string text, std::chrono::steady_clock::time_point now) {
  const std::uint64_t id = next_id_++;
  answers_.emplace(id, Kept{std::move(label), std::move(text), now, false});
  // Runs after the insert, so the new answer counts towards the limit; having the highest id, it
  // is the last to go.
  let_go_old(now);
  return id;
}

std::optional<AnswerParts::Part> AnswerParts::take(std::string_view label, std::uint64_t id, std::size_t at,
                                                   std::chrono::steady_clock::time_point now) {
  let_go_old(now);
  const auto it = answers_.find(id);
  if (it == answers_.end() || it->second.label != label || at >= it->second.text.size()) return std::nullopt;
  Kept& kept = it->second;
  // For 1,200,000 bytes, `at` 0 and 524,288 give full parts and 1,048,576 gives the last 151,424.
  const std::size_t length = std::min(kAnswerPartBytes, kept.text.size() - at);
  Part part{std::string_view(kept.text).substr(at, length), at + length, at + length >= kept.text.size()};
  if (part.last) kept.read = true;  // let go at the next call, once the part has been copied out
  return part;
}

void AnswerParts::drop_window(std::string_view label) {
  for (auto it = answers_.begin(); it != answers_.end();) {
    if (it->second.label == label) it = answers_.erase(it);
    else ++it;
  }
}

}  // namespace orvalo::shell
