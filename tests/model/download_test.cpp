/*
 * Runs ModelManager downloads against local HTTP servers and checks the files, requests, events
 * and errors they leave behind. A download probes the size with HEAD, fetches the body as one
 * stream or as eight ranges into a .partial file, checks length and digest, and then places the
 * file or unpacks the archive through an .extracting folder. Tests configure the ObjectStore, call
 * start() and then download_model(), which blocks until the end, so tests that cancel run it on
 * another thread while the server holds the body back. Retry pauses go to a fake sleeper, so they
 * are recorded, not waited for. The Archive tests call the unpacking code directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <future>
#include <random>
#include <set>
#include <thread>

#include "core/sha256.h"
#include "logging/log.h"
#include "managers/model/archive.h"
#include "managers/model/manager.h"
#include "model/model_fakes.h"
#include "model/object_store.h"
#include "support/fake_clock.h"

namespace orvalo::managers::model {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MemorySettings;
using testing::ObjectStore;
using testing::read_file;
using testing::TarEntry;
using testing::TempEnv;
using testing::write_file;

// The same seed gives the same bytes in each run, so a failure can be repeated, and another seed
// gives different content of the same length.
std::string random_bytes(size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Waits (bounded) until `ready` holds; the tests never depend on it happening fast.
template <typename F>
bool eventually(F ready) {
  // Up to 2000 rounds of 5 ms make a limit of about ten seconds, so a condition that never holds
  // fails the test instead of hanging it.
  for (int i = 0; i < 2000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the final sleep, in case the condition came true during it.
  return ready();
}

// Holds one store, one emitter and one settings object for the whole test, while start() may be
// called repeatedly to put a new manager over the same folder. Request counts and recorded events
// therefore add up across managers unless a test takes a difference or replaces the emitter.
class DownloadTest : public ::testing::Test {
 protected:
  fs::path models() const { return env.data_home() / "models"; }

  std::shared_ptr<ModelManager> start(DownloadTuning tuning = {},
                                      std::map<std::string, cloud_auth::ModelFileDigest> digests = {}) {
    // A test that brings its own sleeper keeps it; otherwise the pauses between attempts end up in
    // sleeps().
    if (!tuning.retry_sleeper) tuning.retry_sleeper = sleeper;
    auto m = ModelManager::create({.emitter = emitter,
                                   .settings = settings,
                                   .app_data_dir = env.data_home(),
                                   .resource_dir = env.root() / "none",
                                   .download_base_url = store.base(),
                                   .file_digests = std::move(digests),
                                   .download = tuning});
    EXPECT_TRUE(m.has_value());
    manager = *m;
    return manager;
  }
  // A tuning that fetches files of `threshold` bytes and more as eight ranges.
  static DownloadTuning parallel_from(std::uint64_t threshold) {
    DownloadTuning t;
    t.parallel_threshold = threshold;
    return t;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : emitter->events()) out.push_back(e.event);
    return out;
  }
  std::vector<nlohmann::json> progress() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : emitter->named(kDownloadProgress)) out.push_back(e.payload);
    return out;
  }
  std::vector<std::chrono::nanoseconds> sleeps() const { return sleeper->sleeps(); }

  TempEnv env;
  ObjectStore store;
  // The sleeper's initialiser uses the clock, and members are initialised in the order of
  // declaration, so the clock has to stay above it.
  testing::FakeClock clock;
  std::shared_ptr<testing::FakeSleeper> sleeper = std::make_shared<testing::FakeSleeper>(clock);
  std::shared_ptr<testing::RecordingEmitter> emitter = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
  // Declared last, so the fixture lets go of its manager before the store and the temporary folder
  // are destroyed.
  std::shared_ptr<ModelManager> manager;
};

// 8007 bytes divided by eight give ranges of 1000 bytes, and the remainder of 7 goes to the last
// one, which covers 7000 to 8006, that is 1007 bytes. Both ends are inclusive, as in an HTTP Range
// header, so a neighbour begins at last + 1.
TEST(DownloadPlan, ChunkRangesCoverTheFileWithTheRemainderLast) {
  const auto plan = chunk_plan(8 * 1000 + 7);
  ASSERT_EQ(plan.size(), 8u);
  EXPECT_EQ(plan[0].first, 0u);
  EXPECT_EQ(plan[0].last, 999u);
  for (int i = 1; i < 7; ++i) EXPECT_EQ(plan[i].first, plan[i - 1].last + 1);
  EXPECT_EQ(plan[7].first, 7000u);
  EXPECT_EQ(plan[7].last, 8006u);
}

// Zero stands for a length that cannot be used. One leading plus is accepted and the rest must be
// digits to the end, so 12a gives 0, not 12. The largest unsigned 64-bit value still passes, and
// one more gives 0 instead of wrapping.
TEST(DownloadPlan, ContentLengthParsing) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"1234", 1234}, {"+5", 5}, {"", 0}, {"+", 0}, {"12a", 0}, {"-1", 0}, {" 12", 0},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0}, {"1\x01", 0}};
  for (auto [text, value] : cases) EXPECT_EQ(parse_content_length(text), value) << text;
}

// 50 times 1,048,576 is 52,428,800, so the small bodies in these tests travel as one stream unless
// a test lowers the threshold.
TEST(DownloadPlan, DefaultThresholdIsFiftyMebibytes) {
  EXPECT_EQ(DownloadTuning{}.parallel_threshold, 52'428'800u);
}

// A file with a configured size and SHA-256 is placed only when both match, in either transfer
// mode; a mismatch deletes what came and names the file; a size the server does not announce
// fetches nothing.
TEST_F(DownloadTest, AConfiguredDigestIsCheckedBeforeTheFileIsPlaced) {
  const std::string file = random_bytes(300'000);
  // The same length with other content, so the length check passes and only the digest can tell
  // the two apart.
  const std::string other = random_bytes(300'000, 11);
  store.put("ggml-small.bin", file);
  struct Case {
    const char* name;
    bool parallel;
    cloud_auth::ModelFileDigest digest;
    bool placed;
    std::size_t gets;  // GET requests the download makes
  };
  const Case cases[] = {
      {"matches, one stream", false, {file.size(), core::sha256_hex(file)}, true, 1},
      {"matches, eight ranges", true, {file.size(), core::sha256_hex(file)}, true, 8},
      {"other bytes, one stream", false, {file.size(), core::sha256_hex(other)}, false, 1},
      {"other bytes, eight ranges", true, {file.size(), core::sha256_hex(other)}, false, 8},
      {"another size", false, {file.size() + 1, core::sha256_hex(file)}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A model file placed by the previous row would make download_model() return without a
    // request, so each row begins with no models folder.
    fs::remove_all(models());
    logging::LogCapture log;
    // The store counts across rows, hence the difference and not the total.
    const auto gets_before = store.count("GET");
    // The 300,000 bytes lie above a threshold of 1000 and below the default one, which is how a
    // row picks its transfer mode.
    start(c.parallel ? parallel_from(1000) : DownloadTuning{}, {{"ggml-small.bin", c.digest}});
    auto done = manager->download_model("small");
    EXPECT_EQ(store.count("GET") - gets_before, c.gets);
    EXPECT_FALSE(fs::exists(models() / "ggml-small.bin.partial"));
    EXPECT_FALSE(manager->get_model_info("small")->is_downloading);
    if (c.placed) {
      ASSERT_TRUE(done.has_value()) << done.error();
      EXPECT_EQ(read_file(models() / "ggml-small.bin"), file);
      EXPECT_TRUE(log.contains("Model small: ggml-small.bin matches its configured checksum"));
    } else {
      // The row with another size ends with the same text as a wrong digest, though it made no GET
      // at all: the size announced by the probe already disagrees with the configured one.
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), "ggml-small.bin: checksum mismatch");
      EXPECT_FALSE(fs::exists(models() / "ggml-small.bin"));
      EXPECT_FALSE(manager->get_model_info("small")->is_downloaded);
    }
  }
  // A file without an entry keeps the length check alone, and says so.
  fs::remove_all(models());
  logging::LogCapture log;
  // The digest belongs to another file name, so it must not be applied to ggml-small.bin; its size
  // of 1 would refuse the download.
  start({}, {{"ggml-medium.bin", {1, std::string(64, 'a')}}});
  ASSERT_TRUE(manager->download_model("small").has_value());
  EXPECT_TRUE(log.contains("Model small: no checksum is configured for ggml-small.bin; checked by its length only"));
}

// The default threshold keeps this on one stream: one probe, then one GET without a Range header.
// Progress begins at 0 and ends at the full size, and the completion event comes after all
// progress.
TEST_F(DownloadTest, SingleStreamDownloadsAndAnnounces) {
  const std::string file = random_bytes(300'000);
  store.put("ggml-small.bin", file);
  start();
  ASSERT_TRUE(manager->download_model("small").has_value());
  EXPECT_EQ(read_file(models() / "ggml-small.bin"), file);
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin.partial"));
  const auto info = manager->get_model_info("small");
  EXPECT_TRUE(info->is_downloaded);
  EXPECT_FALSE(info->is_downloading);
  EXPECT_EQ(store.count("HEAD"), 1u);
  EXPECT_EQ(store.count("GET"), 1u);
  EXPECT_FALSE(store.requests().back().has_header("Range"));

  const auto p = progress();
  ASSERT_GE(p.size(), 2u);
  // The payload is compared as text, with its keys in the sorted order that nlohmann::json gives
  // them.
  EXPECT_EQ(p.front().dump(), R"({"downloaded":0,"model_id":"small","percentage":0.0,"total":300000})");
  EXPECT_EQ(p.back()["downloaded"], 300000);
  EXPECT_EQ(p.back()["percentage"], 100.0);
  const auto names = event_names();
  EXPECT_EQ(names.back(), kDownloadComplete);
  EXPECT_EQ(emitter->named(kDownloadComplete)[0].payload, "small");
}

TEST_F(DownloadTest, ModelAlreadyPresentMakesNoRequest) {
  write_file(models() / "ggml-small.bin", "w");
  start();
  // Written after start(), so it is download_model() that has to remove the leftover, even though
  // it fetches nothing.
  write_file(models() / "ggml-small.bin.partial", "leftover");
  ASSERT_TRUE(manager->download_model("small").has_value());
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin.partial"));
  EXPECT_EQ(store.requests().size(), 0u);
  EXPECT_TRUE(emitter->events().empty());
}

TEST_F(DownloadTest, UnknownAndCustomModelsAreRefused) {
  write_file(models() / "mine.bin", "w");
  start();
  EXPECT_EQ(manager->download_model("nope").error(), "Model not found: nope");
  // With the file gone, the answer for a model already present no longer applies. The entry found
  // by start() is still known, so the call gets as far as the missing URL.
  fs::remove(models() / "mine.bin");
  EXPECT_EQ(manager->download_model("mine").error(), "No download URL for model");
}

TEST_F(DownloadTest, ProbeFailuresExplainWhy) {
  store.put("ggml-small.bin", "data");
  start();
  // 404 three times: pauses of 1 s and 2 s, then the reason with the status and its phrase.
  store.head_failures = {404, 404, 404};
  auto r = manager->download_model("small");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Couldn't start the download (server returned HTTP 404 Not Found). The model file may be unavailable — "
            "please try again later or contact support.");
  // Three attempts have two pauses between them; none follows the last failure.
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 2s}));
  EXPECT_EQ(store.count("HEAD"), 3u);
  EXPECT_FALSE(manager->get_model_info("small")->is_downloading);

  // 200 without a length: one attempt, "no response from server".
  store.head_without_length = true;
  r = manager->download_model("small");
  EXPECT_EQ(r.error(),
            "Couldn't start the download (no response from server). The model file may be unavailable — please try "
            "again later or contact support.");
  // The count includes the three probes from before, so 4 means that an answer without a length is
  // not tried again.
  EXPECT_EQ(store.count("HEAD"), 4u);
  EXPECT_EQ(store.count("GET"), 0u);
}

TEST_F(DownloadTest, ProbeFailureReasonSurvivesALaterSuccessWithoutLength) {
  store.put("ggml-small.bin", "data");
  DownloadTuning t;
  // The first probe stalls for 2500 ms against this 300 ms limit and times out. The second is
  // answered but carries no length, and the error must still give the timeout as its reason.
  t.head_timeout = 300ms;
  start(t);
  store.stall_first_head_ms = 2500;
  store.head_without_length = true;
  auto r = manager->download_model("small");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(request timed out)"), std::string::npos) << r.error();
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{1s}));
}

// Nothing listens on the chosen port, so the connection itself fails. Only the beginning of the
// message is compared, because the rest is the HTTP client's own text.
TEST_F(DownloadTest, ProbeOfAnUnreachableServerFailsWithTheClientError) {
  auto m = ModelManager::create({.settings = settings,
                                 .app_data_dir = env.data_home(),
                                 .download_base_url = "http://127.0.0.1:" +
                                                      std::to_string(testing::unused_loopback_port()),
                                 .download = {.retry_sleeper = sleeper}});
  auto r = (*m)->download_model("small");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Couldn't start the download (request failed: ")) << r.error();
}

TEST_F(DownloadTest, SingleStreamRetriesThenGivesUp) {
  store.put("ggml-small.bin", "data");
  start();
  // Two failures use up two of the three attempts, and the third GET delivers the file, with
  // pauses of 1 s and 2 s before the retries.
  store.get_failures = {500, 503};
  ASSERT_TRUE(manager->download_model("small").has_value());
  EXPECT_EQ(store.count("GET"), 3u);
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 2s}));

  // Without this the second call would find the model in place and make no request, and the three
  // failures would stay unused.
  fs::remove(models() / "ggml-small.bin");
  store.get_failures = {500, 500, 500};
  EXPECT_EQ(manager->download_model("small").error(), "Failed to download model after 3 attempts");
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin.partial"));
}

// The server sends ten bytes less or more than it announced, so 4990 or 5010 arrive where 5000
// were expected. Either way the .partial file is removed, so a wrong body is neither placed nor
// kept.
TEST_F(DownloadTest, LengthMismatchFailsAndRemovesThePartialFile) {
  for (long long delta : {-10LL, 10LL}) {
    SCOPED_TRACE(delta);
    store.put("ggml-small.bin", random_bytes(5000));
    start();
    store.body_delta = delta;
    auto r = manager->download_model("small");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Download incomplete: expected 5000 bytes, got {} bytes", 5000 + delta));
    EXPECT_FALSE(fs::exists(models() / "ggml-small.bin.partial"));
    EXPECT_FALSE(fs::exists(models() / "ggml-small.bin"));
    // The last progress event shows the announced size, not what arrived: both 4990 and 5010 bytes
    // end as 5000 and 100 percent.
    EXPECT_EQ(progress().back()["percentage"], 100.0);
    EXPECT_EQ(progress().back()["downloaded"], 5000);
    EXPECT_FALSE(manager->get_model_info("small")->is_downloading);
  }
}

// 8007 bytes just pass the threshold of 8000, and the requested ranges must be those of the chunk
// plan, remainder last.
TEST_F(DownloadTest, ParallelDownloadAsksForEightRanges) {
  const std::string file = random_bytes(8 * 1000 + 7);
  store.put("ggml-small.bin", file);
  start(parallel_from(8000));
  ASSERT_TRUE(manager->download_model("small").has_value());
  EXPECT_EQ(read_file(models() / "ggml-small.bin"), file);
  // Collected as a set, since the ranges are fetched side by side and may reach the server in any
  // order.
  std::set<std::string> ranges;
  for (const auto& r : store.requests()) {
    if (r.method == "GET") ranges.insert(r.header("Range"));
  }
  std::set<std::string> expected;
  for (int i = 0; i < 7; ++i) expected.insert(fmt::format("bytes={}-{}", i * 1000, i * 1000 + 999));
  expected.insert("bytes=7000-8006");
  EXPECT_EQ(ranges, expected);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(fs::exists(models() / fmt::format("ggml-small.bin.chunk{}", i)));
  EXPECT_EQ(progress().front()["downloaded"], 0);
  EXPECT_EQ(progress().back()["percentage"], 100.0);
  EXPECT_EQ(event_names().back(), kDownloadComplete);
}

// Ranges are written in place: one that brings too little leaves a hole, one that brings too much
// would spill into its neighbour. Both are refused by the length check over what arrived.
TEST_F(DownloadTest, ParallelRangesOfTheWrongLengthFailTheLengthCheck) {
  for (long long delta : {-3LL, 3LL}) {
    SCOPED_TRACE(delta);
    store.put("ggml-small.bin", random_bytes(16'000));
    start(parallel_from(1000));
    store.range_delta = delta;
    auto r = manager->download_model("small");
    ASSERT_FALSE(r);
    // Eight ranges of 2000 bytes each miss by three, so the total is 16,000 - 24 = 15,976 or
    // 16,000 + 24 = 16,024.
    EXPECT_EQ(r.error(), fmt::format("Download incomplete: expected 16000 bytes, got {} bytes", 16'000 + 8 * delta));
    EXPECT_FALSE(fs::exists(models() / "ggml-small.bin.partial"));
    EXPECT_FALSE(fs::exists(models() / "ggml-small.bin"));
    EXPECT_FALSE(manager->get_model_info("small")->is_downloading);
  }
  // The same manager must succeed once the ranges are right again, so the failed attempt may leave
  // nothing that blocks a retry.
  store.range_delta = 0;
  ASSERT_TRUE(manager->download_model("small").has_value());
  EXPECT_EQ(fs::file_size(models() / "ggml-small.bin"), 16'000u);
}

TEST_F(DownloadTest, ServerThatIgnoresRangesFallsBackToOneStream) {
  const std::string file = random_bytes(20'000);
  store.put("ggml-small.bin", file);
  // The store stops honouring Range headers, so the eight-range attempt cannot be used. The file
  // must still arrive whole, with no chunk files left over.
  store.ranges = false;
  start(parallel_from(1000));
  ASSERT_TRUE(manager->download_model("small").has_value());
  EXPECT_EQ(read_file(models() / "ggml-small.bin"), file);
  const auto gets = store.requests();
  EXPECT_FALSE(gets.back().has_header("Range"));  // the last request is the single stream
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(fs::exists(models() / fmt::format("ggml-small.bin.chunk{}", i)));
}

TEST_F(DownloadTest, ParallelChunkFailureFailsTheDownload) {
  store.put("ggml-small.bin", random_bytes(16'000));
  start(parallel_from(1000));
  // Every GET fails: each chunk gives up after three attempts (or stops once another failed).
  store.get_failures = std::deque<int>(24, 500);
  auto r = manager->download_model("small");
  ASSERT_FALSE(r);
  // Which range gives up first depends on thread timing, so the number after the word is left out
  // of the comparison.
  EXPECT_TRUE(r.error().starts_with("Chunk ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" failed after 3 attempts")) << r.error();
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(fs::exists(models() / fmt::format("ggml-small.bin.chunk{}", i)));
  EXPECT_FALSE(manager->get_model_info("small")->is_downloading);
  // Nothing of the failed download is left to refuse or disturb the next one.
  store.get_failures.clear();
  EXPECT_TRUE(manager->download_model("small").has_value());
}

TEST_F(DownloadTest, CancelDuringSingleStreamKeepsThePartialFile) {
  const std::string file = random_bytes(400'000);
  store.put("ggml-small.bin", file);
  // Set before the download begins, so the body stops halfway and the cancel meets a transfer that
  // is really under way.
  store.hold = true;
  start();
  // download_model() blocks until the transfer ends, so it needs a thread of its own while this
  // one cancels.
  auto running = std::async(std::launch::async, [&] { return manager->download_model("small"); });
  ASSERT_TRUE(eventually([&] { return store.held == 1; }));
  // The server has sent half the body; wait until it is on disk too, so the cancel cannot come
  // before the first byte is written.
  ASSERT_TRUE(eventually([&] {
    // The .partial file may not exist yet. The error_code form reports that without throwing, and
    // the condition stays false until the file has its 200,000 bytes.
    std::error_code ec;
    return fs::file_size(models() / "ggml-small.bin.partial", ec) == file.size() / 2 && !ec;
  }));
  // Half the body is in; the rest waits. Cancel, then let the body go on.
  manager->cancel_download("small");
  EXPECT_FALSE(manager->get_model_info("small")->is_downloading);
  // Taken right after the cancel and compared at the end: bytes that still come in once the body
  // is released must not be announced as progress.
  const size_t events_at_cancel = progress().size();
  store.release();
  // A cancelled download returns success, so callers learn of the cancel from the event and not
  // from an error.
  ASSERT_TRUE(running.get().has_value());
  EXPECT_EQ(progress().size(), events_at_cancel);
  EXPECT_EQ(emitter->count(kDownloadCancelled), 1u);
  EXPECT_EQ(emitter->count(kDownloadComplete), 0u);
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin"));
  const auto partial = fs::file_size(models() / "ggml-small.bin.partial");
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, file.size());
  // partial_size is brought up to date from the disk by this call, and it must then match the
  // length of the kept file.
  manager->update_download_status();
  EXPECT_EQ(manager->get_model_info("small")->partial_size, partial);

  // The next download starts over from byte 0.
  store.hold = false;
  ASSERT_TRUE(manager->download_model("small").has_value());
  EXPECT_EQ(read_file(models() / "ggml-small.bin"), file);
  EXPECT_FALSE(store.requests().back().has_header("Range"));
}

// A server that sends 16 bytes every 200 ms never stalls long enough for the read timeout; the
// low-speed limit (here over 1 s) ends the transfer with the client's text.
TEST_F(DownloadTest, ATricklingServerIsEndedByTheLowSpeedLimit) {
  // Shared ownership lets the server's answer and the check at the end use the same object.
  auto sent = std::make_shared<testing::SentCount>();
  testing::FakeHttpServer trickle;
  trickle.route("GET", "/orvalo/models/(.*)",
                testing::trickle_answer(std::string(16, 'b'), 200ms, sent, std::chrono::seconds(60), 400'000));
  trickle.start();
  DownloadTuning tuning;
  tuning.retry_sleeper = sleeper;
  // 16 bytes every 200 ms make 80 bytes a second, far below the limit of 1024, so a window of one
  // second is enough to end the transfer.
  tuning.min_speed_window = std::chrono::seconds(1);
  auto m = ModelManager::create({.emitter = emitter,
                                 .settings = settings,
                                 .app_data_dir = env.data_home(),
                                 .resource_dir = env.root() / "none",
                                 .download_base_url = trickle.url(""),
                                 .download = tuning});
  ASSERT_TRUE(m.has_value());
  auto result = (*m)->download_model("small");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("the transfer was slower than 1024 bytes/s for 1 s"), std::string::npos)
      << result.error();
  // The server may notice the closed connection a little after the client has returned, so this is
  // polled and not read once.
  EXPECT_TRUE(eventually([&] { return sent->cut.load(); }));
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin"));
}

// A cancel while the body has stopped coming (the rest held at the server, well inside the read
// timeout) ends the download as cancelled without waiting for another byte.
TEST_F(DownloadTest, ACancelEndsABodyThatHasStoppedComing) {
  const std::string file = random_bytes(400'000);
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "single stream");
    ObjectStore held_store;  // its own, since a held body waits until released
    held_store.put("ggml-small.bin", file);
    held_store.hold = true;
    DownloadTuning tuning = parallel ? parallel_from(1000) : DownloadTuning{};
    tuning.retry_sleeper = sleeper;
    auto m = ModelManager::create({.emitter = emitter,
                                   .settings = settings,
                                   .app_data_dir = env.data_home(),
                                   .resource_dir = env.root() / "none",
                                   .download_base_url = held_store.base(),
                                   .download = tuning});
    ASSERT_TRUE(m.has_value());
    auto running = std::async(std::launch::async, [&] { return (*m)->download_model("small"); });
    // Eight held bodies mean that all ranges are open at once; a single stream holds just one.
    // Cancelling earlier would test the start of a transfer and not a stalled one.
    ASSERT_TRUE(eventually([&] { return held_store.held == (parallel ? 8 : 1); }));
    (*m)->cancel_download("small");
    // Still held at the server: only the cancel can end the download now.
    const bool ended = eventually([&] { return running.wait_for(0s) == std::future_status::ready; });
    // Checked with EXPECT so that release() below is still reached on failure. An assert would
    // return here, and the destructor of the std::async future would then wait for a download
    // whose body is still held.
    EXPECT_TRUE(ended);
    // The bodies are still held at the server, which shows that the download did not end because
    // more bytes had come.
    EXPECT_EQ(held_store.held.load(), parallel ? 8 : 1);
    held_store.release();
    EXPECT_TRUE(running.get().has_value());
    EXPECT_FALSE(fs::exists(models() / "ggml-small.bin"));
    EXPECT_EQ(emitter->count(kDownloadComplete), 0u);
  }
}

// A cancelled parallel transfer keeps nothing, neither chunk files nor .partial, while a cancelled
// single stream keeps its .partial file.
TEST_F(DownloadTest, CancelDuringParallelTransferDeletesChunks) {
  store.put("ggml-small.bin", random_bytes(80'000));
  store.hold = true;
  start(parallel_from(1000));
  auto running = std::async(std::launch::async, [&] { return manager->download_model("small"); });
  // Waits until all eight ranges are open, so the cancel has to stop each of them.
  ASSERT_TRUE(eventually([&] { return store.held == 8; }));
  manager->cancel_download("small");
  store.release();
  ASSERT_TRUE(running.get().has_value());
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(fs::exists(models() / fmt::format("ggml-small.bin.chunk{}", i)));
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin"));
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin.partial"));
  EXPECT_EQ(emitter->count(kDownloadComplete), 0u);
}

TEST_F(DownloadTest, SecondDownloadOfARunningModelIsRefused) {
  store.put("ggml-small.bin", random_bytes(50'000));
  store.hold = true;
  start();
  auto running = std::async(std::launch::async, [&] { return manager->download_model("small"); });
  ASSERT_TRUE(eventually([&] { return store.held == 1; }));
  store.hold = false;  // only the first body waits
  EXPECT_EQ(manager->download_model("small").error(), "Model small is already being downloaded");
  // A cancel clears is_downloading at once; while the first call is still running a new one is
  // still refused. The first call may also see its cancel and end before the next call is made:
  // then that call is a download of its own, after the first, never beside it.
  manager->cancel_download("small");
  const auto again = manager->download_model("small");
  if (again) {
    // A second download may be accepted only after the first call has returned, so its future must
    // be ready by now. The second GET shows that it fetched the file itself.
    EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(store.count("GET"), 2u);
  } else {
    // The first call was still running, so the new one was refused before it could make a GET of
    // its own.
    EXPECT_EQ(again.error(), "Model small is already being downloaded");
    EXPECT_EQ(store.count("GET"), 1u);
  }
  // Lets the first body finish if it is still waiting; the call then returns success, like other
  // cancelled downloads.
  store.release();
  EXPECT_TRUE(running.get().has_value());
}

// No download is running, yet the cancelled event must be sent with the model id. The call to at()
// throws if no event came, which fails the test.
TEST_F(DownloadTest, CancelWithoutDownloadStillAnnounces) {
  start();
  manager->cancel_download("small");
  EXPECT_EQ(emitter->named(kDownloadCancelled).at(0).payload, "small");
}

// --- folder models ------------------------------------------------------------------------------

TEST_F(DownloadTest, ArchiveWithOneTopFolderBecomesTheModelFolder) {
  // The only top-level entry is the folder pk-v3, so its contents move up: pk-v3/encoder.onnx ends
  // as encoder.onnx directly in the model folder, whose name comes from the catalogue.
  store.put("parakeet-v3-int8.tar.gz", testing::make_tar_gz({{"pk-v3", "", 'd'},
                                                             {"pk-v3/encoder.onnx", "enc"},
                                                             {"pk-v3/vocab.txt", "a\nb\n"}}));
  start();
  ASSERT_TRUE(manager->download_model("parakeet-tdt-0.6b-v3").has_value());
  const auto folder = models() / "parakeet-tdt-0.6b-v3-int8";
  EXPECT_EQ(read_file(folder / "encoder.onnx"), "enc");
  EXPECT_EQ(read_file(folder / "vocab.txt"), "a\nb\n");
  EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-0.6b-v3-int8.extracting"));
  EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-0.6b-v3-int8.partial"));
  EXPECT_TRUE(manager->get_model_info("parakeet-tdt-0.6b-v3")->is_downloaded);

  // Progress events are filtered out because their number may vary; the order of the remaining
  // three is fixed.
  std::vector<std::string> tail;
  for (const auto& n : event_names()) {
    if (n != kDownloadProgress) tail.push_back(n);
  }
  EXPECT_EQ(tail, (std::vector<std::string>{std::string(kExtractionStarted), std::string(kExtractionCompleted),
                                            std::string(kDownloadComplete)}));
  const auto names = event_names();
  EXPECT_EQ(names[names.size() - 4], kDownloadProgress);  // (T, T, 100) right before extraction
}

// With several entries at the top there is no single folder to strip, so the unpacked tree as a
// whole becomes the model folder. A relative symbolic link that stays inside it is kept and can be
// read through.
TEST_F(DownloadTest, ArchiveWithManyEntriesBecomesTheModelFolder) {
  store.put("moonshine-tiny-streaming-en.tar.gz",
            testing::make_tar_gz({{"streaming_config.json", "{}"}, {"tokenizer.bin", "t"}, {"sub", "", 'd'},
                                  {"sub/x", "x"}, {"rel-link", "tokenizer.bin", 'l'}}));
  start();
  ASSERT_TRUE(manager->download_model("moonshine-tiny-streaming-en").has_value());
  const auto folder = models() / "moonshine-tiny-streaming-en";
  EXPECT_EQ(read_file(folder / "streaming_config.json"), "{}");
  EXPECT_EQ(read_file(folder / "sub" / "x"), "x");
  EXPECT_EQ(read_file(folder / "rel-link"), "t");
}

// The stray file must not count as the model. The one GET shows that the download really ran, and
// a folder then takes the file's place.
TEST_F(DownloadTest, StrayFileInPlaceOfAModelFolderIsReplaced) {
  write_file(models() / "parakeet-tdt-0.6b-v3-int8", "stray");
  store.put("parakeet-v3-int8.tar.gz", testing::make_tar_gz({{"a.onnx", "a"}, {"vocab.txt", "v"}}));
  start();
  ASSERT_TRUE(manager->download_model("parakeet-tdt-0.6b-v3").has_value());
  EXPECT_TRUE(fs::is_directory(models() / "parakeet-tdt-0.6b-v3-int8"));
  EXPECT_EQ(store.count("GET"), 1u);
}

// Each row reaches beyond the unpack folder, holds an entry type that is not allowed, or is no
// archive at all. Whichever it is, the download fails with one extraction event, and neither the
// model folder nor .extracting may remain.
TEST_F(DownloadTest, HostileOrCorruptArchivesAreRefused) {
  const fs::path outside = env.root() / "outside";
  // The target folder really exists, so an entry that slipped through could create its file there
  // and be noticed. If the folder were missing, the write could fail by itself and prove nothing.
  fs::create_directories(outside);
  struct Case {
    const char* what;
    std::string archive;
  };
  const Case cases[] = {
      {"dot-dot entry", testing::make_tar_gz({{"ok.txt", "ok"}, {"../../../../outside/evil", "x"}})},
      {"absolute path", testing::make_tar_gz({{(outside / "evil").string(), "x"}})},
      {"symlink out, then a file through it",
       testing::make_tar_gz({{"link", outside.string(), 'l'}, {"link/evil", "x"}})},
      {"relative symlink out", testing::make_tar_gz({{"link", "../../../outside", 'l'}})},
      {"FIFO", testing::make_tar_gz({{"pipe", "", 'p'}})},
      {"hard link out", testing::make_tar_gz({{"ok.txt", "ok"}, {"evil", "../../../../outside/target", 'h'}})},
      {"hard link to an absolute path", testing::make_tar_gz({{"evil", (outside / "target").string(), 'h'}})},
      {"hard link through a link out",
       testing::make_tar_gz({{"up", "sub", 'l'}, {"evil", "up/target", 'h'}})},
      {"not an archive", random_bytes(4096)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new emitter for each row, so that exactly one failure event can be expected.
    emitter = std::make_shared<testing::RecordingEmitter>();
    store.put("parakeet-v3-int8.tar.gz", c.archive);
    start();
    auto r = manager->download_model("parakeet-tdt-0.6b-v3");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to extract archive: ")) << r.error();
    const auto failed = emitter->named(kExtractionFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].payload.dump(),
              nlohmann::json({{"error", r.error()}, {"model_id", "parakeet-tdt-0.6b-v3"}}).dump());
    EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-0.6b-v3-int8.extracting"));
    EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-0.6b-v3-int8"));
    // The fetched archive stays on disk when unpacking fails; only the unpacked parts are removed.
    EXPECT_TRUE(fs::exists(models() / "parakeet-tdt-0.6b-v3-int8.partial"));
    EXPECT_FALSE(fs::exists(outside / "evil"));
    EXPECT_FALSE(manager->get_model_info("parakeet-tdt-0.6b-v3")->is_downloading);
    fs::remove(models() / "parakeet-tdt-0.6b-v3-int8.partial");
  }
}

// A hard link is allowed when its target lies inside the archive. equivalent() checks that both
// names lead to the same file, since a plain copy would have equal content too.
TEST_F(DownloadTest, HardLinkInsideTheArchiveIsExtracted) {
  store.put("moonshine-tiny-streaming-en.tar.gz",
            testing::make_tar_gz({{"sub", "", 'd'}, {"sub/weights.bin", "w"}, {"copy.bin", "sub/weights.bin", 'h'}}));
  start();
  auto r = manager->download_model("moonshine-tiny-streaming-en");
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto folder = models() / "moonshine-tiny-streaming-en";
  EXPECT_EQ(read_file(folder / "copy.bin"), "w");
  EXPECT_TRUE(fs::equivalent(folder / "copy.bin", folder / "sub" / "weights.bin"));
}

// A pax archive of one sparse file of `size` bytes whose only data is its last byte: a header
// and a block or two, however large the file.
std::string sparse_tar_gz(std::int64_t size) {
  TempEnv env;
  const fs::path tgz = env.root() / "sparse.tar.gz";
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax(a);
  archive_write_open_filename(a, tgz.c_str());
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "holes.bin");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, size);
  // The sparse map names a single byte at offset size - 1. The space before it is a hole that
  // takes no room in the archive, though the header still declares the full size.
  archive_entry_sparse_add_entry(e, size - 1, 1);
  archive_write_header(a, e);
  archive_write_data(a, "x", 1);
  archive_entry_free(e);
  // Closing writes out the end of the archive, so the file can be read back only after this. The
  // bytes are returned by value because the temporary folder goes away with env.
  archive_write_close(a);
  archive_write_free(a);
  return read_file(tgz);
}

TEST(Archive, SparseFileCountsWithItsFullSize) {
  // The fixture really is a tiny archive of a huge file, as the reader sees it.
  TempEnv env;
  // The braces make the literal 64 bits wide before the shift; 20 GiB is 21,474,836,480 and would
  // not fit into a 32-bit int.
  const std::string bytes = sparse_tar_gz(std::int64_t{20} << 30);
  EXPECT_LT(bytes.size(), 4096u);
  testing::write_file(env.root() / "s.tar.gz", bytes);
  fs::create_directories(env.root() / "dest");
  auto r = extract_tar_gz(env.root() / "s.tar.gz", env.root() / "dest",
                          {.max_total_bytes = 64u << 20, .max_entries = 10});
  // The limit of 64 MiB is compared with the declared size and not with the few stored bytes,
  // otherwise this archive would pass.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the archive unpacks to more than 67108864 bytes");
  EXPECT_TRUE(fs::is_empty(env.root() / "dest"));  // refused before the file was made
  // Within the bound it unpacks to its full size.
  const std::string small = sparse_tar_gz(3 << 20);
  testing::write_file(env.root() / "small.tar.gz", small);
  ASSERT_TRUE(extract_tar_gz(env.root() / "small.tar.gz", env.root() / "dest",
                             {.max_total_bytes = 4u << 20, .max_entries = 10}));
  EXPECT_EQ(fs::file_size(env.root() / "dest" / "holes.bin"), 3u << 20);
}

// Size and entry count are bounded over the archive as a whole. Two files of 600 KiB make
// 1,228,800 bytes, past 1,048,576 although neither is by itself, and the fourth entry breaks a
// limit of three.
TEST_F(DownloadTest, ArchivePastItsBoundsStopsWithAClearErrorAndLeavesNothing) {
  struct Case {
    const char* what;
    ExtractLimits limits;
    std::string archive;
    std::string error;
  };
  // 8 MiB of zeros compress to a few kilobytes.
  const Case cases[] = {
      {"bomb", {.max_total_bytes = 1 << 20, .max_entries = 100},
       testing::make_tar_gz({{"a.onnx", "a"}, {"zeros.bin", std::string(8 << 20, '\0')}}),
       "Failed to extract archive: the archive unpacks to more than 1048576 bytes"},
      {"files each within, together past the bound", {.max_total_bytes = 1 << 20, .max_entries = 100},
       testing::make_tar_gz({{"a.bin", std::string(600 << 10, '\0')}, {"b.bin", std::string(600 << 10, '\0')}}),
       "Failed to extract archive: the archive unpacks to more than 1048576 bytes"},
      {"sparse file of 20 GiB", {.max_total_bytes = 64 << 20, .max_entries = 100},
       sparse_tar_gz(std::int64_t{20} << 30),
       "Failed to extract archive: the archive unpacks to more than 67108864 bytes"},
      {"too many entries", {.max_total_bytes = 1 << 20, .max_entries = 3},
       testing::make_tar_gz({{"1", "x"}, {"2", "x"}, {"3", "x"}, {"4", "x"}}),
       "Failed to extract archive: the archive has more than 3 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    emitter = std::make_shared<testing::RecordingEmitter>();
    store.put("parakeet-v3-int8.tar.gz", c.archive);
    DownloadTuning tuning;
    // Limits given in the tuning take the place of those worked out from the catalogue size, so
    // small archives are enough to reach them.
    tuning.extract_limits = c.limits;
    start(tuning);
    auto r = manager->download_model("parakeet-tdt-0.6b-v3");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(emitter->named(kExtractionFailed).size(), 1u);
    EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-0.6b-v3-int8.extracting"));
    EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-0.6b-v3-int8"));
    // A failed unpacking keeps the fetched archive, so it is cleared away before the next row.
    fs::remove(models() / "parakeet-tdt-0.6b-v3-int8.partial");
  }
}

// The expected values fit twice the size plus 64 MiB: 2 * 600 + 64 = 1264, and with no catalogue
// size the archive's 10 MiB give 2 * 10 + 64 = 84. With neither known the 64 MiB remain, so the
// bound never becomes zero.
TEST(Archive, LimitsFollowTheCatalogueSizeWithAMargin) {
  constexpr std::uint64_t MiB = 1'048'576;
  EXPECT_EQ(limits_for_model(600, 10 * MiB).max_total_bytes, 1264 * MiB);
  EXPECT_EQ(limits_for_model(0, 10 * MiB).max_total_bytes, 84 * MiB);  // unknown size: the archive's own
  EXPECT_EQ(limits_for_model(0, 0).max_total_bytes, 64 * MiB);
  EXPECT_EQ(limits_for_model(600, 0).max_entries, 100'000u);
}

// Builds the archive with libarchive directly, since the entry needs a mode of its own, and
// unpacks it with the default limits.
TEST(Archive, SetUserIdBitsAreNotRestored) {
  TempEnv env;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  const fs::path tgz = env.root() / "a.tar.gz";
  archive_write_open_filename(a, tgz.c_str());
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "tool");
  archive_entry_set_filetype(e, AE_IFREG);
  // 04755 is the set-user-ID bit 04000 on top of the ordinary mode 0755.
  archive_entry_set_perm(e, 04755);
  archive_entry_set_size(e, 1);
  archive_write_header(a, e);
  archive_write_data(a, "x", 1);
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  const fs::path dest = env.root() / "dest";
  fs::create_directories(dest);
  ASSERT_TRUE(extract_tar_gz(tgz, dest).has_value());
  const auto perms = fs::status(dest / "tool").permissions();
  // The mask leaves just the set-user-ID bit, so the other permissions of the unpacked file do not
  // affect the result.
  EXPECT_EQ(perms & fs::perms::set_uid, fs::perms::none);
}

}  // namespace
}  // namespace orvalo::managers::model
