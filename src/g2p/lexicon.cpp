/*
 * Turns the lexicon file into a compact in-memory table from spelling to phonemes. Lexicon::load
 * reads the bytes and Lexicon::parse cuts them into runs of whole lines, which parse_part reads in
 * parallel, each into its own arena of text and list of entries. Each line is tried with a fast
 * strict reader first, and with a tolerant one that can name the fault when that fails. The runs
 * are then joined in file order and indexed by an open-addressing hash table, which find probes
 * with the same hash and the same slot search that built it. shared_lexicon keeps one loaded table
 * for each path.
 */
#include "g2p/lexicon.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/files.h"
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

// Phones are one or two lower-case letters: a table over both letters finds one at once.
constexpr std::size_t kNoLetter = 26;
// Gives each phone its own cell: 27 columns for a first letter, the last one for "no second
// letter". "ah" is 0 × 27 + 7 = 7 and "b" is 1 × 27 + 26 = 53. Nothing is range-checked here, so
// both characters must be lower-case letters, or b the NUL.
constexpr std::size_t phone_code(char a, char b) {
  return static_cast<std::size_t>(a - 'a') * 27 + (b == '\0' ? kNoLetter : static_cast<std::size_t>(b - 'a'));
}
// Built at compile time. A cell holds an index into kPhones, or -1 for a letter pair that is no
// phone; a signed byte is enough for 40 phones.
constexpr auto kPhoneTable = [] {
  std::array<std::int8_t, 26 * 27> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kPhones.size(); ++i) {
    const auto& cmu = kPhones[i].cmu;
    table[phone_code(cmu[0], cmu.size() > 1 ? cmu[1] : '\0')] = static_cast<std::int8_t>(i);
  }
  return table;
}();

constexpr bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// The checks on length and letters must come before the table access, because phone_code would
// turn other characters into an index outside the table.
const Phone* phone_of(std::string_view cmu) {
  if (cmu.empty() || cmu.size() > 2 || !lower_letter(cmu[0])) return nullptr;
  if (cmu.size() == 2 && !lower_letter(cmu[1])) return nullptr;
  const int i = kPhoneTable[phone_code(cmu[0], cmu.size() > 1 ? cmu[1] : '\0')];
  return i < 0 ? nullptr : &kPhones[static_cast<std::size_t>(i)];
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
  // Unlike eat and atom, this does not skip spaces first, so a quoted word keeps its own. When
  // `stop` is missing it runs to the end of the line, and the caller notices because the following
  // eat fails.
  std::string_view until(char stop) {
    const auto start = i_;
    while (i_ < s_.size() && s_[i_] != stop) ++i_;
    return s_.substr(start, i_ - start);
  }
  // Comes back empty at a parenthesis or at the end of the line, which parse_entry uses to detect
  // a missing field.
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
};

// Reads one entry line; its phonemes are appended to `phonemes` (`phones` is scratch space).
std::expected<Entry, std::string> parse_entry(std::string_view line, std::string& phonemes,
                                              std::vector<const Phone*>& phones) {
  // For example ("dont" nil (((d ow n t) 1))) appends "dˈoʊnt" and yields the word dont, untagged.
  // The word is a view into `line`. On an error, phonemes of the syllables already read stay
  // appended, so the caller must give up or cut them off.
  Reader r(line);
  if (!r.eat('(') || !r.eat('"')) return std::unexpected(std::string("an entry starts with (\""));
  Entry entry;
  entry.word = r.until('"');
  if (!r.eat('"') || entry.word.empty()) return std::unexpected(std::string("the word has no closing quote"));
  const auto pos = r.atom();
  if (pos.empty()) return std::unexpected(std::string("the word has no part of speech"));
  entry.untagged = pos == "nil";
  if (!r.eat('(')) return std::unexpected(std::string("no syllable list"));
  // A line that ends too early cannot loop here: eat fails at the end of the line, and so does the
  // next demand for an opening parenthesis, which returns the error.
  while (!r.eat(')')) {
    if (!r.eat('(') || !r.eat('(')) return std::unexpected(std::string("a syllable starts with (("));
    phones.clear();
    while (!r.eat(')')) {
      const auto cmu = r.atom();
      if (cmu.empty()) return std::unexpected(std::string("a syllable's phones are not closed"));
      const Phone* phone = phone_of(cmu);
      if (phone == nullptr) return std::unexpected(fmt::format("phone \"{}\" has no symbol in the voice's alphabet", cmu));
      // The stress digit stands after the phones in the line but its mark goes before the vowel,
      // so the phones are held back until the digit is known.
      phones.push_back(phone);
    }
    const auto stress = r.atom();
    if (stress != "0" && stress != "1" && stress != "2")
      return std::unexpected(fmt::format("syllable stress \"{}\" is not 0, 1 or 2", stress));
    if (!r.eat(')')) return std::unexpected(std::string("a syllable is not closed"));
    for (const Phone* phone : phones) {
      if (phone->vowel && stress[0] == '1') phonemes += kStress;
      if (phone->vowel && stress[0] == '2') phonemes += kSecondaryStress;
      phonemes += phone->symbol;
    }
  }
  if (!r.eat(')') || !r.at_end()) return std::unexpected(std::string("the entry is not closed"));
  return entry;
}

