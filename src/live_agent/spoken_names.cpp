#include "live_agent/spoken_names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <numeric>

#include "core/unicode.h"

namespace orvalo::live_agent {
namespace {

bool alphanumeric(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Calls `each(code point, byte offset, byte length)` for every character; an ill-formed byte
// sequence comes as a negative code point.
template <typename Each>
void for_each_char(std::string_view text, Each each) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < size) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, size, c);
    each(c, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
  }
}

}  // namespace

std::string normalize_for_match(std::string_view text) {
  const std::string lower = core::unicode_lower(text);
  std::string spaced;
  spaced.reserve(lower.size());
  for_each_char(lower, [&](UChar32 c, std::size_t offset, std::size_t length) {
    if (c == '\'' || alphanumeric(c))
      spaced.append(lower, offset, length);
    else
      spaced.push_back(' ');
  });
  std::string out;
  for (auto piece : core::unicode_split(spaced)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

std::vector<std::string> skip_filler_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words)
    if (std::find(std::begin(kFillerWords), std::end(kFillerWords), w) == std::end(kFillerWords)) out.push_back(w);
  return out;
}

std::set<std::string> significant_words(std::string_view text) {
  const std::string lower = core::unicode_lower(text);
  std::set<std::string> out;
  std::string run;
  const auto flush = [&] {
    if (run.size() > 3 &&
        std::find(std::begin(kSignificantWordStopList), std::end(kSignificantWordStopList), run) ==
            std::end(kSignificantWordStopList))
      out.insert(run);
    run.clear();
  };
  for_each_char(lower, [&](UChar32 c, std::size_t offset, std::size_t length) {
    if (alphanumeric(c))
      run.append(lower, offset, length);
    else
      flush();
  });
  flush();
  return out;
}

std::vector<std::size_t> rank_live_sessions(const std::vector<LiveSession>& sessions,
                                            const std::vector<std::uint32_t>& scores) {
  std::vector<std::size_t> order(sessions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto score = [&](std::size_t i) { return i < scores.size() ? scores[i] : 0u; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (sessions[a].focused != sessions[b].focused) return sessions[a].focused;
    return score(a) > score(b);
  });
  return order;
}

std::string humanize_slug(std::string_view text) {
  std::string out = core::unicode_lower(text);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '-' || c == '.' || c == '_'; }, ' ');
  return out;
}

std::optional<std::size_t> find_unshadowed_session(const std::vector<LiveSession>& sessions,
                                                   const std::vector<std::size_t>& candidates, std::size_t& cursor) {
  const auto spoken = [&](std::size_t candidate) { return humanize_slug(sessions.at(candidates[candidate]).project); };
  while (cursor < candidates.size()) {
    const std::size_t c = cursor++;
    const std::string mine = spoken(c);
    bool shadowed = false;
    for (std::size_t d = 0; d < candidates.size() && !shadowed; ++d) {
      if (d == c) continue;
      const std::string other = spoken(d);
      shadowed = other.size() > mine.size() && other.find(mine) != std::string::npos;
    }
    if (!shadowed) return candidates[c];
  }
  return std::nullopt;
}

}  // namespace orvalo::live_agent
