// The retrieval of the meeting questions against the least work they must do:
// - select_transcript_excerpt on a 50,000-line transcript with a 10-word question, against one
//   lower-casing pass over the lines plus a substring search of every word in every line;
// - ask-your-meetings' retrieval (gather_corpus_excerpts: the search, the ranking, the lines and
//   blocks) over 500 meetings of 1,000 segments with 6 search words, against one bare LIKE scan of
//   the segments per word.
// Prints both ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audio_toolkit/text/unicode.h"
#include "commands/meetings/corpus_chat.h"
#include "commands/meetings/meeting_chat.h"
#include "managers/history/database.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
namespace history = orvalo::managers::history;
namespace ask = orvalo::commands::meetings;

// At least 80 bytes a line plus the speaker label puts the transcript well over 4 MB.
constexpr int kLines = 50'000;
constexpr int kMeetings = 500;
constexpr int kSegmentsPerMeeting = 1'000;

// Paper and Garden are capitalised while the question and the search words are in lower case, so
// finding them takes case folding: to_lower in one reference, LIKE's ASCII case-insensitivity in
// the other.
constexpr const char* kVocabulary[] = {"alpha",  "window", "river",  "Paper",  "orange", "signal", "quiet",
                                       "number", "Garden", "silver", "motion", "letter", "planet", "bridge",
                                       "candle", "forest", "yellow", "pocket", "rocket", "marble"};
constexpr std::size_t kVocabularySize = sizeof(kVocabulary) / sizeof(kVocabulary[0]);

// A line of about 90 bytes from the vocabulary; every 997th also names the budget.
std::string spoken(unsigned seed, int i) {
  // The result depends only on seed and i, so each run searches the same text. Words have five or
  // six letters plus a space, so the loop stops at 80 to 86 bytes, the budget prefix included.
  std::string out = i % 997 == 0 ? "the budget " : "";
  // Unsigned arithmetic wraps by definition, so the overflowing products are well defined and
  // repeatable.
  unsigned x = seed * 2654435761u + static_cast<unsigned>(i) * 40503u;
  while (out.size() < 80) {
    x = x * 1103515245u + 12345u;
    // The word is picked from the upper bits because the low bits of such a generator repeat after
    // short cycles.
    out += kVocabulary[(x >> 16) % kVocabularySize];
    out += ' ';
  }
  return out;
}

const std::string& transcript() {
  static const std::string text = [] {
    std::string t;
    // Labels run from Speaker 0 to Speaker 3, and 51 of the 50,000 lines (0, 997, up to 49,850)
    // name the budget.
    for (int i = 0; i < kLines; ++i) t += fmt::format("[Speaker {}] {}\n", i % 4, spoken(7, i));
    return t;
  }();
  return text;
}