// The common form of a line, `("word" pos (((p p) 1) ((p) 0)))` with single spaces, read in one
// pass; false for anything else (other spacing, a fault), which parse_entry then reads or names.
bool parse_plain_entry(std::string_view line, std::string& phonemes, Entry& entry) {
  const char* p = line.data();
  const char* const e = p + line.size();
  if (e - p < 2 || p[0] != '(' || p[1] != '"') return false;
  p += 2;
  const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(e - p)));
  if (quote == nullptr || quote == p) return false;
  entry.word = std::string_view(p, static_cast<std::size_t>(quote - p));
  p = quote + 1;
  if (p == e || *p != ' ') return false;
  const char* pos = ++p;
  while (p != e && *p != ' ' && *p != '(' && *p != ')') ++p;
  if (p == pos || p == e || *p != ' ') return false;
  entry.untagged = std::string_view(pos, static_cast<std::size_t>(p - pos)) == "nil";
  ++p;
  if (p == e || *p != '(') return false;
  ++p;
  // A syllable with more than 16 phones is not an error, only a reason to leave the line to
  // parse_entry.
  std::array<const Phone*, 16> phones{};
  std::array<char, 256> out;  // the entry's phonemes, appended at once
  std::size_t n = 0;
  // Writes without a bounds check; the size test made before each syllable's phones are written is
  // what keeps n inside `out`.
  auto put = [&](std::string_view bytes) {
    for (const char c : bytes) out[n++] = c;
  };
  for (;;) {
    if (p == e) return false;
    if (*p == ')') {
      ++p;
      if (p + 1 != e || *p != ')') return false;
      // The caller's string is touched only here, after the whole line has matched, so a false
      // return leaves it as it was. `entry` may already be partly filled by then.
      phonemes.append(out.data(), n);
      return true;
    }
    if (e - p < 2 || p[0] != '(' || p[1] != '(') return false;
    p += 2;
    std::size_t count = 0;
    for (;;) {
      if (p == e || !lower_letter(*p)) return false;
      const char a = *p++;
      char b = '\0';
      if (p != e && lower_letter(*p)) b = *p++;
      const int i = kPhoneTable[phone_code(a, b)];
      // The end test belongs here because the next lines read *p: a line that stops right after a
      // phone must be turned away before that.
      if (i < 0 || count == phones.size() || p == e) return false;
      phones[count++] = &kPhones[static_cast<std::size_t>(i)];
      if (*p == ')') break;
      if (*p != ' ') return false;
      ++p;
    }
    ++p;  // the phones' ')'
    if (e - p < 3 || p[0] != ' ' || (p[1] != '0' && p[1] != '1' && p[1] != '2') || p[2] != ')') return false;
    const char stress = p[1];
    p += 3;
    // At most 16 phones of at most two letters, each with a mark: 16 × (2 + 2 × 2) bytes a syllable.
    if (n + 16 * 6 > out.size()) return false;
    for (std::size_t k = 0; k < count; ++k) {
      if (phones[k]->vowel && stress == '1') put(kStress);
      if (phones[k]->vowel && stress == '2') put(kSecondaryStress);
      put(phones[k]->symbol);
    }
    // The space between syllables is optional, as it is in parse_entry, so both readers accept the
    // same text here and give the same phonemes.
    if (p != e && *p == ' ') ++p;
  }
}

// FNV-1a over the bytes, then a 64-bit finaliser: the multiplications alone only carry a
// byte's bits upwards, and the table takes the low bits.
std::uint64_t word_hash(std::string_view word) {
  std::uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : word) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// Kept stores both lengths in 16 bits; a longer span would be cut silently, so parse_part refuses
// it.
constexpr std::size_t kMaxLength = UINT16_MAX;

}  // namespace

