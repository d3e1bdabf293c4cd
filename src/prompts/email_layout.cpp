#include "prompts/email_layout.h"

#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"

namespace orvalo::prompts {

namespace text = audio_toolkit::text;

namespace {

constexpr std::string_view kGreetingWords = "Hey|Hi|Hello|Dear|Good morning|Good afternoon|Good evening";
constexpr std::string_view kSignOffs =
    "Thanks so much|Thank you|Best regards|Kind regards|All the best|Many thanks|Talk soon|Take care|Thanks|Best|"
    "Regards|Cheers|Sincerely|Warmly";
constexpr std::string_view kNameShape = R"([A-Z][A-Za-z'’.\-]*)";
constexpr std::string_view kBodyWords =
    "I|i|I'm|I’m|i'm|i’m|I've|I’ve|i've|i’ve|It's|It’s|it's|it’s|Can|can|Could|could|Would|would|Will|will|"
    "Please|please|Just|just|Wanted|wanted|Looking|looking|Excited|excited|Hope|hope|Let|let|Here|here|We|we|"
    "We're|We’re|we're|we’re";

std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (auto piece : pieces) out.append(piece);
  return out;
}

struct Patterns {
  // "Hey John, thanks ..." : the greeting up to its first comma within 40 characters.
  text::Regex greeting_with_comma =
      text::Regex::constant(cat({"^((?:", kGreetingWords, R"()\b[^,.!?\n]{0,40}?,)[ \t]+(\S))"}));
  // "Hey John I wanted ..." : the greeting with one to four names, then a word that begins a body.
  // A body word is never taken as the second to fourth name, so "Hey John I wanted" keeps "I" for
  // the body; the first name may still be one ("Hey Will can you").
  text::Regex greeting_without_comma = text::Regex::constant(
      cat({"^((?:", kGreetingWords, R"()\b[ \t]+(?:)", kNameShape, R"(|team|everyone|all|folks|there)(?:[ \t]+(?!(?:)",
           kBodyWords, R"()\b)(?:)", kNameShape, R"(|team|everyone|all|folks)){0,3})[ \t]+((?:)", kBodyWords,
           R"()\b))"}));
  // "... Best, Sarah" at the very end.
  text::Regex sign_off = text::Regex::constant(
      cat({"[ \\t]+(", kSignOffs, R"()([,!.]?)[ \t]+([A-Z][A-Za-z'’.\-]{1,30})([.!]?)[ \t]*$)"}));
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// `word` with its first character upper-cased (Unicode, which may give more than one character).
std::string upper_first(std::string_view word) {
  if (word.empty()) return {};
  auto first = text::decode_at(word, 0);
  return text::to_upper(word.substr(0, first.length)) + std::string(word.substr(first.length));
}

}  // namespace

std::string format_email_layout(std::string_view input) {
  if (input.find('\n') != std::string_view::npos || input.find('\r') != std::string_view::npos) {
    return std::string(input);
  }
  const auto& p = patterns();
  std::string out = p.greeting_with_comma.replace_all(core::unicode_trim(input), [](const text::RegexMatch& m, std::string& o) {
    o += m.group(1);
    o += "\n\n";
    o += text::to_upper(m.group(2));
  });
  out = p.greeting_without_comma.replace_all(out, [](const text::RegexMatch& m, std::string& o) {
    o += m.group(1);
    o += ",\n\n";
    o += upper_first(m.group(2));
  });
  return p.sign_off.replace_all(out, [](const text::RegexMatch& m, std::string& o) {
    std::string_view name = m.group(3);
    while (!name.empty() && (name.back() == '.' || name.back() == '!')) name.remove_suffix(1);
    o += "\n\n";
    o += m.group(1);
    o += ",\n";
    o += name;
  });
}

}  // namespace orvalo::prompts
