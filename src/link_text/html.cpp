#include "link_text/html.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "link_text/ascii.h"
#include "core/strings.h"
#include "link_text/normalize.h"

namespace orvalo::link_text {
namespace {

namespace text = ::orvalo::audio_toolkit::text;
using text::Regex;
using text::RegexMatch;

constexpr std::size_t kMaxTextChars = 100000;
constexpr std::size_t kMaxTitleChars = 200;
constexpr std::size_t kMinContentBytes = 500;
constexpr std::size_t kJsonLdBelowChars = 400;
constexpr std::size_t kMinArticleBodyBytes = 200;
constexpr std::size_t kMinVisibleChars = 80;

// Bounds on one search over page text (up to 40 MiB). A lazy scan such as "<!--.*?-->" over the
// largest page takes about one step per byte (some 42 million); the bound leaves room for a few
// steps per byte and stops runaway backtracking on a hostile page after a fraction of a second.
constexpr text::RegexLimits kLimits{.match_limit = 200'000'000, .heap_limit_kib = 64 * 1024};

constexpr std::array<std::string_view, 13> kDroppedElements = {
    "script", "style", "noscript", "template", "svg", "iframe", "form",
    "select", "figure", "nav", "header", "footer", "aside"};

struct Patterns {
  Regex og_title_property_first = Regex::constant(
      R"((?is)<meta[^>]+property=["']og:title["'][^>]*content=["']([^"']+)["'])", kLimits);
  Regex og_title_content_first = Regex::constant(
      R"((?is)<meta[^>]+content=["']([^"']+)["'][^>]*property=["']og:title["'])", kLimits);
  Regex title_element = Regex::constant(R"((?is)<title[^>]*>(.*?)</title>)", kLimits);
  Regex before_body = Regex::constant(R"((?is)^.*?<body[^>]*>)", kLimits);
  Regex after_body = Regex::constant(R"((?is)</body>.*$)", kLimits);
  Regex head_element = Regex::constant(R"((?is)<head[^>]*>.*?</head>)", kLimits);
  Regex article_element = Regex::constant(R"((?is)<article[\s>].*?</article>)", kLimits);
  Regex main_element = Regex::constant(R"((?is)<main[\s>].*?</main>)", kLimits);
  Regex comment = Regex::constant(R"((?s)<!--.*?-->)", kLimits);
  std::vector<Regex> dropped = [] {
    std::vector<Regex> out;
    for (std::string_view tag : kDroppedElements) {
      std::string pattern = "(?is)<";
      pattern.append(tag).append("[^>]*>.*?</").append(tag).append(">");
      out.push_back(Regex::constant(pattern, kLimits));
    }
    return out;
  }();
  Regex line_break = Regex::constant(R"((?i)<br\s*/?>)", kLimits);
  Regex block_end =
      Regex::constant(R"((?i)</(p|div|li|h[1-6]|tr|blockquote|section|ul|ol|dd|dt|figcaption|pre)>)", kLimits);
  Regex block_start = Regex::constant(R"((?i)<(p|h[1-6]|li|blockquote|tr)[^>]*>)", kLimits);
  Regex any_tag = Regex::constant(R"(<[^>]+>)", kLimits);
  Regex entity = Regex::constant(R"(&(#[xX]?[0-9a-fA-F]+|[a-zA-Z]+);)", kLimits);
  Regex horizontal_space = Regex::constant("[ \t\u00A0]+", kLimits);
  Regex space_around_line_feed = Regex::constant(" ?\n ?", kLimits);
  Regex three_line_feeds = Regex::constant(R"(\n{3,})", kLimits);
  Regex json_ld_script = Regex::constant(R"((?is)<script[^>]+application/ld\+json[^>]*>(.*?)</script>)", kLimits);
  Regex page_extension = Regex::constant(R"((?i)\.(html?|php|aspx?|pdf|txt|md)$)", kLimits);
  // What may follow an article's or main element's name in its opening tag.
  Regex name_end = Regex::constant(R"(^[\s>])", kLimits);
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

