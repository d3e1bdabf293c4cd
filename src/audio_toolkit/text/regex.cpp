/*
 * Compiles PCRE2 patterns and runs searches and replacements over UTF-8 text. for_each_match is
 * the scanning loop: replaced() and first_match() run on it, and the replace_all variants wrap
 * replaced(), while is_match does one search of its own. Two kinds of per-thread state avoid
 * repeated allocation: a match block lent out by MatchData, and a few spare text buffers that
 * replaced() takes and replace_text gives back. Neither is shared between threads, so no locks are
 * needed.
 */
#include "audio_toolkit/text/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "logging/panic.h"

namespace orvalo::audio_toolkit::text {

// Owned through a shared_ptr, so copies of a Regex share one compiled pattern and the last copy
// frees it. Both free functions accept null, which covers a pattern without bounds.
struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;  // the search bounds; null for none
  std::uint32_t captures = 0;              // the pattern's capture groups, read once
  ~Code() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Match data for one search: each thread keeps one block with room for kKeptPairs groups and
// lends it to one search at a time; a search while it is lent (a callback that searches again)
// or for a pattern with more groups gets a block of its own.
constexpr std::uint32_t kKeptPairs = 32;

class MatchData {
 public:
  // The comparison is strict because the whole match needs a pair too: 31 capture groups use all
  // 32 pairs, and 32 groups need a block of their own.
  MatchData(const pcre2_code* code, std::uint32_t captures) {
    auto& kept = kept_block();
    if (captures < kKeptPairs && kept.data && !kept.lent) {
      kept.lent = true;
      data_ = kept.data.get();
      borrowed_ = true;
    } else {
      own_.reset(pcre2_match_data_create_from_pattern(code, nullptr));
      data_ = own_.get();
    }
  }
  ~MatchData() {
    // Clears the loan on the calling thread's block, so a MatchData must be destroyed on the
    // thread that made it. A copy would end the loan while the other object still used the block,
    // hence the deleted copy operations.
    if (borrowed_) kept_block().lent = false;
  }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* get() const { return data_; }

 private:
  struct Kept {
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data{pcre2_match_data_create(kKeptPairs, nullptr)};
    bool lent = false;
  };
  static Kept& kept_block() {
    thread_local Kept kept;
    return kept;
  }
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> own_;
  pcre2_match_data* data_ = nullptr;
  bool borrowed_ = false;
};

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
  // Continuation bytes (0x80 to 0xBF) also land here, so the result is never 0 and a caller
  // stepping by it always advances.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string_view RegexMatch::group(int group) const {
  // PCRE2 returns the highest group that took part plus one, so later groups lie outside groups_.
  // For (a)|(b), matching "a" gives 2 and group 2 stops here; matching "b" gives 3 and group 1 is
  // caught below as unset.
  if (group < 0 || group >= groups_) return {};
  std::size_t from = ovector_[2 * group];
  std::size_t to = ovector_[2 * group + 1];
  if (from == PCRE2_UNSET || to < from) return {};
  return subject_.substr(from, to - from);
}

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, bool jit) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // PCRE2_MATCH_INVALID_UTF lets a search go on past malformed bytes; without it a bad byte in the
  // subject would make the match call return an error.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return std::unexpected(fmt::format("{} at offset {}", reinterpret_cast<const char*>(message), offset));
  }
  if (jit) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter runs when JIT is unavailable
  auto owner = std::make_shared<Code>();
  owner->code = code;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &owner->captures);
  return Regex(std::move(owner));
}

Regex Regex::constant(std::string_view pattern) {
  auto compiled = compile(pattern);
  if (!compiled) logging::panic("invalid built-in pattern {}: {}", pattern, compiled.error());
  return std::move(*compiled);
}