std::filesystem::path lexicon_path() {
  // A variable that is set but empty counts as unset. When the resource cannot be resolved the
  // plain relative path is returned, so a failing load can still name the file it looked for.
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

namespace {

// The entries of one run of whole lines, read on its own thread.
struct Part {
  std::string_view text;
  std::string arena;
  std::vector<Lexicon::Kept> kept;
  std::vector<std::uint64_t> hashes;                // of each kept entry's word
  std::size_t lines = 0;                            // lines read (all of them without an error)
  std::optional<std::string> error;                 // the first fault, at line `lines`
};

void parse_part(Part& part) {
  const std::string_view text = part.text;
  std::string& arena = part.arena;
  // Both reservations are estimates that save regrowth; the containers still grow when a file
  // needs more.
  arena.reserve(text.size() / 2);
  part.kept.reserve(text.size() / 44);
  std::vector<const Phone*> phones;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank lines and the header are skipped, so error messages give the line's
    // true position in the file.
    ++part.lines;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line == "MNCL") continue;
    const std::size_t phonemes_at = arena.size();
    // Starts out holding an empty Entry because the fast reader fills it in through *entry, which
    // needs a value to be present.
    std::expected<Entry, std::string> entry{Entry{}};
    if (!parse_plain_entry(line, arena, *entry)) {
      arena.resize(phonemes_at);
      entry = parse_entry(line, arena, phones);
      if (!entry) {
        part.error = std::move(entry.error());
        return;
      }
    }
    const std::size_t phonemes_length = arena.size() - phonemes_at;
    if (entry->word.size() > kMaxLength || phonemes_length > kMaxLength) {
      part.error = fmt::format("the entry is longer than {} bytes", kMaxLength);
      return;
    }
    Lexicon::Kept kept;
    // The phonemes are already in the arena and the spelling follows them. With "dont" as the
    // first entry, the phonemes take bytes 0 to 7 ("ˈ" and "ʊ" are two bytes each), the word
    // starts at 8, and the next entry at 12.
    kept.phonemes = static_cast<std::uint32_t>(phonemes_at);
    kept.phonemes_length = static_cast<std::uint16_t>(phonemes_length);
    kept.word = static_cast<std::uint32_t>(arena.size());
    kept.word_length = static_cast<std::uint16_t>(entry->word.size());
    kept.untagged = entry->untagged;
    arena.append(entry->word);
    part.kept.push_back(kept);
    part.hashes.push_back(word_hash(entry->word));
  }
}

}  // namespace

std::expected<Lexicon, std::string> Lexicon::parse(std::string_view text) {
  // Offsets into the kept text are 32 bits.
  if (text.size() >= UINT32_MAX / 4) return std::unexpected(std::string("the lexicon is larger than 1 GiB"));
  // A large file is read in up to four runs of whole lines at once.
  constexpr std::size_t kPartBytes = 1 << 20;
  // hardware_concurrency may return 0 when the number is not known; the outer max turns that into
  // one thread.
  const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(4, std::thread::hardware_concurrency()));
  // One part for each full MiB, within the thread limit: 2.5 MiB gives two parts where two threads
  // are available, and a text under 2 MiB is read on the calling thread alone.
  const std::size_t count = std::clamp<std::size_t>(text.size() / kPartBytes, 1, threads);
  std::vector<Part> parts(count);
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t to = text.size();
    if (i + 1 < count) {
      // Moves the cut to just after the next newline so that no entry is split between parts. The
      // max matters when one very long line has carried the previous cut past this part's target:
      // searching from the target would then give an end before `from`. Without a further newline
      // this part takes the rest and later ones are empty.
      to = text.find('\n', std::max(from, text.size() * (i + 1) / count));
      to = to == std::string_view::npos ? text.size() : to + 1;
    }
    parts[i].text = text.substr(from, to - from);
    from = to;
  }
  {
    // The jthreads join when this block ends, so every part is complete before the code below
    // reads it. Each worker writes to its own Part only, which is why no lock is needed.
    std::vector<std::jthread> workers;
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back([&part = parts[i]] { parse_part(part); });
    parse_part(parts[0]);
  }
  Lexicon lexicon;
  std::size_t lines = 0, entries = 0, bytes = 0;
  for (const Part& part : parts) {
    if (part.error) return std::unexpected(fmt::format("lexicon line {}: {}", lines + part.lines, *part.error));
    lines += part.lines;
    entries += part.kept.size();
    bytes += part.arena.size();
  }
  if (bytes >= UINT32_MAX) return std::unexpected(std::string("the lexicon is larger than 1 GiB"));
  lexicon.kept_.reserve(entries);
  std::vector<std::uint64_t> hashes;
  hashes.reserve(entries);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Part& part = parts[i];
    for (Kept kept : part.kept) {
      // Offsets stay relative to the part's arena, which moves into texts_ at the same index, so
      // joining needs no recalculation.
      kept.part = static_cast<std::uint8_t>(i);
      lexicon.kept_.push_back(kept);
    }
    hashes.insert(hashes.end(), part.hashes.begin(), part.hashes.end());
    lexicon.texts_.push_back(std::move(part.arena));
    // Frees the part's remaining lists right away, so the joined copy and all the parts' lists are
    // not held together to the end.
    part = Part{};
  }
  lexicon.entries_ = lexicon.kept_.size();

  // The table over every entry at once, at most half full; each entry's slot is fetched into the
  // cache a few entries ahead. Homographs meet in one slot: the untagged entry's phonemes replace
  // a tagged one's, else the first entry's stay.
  std::size_t slots = 16;
  while (slots < 2 * lexicon.kept_.size()) slots *= 2;
  lexicon.slots_.assign(slots, 0);
  constexpr std::size_t kAhead = 8;
  for (std::size_t k = 0; k < hashes.size(); ++k) {
    // Only a hint to the processor; the table comes out the same without it.
    if (k + kAhead < hashes.size()) __builtin_prefetch(&lexicon.slots_[hashes[k + kAhead] & (slots - 1)]);
    const std::size_t slot = lexicon.slot_of(lexicon.word_of(lexicon.kept_[k]), hashes[k]);
    if (lexicon.slots_[slot] == 0) {
      // Stored as index + 1 so that 0 can mean an empty slot; readers subtract 1 again.
      lexicon.slots_[slot] = static_cast<std::uint32_t>(k + 1);
      ++lexicon.words_;
      continue;
    }
    Kept& first = lexicon.kept_[lexicon.slots_[slot] - 1];
    const Kept& later = lexicon.kept_[k];
    if (later.untagged && !first.untagged) {
      first.phonemes = later.phonemes;
      first.phonemes_length = later.phonemes_length;
      first.untagged = true;
    }
  }
  return lexicon;
}