struct NamedEntity {
  std::string_view name;
  char32_t character;
};
constexpr NamedEntity kEntities[] = {
    {"lt", '<'},         {"gt", '>'},          {"amp", '&'},         {"quot", 0x22},       {"apos", 0x27},
    {"nbsp", 0x20},      {"copy", 0xA9},       {"reg", 0xAE},        {"deg", 0xB0},        {"agrave", 0xE0},
    {"lsquo", 0x2018},   {"rsquo", 0x2019},    {"ldquo", 0x201C},    {"rdquo", 0x201D},    {"laquo", 0xAB},
    {"raquo", 0xBB},     {"times", 0xD7},      {"eacute", 0xE9},     {"egrave", 0xE8},     {"ccedil", 0xE7},
    {"trade", 0x2122},   {"bull", 0x2022},     {"middot", 0xB7},     {"hellip", 0x2026},   {"ndash", 0x2013},
    {"mdash", 0x2014},   {"auml", 0xE4},       {"ouml", 0xF6},       {"uuml", 0xFC},       {"ntilde", 0xF1},
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character a numeric reference's digits name, or nothing when it must stay as written.
std::optional<char32_t> numeric_reference(std::string_view digits, bool hex) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = hex_value(c);
    if (d < 0 || (!hex && d > 9)) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

// The words of `s` joined by single spaces.
std::string collapse_spaces(std::string_view s) {
  std::string out;
  for (std::string_view word : text::split_whitespace(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

// `s` with its first match of `pattern` replaced by `with`.
std::string replace_first(std::string_view s, const Regex& pattern, std::string_view with) {
  std::string out;
  bool found = false;
  pattern.for_each_match(s, [&](const RegexMatch& m) {
    out.reserve(s.size());
    out.append(s.substr(0, m.start())).append(with).append(s.substr(m.end()));
    found = true;
    return false;
  });
  return found ? out : std::string(s);
}

// The longest match of `pattern` in `s` (the last of equally long ones), or empty.
std::string_view longest_match(std::string_view s, const Regex& pattern) {
  std::string_view best;
  bool any = false;
  pattern.for_each_match(s, [&](const RegexMatch& m) {
    const std::string_view found = m.group(0);
    if (!any || found.size() >= best.size()) best = found;
    any = true;
    return true;
  });
  return best;
}

// The characters of `s` that are not white space, counted up to `enough`.
std::size_t visible_chars(std::string_view s, std::size_t enough) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size() && count < enough;) {
    const auto cp = text::decode_at(s, i);
    i += cp.length;
    if (!text::is_whitespace(cp.value)) ++count;
  }
  return count;
}

std::string page_title(std::string_view html, const network::Url& address) {
  const auto& p = patterns();
  std::vector<std::string_view> groups = p.og_title_property_first.first_match(html);
  if (groups.empty()) groups = p.og_title_content_first.first_match(html);
  if (groups.empty()) groups = p.title_element.first_match(html);
  std::string title;
  if (groups.size() > 1) title = truncate_chars(collapse_spaces(decode_html_entities(groups[1])), kMaxTitleChars);
  if (title.empty()) title = title_from_url(address);
  return title;
}

// The body of the page, or (when that is empty) the page without its head. What comes before
// the body's opening tag and from its closing tag on is cut off the view; the body is copied once.
std::string page_body(std::string_view html) {
  const auto& p = patterns();
  std::string_view rest = html;
  if (const auto opening = p.before_body.first_match(rest); !opening.empty())
    rest.remove_prefix(static_cast<std::size_t>(opening[0].data() - rest.data()) + opening[0].size());
  if (const auto closing = p.after_body.first_match(rest); !closing.empty())
    rest = rest.substr(0, static_cast<std::size_t>(closing[0].data() - rest.data()));
  std::string body(rest);
  if (body.empty()) body = replace_first(html, p.head_element, " ");
  return body;
}

// Where the lower-case ASCII `needle` (which starts with '<' and holds no 'k' or 's', the two
// letters a non-ASCII character folds to) next starts in `s` at or after `from`, letters in
// either case: the way a caseless pattern sees it.
std::size_t find_caseless(std::string_view s, std::string_view needle, std::size_t from) {
  for (std::size_t at = s.find('<', from); at != std::string_view::npos; at = s.find('<', at + 1)) {
    if (s.size() - at < needle.size()) return std::string_view::npos;
    std::size_t i = 1;
    while (i < needle.size()) {
      const char c = s[at + i];
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != needle[i]) break;
      ++i;
    }
    if (i == needle.size()) return at;
  }
  return std::string_view::npos;
}

// The longest "(?is)<name[\s>].*?</name>" in valid UTF-8 `s` (the last of equally long ones), or
// empty, found by looking for the tags rather than stepping through every character between them.
std::string_view longest_element(std::string_view s, std::string_view name) {
  const std::string opening = "<" + std::string(name), closing = "</" + std::string(name) + ">";
  std::string_view best;
  bool any = false;
  std::size_t at = 0;
  while ((at = find_caseless(s, opening, at)) != std::string_view::npos) {
    const std::size_t after = at + opening.size();
    std::size_t follow = 0;  // the length of the character after the name, when it may be there
    if (after < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[after]);
      if (c == '>' || c == ' ' || (c >= '\t' && c <= '\r')) {
        follow = 1;
      } else if (c >= 0x80 && patterns().name_end.is_match(s.substr(after, 4))) {
        follow = text::decode_at(s, after).length;
      }
    }
    if (follow == 0) {
      at = after;
      continue;
    }
    const std::size_t end = find_caseless(s, closing, after + follow);
    if (end == std::string_view::npos) break;  // then no later opening closes either
    const std::string_view found = s.substr(at, end + closing.size() - at);
    if (!any || found.size() >= best.size()) best = found;
    any = true;
    at = end + closing.size();
  }
  return best;
}

