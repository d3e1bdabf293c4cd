#include "lts/lts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "audio_toolkit/text/unicode.h"

namespace orvalo::lts {
namespace {

namespace text = audio_toolkit::text;

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_consonant(char c) { return is_letter(c) && !is_vowel(c); }
bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Matching one context against the word. `pos` is the position of the next letter to read: in a
// left context it moves leftwards (and may reach -1), in a right context rightwards (and may reach
// the word's length). Every element that needs a letter fails outside the word.
class Context {
 public:
  explicit Context(std::string_view word) : word_(word), n_(static_cast<long>(word.size())) {}

  bool left(std::string_view symbols, long pos) const {
    for (auto it = symbols.rbegin(); it != symbols.rend(); ++it) {
      if (!step_left(*it, pos)) return false;
    }
    return true;
  }
  bool right(std::string_view symbols, long pos) const {
    for (char symbol : symbols) {
      if (!step_right(symbol, pos)) return false;
    }
    return true;
  }

 private:
  bool inside(long pos) const { return pos >= 0 && pos < n_; }
  char at(long pos) const { return word_[static_cast<std::size_t>(pos)]; }

  bool step_left(char symbol, long& pos) const {
    switch (symbol) {
      case ' ': return pos < 0;
      case '#':
        if (!inside(pos) || !is_vowel(at(pos))) return false;
        while (inside(pos) && is_vowel(at(pos))) --pos;
        return true;
      case ':':
        while (inside(pos) && is_consonant(at(pos))) --pos;
        return true;
      case '%': return false;
      case '&': return preceded_by(pos, "cs", "cgjsxz");
      case '@': return preceded_by(pos, "cst", "djlnrstz");
      default:
        if (!inside(pos)) return false;
        return take(single(symbol, at(pos)), pos, -1);
    }
  }

  bool step_right(char symbol, long& pos) const {
    switch (symbol) {
      case ' ': return pos >= n_;
      case '#':
        if (!inside(pos) || !is_vowel(at(pos))) return false;
        while (inside(pos) && is_vowel(at(pos))) ++pos;
        return true;
      case ':':
        while (inside(pos) && is_consonant(at(pos))) ++pos;
        return true;
      case '%': {
        const auto rest = word_.substr(static_cast<std::size_t>(std::min(pos, n_)));
        for (std::string_view s : {"ing", "ely"})
          if (rest.starts_with(s)) return pos += 3, true;
        for (std::string_view s : {"es", "ed", "er"})
          if (rest.starts_with(s)) return pos += 2, true;
        if (rest.starts_with("e")) return pos += 1, true;
        return false;
      }
      case '&': return followed_by_h(pos, "cs", "gjxz", "cgjsxz");
      case '@': return followed_by_h(pos, "cst", "djlnrz", "djlnrstz");
      default:
        if (!inside(pos)) return false;
        return take(single(symbol, at(pos)), pos, +1);
    }
  }

  // The left-context sibilant and long-u elements: an "h" after a letter of `two` takes both,
  // otherwise one letter of `plain`.
  bool preceded_by(long& pos, std::string_view two, std::string_view plain) const {
    if (!inside(pos)) return false;
    if (at(pos) == 'h' && inside(pos - 1) && one_of(at(pos - 1), two)) return pos -= 2, true;
    return take(one_of(at(pos), plain), pos, -1);
  }

  // The right-context sibilant and long-u elements: a letter of `two` followed by "h" takes both,
  // one of `one` followed by "h" takes the letter alone, any other letter before "h" fails;
  // otherwise one letter of `plain`.
  bool followed_by_h(long& pos, std::string_view two, std::string_view one, std::string_view plain) const {
    if (!inside(pos)) return false;
    const char c = at(pos);
    if (inside(pos + 1) && at(pos + 1) == 'h') {
      if (one_of(c, two)) return pos += 2, true;
      if (one_of(c, one)) return pos += 1, true;
      return false;
    }
    return take(one_of(c, plain), pos, +1);
  }

  static bool single(char symbol, char c) {
    switch (symbol) {
      case '^': return is_consonant(c);
      case '.': return one_of(c, "bdgjlmnrvwz");
      case '+': return one_of(c, "eiy");
      default: return symbol == c;
    }
  }
  static bool take(bool ok, long& pos, long step) {
    if (ok) pos += step;
    return ok;
  }

