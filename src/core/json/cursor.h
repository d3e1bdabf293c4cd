// A position in JSON text for the hand-written readers of one known shape (they read the usual
// form themselves and leave any other text to the general parser): the white space JSON allows,
// one expected character, or an exact run of bytes.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace orvalo::core::json {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

 protected:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // Whether `c` comes next after white space; it is then passed over.
  bool take(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // Whether `c` comes next after white space; it is left where it is.
  bool peek(char c) {
    skip_space();
    return p_ != end_ && *p_ == c;
  }
  // Whether the text goes on with exactly `literal` (no white space first); it is then passed over.
  bool take_literal(std::string_view literal) {
    if (static_cast<std::size_t>(end_ - p_) < literal.size() || std::memcmp(p_, literal.data(), literal.size()) != 0)
      return false;
    p_ += literal.size();
    return true;
  }
  // Whether only white space is left.
  bool at_end() {
    skip_space();
    return p_ == end_;
  }

  const char* p_;
  const char* end_;
};

}  // namespace orvalo::core::json
