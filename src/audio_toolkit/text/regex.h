// A compiled PCRE2 pattern with Unicode semantics (UTF + UCP: `\b`, `\w`, `\d`, `\s` and `(?i)`
// are Unicode-aware; `[A-Z]` stays ASCII), and global replacement over UTF-8 text.
//
//   static const Regex spaces = Regex::constant(R"([^\S\n]{2,})");   // compiled once
//   std::string out = spaces.replace_all(text, " ");                  // "$1", "$$" templates
//   auto dynamic = Regex::compile(pattern);                          // error text on failure
//
// A Regex is immutable after construction and safe to share between threads; every call makes
// its own match data. Subjects that are not valid UTF-8 are matched where they are valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::audio_toolkit::text {

// One match: the whole match is group 0.
class RegexMatch {
 public:
  RegexMatch(std::string_view subject, const std::size_t* ovector, int groups)
      : subject_(subject), ovector_(ovector), groups_(groups) {}
  // The text of `group`, empty when the group did not take part.
  std::string_view group(int group) const;
  std::size_t start() const { return ovector_[0]; }
  std::size_t end() const { return ovector_[1]; }

 private:
  std::string_view subject_;
  const std::size_t* ovector_;
  int groups_;
};

// Bounds on the work of one search (PCRE2's match limit and heap limit; 0 keeps the library's
// default). A search that runs into a bound finds nothing.
struct RegexLimits {
  std::uint32_t match_limit = 0;
  std::uint32_t heap_limit_kib = 0;
};

class Regex {
 public:
  // Compiles `pattern`; the error is PCRE2's message with the offset. `jit` also compiles it to
  // machine code, which pays off for patterns used many times, not for one-shot patterns.
  static std::expected<Regex, std::string> compile(std::string_view pattern, bool jit = true);
  // Compiles a pattern that is a program constant; a failure is a programming error (panic).
  static Regex constant(std::string_view pattern);
  // The same with bounds on every search, for patterns that run over outside text.
  static Regex constant(std::string_view pattern, RegexLimits limits);

  // Every non-overlapping match, left to right, replaced by `replacement` expanded as a template:
  // "$N" (one digit) is group N, "$$" is "$", anything else is literal.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // replace_all into `text` itself; untouched (and nothing copied) when nothing matches.
  void replace_all_in_place(std::string& text, std::string_view replacement) const;
  void replace_all_in_place(std::string& text,
                            const std::function<void(const RegexMatch&, std::string&)>& write) const;
  // The same with the replacement written by `write` for each match.
  std::string replace_all(std::string_view subject,
                          const std::function<void(const RegexMatch&, std::string&)>& write) const;
  // True when the pattern matches somewhere in `subject`.
  bool is_match(std::string_view subject) const;
  // Visits every non-overlapping match, left to right, until `visit` returns false.
  void for_each_match(std::string_view subject, const std::function<bool(const RegexMatch&)>& visit) const;
  // The first match's groups (group 0 the whole match), or an empty vector when nothing matches.
  // A group that did not take part is empty.
  std::vector<std::string_view> first_match(std::string_view subject) const;

 private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  // The replaced text, or nothing when nothing matches.
  std::optional<std::string> replaced(std::string_view subject,
                                      const std::function<void(const RegexMatch&, std::string&)>& write) const;
  std::shared_ptr<const Code> code_;
};

// `text` with every ASCII character that is not a letter, digit or underscore escaped by a
// backslash, so the result matches `text` literally inside a pattern.
std::string escape(std::string_view text);

// Spare buffers for long texts, kept per thread: a chain of steps over a long dictation writes
// each step's result into the buffer an earlier step gave up, rather than into fresh memory (the
// cost of which grows faster than the text). Texts shorter than kLongText are left to the
// allocator: take_text_buffer gives an empty string for them, and return_text_buffer drops them.
//
//   std::string out = take_text_buffer(subject.size());    // empty; room kept from earlier steps
//   ...                                                     // write the step's result
//   return_text_buffer(std::move(previous));                // its buffer serves the next step
inline constexpr std::size_t kLongText = 16 * 1024;
std::string take_text_buffer(std::size_t size_hint);
void return_text_buffer(std::string&& buffer);
// `text` replaced by `next`, whose buffer it takes; the old buffer is kept for a later step.
void replace_text(std::string& text, std::string&& next);

}  // namespace orvalo::audio_toolkit::text
