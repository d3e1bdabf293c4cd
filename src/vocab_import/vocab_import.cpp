/*
 * Brings outside vocabulary into the settings by two routes that meet in apply_vocab_to_settings.
 * A list handed to apply_vocab_import is first cleaned by merge_imported_vocab; rows from the
 * Wispr database are only trimmed and sorted by kind, then applied without that clean-up. Both
 * routes change the settings inside an update_settings callback, which fills the report returned
 * to the caller. The preview runs the same apply step on a copy of the settings and returns what
 * was appended, so it depends on that step only ever adding at the end.
 */
#include "vocab_import/vocab_import.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "audio_toolkit/text/unicode.h"
#include "core/private_temp_folder.h"
#include "core/sqlite.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "settings/settings_store.h"

namespace orvalo::vocab_import {
namespace {

namespace fs = std::filesystem;
namespace text = audio_toolkit::text;

constexpr std::string_view kTarget = "vocab_import";

std::string trimmed(std::string_view s) { return std::string(core::unicode_trim(s)); }
// The key by which entries count as the same: "GitHub" and "github" share one. It does not trim,
// so callers trim imported text first.
std::string key_of(std::string_view s) { return text::to_lower(s); }
std::size_t chars(std::string_view s) { return text::char_count(s); }

// Takes off the first matching pair of quotes around `trigger` (at most one pair), then trims.
std::string strip_quotes(std::string trigger) {
  // The quotes differ in byte length: the straight ones take one byte in UTF-8, the guillemets two
  // and the curly ones three. The cut below therefore uses the sizes of the matched pair.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPairs = {{
      {"\"", "\""},
      {"\u201C", "\u201D"},
      {"'", "'"},
      {"\u2018", "\u2019"},
      {"\u00AB", "\u00BB"},
  }};
  if (trigger.size() < 2) return trigger;
  for (const auto& [open, close] : kPairs) {
    // Keeps one quote character from serving as both ends: a lone straight quote starts and ends
    // with itself, and the length computed below would wrap below zero.
    if (trigger.size() < open.size() + close.size()) continue;
    if (trigger.starts_with(open) && trigger.ends_with(close)) {
      // For a nine-byte trigger of brb in curly quotes this takes three bytes from offset 3. A
      // trigger of nothing but a pair of quotes comes out empty, and the caller drops it.
      return trimmed(std::string_view(trigger).substr(open.size(), trigger.size() - open.size() - close.size()));
    }
  }
  return trigger;
}

// A failed save reaches the log only; the import functions return their counts either way.
void log_saved(const std::expected<void, std::string>& saved) {
  if (!saved) logging::error(kTarget, "Failed to persist settings: {}", saved.error());
}

}  // namespace

// The order of the passes matters. The keys of all words are gathered first because they decide
// the direction of a correction, and the corrections are settled before the words because they
// decide which words are dropped.
ImportedVocab merge_imported_vocab(const ImportedVocab& vocab) {
  ImportedVocab out;
  std::unordered_set<std::string> word_keys;
  for (const auto& w : vocab.words) word_keys.insert(key_of(core::unicode_trim(w)));

  std::unordered_set<std::string> correction_keys;
  for (const auto& r : vocab.replacements) {
    std::string from = trimmed(r.from_), to = trimmed(r.to_);
    // A correction should end in a listed word. With "Kubernetes" among the words, "Kubernetes" to
    // "cooper netties" is turned round to "cooper netties" to "Kubernetes". If both sides are
    // listed, or neither is, the direction stays as given.
    if (word_keys.contains(key_of(from)) && !word_keys.contains(key_of(to))) std::swap(from, to);
    // The two sides are compared exactly and not by key, so a correction of case alone, such as
    // "github" to "GitHub", is kept.
    if (from.empty() || to.empty() || chars(from) > kMaxReplacementChars || chars(to) > kMaxReplacementChars || from == to) {
      continue;
    }
    // The key is taken after the swap and the limits, so a reversed entry collides with its
    // upright twin, and a rejected entry does not block a later good one.
    if (!correction_keys.insert(key_of(from)).second) continue;
    out.replacements.push_back(VocabReplacement{std::move(from), std::move(to)});
  }

  std::unordered_set<std::string> kept_words;
  for (const auto& w : vocab.words) {
    std::string word = trimmed(w);
    // Pieces are separated by whitespace: "New York City" has three and passes, a four-word phrase
    // is dropped.
    if (word.empty() || chars(word) > kMaxWordChars || text::split_whitespace(word).size() > kMaxWordPieces) continue;
    const std::string key = key_of(word);
    // With the correction "teh" to "the", the word "teh" is dropped. Kept, it would claim the key
    // first in apply_vocab_to_settings, which handles words before corrections, and the correction
    // would be skipped.
    if (correction_keys.contains(key) || !kept_words.insert(key).second) continue;
    out.words.push_back(std::move(word));
  }

  std::unordered_set<std::string> triggers;
  for (const auto& s : vocab.snippets) {
    // Trimmed before the quotes are looked for, since they are matched only at the very ends of
    // the text.
    std::string trigger = strip_quotes(trimmed(s.trigger));
    std::string expansion = trimmed(s.expansion);
    if (trigger.empty() || chars(trigger) > kMaxTriggerChars || expansion.empty() || chars(expansion) > kMaxExpansionChars) {
      continue;
    }
    if (!triggers.insert(key_of(trigger)).second) continue;
    out.snippets.push_back(VocabSnippet{std::move(trigger), std::move(expansion)});
  }
  return out;
}