// Ten search words (no stop words, no short pieces), 5,000 bytes in all: B = 13,000.
const std::string& question() {
  static const std::string q = [] {
    std::string s = "budget river paper garden silver motion planet bridge candle rocket";
    // The ten words take 67 bytes; the other 4,933 are question marks attached to rocket, so the
    // length grows without adding a word.
    s.resize(5'000, '?');
    return s;
  }();
  return q;
}

void BM_SelectTranscriptExcerpt(benchmark::State& state) {
  const std::size_t budget = ask::chat_transcript_budget(question());
  for (auto _ : state) {
    auto excerpt = ask::select_transcript_excerpt(transcript(), question(), budget);
    // The excerpt may exceed the budget by up to 1,200 bytes, which makes the limit 14,200 for a
    // budget of 13,000.
    if (excerpt.empty() || excerpt.size() > budget + 6 * 200) state.SkipWithError("excerpt out of bounds");
    benchmark::DoNotOptimize(excerpt);
  }
}

void BM_LowerAndSearchEveryLine(benchmark::State& state) {
  const auto words = ask::corpus_search_terms(question());
  // The reference's work grows with the number of words, so a different count would change what
  // the ratio means.
  if (words.size() != 10) state.SkipWithError("the question must have ten words");
  for (auto _ : state) {
    std::size_t hits = 0;
    std::string_view rest = transcript();
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string lower = orvalo::audio_toolkit::text::to_lower(rest.substr(0, end));
      // The comparison adds 0 or 1, so a word repeated within a line counts once there.
      for (const auto& w : words) hits += lower.find(w) != std::string::npos;
      // Without the npos case, end + 1 would wrap to 0 and an unterminated last line would be
      // searched forever.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    benchmark::DoNotOptimize(hits);
  }
}

struct Archive {
  fs::path folder;
  fs::path db_path;
};

// Set only while the archive is built, so main can tell whether there is a folder to delete
// without calling archive(), which would build one.
bool archive_made = false;

Archive& archive() {
  static Archive a = [] {
    archive_made = true;
    std::string pattern = (fs::temp_directory_path() / "orvalo-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    Archive made{pattern, {}};
    // This comes before the inserts, which rely on the meetings and meeting_segments tables being
    // there.
    if (!history::open_history_database(made.folder)) std::abort();
    made.db_path = history::database_path(made.folder);
    auto db = history::open_connection(made.db_path);
    // One transaction covers all 500,500 inserts; otherwise SQLite would commit each row
    // separately.
    if (!db || !db->exec("BEGIN")) std::abort();
    auto meeting = db->prepare("INSERT INTO meetings (id, title, started_at, status, captured_mode) VALUES (?1, ?2, ?3, "
                               "'ready', 'cloud')");
    auto segment = db->prepare(
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES (?1, ?2, ?3, ?3, ?4)");
    if (!meeting || !segment) std::abort();
    for (int m = 0; m < kMeetings; ++m) {
      const std::string id = fmt::format("mtg-{:04}", m);
      meeting->reset();
      if (!meeting->bind_all(id, fmt::format("Meeting {}", m), static_cast<std::int64_t>(m) * 3'600'000) ||
          !meeting->run())
        std::abort();
      for (int s = 0; s < kSegmentsPerMeeting; ++s) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        segment->reset();
        // Segments 0 and 997 of each meeting name the budget, so that word matches 1,000 of the
        // 500,000 rows.
        if (!segment->bind_all(id, std::string(s % 2 ? "them:1" : "you"), static_cast<std::int64_t>(s) * 4'000,
                               spoken(static_cast<unsigned>(m), s)) ||
            !segment->run())
          std::abort();
      }
    }
    if (!db->exec("COMMIT")) std::abort();
    return made;
  }();
  return a;
}

// A rare word (every 997th segment), three common ones and two that no segment holds, which make
// both sides read every segment.
const std::vector<std::string> kSearchWords = {"budget", "river", "garden", "zebra", "candle", "quartz"};

void BM_GatherCorpusExcerpts(benchmark::State& state) {
  // Fetched ahead of the loop so that building the database is not timed.
  const auto& db_path = archive().db_path;
  for (auto _ : state) {
    auto excerpts = ask::gather_corpus_excerpts(db_path, kSearchWords);
    if (!excerpts || excerpts->sources.empty()) state.SkipWithError("retrieval failed");
    benchmark::DoNotOptimize(excerpts);
  }
}

void BM_BareLikeScanPerWord(benchmark::State& state) {
  const std::string path = archive().db_path.string();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // The leading % in the bound pattern rules out an index lookup on text, so every word costs a
    // full scan. DISTINCT yields a meeting once per word: budget alone adds 500 rows, zebra and
    // quartz none.
    sqlite3_prepare_v2(db, "SELECT DISTINCT meeting_id FROM meeting_segments WHERE text LIKE ?1", -1, &stmt, nullptr);
    std::size_t rows = 0;
    for (const auto& word : kSearchWords) {
      const std::string pattern = "%" + word + "%";
      sqlite3_reset(stmt);
      // SQLITE_TRANSIENT makes SQLite copy the pattern, which is a local of this loop pass.
      sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rows == 0) state.SkipWithError("the scan found nothing");
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_SelectTranscriptExcerpt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerAndSearchEveryLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherCorpusExcerpts)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareLikeScanPerWord)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Runs ahead of Initialize, which removes the library's own flags from argc and argv.
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  const auto silence = silence_logs();
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  // The strings repeat the benchmark function names, so renaming a function means changing them
  // here too.
  reporter.print_ratio("select_transcript_excerpt / lower + search", "BM_SelectTranscriptExcerpt",
                       "BM_LowerAndSearchEveryLine");
  reporter.print_ratio("corpus retrieval / bare LIKE scan per word", "BM_GatherCorpusExcerpts",
                       "BM_BareLikeScanPerWord");
  std::error_code ec;
  // The error_code overload does not throw, so a failed cleanup leaves the folder behind and the
  // exit code at 0.
  if (archive_made) fs::remove_all(archive().folder, ec);
  benchmark::Shutdown();
  return 0;
}
