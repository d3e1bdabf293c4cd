// The words of a text (split on Unicode white space) read front to back on demand, holding only
// the words from the last release on: the word passes look a few words behind and ahead without
// keeping a list of every word of a long dictation.
#pragma once

#include <cstddef>
#include <deque>
#include <string_view>

#include "audio_toolkit/text/unicode.h"

namespace orvalo::audio_toolkit::post_process {

class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}

  // True when the text has a word with index `k` (k at or after the last release).
  bool exists(std::size_t k) {
    while (first_ + window_.size() <= k) {
      if (!split_next()) return false;
    }
    return true;
  }
  // Word `k`; call only after exists(k).
  std::string_view operator[](std::size_t k) const { return window_[k - first_]; }
  // Words before index `k` are not needed any more.
  void release_before(std::size_t k) {
    while (first_ < k && !window_.empty()) {
      window_.pop_front();
      ++first_;
    }
  }

 private:
  bool split_next() {
    std::size_t start = position_;
    while (start < text_.size()) {
      auto p = text::decode_at(text_, start);
      if (!text::is_whitespace(p.value)) break;
      start += p.length;
    }
    if (start >= text_.size()) {
      position_ = start;
      return false;
    }
    std::size_t end = start;
    while (end < text_.size()) {
      auto p = text::decode_at(text_, end);
      if (text::is_whitespace(p.value)) break;
      end += p.length;
    }
    window_.push_back(text_.substr(start, end - start));
    position_ = end;
    return true;
  }

  std::string_view text_;
  std::size_t position_ = 0;        // bytes of the text already split
  std::size_t first_ = 0;           // index of window_.front()
  std::deque<std::string_view> window_;
};

}  // namespace orvalo::audio_toolkit::post_process
