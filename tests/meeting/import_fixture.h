// A migrated history.db with a history manager, a fake clock and a recording emitter, the import
// target that points at them, and readers of the rows the meeting imports write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/history_fixture.h"
#include "managers/meeting/imported_meetings.h"

namespace orvalo::testing {

// Gives the import tests a database to import into and a way to read back what was stored.
// ImportFixture extends HistoryFixture: target() hands its database path, history manager, emitter
// and clock to the import under test, and the readers then query the same database. Each reader
// opens its own connection through db(), so it sees what the import has written to the database
// and not state held in memory. The Stored structs are plain copies of rows and stay usable after
// the query ends.
struct StoredMeeting {
  std::string id, title, source, template_id;
  std::int64_t started_at = 0, duration_ms = 0;
  std::string status, sections, speaker_names;
  std::optional<std::string> folder;
  std::string participants, user_notes;
  std::int64_t has_system_audio = 0, usage_reported = 0;
};

struct StoredSegment {
  std::string speaker;
  std::int64_t start_ms = 0, end_ms = 0;
  std::string text;
  // Compares all four fields, which lets a test match a whole transcript with one EXPECT_EQ on
  // vectors.
  bool operator==(const StoredSegment&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StoredSegment; without it, a failed comparison would print raw bytes.
inline void PrintTo(const StoredSegment& s, std::ostream* os) {
  *os << "{" << s.speaker << ", " << s.start_ms << ", " << s.end_ms << ", \"" << s.text << "\"}";
}

struct ImportFixture : HistoryFixture {
  // The target points at the fixture's own emitter and clock, so it must not outlive the fixture.
  managers::meeting::ImportTarget target() {
    return {.db_path = managers::history::database_path(folder), .history = history, .emitter = emitter.get(),
            .clock = &clock};
  }
  // Tests expect this as the start of a meeting whose cache gives no usable date.
  std::int64_t now_ms() const { return clock.now_unix_ms(); }

  std::vector<std::string> meeting_ids() const {
    auto d = db();
    // Ordering by rowid shows the order in which the import inserted the meetings.
    auto stmt = d.prepare("SELECT id FROM meetings ORDER BY rowid");
    std::vector<std::string> out;
    while (stmt->step().value()) out.push_back(stmt->get<std::string>(0).value());
    return out;
  }

  std::optional<StoredMeeting> meeting(const std::string& id) const {
    auto d = db();
    // The get calls below go by column position, 0 to 13, so a column added or moved here must be
    // changed there too.
    auto stmt = d.prepare(
        "SELECT id, title, source, template_id, started_at, duration_ms, status, sections, speaker_names, folder, "
        "participants, user_notes, has_system_audio, usage_reported FROM meetings WHERE id = ?1");
    EXPECT_TRUE(stmt->bind_all(id));
    if (!stmt->step().value()) return std::nullopt;
    StoredMeeting m;
    m.id = stmt->get<std::string>(0).value();
    m.title = stmt->get<std::string>(1).value();
    m.source = stmt->get<std::string>(2).value();
    m.template_id = stmt->get<std::string>(3).value();
    m.started_at = stmt->get<std::int64_t>(4).value();
    m.duration_ms = stmt->get<std::int64_t>(5).value();
    m.status = stmt->get<std::string>(6).value();
    m.sections = stmt->get<std::string>(7).value();
    m.speaker_names = stmt->get<std::string>(8).value();
    // Read as an optional because this column may be NULL.
    m.folder = stmt->get<std::optional<std::string>>(9).value();
    m.participants = stmt->get<std::string>(10).value();
    m.user_notes = stmt->get<std::string>(11).value();
    m.has_system_audio = stmt->get<std::int64_t>(12).value();
    m.usage_reported = stmt->get<std::int64_t>(13).value();
    return m;
  }

  std::vector<StoredSegment> segments(const std::string& id) const {
    auto d = db();
    // Ordering by id gives the order of insertion, so tests can see that segments were not sorted
    // by start_ms.
    auto stmt = d.prepare("SELECT speaker, start_ms, end_ms, text FROM meeting_segments WHERE meeting_id = ?1 ORDER BY id");
    EXPECT_TRUE(stmt->bind_all(id));
    std::vector<StoredSegment> out;
    while (stmt->step().value()) {
      out.push_back({stmt->get<std::string>(0).value(), stmt->get<std::int64_t>(1).value(),
                     stmt->get<std::int64_t>(2).value(), stmt->get<std::string>(3).value()});
    }
    return out;
  }

  std::int64_t table_count(const std::string& table) const {
    auto d = db();
    // A bound parameter cannot stand for a table name, so the name is joined into the SQL and must
    // be a valid identifier.
    return d.query_value<std::int64_t>("SELECT COUNT(*) FROM " + table).value();
  }

  // The history entry of a meeting: {timestamp, title, app_name}.
  std::optional<std::tuple<std::int64_t, std::string, std::string>> history_entry(const std::string& id) const {
    auto d = db();
    // A meeting's history row carries the meeting id in file_name, and kind restricts the search
    // to meeting rows.
    auto stmt = d.prepare(
        "SELECT timestamp, title, app_name FROM transcription_history WHERE kind = 'meeting' AND file_name = ?1");
    EXPECT_TRUE(stmt->bind_all(id));
    if (!stmt->step().value()) return std::nullopt;
    return std::tuple{stmt->get<std::int64_t>(0).value(), stmt->get<std::string>(1).value(),
                      stmt->get<std::string>(2).value()};
  }

  // Counts the events recorded so far, so a test with two imports compares the running total.
  std::size_t meetings_updated() const { return emitter->named("meetings-updated").size(); }
};

}  // namespace orvalo::testing