VocabImportReport apply_vocab_to_settings(settings::AppSettings& s, const ImportedVocab& vocab) {
  VocabImportReport report;
  // One set of keys serves all three kinds, so a text already stored as a custom word also blocks
  // a correction or snippet with the same key. Within one import, words come before corrections
  // and corrections before snippets.
  std::unordered_set<std::string> present;
  for (const auto& w : s.custom_words) present.insert(key_of(w));
  for (const auto& e : s.dictionary) present.insert(key_of(e.from));
  for (const auto& e : s.snippets) present.insert(key_of(e.trigger));

  for (const auto& w : vocab.words) {
    std::string word = trimmed(w);
    // The insert both tests the key and claims it, so a repeat later in the import is skipped too.
    // It comes last in the condition so that a rejected entry claims nothing.
    if (!word.empty() && present.insert(key_of(word)).second) {
      s.custom_words.push_back(std::move(word));
      ++report.words;
    } else {
      ++report.skipped;
    }
  }
  for (const auto& r : vocab.replacements) {
    std::string from = trimmed(r.from_), to = trimmed(r.to_);
    if (!from.empty() && !to.empty() && from != to && present.insert(key_of(from)).second) {
      s.dictionary.push_back(settings::DictionaryEntry{std::move(from), std::move(to), false});
      ++report.replacements;
    } else {
      ++report.skipped;
    }
  }
  for (const auto& sn : vocab.snippets) {
    std::string trigger = trimmed(sn.trigger), expansion = trimmed(sn.expansion);
    if (!trigger.empty() && !expansion.empty() && present.insert(key_of(trigger)).second) {
      s.snippets.push_back(settings::Snippet{std::move(trigger), std::move(expansion)});
      ++report.snippets;
    } else {
      ++report.skipped;
    }
  }
  return report;
}

VocabImportReport apply_vocab_import(const ImportedVocab& vocab) {
  const ImportedVocab cleaned = merge_imported_vocab(vocab);
  VocabImportReport report;
  log_saved(settings::update_settings([&](settings::AppSettings& s) { report = apply_vocab_to_settings(s, cleaned); }));
  logging::info(kTarget, "vocab import: added {} words, {} corrections, {} snippets ({} already there)", report.words,
                report.replacements, report.snippets, report.skipped);
  return report;
}

