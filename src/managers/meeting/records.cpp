#include "managers/meeting/records.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "core/expected.h"
#include "managers/history/database.h"

namespace orvalo::managers::meeting {
namespace fs = std::filesystem;
namespace json = core::json;
namespace sqlite = core::sqlite;

namespace {

// One element of a notes column: an object, or an array of the fields in declaration order.
template <typename T>
json::Status decode_element(const nlohmann::json& v, T& out) {
  if (!v.is_array()) return json::Codec<T>::decode(v, out);
  constexpr auto fields = json::record_fields<T>();
  std::string expected = "struct ";
  expected += json::detail::Reflection<T>::info.name;
  expected += " with " + std::to_string(fields.size()) + " elements";
  if (v.size() != fields.size()) return std::unexpected(json::detail::invalid_length(v.size(), expected));
  T result{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (auto st = fields[i].decode(v[i], result); !st) return st;
  }
  out = std::move(result);
  return {};
}

template <typename T>
json::Decoded<std::vector<T>> decode_list(const nlohmann::json& v) {
  std::vector<T> items;
  auto st = json::detail::for_each_element(v, "a sequence", [&](std::size_t, const nlohmann::json& e) -> json::Status {
    T item{};
    auto s = decode_element(e, item);
    if (s) items.push_back(std::move(item));
    return s;
  });
  if (!st) return std::unexpected(std::move(st).error());
  return items;
}

template <typename T>
json::Decoded<std::vector<T>> parse_list_text(std::string_view text) {
  json::Decoded<std::vector<T>> out = std::vector<T>{};
  auto st = json::detail::with_parsed(text, true, [&](const nlohmann::json& v) -> json::Status {
    out = decode_list<T>(v);
    if (!out) return std::unexpected(out.error());
    return {};
  });
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

// A damaged JSON column reads as its empty value.
template <typename T, typename E>
T or_empty(std::expected<T, E> parsed) {
  return parsed ? std::move(*parsed) : T{};
}

}  // namespace

std::expected<Meeting, sqlite::Error> meeting_from_row(const sqlite::Statement& row) {
  Meeting m;
  m.id = ORVALO_TRY(row.get<std::string>(0));
  m.title = ORVALO_TRY(row.get<std::string>(1));
  m.source = ORVALO_TRY(row.get<std::string>(2));
  m.template_id = ORVALO_TRY(row.get<std::string>(3));
  m.started_at = ORVALO_TRY(row.get<std::int64_t>(4));
  m.duration_ms = ORVALO_TRY(row.get<std::int64_t>(5));
  m.status = ORVALO_TRY(row.get<std::string>(6));
  m.audio_path = ORVALO_TRY(row.get<std::optional<std::string>>(7));
  m.sections = or_empty(parse_meeting_sections(ORVALO_TRY(row.get<std::string>(8))));
  m.action_items = or_empty(parse_action_items(ORVALO_TRY(row.get<std::string>(9))));
  m.user_notes = ORVALO_TRY(row.get<std::string>(10));
  m.has_system_audio = ORVALO_TRY(row.get<bool>(11));
  m.summary_error = ORVALO_TRY(row.get<std::optional<std::string>>(12));
  m.folder = ORVALO_TRY(row.get<std::optional<std::string>>(13));
  m.participants = or_empty(parse_string_list(ORVALO_TRY(row.get<std::string>(14))));
  m.attendees = or_empty(parse_meeting_attendees(ORVALO_TRY(row.get<std::string>(15))));
  m.continues = ORVALO_TRY(row.get<std::optional<std::string>>(16));
  m.speaker_names = or_empty(parse_speaker_map(ORVALO_TRY(row.get<std::string>(17))));
  m.call_id = ORVALO_TRY(row.get<std::optional<std::string>>(18));
  m.speaker_guesses = or_empty(parse_speaker_map(ORVALO_TRY(row.get<std::string>(19))));
  m.company_domain = ORVALO_TRY(row.get<std::optional<std::string>>(20));
  m.share_optout = ORVALO_TRY(row.get<bool>(21));
  m.captured_mode = ORVALO_TRY(row.get<std::optional<std::string>>(22));
  m.app_roster = or_empty(parse_string_list(ORVALO_TRY(row.get<std::string>(23))));
  m.app_roster_exact = ORVALO_TRY(row.get<bool>(24));
  m.folder_suggestions = or_empty(parse_string_list(ORVALO_TRY(row.get<std::string>(25))));
  m.share_consent = ORVALO_TRY(row.get<bool>(26));
  return m;
}

std::expected<Meeting, std::string> load_meeting(const fs::path& db_path, std::string_view id) {
  auto run = [&]() -> std::expected<std::optional<Meeting>, sqlite::Error> {
    auto db = ORVALO_TRY(history::open_connection(db_path));
    auto stmt = ORVALO_TRY(db.prepare("SELECT " + std::string(kMeetingColumns) + " FROM meetings WHERE id = ?1"));
    ORVALO_TRY_VOID(stmt.bind(1, id));
    if (!ORVALO_TRY(stmt.step())) return std::optional<Meeting>{};
    return std::optional<Meeting>{ORVALO_TRY(meeting_from_row(stmt))};
  };
  auto found = run();
  if (!found) return std::unexpected(std::move(found).error().message);
  if (!*found) return std::unexpected("Meeting not found: " + std::string(id));
  return std::move(**found);
}

std::expected<void, sqlite::Error> set_meeting_status(const fs::path& db_path, std::string_view id,
                                                      std::string_view status,
                                                      std::optional<std::string_view> summary_error) {
  auto db = ORVALO_TRY(history::open_connection(db_path));
  ORVALO_TRY(db.execute("UPDATE meetings SET status = ?1, summary_error = COALESCE(?2, summary_error) WHERE id = ?3",
                        status, summary_error, id));
  return {};
}

bool meeting_exists(const fs::path& db_path, std::string_view id) {
  auto db = history::open_connection(db_path);
  if (!db) return true;
  auto stmt = db->prepare("SELECT 1 FROM meetings WHERE id = ?1");
  if (!stmt || !stmt->bind(1, id)) return true;
  auto row = stmt->step();
  return !row || *row;
}

std::expected<void, core::sqlite::Error> clear_meeting_segments(const fs::path& db_path, std::string_view id) {
  auto db = history::open_connection(db_path);
  if (!db) return std::unexpected(db.error());
  if (auto deleted = db->execute("DELETE FROM meeting_segments WHERE meeting_id = ?1", id); !deleted)
    return std::unexpected(deleted.error());
  return {};
}

std::string serialize_meeting(const Meeting& meeting) { return json::encode(meeting); }
std::string serialize_meeting_segment(const MeetingSegment& segment) { return json::encode(segment); }
std::string serialize_meeting_sections(const std::vector<MeetingSection>& sections) { return json::encode(sections); }
std::string serialize_action_items(const std::vector<MeetingActionItem>& items) { return json::encode(items); }
std::string serialize_meeting_attendees(const std::vector<MeetingAttendee>& attendees) {
  return json::encode(attendees);
}
std::string serialize_string_list(const std::vector<std::string>& items) { return json::encode(items); }

std::expected<std::vector<MeetingSection>, json::DecodeError> parse_meeting_sections(std::string_view text) {
  return parse_list_text<MeetingSection>(text);
}
std::expected<std::vector<MeetingActionItem>, json::DecodeError> parse_action_items(std::string_view text) {
  return parse_list_text<MeetingActionItem>(text);
}
std::expected<std::vector<MeetingAttendee>, json::DecodeError> parse_meeting_attendees(std::string_view text) {
  return parse_list_text<MeetingAttendee>(text);
}
std::expected<std::vector<std::string>, json::DecodeError> parse_string_list(std::string_view text) {
  return json::decode_text<std::vector<std::string>>(text);
}
std::expected<std::map<std::string, std::string>, json::DecodeError> parse_speaker_map(std::string_view text) {
  return json::decode_text<std::map<std::string, std::string>>(text);
}

std::expected<std::vector<MeetingSection>, json::DecodeError> parse_summary_sections(const nlohmann::json& value) {
  return decode_list<MeetingSection>(value);
}

}  // namespace orvalo::managers::meeting
