// The meeting detail of a 20,000-segment meeting, a quarter of whose segments carry sealed Zoom
// names (eight participants, each sealed once and spread as the speaker cascade does), with a
// credential store that takes 1 ms per read, against a bare sqlite3 SELECT of the same segment
// columns. The detail reads each key once and opens each distinct sealed value once, so the
// store's delay and the openings stay a small part of the row reads. Prints the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/meetings/library.h"
#include "core/json/codec.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "platform/credential_store_fake.h"
#include "zoom/sealing.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;
namespace zoom = orvalo::zoom;

constexpr int kSegments = 20'000;
constexpr const char* kMeeting = "mtg-bench";

// The in-memory store, 1 ms slower on every read (a keyring round trip).
class SlowStore final : public orvalo::platform::CredentialStore {
 public:
  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         const std::vector<std::uint8_t>& secret) override {
    return inner_.store(service, account, secret);
  }
  std::expected<std::vector<std::uint8_t>, orvalo::platform::CredentialError> read(std::string_view service,
                                                                                  std::string_view account) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return inner_.read(service, account);
  }
  std::expected<void, orvalo::platform::CredentialError> remove(std::string_view service,
                                                                std::string_view account) override {
    return inner_.remove(service, account);
  }

 private:
  orvalo::platform::FakeCredentialStore inner_;
};

struct Store {
  fs::path folder;
  fs::path db_path;
  // The history manager the running application keeps for the account.
  std::shared_ptr<history::HistoryManager> history;
};

Store& store() {
  static Store s = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Store made{pattern, {}, {}};
    auto manager = history::HistoryManager::create(made.folder, {});
    if (!manager) std::abort();
    made.history = std::move(*manager);
    made.db_path = history::database_path(made.folder);
    zoom::set_zoom_credential_store(std::make_shared<SlowStore>());

    std::vector<std::string> names, sealed;
    for (int i = 0; i < 8; ++i) {
      names.push_back("Participant " + std::to_string(i));
      auto value = zoom::encrypt_zoom_data(made.folder, std::string("label:") + kMeeting, names.back(), true);
      if (!value) std::abort();
      sealed.push_back(*value);
    }
    auto roster = zoom::encrypt_zoom_data(made.folder, std::string("roster:") + kMeeting,
                                          orvalo::core::json::encode(names), true);
    if (!roster) std::abort();

    auto db = history::open_connection(made.db_path);
    if (!db || !db->exec("BEGIN")) std::abort();
    if (!db->execute("INSERT INTO meetings (id, title, started_at, zoom_roster) VALUES (?1, 'Bench', 0, ?2)",
                     std::string(kMeeting), *roster))
      std::abort();
    const std::string text(80, 's');
    for (int i = 0; i < kSegments; ++i) {
      const bool zoom_name = i % 4 == 0;
      const std::string speaker = i % 2 == 0 ? "them:" + std::to_string(i % 16) : "you";
      const std::optional<std::string> name =
          zoom_name ? std::optional<std::string>(sealed[(i / 4) % sealed.size()])
                    : (i % 3 == 0 ? std::optional<std::string>("Typed name") : std::nullopt);
      if (!db->execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, "
                       "speaker_name_manual, speaker_name_zoom_origin) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7)",
                       std::string(kMeeting), speaker, static_cast<std::int64_t>((kSegments - i) * 100), text, name,
                       name.has_value(), zoom_name))
        std::abort();
    }
    if (!db->exec("COMMIT")) std::abort();
    return made;
  }();
  return s;
}

// The command's work: the detail read and opened, then written as the answer's JSON.
void BM_GetMeetingDetail(benchmark::State& state) {
  // The store is made before the clock runs: its thousands of inserts are not the work measured.
  const Store& made = store();
  for (auto _ : state) {
    auto detail = orvalo::commands::meetings::get_meeting_detail(made.db_path, kMeeting);
    if (!detail || detail->segments.size() != kSegments || detail->zoom_participants.size() != 8 ||
        detail->segments.back().speaker_name != "Participant 0")
      state.SkipWithError("detail failed");
    std::string answer = orvalo::core::json::encode(*detail);
    benchmark::DoNotOptimize(answer);
  }
}

void BM_RawSelectSameColumns(benchmark::State& state) {
  const std::string path = store().db_path.string();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, meeting_id, speaker, start_ms, end_ms, text, speaker_name, speaker_name_manual, "
                       "speaker_name_zoom_origin FROM meeting_segments WHERE meeting_id = ?1 ORDER BY start_ms ASC",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, kMeeting, -1, SQLITE_STATIC);
    int rows = 0;
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++rows;
      for (int c : {1, 2, 5, 6}) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
      bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, 0) + sqlite3_column_int64(stmt, 3) +
                                        sqlite3_column_int64(stmt, 4) + sqlite3_column_int(stmt, 7) +
                                        sqlite3_column_int(stmt, 8));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rows != kSegments) state.SkipWithError("raw select read the wrong number of rows");
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_GetMeetingDetail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSelectSameColumns)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("get_meeting_detail / raw SELECT of its columns", "BM_GetMeetingDetail", "BM_RawSelectSameColumns");
  std::error_code ec;
  store().history.reset();
  fs::remove_all(store().folder, ec);
  benchmark::Shutdown();
  return 0;
}
