// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/positional_record.h"

namespace orvalo::vocab_import {

namespace json = ::orvalo::core::json;

// A default-built status reports no support, no memory check passed and nothing installed, so a
// field left unset errs towards not offering the import.
struct VocabScreenshotStatus {
  bool supported = false;
  bool needs_install = false;
  bool machine_ok = false;
  std::optional<std::string> machine_note;
  bool pack_installed = false;
  bool vision_installed = false;
  bool downloading = false;
  std::uint64_t pack_size_mb = 0;
  std::uint64_t vision_size_mb = 0;

  bool operator==(const VocabScreenshotStatus&) const = default;
};
ORVALO_RECORD(VocabScreenshotStatus, " What the Screenshots tab needs to know before it can offer the import.",
              ORVALO_FIELD(supported, " This computer can recognise text in images: macOS 10.15+, Windows, or\n Linux with Tesseract installed."),
              ORVALO_FIELD(needs_install, " Linux without Tesseract — fixable by installing it, so the window\n shows how rather than \"not supported\"."),
              ORVALO_FIELD(machine_ok, " Enough memory for the on-device model; `machine_note` says why not."),
              ORVALO_FIELD(machine_note),
              ORVALO_FIELD(pack_installed),
              ORVALO_FIELD(vision_installed),
              ORVALO_FIELD(downloading),
              ORVALO_FIELD(pack_size_mb),
              ORVALO_FIELD(vision_size_mb));

// The type does not enforce a choice between its two fields: it can hold neither or both, so code
// reading it has to test which one is set.
struct ScreenshotInput {
  std::optional<std::string> path;
  std::optional<std::string> data;

  bool operator==(const ScreenshotInput&) const = default;
};
ORVALO_RECORD(ScreenshotInput, " A screenshot from the review window: a dropped or chosen file's path, or a\n pasted image as base64.",
              ORVALO_FIELD(path),
              ORVALO_FIELD(data));

struct VocabReplacement {
  std::string from_;
  std::string to_;

  bool operator==(const VocabReplacement&) const = default;
};
// The JSON keys are "from" and "to", without the trailing underscores of the C++ names. The order
// of the two fields is part of the format: the array form is read by position, so exchanging them
// would turn ["teh", "the"] into a correction of "the" to "teh" without any parse error, both
// being strings.
ORVALO_RECORD(VocabReplacement, "",
              ORVALO_FIELD_AS(from_, "from", " What is heard (or typed) first."),
              ORVALO_FIELD_AS(to_, "to", " What should be written instead."));

struct VocabSnippet {
  std::string trigger;
  std::string expansion;

  bool operator==(const VocabSnippet&) const = default;
};
// The trigger has to stay first for the array form: ["brb", "be right back"] gives the trigger
// "brb".
ORVALO_RECORD(VocabSnippet, "",
              ORVALO_FIELD(trigger),
              ORVALO_FIELD(expansion));

// The list an entry sits in is the only record of its kind. Nothing here keeps the same text out
// of two lists; that is settled when the lists are merged or applied.
struct ImportedVocab {
  std::vector<std::string> words;
  std::vector<VocabReplacement> replacements;
  std::vector<VocabSnippet> snippets;

  bool operator==(const ImportedVocab&) const = default;
};
ORVALO_RECORD(ImportedVocab, " Entries read from a source, before or after the user's review.",
              ORVALO_FIELD(words),
              ORVALO_FIELD(replacements),
              ORVALO_FIELD(snippets));

struct ScreenshotReading {
  ImportedVocab vocab{};
  std::uint32_t read = 0;
  std::uint32_t failed = 0;
  std::optional<std::string> first_error;

  bool operator==(const ScreenshotReading&) const = default;
};
ORVALO_RECORD(ScreenshotReading, "",
              ORVALO_FIELD(vocab),
              ORVALO_FIELD(read, " Screenshots read successfully (including ones with nothing in them)."),
              ORVALO_FIELD(failed, " Screenshots that could not be read, and the first reason why."),
              ORVALO_FIELD(first_error));

// apply_vocab_to_settings puts each input entry into exactly one of these counts, so their sum is
// the number of entries it was given: three new words of which one is known give words 2 and
// skipped 1. After apply_vocab_import the sum covers the cleaned list, so entries dropped by the
// clean-up appear in no count.
struct VocabImportReport {
  std::uint32_t words = 0;
  std::uint32_t replacements = 0;
  std::uint32_t snippets = 0;
  // Also takes in repeats within the import itself and replacements whose two sides are identical.
  std::uint32_t skipped = 0;

  bool operator==(const VocabImportReport&) const = default;
};
ORVALO_RECORD(VocabImportReport, "",
              ORVALO_FIELD(words),
              ORVALO_FIELD(replacements),
              ORVALO_FIELD(snippets),
              ORVALO_FIELD(skipped, " Already in Orvalo (compared ignoring case), or empty."));

}  // namespace orvalo::vocab_import

namespace orvalo::core::json {

// The vocabulary records read from an object or from an array of their field values in field
// order (["from", "to"]); other forms are errors as for any record.
template <>
struct Codec<vocab_import::VocabReplacement> : PositionalRecordCodec<vocab_import::VocabReplacement> {};
template <>
struct Codec<vocab_import::VocabSnippet> : PositionalRecordCodec<vocab_import::VocabSnippet> {};
// In array form the three lists come in field order, as in [["Orvalo"], [["teh", "the"]], []]. A
// specialisation must be declared before anything instantiates Codec for its type, which is why
// these stand beside the records.
template <>
struct Codec<vocab_import::ImportedVocab> : PositionalRecordCodec<vocab_import::ImportedVocab> {};

}  // namespace orvalo::core::json
