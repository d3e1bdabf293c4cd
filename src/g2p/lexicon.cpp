#include "g2p/lexicon.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "core/paths.h"

namespace orvalo::g2p {
namespace {

struct Phone {
  std::string_view cmu;
  std::string_view symbol;
  bool vowel;
};
constexpr std::array<Phone, 40> kPhones{{
    {"aa", "ɑ", true},  {"ae", "æ", true},  {"ah", "ʌ", true},  {"ao", "ɔ", true},  {"aw", "aʊ", true},
    {"ax", "ə", true},  {"ay", "aɪ", true}, {"eh", "ɛ", true},  {"er", "ɚ", true},  {"ey", "eɪ", true},
    {"ih", "ɪ", true},  {"iy", "i", true},  {"ow", "oʊ", true}, {"oy", "ɔɪ", true}, {"uh", "ʊ", true},
    {"uw", "u", true},  {"b", "b", false},  {"ch", "ʧ", false}, {"d", "d", false},  {"dh", "ð", false},
    {"f", "f", false},  {"g", "ɡ", false},  {"hh", "h", false}, {"jh", "ʤ", false}, {"k", "k", false},
    {"l", "l", false},  {"m", "m", false},  {"n", "n", false},  {"ng", "ŋ", false}, {"p", "p", false},
    {"r", "ɹ", false},  {"s", "s", false},  {"sh", "ʃ", false}, {"t", "t", false},  {"th", "θ", false},
    {"v", "v", false},  {"w", "w", false},  {"y", "j", false},  {"z", "z", false},  {"zh", "ʒ", false},
}};

const Phone* phone_of(std::string_view cmu) {
  for (const auto& p : kPhones)
    if (p.cmu == cmu) return &p;
  return nullptr;
}

constexpr std::string_view kStress = "\u02C8";
constexpr std::string_view kSecondaryStress = "\u02CC";

// A cursor over one entry line.
class Reader {
 public:
  explicit Reader(std::string_view line) : s_(line) {}
  void skip_spaces() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  bool eat(char c) {
    skip_spaces();
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  std::string_view until(char stop) {
    const auto start = i_;
    while (i_ < s_.size() && s_[i_] != stop) ++i_;
    return s_.substr(start, i_ - start);
  }
  std::string_view atom() {
    skip_spaces();
    const auto start = i_;
    while (i_ < s_.size() && s_[i_] != ' ' && s_[i_] != '(' && s_[i_] != ')') ++i_;
    return s_.substr(start, i_ - start);
  }
  bool at_end() {
    skip_spaces();
    return i_ >= s_.size();
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

struct Entry {
  std::string_view word;
  bool untagged;
  std::string phonemes;
};

std::expected<Entry, std::string> parse_entry(std::string_view line) {
  Reader r(line);
  if (!r.eat('(') || !r.eat('"')) return std::unexpected(std::string("an entry starts with (\""));
  Entry entry;
  entry.word = r.until('"');
  if (!r.eat('"') || entry.word.empty()) return std::unexpected(std::string("the word has no closing quote"));
  const auto pos = r.atom();
  if (pos.empty()) return std::unexpected(std::string("the word has no part of speech"));
  entry.untagged = pos == "nil";
  if (!r.eat('(')) return std::unexpected(std::string("no syllable list"));
  while (!r.eat(')')) {
    if (!r.eat('(') || !r.eat('(')) return std::unexpected(std::string("a syllable starts with (("));
    std::vector<const Phone*> phones;
    while (!r.eat(')')) {
      const auto cmu = r.atom();
      if (cmu.empty()) return std::unexpected(std::string("a syllable's phones are not closed"));
      const Phone* phone = phone_of(cmu);
      if (phone == nullptr) return std::unexpected(fmt::format("phone \"{}\" has no symbol in the voice's alphabet", cmu));
      phones.push_back(phone);
    }
    const auto stress = r.atom();
    if (stress != "0" && stress != "1" && stress != "2")
      return std::unexpected(fmt::format("syllable stress \"{}\" is not 0, 1 or 2", stress));
    if (!r.eat(')')) return std::unexpected(std::string("a syllable is not closed"));
    for (const Phone* phone : phones) {
      if (phone->vowel && stress == "1") entry.phonemes += kStress;
      if (phone->vowel && stress == "2") entry.phonemes += kSecondaryStress;
      entry.phonemes += phone->symbol;
    }
  }
  if (!r.eat(')') || !r.at_end()) return std::unexpected(std::string("the entry is not closed"));
  return entry;
}

}  // namespace

std::filesystem::path lexicon_path() {
  if (const char* file = std::getenv("ORVALO_LEXICON_FILE"); file != nullptr && *file != '\0') return file;
  constexpr const char* kBundled = "resources/lexicon/cmudict-0.4.out";
  auto resolved = core::resolve_resource(kBundled);
  return resolved ? *resolved : std::filesystem::path(kBundled);
}

std::optional<std::string_view> phone_symbol(std::string_view phone) {
  const Phone* p = phone_of(phone);
  if (p == nullptr) return std::nullopt;
  return p->symbol;
}

bool is_vowel_phone(std::string_view phone) {
  const Phone* p = phone_of(phone);
  return p != nullptr && p->vowel;
}

std::expected<Lexicon, std::string> Lexicon::parse(std::string_view text) {
  Lexicon lexicon;
  lexicon.words_.reserve(text.size() / 40);
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line == "MNCL") continue;
    auto entry = parse_entry(line);
    if (!entry) return std::unexpected(fmt::format("lexicon line {}: {}", number, entry.error()));
    ++lexicon.entries_;
    auto [it, inserted] = lexicon.words_.try_emplace(std::string(entry->word));
    if (inserted || (entry->untagged && !it->second.untagged)) {
      it->second.phonemes = std::move(entry->phonemes);
      it->second.untagged = entry->untagged;
    }
  }
  return lexicon;
}

std::expected<Lexicon, std::string> Lexicon::load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read the lexicon {}: {}", path.string(), std::strerror(errno)));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("cannot read the lexicon {}: read failed", path.string()));
  return parse(bytes.str());
}

const std::string* Lexicon::find(std::string_view word) const {
  auto it = words_.find(word);
  return it == words_.end() ? nullptr : &it->second.phonemes;
}

std::expected<std::shared_ptr<const Lexicon>, std::string> shared_lexicon(const std::filesystem::path& path) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::shared_ptr<const Lexicon>> loaded;
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  auto lexicon = Lexicon::load(path);
  if (!lexicon) return std::unexpected(lexicon.error());
  auto shared = std::make_shared<const Lexicon>(std::move(*lexicon));
  loaded.emplace(path, shared);
  return shared;
}

}  // namespace orvalo::g2p