// The article or main element when one is long enough, else the whole body.
std::string_view main_content(std::string_view body, bool valid) {
  const auto& p = patterns();
  const auto article = valid ? longest_element(body, "article") : longest_match(body, p.article_element);
  if (article.size() > kMinContentBytes) return article;
  const auto main = valid ? longest_element(body, "main") : longest_match(body, p.main_element);
  if (main.size() > kMinContentBytes) return main;
  return body;
}

// The text being changed step by step, and a second buffer each step writes its result into:
// the two trade places after every step that changes something, so a page of tens of megabytes
// takes two buffers in all rather than a fresh one per step.
struct Passes {
  std::string text;
  std::string spare;

  // Every match of `pattern` replaced by what `write` appends, in one search; a pattern that
  // finds nothing leaves the text as it is, without copying it.
  template <typename Write>
  void replace_by(const Regex& pattern, Write&& write) {
    bool matched = false;
    std::size_t copied = 0;
    pattern.for_each_match(text, [&](const RegexMatch& m) {
      if (!matched) {
        spare.clear();
        spare.reserve(text.size());
        matched = true;
      }
      spare.append(text, copied, m.start() - copied);
      write(m, spare);
      copied = m.end();
      return true;
    });
    if (!matched) return;
    spare.append(text, std::min(copied, text.size()));
    text.swap(spare);
  }
  // Every match replaced by the literal `with` (our replacements hold no "$").
  void replace(const Regex& pattern, std::string_view with) {
    replace_by(pattern, [with](const RegexMatch&, std::string& out) { out.append(with); });
  }
};

