// Meeting archives for the MCP server's tests: a history.db made by the real migrations with
// meetings and segments in it, the account registry and the settings store switches.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounts/registry.h"
#include "managers/history/database.h"
#include "mcp_server/rpc_error.h"
#include "support/temp_env.h"

namespace orvalo::mcp_server {
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// RpcError. A failed comparison of two errors then prints the code and message.
inline void PrintTo(const RpcError& e, std::ostream* os) { *os << e.code << " " << e.message; }
}  // namespace orvalo::mcp_server

namespace orvalo::mcp_server::testing {

namespace fs = std::filesystem;

struct Segment {
  std::string speaker = "you";
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
};

// One row of the meetings table plus its segments. participants, sections, action_items and the
// two speaker maps are JSON held as text, so a test can also store malformed JSON in them.
// started_at is in milliseconds since the Unix epoch.
struct MeetingRow {
  std::string id;
  std::string title = "Weekly sync";
  std::int64_t started_at = 1'786'560'198'190;
  std::int64_t duration_ms = 60'000;
  std::string source = "recorded";
  std::string participants = "[]";
  std::string sections = "[]";
  std::string action_items = "[]";
  std::string user_notes;
  std::string status = "ready";
  std::string speaker_names = "{}";
  std::string speaker_guesses = "{}";
  std::vector<Segment> segments;
};

// Makes <folder>/history.db with every migration applied; returns its path.
inline fs::path make_history_db(const fs::path& folder) {
  fs::create_directories(folder);
  auto opened = managers::history::open_history_database(folder);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The path is
  // therefore returned even when opening failed.
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
  return folder / "history.db";
}

// Writes the meeting and its segments in one transaction. A failed ASSERT returns from this helper
// but not from the calling test, which runs on; the commit is then not reached. Segments go in by
// vector order, which tests of equal start times depend on.
inline void add_meeting(const fs::path& db_path, const MeetingRow& m) {
  auto db = managers::history::open_connection(db_path);
  ASSERT_TRUE(db) << db.error().message;
  auto tx = core::sqlite::Transaction::begin(*db);
  ASSERT_TRUE(tx);
  auto put = db->execute(
      "INSERT INTO meetings (id, title, started_at, duration_ms, source, participants, sections, action_items, "
      "user_notes, status, speaker_names, speaker_guesses) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      m.id, m.title, m.started_at, m.duration_ms, m.source, m.participants, m.sections, m.action_items, m.user_notes,
      m.status, m.speaker_names, m.speaker_guesses);
  ASSERT_TRUE(put) << put.error().message;
  auto stmt = db->prepare(
      "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(stmt);
  for (const auto& s : m.segments) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before each bind.
    stmt->reset();
    ASSERT_TRUE(stmt->bind_all(m.id, s.speaker, s.start_ms, s.end_ms, s.text));
    ASSERT_TRUE(stmt->run());
  }
  ASSERT_TRUE(tx->commit());
}

// `n` segments of `text_of(i)`, one every `step_ms`, speakers alternating you / them:1.
template <typename F>
std::vector<Segment> segments(std::size_t n, std::int64_t step_ms, F text_of) {
  std::vector<Segment> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto start = static_cast<std::int64_t>(i) * step_ms;
    // Each end lies one millisecond before the next start, so segments never overlap: with a step
    // of 1,000, segment 2 runs from 2,000 to 2,999 and is spoken by "you".
    out.push_back({i % 2 ? "them:1" : "you", start, start + step_ms - 1, text_of(i)});
  }
  return out;
}

// accounts.json with these slots (e-mail per slot), `active` and the migration state.
inline void write_registry(const fs::path& data_dir, const std::vector<std::pair<std::string, std::string>>& slots,
                           const std::string& active, const std::string& migration = "done") {
  accounts::Registry reg;
  reg.active = active;
  for (const auto& [slot, email] : slots) {
    accounts::AccountEntry e;
    e.slot = slot;
    // An empty e-mail in the slot list leaves the entry's field at its default instead of storing
    // an empty string.
    if (!email.empty()) e.email = email;
    e.created_at = e.last_used_at = "2026-01-01T00:00:00+00:00";
    reg.accounts.push_back(e);
  }
  reg.migration.state = migration;
  ASSERT_TRUE(accounts::write_registry(data_dir, reg));
}

inline void write_store(const fs::path& folder, const nlohmann::json& store) {
  orvalo::testing::write_file(folder / "settings_store.json", store.dump(2));
}

}  // namespace orvalo::mcp_server::testing