  std::string_view word_;
  long n_;
};

// The characters a stress mark may stand before.
constexpr std::u32string_view kStressVowels = U"aeiouɑæʌɔəɪɛʊɚ";
constexpr std::string_view kStress = "\u02C8";

std::string place_stress(const std::string& phonemes) {
  if (phonemes.find(kStress) != std::string::npos) return phonemes;
  const auto points = text::decode(phonemes);
  const text::CodePoint* chosen = nullptr;
  for (const auto& p : points) {
    if (p.value != U'ə' && kStressVowels.find(p.value) != std::u32string_view::npos) {
      chosen = &p;
      break;
    }
  }
  if (chosen == nullptr) {
    for (const auto& p : points) {
      if (kStressVowels.find(p.value) != std::u32string_view::npos) {
        chosen = &p;
        break;
      }
    }
  }
  if (chosen == nullptr) return phonemes;
  std::string out = phonemes;
  out.insert(chosen->offset, kStress);
  return out;
}

char base_letter(char32_t c) {
  if (c >= U'a' && c <= U'z') return static_cast<char>(c);
  if (c == U'\'') return '\'';
  switch (c) {
    case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å': return 'a';
    case U'ç': return 'c';
    case U'è': case U'é': case U'ê': case U'ë': return 'e';
    case U'ì': case U'í': case U'î': case U'ï': return 'i';
    case U'ñ': return 'n';
    case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': return 'o';
    case U'ù': case U'ú': case U'û': case U'ü': return 'u';
    default: return '\0';
  }
}

}  // namespace

std::expected<Rule, std::string> parse_rule(std::string_view rule) {
  const auto open = rule.find('[');
  if (open == std::string_view::npos) return std::unexpected(std::string("rule has no ["));
  const auto close = rule.find(']', open + 1);
  if (close == std::string_view::npos) return std::unexpected(std::string("rule has no ]"));
  const auto equals = rule.rfind('=');
  if (equals == std::string_view::npos || equals < close) return std::unexpected(std::string("rule has no ="));
  return Rule{std::string(rule.substr(0, open)), std::string(rule.substr(open + 1, close - open - 1)),
              std::string(rule.substr(close + 1, equals - close - 1)), std::string(rule.substr(equals + 1))};
}

std::expected<RuleIndex, std::string> build_index(std::span<const std::string_view> rules) {
  RuleIndex index;
  for (auto text : rules) {
    auto rule = parse_rule(text);
    if (!rule) return std::unexpected(rule.error());
    if (rule->match.empty()) continue;  // nothing to index it under; it could never match
    index[rule->match.front()].push_back(std::move(*rule));
  }
  return index;
}

const RuleIndex& lts_index() {
  static const RuleIndex index = [] {
    auto built = build_index(LTS_RULES);
    if (!built) {
      std::fprintf(stderr, "letter-to-sound rules: %s\n", built.error().c_str());
      std::abort();
    }
    return std::move(*built);
  }();
  return index;
}

std::string normalise(std::string_view word) {
  std::string out;
  for (const auto& p : text::decode(text::to_lower(word))) {
    if (char c = base_letter(p.value)) out += c;
  }
  return out;
}

std::string letter_to_sound(std::string_view word, const RuleIndex& index) {
  const std::string letters = normalise(word);
  if (letters.empty()) return " ";
  const Context context(letters);
  std::string output;
  std::size_t p = 0;
  while (p < letters.size()) {
    const auto group = index.find(letters[p]);
    std::size_t advance = 1;
    if (group != index.end()) {
      for (const auto& rule : group->second) {
        const auto& m = rule.match;
        if (letters.compare(p, m.size(), m) != 0 || p + m.size() > letters.size()) continue;
        if (!context.left(rule.left, static_cast<long>(p) - 1)) continue;
        if (!context.right(rule.right, static_cast<long>(p + m.size()))) continue;
        output += rule.phonemes;
        advance = m.size();
        break;
      }
    }
    p += advance;
  }
  if (output.empty()) return " ";
  return place_stress(output);
}

std::string letter_to_sound(std::string_view word) { return letter_to_sound(word, lts_index()); }

}  // namespace orvalo::lts
