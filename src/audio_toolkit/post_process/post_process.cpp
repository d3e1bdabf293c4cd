#include "audio_toolkit/post_process/post_process.h"

#include <array>
#include <vector>

#include "audio_toolkit/post_process/words.h"
#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"

namespace orvalo::audio_toolkit::post_process {

namespace text = audio_toolkit::text;

namespace {

constexpr std::array<std::string_view, 24> kMonths = {
    "january", "february", "march", "april", "may", "june", "july", "august",
    "september", "october", "november", "december", "jan", "feb", "mar", "apr",
    "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec"};

constexpr std::array<std::string_view, 4> kDateLeads = {"the", "on", "of", "is"};

// Words after a "at 3 30" that make it an amount rather than a clock time.
constexpr std::array<std::string_view, 9> kClockKeepWords = {
    "dollar", "dollars", "people", "percent", "million", "billion", "thousand", "%", "k"};

// Words before "5 to 10" that make it a change rather than a range.
constexpr std::array<std::string_view, 16> kRangeKeepWords = {
    "dropped", "climbed", "changed", "slipped", "moved", "increased", "decreased", "jumped",
    "up", "grew", "rose", "fell", "went", "down", "declined", "improved"};

constexpr std::array<std::string_view, 13> kTopLevelDomains = {
    "com", "org", "net", "io", "dev", "co", "edu", "gov", "app", "xyz", "me", "info", "biz"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  for (auto entry : list) {
    if (entry == word) return true;
  }
  return false;
}

std::string ascii_lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The code point that starts at byte `pos` of `s` (the end of the text gives nothing).
std::optional<char32_t> code_point_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return std::nullopt;
  return text::decode_at(s, pos).value;
}

std::size_t code_point_length(std::string_view s, std::size_t pos) { return text::decode_at(s, pos).length; }

// The byte position of the first character at or after `pos` that is not white space.
std::size_t skip_whitespace(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    auto c = code_point_at(s, pos);
    if (!text::is_whitespace(*c)) break;
    pos += code_point_length(s, pos);
  }
  return pos;
}

// The white-space separated word that starts at or after `pos` (empty at the end of the text).
std::string_view word_after(std::string_view s, std::size_t pos) {
  std::size_t begin = skip_whitespace(s, pos);
  std::size_t end = begin;
  while (end < s.size()) {
    auto c = code_point_at(s, end);
    if (text::is_whitespace(*c)) break;
    end += code_point_length(s, end);
  }
  return s.substr(begin, end - begin);
}

struct Patterns {
  text::Regex compound_ordinal = text::Regex::constant(
      R"((?i)\b(twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety)[- ](first|second|third|fourth|fifth|sixth|seventh|eighth|ninth)\b)");
  // The optional full stop after the match (group 4) is not part of the clock time; it is kept or
  // dropped by what follows it.
  text::Regex clock_am_pm = text::Regex::constant(R"((?i)\b(1[0-2]|[1-9])(?:[\s.]?([0-5]\d))?\s*([ap])\.?\s?m\b(\.)?)");
  text::Regex clock_after_preposition =
      text::Regex::constant(R"((?i)\b(at|around|by|until|till|before|after)\s+(1[0-2]|[1-9])\s+([0-5]\d)\b)");
  text::Regex range = text::Regex::constant(R"((?i)(?:(\w+)\s+)?(\$?\d[\d,]*(?:\.\d+)?%?)\s+to\s+(\$?\d[\d,]*(?:\.\d+)?%?))");
  text::Regex web_address = text::Regex::constant(
      std::string("(?ix)") + R"((?:https?\s+(?:colon|:)\s+(?:slash|/)\s*(?:slash|/)\s+)?)" + R"((?:www\s+)?)" +
      R"([a-z0-9][-a-z0-9]*)" + R"((?:\s+(?:dot|\.)\s+[a-z0-9][-a-z0-9]*)+)" +
      R"((?:\s+(?:slash|/)\s+[a-z0-9._~!$&'()*+,;=:@%\-]*)*)");
  // Inside a matched address the spoken separators are whole words only, so "dotnet dot com"
  // keeps its "dotnet" and a path word such as "dotfiles" stays a word.
  text::Regex spoken_colon = text::Regex::constant(R"((?i)\s*\bcolon\b\s*)");
  text::Regex spoken_slash = text::Regex::constant(R"((?i)\s*\bslash\b\s*)");
  text::Regex spoken_dot = text::Regex::constant(R"((?i)\s*\bdot\b\s*)");
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

bool is_known_top_level_domain(std::string_view tld) {
  return tld.size() <= 15 && contains(kTopLevelDomains, ascii_lower(tld));
}

}  // namespace

std::string compound_ordinals(std::string_view input) {
  return patterns().compound_ordinal.replace_all(input, [](const text::RegexMatch& m, std::string& out) {
    auto tens = cardinal_word_value(m.group(1));
    auto ones = ordinal_word_value(m.group(2));
    if (!tens || !ones) {
      // Caseless Unicode matching lets a few look-alike letters in ("ſecond"); those stay.
      out += m.group(0);
      return;
    }
    out += std::to_string(static_cast<int>(*tens) + ones->value);
    out += ones->suffix;
  });
}

