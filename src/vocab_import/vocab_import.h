// Vocabularies brought from other dictation applications: the clean-up of a raw list
// (merge_imported_vocab), adding a list to the settings (apply_vocab_to_settings), and the
// command steps of apply_vocab_import, import_wispr_dictionary and preview_wispr_dictionary.
//
//   auto cleaned = vocab_import::merge_imported_vocab(raw);           // pure
//   settings::AppSettings s = settings::get_settings();
//   VocabImportReport r = vocab_import::apply_vocab_to_settings(s, cleaned);   // s changed in place
//   settings::write_settings(std::move(s));
//
// Texts are compared by their full Unicode lower-case mapping ("keys"); trimming removes
// White_Space characters; lengths are counted in Unicode scalar values. Imports only append to
// `custom_words`, `dictionary` and `snippets`; existing entries are never changed or reordered.
// Pure functions, safe from any thread; the command steps read and write the settings store.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "settings/app_settings.h"
#include "vocab_import/types.h"

namespace orvalo::vocab_import {

inline constexpr std::size_t kMaxWordChars = 50;
inline constexpr std::size_t kMaxWordPieces = 3;
inline constexpr std::size_t kMaxReplacementChars = 80;
inline constexpr std::size_t kMaxTriggerChars = 80;
inline constexpr std::size_t kMaxExpansionChars = 2000;

// A cleaned copy: entries trimmed, over-long or empty ones dropped, reversed corrections turned
// round, words that a correction rewrites dropped, duplicates (by key) after the first dropped,
// one pair of quotes taken off snippet triggers. Never fails.
ImportedVocab merge_imported_vocab(const ImportedVocab& vocab);
// Appends what `settings` lacks (by key) and counts every input entry once. Never fails.
VocabImportReport apply_vocab_to_settings(settings::AppSettings& settings, const ImportedVocab& vocab);

// The command step: settings read, `vocab` cleaned and added, settings written, the counts logged.
VocabImportReport apply_vocab_import(const ImportedVocab& vocab);

// The other application's database below HOME.
inline constexpr const char* kWisprDatabase = "Library/Application Support/Wispr Flow/flow.sqlite";

// The rows of a Wispr Flow database file (opened read-only, never written): each row not deleted
// sorted into words, replacements or snippets. The database's message on failure.
std::expected<ImportedVocab, std::string> read_wispr_dictionary(const std::filesystem::path& database);
// The command step: the database below $HOME copied (with its -wal and -shm files) into a fresh
// private folder, read, the folder removed; the lists added to the settings and written. Errors:
// "no home directory", "wispr_not_found", the file system's or the database's message (the
// settings untouched).
std::expected<VocabImportReport, std::string> import_wispr_dictionary();
// The database below $HOME copied, read and the copy removed, as for the import; the errors are
// the import's. Writes nothing.
std::expected<ImportedVocab, std::string> read_wispr_store();
// What import_wispr_dictionary would add now, in its order: entries already in the settings
// (compared as the import compares them) and repeats left out. Writes nothing; the import's errors.
std::expected<ImportedVocab, std::string> preview_wispr_dictionary();

}  // namespace orvalo::vocab_import