std::expected<ImportedVocab, std::string> read_wispr_dictionary(const fs::path& database) {
  namespace sqlite = core::sqlite;
  // kOpenNoMutex leaves out SQLite's lock on the connection, which must then not be used by two
  // threads at once; here it never leaves this function.
  auto db = sqlite::Database::open(database, sqlite::kOpenReadOnly | sqlite::kOpenNoMutex);
  if (!db) return std::unexpected(db.error().message);
  // COALESCE turns a NULL replacement into empty text, so the row passes the type check below and
  // ends up as a word. The reads below rely on this column order.
  auto stmt = db->prepare("SELECT phrase, COALESCE(replacement, ''), isSnippet FROM Dictionary WHERE isDeleted = 0");
  if (!stmt) return std::unexpected(stmt.error().message);
  ImportedVocab vocab;
  for (;;) {
    auto row = stmt->step();
    // An error part way through gives up the rows already read, so a caller never receives a
    // partial list.
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    auto phrase = stmt->get<std::string>(0);
    auto replacement = stmt->get<std::string>(1);
    auto is_snippet = stmt->get<std::int64_t>(2);
    if (!phrase || !replacement || !is_snippet) continue;  // not text, text and integer
    std::string p = trimmed(*phrase), r = trimmed(*replacement);
    // Tested before the snippet flag, so a flagged row without replacement text is still a word.
    // Otherwise "brb", "be right back", 1 is a snippet and "teh", "the", 0 a replacement.
    if (r.empty()) {
      vocab.words.push_back(std::move(p));
    } else if (*is_snippet != 0) {
      vocab.snippets.push_back(VocabSnippet{std::move(p), std::move(r)});
    } else {
      vocab.replacements.push_back(VocabReplacement{std::move(p), std::move(r)});
    }
  }
  return vocab;
}

std::expected<ImportedVocab, std::string> read_wispr_store() {
  const char* home = std::getenv("HOME");
  if (!home || !core::is_valid_utf8(home)) return std::unexpected(std::string("no home directory"));
  const fs::path database = fs::path(home) / kWisprDatabase;
  std::error_code ec;
  (void)fs::status(database, ec);
  // A path that cannot be examined gets the same answer as a file that is absent.
  if (ec || !fs::exists(database, ec)) return std::unexpected(std::string("wispr_not_found"));

  // A private folder of our own for the copy (0700, random name), removed on every way out.
  auto scratch = core::PrivateTempFolder::create("orvalo-wispr-import-");
  if (!scratch) return std::unexpected(scratch.error());
  const fs::path copy = scratch->path() / database.filename();
  if (!fs::copy_file(database, copy, fs::copy_options::overwrite_existing, ec)) return std::unexpected(ec.message());
  // SQLite finds these files by adding the suffix to the database's name, so the copies must be
  // named after the copy. Committed rows may still be only in the -wal file, and without it the
  // copy could lack recent entries. Either file may be absent, so their errors are ignored.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = database;
    companion += suffix;
    fs::path target = copy;
    target += suffix;
    std::error_code ignored;
    if (fs::exists(companion, ignored)) (void)fs::copy_file(companion, target, fs::copy_options::overwrite_existing, ignored);
  }
  // The database is closed when this call returns, before `scratch` goes out of scope and its
  // folder is removed; the result holds its own strings.
  return read_wispr_dictionary(copy);
}

std::expected<VocabImportReport, std::string> import_wispr_dictionary() {
  auto vocab = read_wispr_store();
  if (!vocab) return std::unexpected(vocab.error());

  VocabImportReport report;
  // The rows go in without merge_imported_vocab, so the length limits, the turning round of
  // corrections and the removal of quotes do not apply to this import.
  log_saved(settings::update_settings([&](settings::AppSettings& s) { report = apply_vocab_to_settings(s, *vocab); }));
  logging::info(kTarget, "Wispr import: {} words, {} replacements, {} snippets, {} skipped", report.words,
                report.replacements, report.snippets, report.skipped);
  return report;
}

std::expected<ImportedVocab, std::string> preview_wispr_dictionary() {
  auto vocab = read_wispr_store();
  if (!vocab) return std::unexpected(vocab.error());
  // The import's own step run on a copy of the settings: what it appends is what it would add.
  settings::AppSettings s = settings::get_settings();
  // The sizes before the step mark where the additions begin: with 12 custom words before and 15
  // after, those at 12 to 14 are new.
  const std::size_t words = s.custom_words.size(), replacements = s.dictionary.size(), snippets = s.snippets.size();
  (void)apply_vocab_to_settings(s, *vocab);
  ImportedVocab added;
  added.words.assign(s.custom_words.begin() + static_cast<std::ptrdiff_t>(words), s.custom_words.end());
  for (auto it = s.dictionary.begin() + static_cast<std::ptrdiff_t>(replacements); it != s.dictionary.end(); ++it) {
    added.replacements.push_back(VocabReplacement{it->from, it->to});
  }
  for (auto it = s.snippets.begin() + static_cast<std::ptrdiff_t>(snippets); it != s.snippets.end(); ++it) {
    added.snippets.push_back(VocabSnippet{it->trigger, it->expansion});
  }
  return added;
}

}  // namespace orvalo::vocab_import
