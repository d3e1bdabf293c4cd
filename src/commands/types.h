// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.h"
#include "core/json/positional_record.h"
#include "tts/types.h"

// The speech module's voice record crosses the command boundary here (its reflection block is
// found through its own namespace).
namespace orvalo::tts {
ORVALO_RECORD(TtsVoiceOption, " A single TTS voice entry returned by the Orvalo TTS proxy.",
              ORVALO_FIELD(id),
              ORVALO_FIELD(name),
              ORVALO_FIELD(locale, ::orvalo::core::json::kOptional));
}  // namespace orvalo::tts

namespace orvalo::commands {

namespace json = ::orvalo::core::json;

using tts::TtsVoiceOption;

struct LastReadAloud {
  std::string snippet;
  std::uint32_t words = 0;
  std::int64_t timestamp = 0;

  bool operator==(const LastReadAloud&) const = default;
};
ORVALO_RECORD(LastReadAloud, " What the Read page's replay card shows: a preview of the last read plus\n enough metadata to caption it. The full text stays server-side — replays\n re-fetch it, so a book-length read never crosses the IPC boundary twice.",
              ORVALO_FIELD(snippet),
              ORVALO_FIELD(words),
              ORVALO_FIELD(timestamp));

struct GemmaStatus {
  bool installed = false;
  std::uint32_t download_size_mb = 0;
  std::uint32_t disk_size_mb = 0;
  bool loaded = false;
  bool downloading = false;
  std::string blocked_reason;

  bool operator==(const GemmaStatus&) const = default;
};
ORVALO_RECORD(GemmaStatus, " What the Settings \"On-device intelligence\" card needs to draw itself:\n whether the pack is installed, its download size in MB, the disk it is\n actually taking, whether a model is loaded right now, and why this machine\n cannot run it (empty when it can).",
              ORVALO_FIELD(installed),
              ORVALO_FIELD(download_size_mb),
              ORVALO_FIELD(disk_size_mb),
              ORVALO_FIELD(loaded),
              ORVALO_FIELD(downloading, " A download is in flight. The card uses this instead of its own state,\n which does not survive the settings page being closed and reopened."),
              ORVALO_FIELD(blocked_reason, " Empty when the machine is fine. Non-empty is shown verbatim, so it has\n to read as a sentence a person would understand — never a error code."));

struct LocalVoice {
  std::string id;
  std::string name;

  bool operator==(const LocalVoice&) const = default;
};
ORVALO_RECORD(LocalVoice, " One on-device voice, for the Voice dropdown's local set.",
              ORVALO_FIELD(id),
              ORVALO_FIELD(name));

struct ExportFile {
  std::string name;
  std::string contents;

  bool operator==(const ExportFile&) const = default;
};
ORVALO_RECORD(ExportFile, " One file in an export bundle: a name (sanitized here, never trusted)\n and its full text.",
              ORVALO_FIELD(name),
              ORVALO_FIELD(contents));

}  // namespace orvalo::commands

// [name, contents] reads as the same record.
template <>
struct orvalo::core::json::Codec<orvalo::commands::ExportFile>
    : orvalo::core::json::PositionalRecordCodec<orvalo::commands::ExportFile> {};