Regex Regex::constant(std::string_view pattern, RegexLimits limits) {
  Regex regex = constant(pattern);
  // The cast is legal because compile() created the object as non-const, and this Regex is still
  // its sole owner. The bounds must be set before the Regex is returned, since searches read the
  // context without locking.
  auto code = std::const_pointer_cast<Code>(regex.code_);  // not shared yet
  code->context = pcre2_match_context_create(nullptr);
  if (code->context == nullptr) logging::panic("no memory for the match context of {}", pattern);
  if (limits.match_limit) pcre2_set_match_limit(code->context, limits.match_limit);
  if (limits.heap_limit_kib) pcre2_set_heap_limit(code->context, limits.heap_limit_kib);
  return regex;
}

namespace {

// The writer of a "$N" / "$$" template.
std::function<void(const RegexMatch&, std::string&)> template_writer(std::string_view replacement) {
  // The lambda keeps a view, not a copy, so the template must outlive the writer; the callers here
  // use it up within one call.
  return [replacement](const RegexMatch& match, std::string& out) {
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      char c = replacement[i];
      // A "$" at the end, or before anything but "$" or a digit, is copied as it is. "$12" is
      // group 1 followed by "2", so with group 1 = "ab" it writes "ab2".
      if (c == '$' && i + 1 < replacement.size()) {
        char next = replacement[i + 1];
        if (next == '$') {
          out.push_back('$');
          ++i;
          continue;
        }
        if (next >= '0' && next <= '9') {
          out.append(match.group(next - '0'));
          ++i;
          continue;
        }
      }
      out.push_back(c);
    }
  };
}

}  // namespace

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  auto out = replaced(subject, template_writer(replacement));
  return out ? std::move(*out) : std::string(subject);
}

void Regex::replace_all_in_place(std::string& text, std::string_view replacement) const {
  // The result is built in a separate string, so the match views into `text` stay valid until
  // replace_text swaps the buffers.
  if (auto out = replaced(text, template_writer(replacement))) replace_text(text, std::move(*out));
}

void Regex::replace_all_in_place(std::string& text,
                                 const std::function<void(const RegexMatch&, std::string&)>& write) const {
  if (auto out = replaced(text, write)) replace_text(text, std::move(*out));
}

void Regex::for_each_match(std::string_view subject, const std::function<bool(const RegexMatch&)>& visit) const {
  // One block serves the whole scan and each search overwrites it. A RegexMatch points into it, so
  // `visit` must not keep the match after returning; the group views point into the subject and
  // last as long as that does.
  const MatchData data(code_->code, code_->captures);
  std::size_t position = 0;
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
  while (position <= subject.size()) {
    // No match, a match error or a bound reached: the rest holds no (further) match.
    int rc = pcre2_match(code_->code, bytes, subject.size(), position, 0, data.get(), code_->context);
    if (rc <= 0) break;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::size_t start = ovector[0];
    std::size_t end = ovector[1];
    if (end < start) break;  // \K tricks; never in our patterns
    if (!visit(RegexMatch(subject, ovector, rc))) break;
    if (end == start) {
      // An empty match: step over one character so the search moves on.
      if (end >= subject.size()) break;
      // Stepping by a whole character keeps the next search from starting inside one: an empty
      // match before "é" moves on 2 bytes. The min below stops a cut-off sequence at the end from
      // carrying the position past the subject.
      std::size_t step = utf8_length(static_cast<unsigned char>(subject[end]));
      position = end + std::min(step, subject.size() - end);
    } else {
      position = end;
    }
  }
}

std::vector<std::string_view> Regex::first_match(std::string_view subject) const {
  std::vector<std::string_view> groups;
  for_each_match(subject, [&](const RegexMatch& match) {
    uint32_t captures = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    // Sized by the pattern rather than by the match, so callers can index any group of the pattern
    // once the vector is not empty.
    const int count = static_cast<int>(captures) + 1;
    for (int g = 0; g < count; ++g) groups.push_back(match.group(g));
    return false;
  });
  return groups;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<void(const RegexMatch&, std::string&)>& write) const {
  auto out = replaced(subject, write);
  return out ? std::move(*out) : std::string(subject);
}

