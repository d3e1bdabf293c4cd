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

namespace orvalo::managers::history {

namespace json = ::orvalo::core::json;

struct RestoredHistoryEntry {
  std::string synced_from;
  std::string file_name;
  std::int64_t timestamp = 0;
  bool saved = false;
  std::string title;
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  bool is_agent = false;
  std::optional<std::string> agent_response;
  std::optional<std::string> app_bundle_id;
  std::optional<std::string> app_name;
  std::string kind;

  bool operator==(const RestoredHistoryEntry&) const = default;
};
ORVALO_RECORD(RestoredHistoryEntry, " A dictation or read-aloud restored from another computer's cloud history.",
              ORVALO_FIELD(synced_from, " \"<history sync id>:<local id>\" of the cloud row it came from."),
              ORVALO_FIELD(file_name),
              ORVALO_FIELD(timestamp),
              ORVALO_FIELD(saved),
              ORVALO_FIELD(title),
              ORVALO_FIELD(transcription_text),
              ORVALO_FIELD(post_processed_text),
              ORVALO_FIELD(post_process_prompt),
              ORVALO_FIELD(is_agent),
              ORVALO_FIELD(agent_response),
              ORVALO_FIELD(app_bundle_id),
              ORVALO_FIELD(app_name),
              ORVALO_FIELD(kind));

struct AppIconRecord {
  std::string bundle_id;
  std::optional<std::string> app_name;
  std::optional<std::string> icon_data_url;

  bool operator==(const AppIconRecord&) const = default;
};
ORVALO_RECORD(AppIconRecord, "",
              ORVALO_FIELD(bundle_id),
              ORVALO_FIELD(app_name),
              ORVALO_FIELD(icon_data_url));

struct HistoryEntry {
  std::int64_t id = 0;
  std::string file_name;
  std::int64_t timestamp = 0;
  bool saved = false;
  std::string title;
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  bool is_agent = false;
  std::optional<std::string> agent_response;
  std::optional<std::string> app_bundle_id;
  std::optional<std::string> app_name;
  std::string kind = "dictation";  // a sender may leave the key out

  bool operator==(const HistoryEntry&) const = default;
};
ORVALO_RECORD(HistoryEntry, "",
              ORVALO_FIELD(id),
              ORVALO_FIELD(file_name),
              ORVALO_FIELD(timestamp),
              ORVALO_FIELD(saved),
              ORVALO_FIELD(title),
              ORVALO_FIELD(transcription_text),
              ORVALO_FIELD(post_processed_text),
              ORVALO_FIELD(post_process_prompt),
              ORVALO_FIELD(is_agent),
              ORVALO_FIELD(agent_response),
              ORVALO_FIELD(app_bundle_id),
              ORVALO_FIELD(app_name),
              ORVALO_FIELD(kind, json::kOptional, " What produced this entry: \"dictation\" (default) or \"read_aloud\"."));

// One page of the history list, newest first, and how many rows the same filter matches in all.
struct HistoryEntriesPage {
  std::uint32_t total = 0;
  std::uint64_t offset = 0;
  std::vector<HistoryEntry> entries;

  bool operator==(const HistoryEntriesPage&) const = default;
};
ORVALO_RECORD(HistoryEntriesPage, " One page of the history, newest first.",
              ORVALO_FIELD(total, " Rows the filter and search match, in all pages."),
              ORVALO_FIELD(offset, json::kPointerWidth, " The place of the page's first row among them."),
              ORVALO_FIELD(entries));

}  // namespace orvalo::managers::history

// The interface may send a row as the array of its values in field order as well.
template <>
struct orvalo::core::json::Codec<orvalo::managers::history::RestoredHistoryEntry>
    : orvalo::core::json::PositionalRecordCodec<orvalo::managers::history::RestoredHistoryEntry> {};
template <>
struct orvalo::core::json::Codec<orvalo::managers::history::HistoryEntry>
    : orvalo::core::json::PositionalRecordCodec<orvalo::managers::history::HistoryEntry> {};
