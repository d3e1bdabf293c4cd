// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "narration/types.h"

namespace orvalo::voice_lab {

namespace json = ::orvalo::core::json;

// Only `label` can be absent; the other strings have no separate unset state and are simply empty.
struct VoiceLabVoice {
  std::string name;
  std::optional<std::string> label;
  std::string gender;
  std::string accent;

  // Compares member by member, so an absent label and an empty label are unequal.
  bool operator==(const VoiceLabVoice&) const = default;
};
ORVALO_RECORD(VoiceLabVoice, "",
              ORVALO_FIELD(name),
              ORVALO_FIELD(label),
              ORVALO_FIELD(gender),
              ORVALO_FIELD(accent));

struct VoiceLabCatalog {
  std::string default_voice;
  std::vector<VoiceLabVoice> voices;
  std::vector<std::string> languages;
  std::vector<std::string> tones;

  // The order inside each vector counts: the same voices listed in another order make an unequal
  // catalog.
  bool operator==(const VoiceLabCatalog&) const = default;
};
ORVALO_RECORD(VoiceLabCatalog, "",
              ORVALO_FIELD(default_voice),
              ORVALO_FIELD(voices),
              ORVALO_FIELD(languages),
              ORVALO_FIELD(tones));

enum class VoiceLabPreviewEvent { Playing, Finished, Failed };
// The quoted strings are the JSON form, so an enumerator can be renamed alone, while a changed
// string changes what the other side of the boundary must match.
ORVALO_ENUM(VoiceLabPreviewEvent, "",
           ORVALO_VARIANT(Playing, "playing"),
           ORVALO_VARIANT(Finished, "finished"),
           ORVALO_VARIANT(Failed, "failed"));

// Repeats six fields that VoiceLabTake also has (text, voice, language, tone, speed, format). The
// two structs are not linked, so a field added to one has to be added to the other by hand, and to
// its reflection block.
struct VoiceLabRequest {
  std::string text;
  std::string voice;
  std::string language;
  std::optional<std::string> tone;
  float speed = 0;
  ::orvalo::narration::ExportFormat format{};

  bool operator==(const VoiceLabRequest&) const = default;
};
ORVALO_RECORD(VoiceLabRequest, "",
              ORVALO_FIELD(text),
              ORVALO_FIELD(voice),
              ORVALO_FIELD(language),
              ORVALO_FIELD(tone),
              ORVALO_FIELD(speed),
              ORVALO_FIELD(format));

struct VoiceLabTake {
  std::string id;
  // A double holds whole milliseconds exactly up to 2^53, so present-day values near 1.7e12 lose
  // nothing.
  double created_at = 0;
  std::string text;
  std::string voice;
  std::string language;
  std::optional<std::string> tone;
  float speed = 0;
  ::orvalo::narration::ExportFormat format{};
  double seconds = 0;
  // Takes part in ==, so one take read from two folder locations compares unequal although its
  // file_name is the same.
  std::string path;
  std::string file_name;
  std::optional<std::string> name;  // the user's own name for the take; absent until renamed

  bool operator==(const VoiceLabTake&) const = default;
};
// Of the two optional fields only `name` carries kOmitIfAbsent; `tone` is declared without it.
ORVALO_RECORD(VoiceLabTake, " One saved take.",
              ORVALO_FIELD(id),
              ORVALO_FIELD(created_at, " Milliseconds since the epoch."),
              ORVALO_FIELD(text),
              ORVALO_FIELD(voice),
              ORVALO_FIELD(language),
              ORVALO_FIELD(tone),
              ORVALO_FIELD(speed),
              ORVALO_FIELD(format),
              ORVALO_FIELD(seconds),
              ORVALO_FIELD(path, " The audio file's full path. Rebuilt from `file_name` on every read, so a moved data folder still finds its takes."),
              ORVALO_FIELD(file_name, " The file's name inside the lab folder."),
              ORVALO_FIELD(name, ::orvalo::core::json::kOmitIfAbsent, " The name the user gave the take; absent until renamed."));

// How far a narration into a file has come: chunks of the script answered, of all its chunks.
struct NarrationProgress {
  // Both counts start at 0, so a reader must test `total` before dividing. 3 of 12 is 0.25 only in
  // floating point; integer division of these two gives 0.
  std::uint32_t done = 0;
  std::uint32_t total = 0;

  bool operator==(const NarrationProgress&) const = default;
};
ORVALO_RECORD(NarrationProgress, " How far a narration into a file has come.",
              ORVALO_FIELD(done, " Chunks of the script the voice service has answered."),
              ORVALO_FIELD(total, " All the chunks of the script."));

}  // namespace orvalo::voice_lab