std::string date_ordinals(std::string_view input) {
  Words words(input);
  std::string out = text::take_text_buffer(input.size());
  out.reserve(input.size());
  for (std::size_t i = 0; words.exists(i); ++i) {
    if (i > 0) words.release_before(i - 1);
    if (i > 0) out += ' ';
    std::string_view word = words[i];
    std::string_view c = strip_trailing_punctuation(word);
    std::string_view p = word.substr(c.size());
    auto ordinal = ordinal_word_value(c);
    if (!ordinal) {
      out += word;
      continue;
    }
    bool lead = false;
    if (i > 0) {
      std::string_view previous = words[i - 1];
      lead = contains(kDateLeads, lower_word(previous)) || is_ascii_digit(previous.back());
    }
    bool convert = false;
    if (!p.empty() || !words.exists(i + 1) || lower_word(words[i + 1]) == "of") {
      convert = lead;
    } else {
      convert = lead && contains(kMonths, lower_word(strip_trailing_punctuation(words[i + 1])));
    }
    if (!convert) {
      out += word;
      continue;
    }
    out += std::to_string(ordinal->value);
    out += ordinal->suffix;
    out += p;
  }
  return out;
}

std::string clock_times_am_pm(std::string_view input) {
  return patterns().clock_am_pm.replace_all(input, [input](const text::RegexMatch& m, std::string& out) {
    out += m.group(1);
    if (!m.group(2).empty()) {
      out += ':';
      out += m.group(2);
    }
    out += ascii_lower(m.group(3));
    out += 'm';
    if (m.group(4).empty()) return;
    // The full stop after "p.m." ends the sentence unless the text runs on in lower case.
    std::size_t next = skip_whitespace(input, m.end());
    auto c = code_point_at(input, next);
    bool runs_on = c && ((*c >= 'a' && *c <= 'z') || text::is_lowercase(*c));
    if (!runs_on) out += '.';
  });
}

std::string clock_times_after_preposition(std::string_view input) {
  return patterns().clock_after_preposition.replace_all(input, [input](const text::RegexMatch& m, std::string& out) {
    std::string_view next = word_after(input, m.end());
    std::size_t begin = 0;
    std::size_t end = next.size();
    auto trimmed = [](char c) { return is_ascii_punctuation(c) && c != '$' && c != '%'; };
    while (begin < end && trimmed(next[begin])) ++begin;
    while (end > begin && trimmed(next[end - 1])) --end;
    std::string following = ascii_lower(next.substr(begin, end - begin));
    if (contains(kClockKeepWords, following) || following.starts_with('$')) {
      out += m.group(0);
      return;
    }
    out += m.group(1);
    out += ' ';
    out += m.group(2);
    out += ':';
    out += m.group(3);
  });
}

std::string numeric_ranges(std::string_view input) {
  return patterns().range.replace_all(input, [](const text::RegexMatch& m, std::string& out) {
    std::string_view lead = m.group(1);
    std::string_view x = m.group(2);
    std::string_view y = m.group(3);
    bool one_dollar = x.starts_with('$') != y.starts_with('$');
    bool one_percent = x.ends_with('%') != y.ends_with('%');
    bool change_word = !lead.empty() && contains(kRangeKeepWords, ascii_lower(lead));
    if (one_dollar || one_percent || change_word) {
      out += m.group(0);
      return;
    }
    if (!lead.empty()) {
      out += lead;
      out += ' ';
    }
    out += x;
    out += " - ";
    out += y;
  });
}

std::string spoken_web_addresses(std::string_view input) {
  const auto& p = patterns();
  return p.web_address.replace_all(input, [&p](const text::RegexMatch& m, std::string& out) {
    std::string address = p.spoken_colon.replace_all(m.group(0), ":");
    address = p.spoken_slash.replace_all(address, "/");
    address = p.spoken_dot.replace_all(address, ".");
    std::string compact;
    compact.reserve(address.size());
    for (const auto& point : text::decode(address)) {
      if (!text::is_whitespace(point.value)) compact.append(address, point.offset, point.length);
    }
    std::string_view host = compact;
    if (host.starts_with("https://")) {
      host.remove_prefix(8);
    } else if (host.starts_with("http://")) {
      host.remove_prefix(7);
    }
    host = host.substr(0, host.find('/'));
    std::size_t last_dot = host.rfind('.');
    std::string_view tld = last_dot == std::string_view::npos ? host : host.substr(last_dot + 1);
    if (!is_known_top_level_domain(tld)) {
      out += m.group(0);
      return;
    }
    if (!compact.starts_with("http://") && !compact.starts_with("https://")) out += "https://";
    out += compact;
  });
}

std::string post_process_text(std::string_view input) {
  if (core::unicode_trim(input).empty()) return {};
  // Each step's input buffer is kept for a later step's output (a long text reuses two or three
  // buffers instead of fresh memory at every step).
  std::string out = compound_ordinals(input);
  for (auto step : {date_ordinals, convert_spoken_numbers, clock_times_am_pm, clock_times_after_preposition,
                    numeric_ranges, spoken_web_addresses})
    text::replace_text(out, step(out));
  return out;
}

}  // namespace orvalo::audio_toolkit::post_process