std::optional<std::string> Regex::replaced(std::string_view subject,
                                           const std::function<void(const RegexMatch&, std::string&)>& write) const {
  // Builds the result as gap, replacement, gap, and so on. Replacing two spaces by one in "a  b"
  // copies "a", writes " ", sets `copied` to 3 and finally appends "b". If a search fails midway,
  // the replacements already made stay and the rest is copied unchanged.
  std::string out;
  std::size_t copied = 0;  // subject bytes before this are in `out`
  bool matched = false;
  // Taken at the first match only, so that a step that changes nothing keeps the spare.
  for_each_match(subject, [&](const RegexMatch& match) {
    if (!matched) {
      out = take_text_buffer(subject.size());
      // Leaves an eighth plus 16 bytes for replacements that grow the text: 800 bytes reserve 916.
      out.reserve(subject.size() + subject.size() / 8 + 16);
    }
    matched = true;
    out.append(subject.substr(copied, match.start() - copied));
    write(match, out);
    copied = match.end();
    return true;
  });
  if (!matched) return std::nullopt;
  // An empty match leaves the character after it in place: it is copied with the rest.
  out.append(subject.substr(std::min(copied, subject.size())));
  return out;
}

namespace {

constexpr std::size_t kSpareBuffers = 3;
constexpr std::size_t kLargestSpare = std::size_t{8} << 20;  // larger ones go back to the system

std::vector<std::string>& spare_buffers() {
  thread_local std::vector<std::string> spares;
  return spares;
}

}  // namespace

std::string take_text_buffer(std::size_t size_hint) {
  auto& spares = spare_buffers();
  if (size_hint < kLongText || spares.empty()) return {};
  // The smallest spare that is large enough, else the largest.
  auto best = spares.end();
  for (auto it = spares.begin(); it != spares.end(); ++it) {
    const bool fits = it->capacity() >= size_hint;
    // With spares of 20, 40 and 100 KiB and a hint of 30 KiB, the 20 is taken first, the 40
    // replaces it because it fits, and the 100 loses as larger than needed. A hint of 200 KiB ends
    // with the 100, which then has to grow less than a fresh string.
    if (best == spares.end() || (fits && (best->capacity() < size_hint || it->capacity() < best->capacity())) ||
        (!fits && best->capacity() < size_hint && it->capacity() > best->capacity()))
      best = it;
  }
  std::string out = std::move(*best);
  spares.erase(best);
  out.clear();
  return out;
}

void return_text_buffer(std::string&& buffer) {
  // Judged by capacity, not length, so a large buffer holding little text is still kept.
  if (buffer.capacity() < kLongText || buffer.capacity() > kLargestSpare) return;
  auto& spares = spare_buffers();
  if (spares.size() < kSpareBuffers) {
    spares.push_back(std::move(buffer));
    return;
  }
  auto smallest = std::min_element(spares.begin(), spares.end(),
                                   [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
  // With all slots full, a larger buffer displaces the smallest spare. Otherwise nothing is moved
  // and the memory stays with the caller's string.
  if (smallest->capacity() < buffer.capacity()) *smallest = std::move(buffer);
}

void replace_text(std::string& text, std::string&& next) {
  // After the swap `next` holds the old buffer, so views into the former `text` must no longer be
  // used.
  text.swap(next);
  return_text_buffer(std::move(next));
}

bool Regex::is_match(std::string_view subject) const {
  const MatchData data(code_->code, code_->captures);
  // Errors and reached bounds are negative results, so they count as no match.
  return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data.get(),
                     code_->context) > 0;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps multi-byte characters whole: "é.b" gains a
    // single backslash, before the dot.
    bool plain = u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_';
    if (!plain) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace orvalo::audio_toolkit::text