// Whether `rest` starts with the lower-case ASCII `name` as the patterns' caseless matching sees
// it: each letter in either case, and an 's' also as U+017F LONG S, which folds to it.
bool starts_with_caseless(std::string_view rest, std::string_view name) {
  std::size_t at = 0;
  for (char want : name) {
    if (at >= rest.size()) return false;
    const char c = rest[at];
    if (c == want || c == static_cast<char>(want - 'a' + 'A')) {
      ++at;
    } else if (want == 's' && rest.substr(at, 2) == "\xC5\xBF") {
      at += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Which dropped elements have an opening "<name" anywhere in `s`, in one pass over its '<'
// characters. An element whose opening is absent cannot match its pattern, and replacing matches
// by a space never makes a new one.
std::array<bool, kDroppedElements.size()> dropped_openings(std::string_view s) {
  std::array<bool, kDroppedElements.size()> found{};
  // The first byte after '<' of some name, in either case, or the lead byte of U+017F.
  static constexpr auto kFirst = [] {
    std::array<bool, 256> t{};
    for (std::string_view name : kDroppedElements) {
      t[static_cast<unsigned char>(name[0])] = true;
      t[static_cast<unsigned char>(name[0] - 'a' + 'A')] = true;
    }
    t[0xC5] = true;
    return t;
  }();
  for (std::size_t at = s.find('<'); at != std::string_view::npos; at = s.find('<', at + 1)) {
    if (at + 1 >= s.size() || !kFirst[static_cast<unsigned char>(s[at + 1])]) continue;
    const std::string_view rest = s.substr(at + 1);
    for (std::size_t i = 0; i < kDroppedElements.size(); ++i) {
      if (!found[i] && starts_with_caseless(rest, kDroppedElements[i])) found[i] = true;
    }
  }
  return found;
}

// Writes the character an entity match names, or the match itself when it names none.
void write_entity(const RegexMatch& m, std::string& out) {
  const std::string_view name = m.group(1);
  std::optional<char32_t> c;
  if (name.starts_with('#')) {
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    c = numeric_reference(name.substr(hex ? 2 : 1), hex);
  } else {
    for (const auto& e : kEntities) {
      if (iequals_ascii(e.name, name)) {
        c = e.character;
        break;
      }
    }
  }
  if (c) {
    text::append_utf8(out, *c);
  } else {
    out.append(m.group(0));
  }
}

// The last steps, which match all over a page (every tag, every run of spaces, every line
// feed), written out for valid UTF-8 text, each one pass that compacts the text where it is. Each
// gives what its pattern gives; on text that is not valid UTF-8 the patterns run instead (they
// never match across an invalid byte).

// "(?s)<!--.*?-->" -> " "
void replace_comments_by_space(std::string& s) {
  const std::string_view view = s;
  std::size_t open = view.find("<!--");
  if (open == std::string_view::npos) return;
  std::size_t w = open, r = open;
  while (open != std::string_view::npos) {
    const std::size_t close = view.find("-->", open + 4);
    if (close == std::string_view::npos) break;  // an unclosed comment stays, and so does the rest
    if (w != r) std::memmove(s.data() + w, s.data() + r, open - r);
    w += open - r;
    s[w++] = ' ';
    r = close + 3;
    open = view.find("<!--", r);
  }
  if (w != r) std::memmove(s.data() + w, s.data() + r, s.size() - r);
  s.resize(w + (s.size() - r));
}

// "<[^>]+>" -> " "
void replace_tags_by_space(std::string& s) {
  const std::size_t n = s.size();
  std::size_t w = 0, r = 0;
  bool closing_ahead = true;  // false once no '>' follows
  while (r < n) {
    std::size_t open = s.find('<', r);
    if (open == std::string::npos) open = n;
    if (w != r) std::memmove(s.data() + w, s.data() + r, open - r);
    w += open - r;
    r = open;
    if (r == n) break;
    const std::size_t close = closing_ahead ? s.find('>', r + 1) : std::string::npos;
    if (close == std::string::npos) closing_ahead = false;
    if (close != std::string::npos && close > r + 1) {
      s[w++] = ' ';
      r = close + 1;
    } else {
      s[w++] = s[r++];
    }
  }
  s.resize(w);
}

// "[ \t\u00A0]+" -> " ", then " ?\n ?" -> "\n", then "\n{3,}" -> "\n\n", in one pass: each step
// hands its characters on to the next as it makes them (the text only ever shrinks, so the
// result is written over what was already read).
void tidy_white_space(std::string& s) {
  char* const out = s.data();
  std::size_t w = 0;
  // The third step: a run of line feeds is held until it ends.
  std::size_t line_feeds = 0;
  auto shrink = [&](char c) {
    if (c == '\n') {
      ++line_feeds;
      return;
    }
    for (std::size_t k = 0; k < (line_feeds >= 3 ? 2 : line_feeds); ++k) out[w++] = '\n';
    line_feeds = 0;
    out[w++] = c;
  };
  // The second step: a space is held until it is known whether a line feed follows; a line feed
  // takes one space on each side.
  bool held_space = false, after_line_feed = false;
  auto tighten = [&](char c) {
    if (after_line_feed) {
      after_line_feed = false;
      if (c == ' ') return;
    }
    if (c == ' ') {
      if (held_space) shrink(' ');
      held_space = true;
    } else if (c == '\n') {
      held_space = false;
      shrink('\n');
      after_line_feed = true;
    } else {
      if (held_space) shrink(' ');
      held_space = false;
      shrink(c);
    }
  };
  // Bytes none of the steps looks at; while no step holds anything, a run of them is moved at once.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    t.fill(true);
    t[' '] = t['\t'] = t['\n'] = t[0xC2] = false;
    return t;
  }();
  const std::size_t n = s.size();
  std::size_t r = 0;
  while (r < n) {
    if (!held_space && !after_line_feed && line_feeds == 0 && kPlain[static_cast<unsigned char>(s[r])]) {
      // A single space between two such bytes comes out as it went in, so it joins the run.
      std::size_t e = r + 1;
      for (;;) {
        while (e < n && kPlain[static_cast<unsigned char>(s[e])]) ++e;
        if (e + 1 < n && s[e] == ' ' && kPlain[static_cast<unsigned char>(s[e + 1])]) {
          e += 2;
          continue;
        }
        break;
      }
      if (w != r) std::memmove(out + w, out + r, e - r);
      w += e - r;
      r = e;
      continue;
    }
    const char c = s[r];
    const bool two = c == '\xC2' && r + 1 < n && s[r + 1] == '\xA0';
    if (c == ' ' || c == '\t' || two) {
      r += two ? 2 : 1;
      while (r < n) {
        if (s[r] == ' ' || s[r] == '\t') {
          ++r;
        } else if (s[r] == '\xC2' && r + 1 < n && s[r + 1] == '\xA0') {
          r += 2;
        } else {
          break;
        }
      }
      tighten(' ');
    } else {
      tighten(c);
      ++r;
    }
  }
  if (held_space) shrink(' ');
  for (std::size_t k = 0; k < (line_feeds >= 3 ? 2 : line_feeds); ++k) out[w++] = '\n';
  s.resize(w);
}

// `s` is the chosen content, changed where it is; `valid` says whether it is valid UTF-8.
std::string readable_text(std::string&& content, bool valid) {
  const auto& p = patterns();
  Passes passes{std::move(content), {}};
  std::string& s = passes.text;
  // Every step keeps valid text valid (matches start and end at characters; what they become is
  // ASCII or a decoded character), so one check serves them all.
  if (valid) {
    replace_comments_by_space(s);
  } else {
    passes.replace(p.comment, " ");
  }
  const auto present = dropped_openings(s);
  for (std::size_t i = 0; i < p.dropped.size(); ++i) {
    if (present[i]) passes.replace(p.dropped[i], " ");
  }
  passes.replace(p.line_break, "\n");
  passes.replace(p.block_end, "\n");
  passes.replace(p.block_start, "\n");
  if (valid) {
    replace_tags_by_space(s);
    passes.replace_by(p.entity, write_entity);
    tidy_white_space(s);
  } else {
    passes.replace(p.any_tag, " ");
    passes.replace_by(p.entity, write_entity);
    passes.replace(p.horizontal_space, " ");
    passes.replace(p.space_around_line_feed, "\n");
    passes.replace(p.three_line_feeds, "\n\n");
  }
  // Trimmed where it is: the text may be tens of megabytes.
  const std::string_view kept = core::unicode_trim(s);
  const std::size_t from = static_cast<std::size_t>(kept.data() - s.data()), size = kept.size();
  s.erase(from + size);
  s.erase(0, from);
  return std::move(s);
}

// The first JSON-LD article body longer than 200 bytes, decoded and trimmed.
std::optional<std::string> json_ld_article_body(std::string_view html) {
  std::optional<std::string> found;
  patterns().json_ld_script.for_each_match(html, [&](const RegexMatch& m) {
    const auto value = nlohmann::json::parse(core::unicode_trim(m.group(1)), nullptr, false);
    if (value.is_discarded()) return true;
    auto body = find_article_body(value);
    if (!body || body->size() <= kMinArticleBodyBytes) return true;
    found = std::string(core::unicode_trim(decode_html_entities(*body)));
    return false;
  });
  return found;
}

}  // namespace

std::string decode_html_entities(std::string_view input) {
  return patterns().entity.replace_all(input, write_entity);
}

std::optional<std::string> find_article_body(const nlohmann::json& value) {
  if (value.is_object()) {
    if (auto it = value.find("articleBody"); it != value.end() && it->is_string()) return it->get<std::string>();
    if (auto it = value.find("@graph"); it != value.end()) return find_article_body(*it);
    return std::nullopt;
  }
  if (value.is_array()) {
    for (const auto& element : value) {
      if (auto body = find_article_body(element)) return body;
    }
  }
  return std::nullopt;
}

std::string title_from_url(const network::Url& address) {
  std::string_view path = address.path;
  std::string_view segment;
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!last.empty()) {
      segment = last;
      break;
    }
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  std::string bytes;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && hex_value(segment[i + 1]) >= 0 &&
        hex_value(segment[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(segment[i + 1]) * 16 + hex_value(segment[i + 2])));
      i += 2;
    } else {
      bytes.push_back(segment[i]);
    }
  }
  const std::string decoded = replace_first(core::lossy_utf8(bytes), patterns().page_extension, "");
  std::string title;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= decoded.size(); ++i) {
    if (i == decoded.size() || decoded[i] == '_' || decoded[i] == '-') {
      if (i > start) {
        if (!title.empty()) title.push_back(' ');
        title.append(decoded, start, i - start);
      }
      start = i + 1;
    }
  }
  title = std::string(core::unicode_trim(title));
  if (!title.empty()) return title;
  if (address.host.empty()) return "Web page";
  std::string_view host = address.host;
  while (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

std::expected<LinkText, std::string> html_to_text(std::string_view html, const network::Url& address) {
  std::string title = page_title(html, address);
  // The chosen part is cut out of the body where it is, rather than copied.
  std::string chosen = page_body(html);
  // A part of valid text cut at tags is valid too; a part of invalid text is checked again.
  bool valid = core::is_valid_utf8(chosen);
  {
    const std::string_view part = main_content(chosen, valid);
    const std::size_t from = static_cast<std::size_t>(part.data() - chosen.data()), size = part.size();
    chosen.erase(from + size);
    chosen.erase(0, from);
  }
  if (!valid) valid = core::is_valid_utf8(chosen);
  std::string content = readable_text(std::move(chosen), valid);
  // A character takes at most four bytes: a longer text has enough of them without counting.
  if (content.size() < 4 * kJsonLdBelowChars && text::char_count(content) < kJsonLdBelowChars) {
    if (auto article = json_ld_article_body(html); article && article->size() > content.size()) {
      content = std::move(*article);
    }
  }
  if (content.empty() || visible_chars(content, kMinVisibleChars) < kMinVisibleChars)
    return std::unexpected(std::string("link_empty"));
  content = truncate_chars(content, kMaxTextChars);
  if (!title.empty() && !content.starts_with(title)) content = title + "\n\n" + content;
  return LinkText{std::move(title), std::move(content)};
}

}  // namespace orvalo::link_text