// Linear probing from the hash's low bits, wrapping at the end of the table. The loop has no other
// exit, so the table must hold at least one empty slot, which the half-full limit in parse
// guarantees, and must not be empty itself. Spellings are compared in full, so words with equal
// hashes stay apart.
std::size_t Lexicon::slot_of(std::string_view word, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
    const std::uint32_t at = slots_[i];
    if (at == 0 || word_of(kept_[at - 1]) == word) return i;
  }
}

std::expected<Lexicon, std::string> Lexicon::load(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot read the lexicon {}: {}", path.string(), std::strerror(errno)));
  // Read straight into room of the file's size (nothing is cleared first); a file past the size
  // the table can index is refused by the parse.
  struct stat info {};
  // The size is only a hint for the buffer: when fstat fails, or for a pipe or other non-regular
  // file, it is 0 and the data is still read, up to the 1 GiB limit.
  const std::size_t size_hint = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0
                                    ? static_cast<std::size_t>(info.st_size)
                                    : 0;
  auto bytes = core::read_descriptor(fd, std::size_t{1} << 30, size_hint);
  ::close(fd);
  if (!bytes) return std::unexpected(fmt::format("cannot read the lexicon {}: {}", path.string(), bytes.error()));
  return parse(*bytes);
}

std::optional<std::string_view> Lexicon::find(std::string_view word) const {
  // A default-constructed Lexicon has no slots, and slot_of would then build its mask from a size
  // of zero and read outside the vector.
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t at = slots_[slot_of(word, word_hash(word))];
  if (at == 0) return std::nullopt;
  const Kept& k = kept_[at - 1];
  return std::string_view(texts_[k.part]).substr(k.phonemes, k.phonemes_length);
}

std::expected<std::shared_ptr<const Lexicon>, std::string> shared_lexicon(const std::filesystem::path& path) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::shared_ptr<const Lexicon>> loaded;
  // The lock is held during the load as well, so threads asking for the same path at once cause
  // one load and the others wait for it. Callers asking for another path wait too.
  std::lock_guard lock(mutex);
  // The key is the path as given, so two spellings of one file are loaded separately. A file
  // changed on disk after its first load is not read again.
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  auto lexicon = Lexicon::load(path);
  if (!lexicon) return std::unexpected(lexicon.error());
  auto shared = std::make_shared<const Lexicon>(std::move(*lexicon));
  loaded.emplace(path, shared);
  return shared;
}

}  // namespace orvalo::g2p
