// Installing the on-device voice against a static-file fake of the download base on 127.0.0.1:
// the files in order with their progress, what is kept and deleted, the refusals (HTTP status,
// checksum, missing digest, plain http), two installs at once, removal and the status after it,
// voice selection, and the audition preview with its cache.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud_auth/endpoints.h"
#include "kokoro/install.h"
#include "kokoro/kokoro.h"
#include "kokoro/kokoro_fixture.h"
#include "kokoro/static_files.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "settings/store.h"
#include "support/orvalo_instance.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "support/wait_deadline.h"
#include "tts/cache.h"

namespace orvalo::kokoro::test {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(char fill, std::size_t n) { return std::string(n, fill); }

class KokoroInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_config_ = cloud_auth::cloud_config();
    settings::reset_stores_for_tests();
    reset_gpu_state_for_tests();
    drop_kokoro_engine();
    settings_.value.transcription_mode = settings::TranscriptionMode::Cloud;  // no preload after an install
    host_.settings = &settings_;
    host_.engine = fixture_options(env_.root());
    auto dir = kokoro_model_dir(host_);
    ASSERT_TRUE(dir) << dir.error();
    dir_ = *dir;
  }
  void TearDown() override {
    drop_kokoro_engine();
    reset_gpu_state_for_tests();
    settings::reset_stores_for_tests();
    cloud_auth::set_cloud_config(saved_config_);
  }

  std::vector<std::string> progress_files() const {
    std::vector<std::string> out;
    for (const auto& e : emitter_.named(kDownloadProgressEvent)) out.push_back(e.payload["file"].get<std::string>());
    return out;
  }
  void stage(const std::string& name, const std::string& bytes) const { testing::write_file(dir_ / name, bytes); }
  std::vector<std::string> partials() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec))
      if (entry.path().extension() == ".partial") out.push_back(entry.path().filename().string());
    return out;
  }

  cloud_auth::CloudConfig saved_config_;
  testing::TempEnv env_;
  FakeSettings settings_;
  KokoroHost host_;
  fs::path dir_;
  testing::RecordingEmitter emitter_;
};

const std::map<std::string, std::string> kBundle = {
    {"model_uint8_ts.onnx", bytes_of('m', 70000)},
    {"tokenizer.json", bytes_of('t', 9000)},
    {"af_heart.bin", bytes_of('h', 30000)},
    {"bf_emma.bin", bytes_of('e', 20000)},
};

// Downloads come from `server` on 127.0.0.1, every file of the bundle with its size and digest.
void download_bundle_from(const testing::FakeHttpServer& server) {
  auto config = cloud_auth::cloud_config();
  config.model_download_base = server.url();
  config.allow_loopback_http_downloads = true;
  for (const auto& [name, bytes] : kBundle) config.model_file_digests[name] = {bytes.size(), core::sha256_hex(bytes)};
  cloud_auth::set_cloud_config(config);
}

TEST_F(KokoroInstall, FetchesTheBundleInOrderWithOneProgressEventPerPiece) {
  StaticFiles server(kBundle, /*unsized=*/{"tokenizer.json"});
  cloud_auth::set_cloud_config(server.config());

  auto done = kokoro_install(host_, &emitter_);
  ASSERT_TRUE(done) << done.error();

  for (const auto& name : {"model_uint8_ts.onnx", "tokenizer.json", "af_heart.bin"})
    EXPECT_EQ(testing::read_file(dir_ / name), kBundle.at(name)) << name;
  EXPECT_FALSE(fs::exists(dir_ / "bf_emma.bin"));
  EXPECT_TRUE(partials().empty());

  // Events come file by file in the install order, each file's count rising to its size.
  const auto events = emitter_.named(kDownloadProgressEvent);
  ASSERT_FALSE(events.empty());
  std::vector<std::string> order;
  std::map<std::string, std::uint64_t> last;
  for (const auto& e : events) {
    const auto file = e.payload["file"].get<std::string>();
    if (order.empty() || order.back() != file) order.push_back(file);
    const auto downloaded = e.payload["downloaded"].get<std::uint64_t>();
    EXPECT_GT(downloaded, last[file]) << file;
    last[file] = downloaded;
    const std::uint64_t expected_total = file == "tokenizer.json" ? 0 : kBundle.at(file).size();
    EXPECT_EQ(e.payload["total"].get<std::uint64_t>(), expected_total) << file;
    EXPECT_EQ(e.window, "*");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"model_uint8_ts.onnx", "tokenizer.json", "af_heart.bin"}));
  for (const auto& [file, downloaded] : last) EXPECT_EQ(downloaded, kBundle.at(file).size()) << file;
  EXPECT_TRUE(kokoro_is_installed(host_));
}

TEST_F(KokoroInstall, WithEveryFilePresentNothingIsFetchedButSupersededModelsStillGo) {
  StaticFiles server(kBundle);
  cloud_auth::set_cloud_config(server.config());
  for (const auto& name : {"model_uint8_ts.onnx", "tokenizer.json", "af_heart.bin"}) stage(name, "kept");
  stage("model.onnx", "old");
  stage("model_quantized.onnx", "old");
  stage("model_fp32_ts.onnx", "old");
  logging::LogCapture log;

  auto done = kokoro_install(host_, &emitter_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(server.total_hits(), 0u);
  EXPECT_EQ(emitter_.count(kDownloadProgressEvent), 0u);
  EXPECT_EQ(testing::read_file(dir_ / "model_uint8_ts.onnx"), "kept");
  for (const auto& gone : {"model.onnx", "model_quantized.onnx", "model_fp32_ts.onnx"}) {
    EXPECT_FALSE(fs::exists(dir_ / gone)) << gone;
    EXPECT_TRUE(log.contains(std::string("kokoro: removed superseded ") + gone)) << gone;
  }
}

TEST_F(KokoroInstall, TheFullPrecisionChoiceDeletesTheQuantisedModel) {
  host_.gpu_available = true;  // the variant is then model_fp32_ts.onnx
  StaticFiles server(kBundle);
  cloud_auth::set_cloud_config(server.config());
  for (const auto& name : {"model_fp32_ts.onnx", "tokenizer.json", "af_heart.bin", "model_uint8_ts.onnx"})
    stage(name, "x");
  logging::LogCapture log;

  ASSERT_TRUE(kokoro_install(host_, &emitter_));
  EXPECT_TRUE(fs::exists(dir_ / "model_fp32_ts.onnx"));
  EXPECT_FALSE(fs::exists(dir_ / "model_uint8_ts.onnx"));
  EXPECT_TRUE(log.contains("kokoro: removed superseded model_uint8_ts.onnx"));
  EXPECT_FALSE(log.contains("kokoro: removed superseded model_fp32_ts.onnx"));
}

TEST_F(KokoroInstall, ARefusedTokenizerEndsTheInstallAfterTheModelWasKept) {
  auto files = kBundle;
  files.erase("tokenizer.json");
  StaticFiles server(files);
  cloud_auth::set_cloud_config(server.config(&kBundle));

  auto done = kokoro_install(host_, &emitter_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "tokenizer.json: HTTP 404 Not Found");
  EXPECT_EQ(testing::read_file(dir_ / "model_uint8_ts.onnx"), kBundle.at("model_uint8_ts.onnx"));
  EXPECT_FALSE(fs::exists(dir_ / "tokenizer.json"));
  EXPECT_EQ(server.hits("af_heart.bin"), 0);
  for (const auto& file : progress_files()) EXPECT_EQ(file, "model_uint8_ts.onnx");
}

TEST_F(KokoroInstall, AFileThatDoesNotMatchItsConfigurationIsNeverInstalled) {
  struct Case {
    const char* what;
    std::string configured;  // the bytes whose size and digest are configured for af_heart.bin
  };
  const std::vector<Case> cases = {
      {"same size, other bytes", bytes_of('x', 30000)},
      {"shorter than served", bytes_of('h', 29999)},
      {"longer than served", bytes_of('h', 30001)},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    for (const auto& name : {"model_uint8_ts.onnx", "tokenizer.json"}) stage(name, "x");
    StaticFiles server(kBundle);
    auto digests = kBundle;
    digests["af_heart.bin"] = c.configured;
    cloud_auth::set_cloud_config(server.config(&digests));

    auto done = kokoro_install(host_, &emitter_);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), "af_heart.bin: checksum mismatch") << c.what;
    EXPECT_FALSE(fs::exists(dir_ / "af_heart.bin")) << c.what;
    EXPECT_TRUE(partials().empty()) << c.what;
    EXPECT_FALSE(kokoro_is_installed(host_)) << c.what;
  }
}

// A server that sends 16 bytes every 200 ms never stalls long enough for the read timeout; the
// download's low-speed limit ends it (here over a 1 s window) with the client's text, and nothing
// is installed.
TEST_F(KokoroInstall, ATricklingServerEndsTheDownload) {
  struct PaceBack {
    ~PaceBack() { set_download_pace({}); }
  } pace_back;
  set_download_pace({.min_bytes_per_second = 1024, .window = std::chrono::seconds(1)});
  for (const auto& name : {"model_uint8_ts.onnx", "tokenizer.json"}) stage(name, "x");
  auto sent = std::make_shared<testing::SentCount>();
  testing::FakeHttpServer trickle;
  trickle.route("GET", "/orvalo/models/kokoro/(.+)",
                testing::trickle_answer(std::string(16, 'h'), std::chrono::milliseconds(200), sent,
                                        std::chrono::seconds(60), 30000));
  trickle.start();
  StaticFiles digests(kBundle);
  auto config = digests.config();
  config.model_download_base = trickle.url();
  cloud_auth::set_cloud_config(config);

  auto done = kokoro_install(host_, &emitter_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the transfer was slower than 1024 bytes/s for 1 s");
  EXPECT_TRUE(testing::eventually([&] { return sent->cut.load(); }));
  EXPECT_FALSE(fs::exists(dir_ / "af_heart.bin"));
  EXPECT_FALSE(kokoro_is_installed(host_));
}

TEST_F(KokoroInstall, AFileWithoutDigestsOrFromAPlainAddressIsNotRequested) {
  StaticFiles server(kBundle);
  {
    auto config = server.config();
    config.model_file_digests.erase("model_uint8_ts.onnx");
    cloud_auth::set_cloud_config(config);
    auto done = kokoro_install(host_, &emitter_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "model_uint8_ts.onnx: no checksum is configured");
  }
  {
    auto config = server.config();
    config.allow_loopback_http_downloads = false;
    cloud_auth::set_cloud_config(config);
    auto done = kokoro_install(host_, &emitter_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "model_uint8_ts.onnx: the download address must use https");
  }
  {
    auto config = server.config();
    config.model_download_base = "http://127.0.0.1.example.org:" + std::to_string(server.total_hits());
    cloud_auth::set_cloud_config(config);
    auto done = kokoro_install(host_, &emitter_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "model_uint8_ts.onnx: the download address must use https");
  }
  EXPECT_EQ(server.total_hits(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "model_uint8_ts.onnx"));
}

TEST_F(KokoroInstall, TwoInstallsAtOnceFetchEachFileOnce) {
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool open = false;
  testing::FakeHttpServer server;
  std::map<std::string, int> hits;
  server.route("GET", "/orvalo/models/kokoro/(.+)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    std::unique_lock lock(gate_mutex);
    ++hits[name];
    gate_cv.wait(lock, [&] { return open; });  // the first transfer stays open until the test lets it go
    res.set_content(kBundle.at(name), "application/octet-stream");
  });
  server.start();
  download_bundle_from(server);

  std::expected<void, std::string> first, second;
  std::thread a([&] { first = kokoro_install(host_, &emitter_); });
  ASSERT_TRUE(testing::eventually([&] { return server.request_count() == 1; }));
  std::thread b([&] { second = kokoro_install(host_, &emitter_); });
  // The second caller either waits for the first's model download or sends its own request.
  ASSERT_TRUE(testing::eventually([&] { return kokoro_download_waiters() == 1 || server.request_count() > 1; }));
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate_cv.notify_all();
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  std::lock_guard lock(gate_mutex);
  EXPECT_EQ(hits, (std::map<std::string, int>{{"af_heart.bin", 1}, {"model_uint8_ts.onnx", 1}, {"tokenizer.json", 1}}));
}

// A cancel stops the install while the server holds the tokenizer's answer: the install answers
// that it was cancelled, the model already in place stays, no unfinished file is left, and the
// next install (the cancel does not outlive the install it stopped) fetches only what is missing.
TEST_F(KokoroInstall, CancelStopsAStalledDownloadAndKeepsTheFilesInPlace) {
  EXPECT_FALSE(kokoro_cancel_install());  // nothing running
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool open = false;
  testing::FakeHttpServer server;
  std::map<std::string, int> hits;
  server.route("GET", "/orvalo/models/kokoro/(.+)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    std::unique_lock lock(gate_mutex);
    ++hits[name];
    if (name == "tokenizer.json") gate_cv.wait(lock, [&] { return open; });
    res.set_content(kBundle.at(name), "application/octet-stream");
  });
  server.start();
  download_bundle_from(server);

  std::expected<void, std::string> first;
  std::thread a([&] { first = kokoro_install(host_, &emitter_); });
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(gate_mutex);
    return hits["tokenizer.json"] == 1;
  }));
  EXPECT_TRUE(kokoro_cancel_install());
  {
    testing::WaitDeadline bounded("the cancelled install");
    a.join();
  }
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kInstallCancelled);
  EXPECT_TRUE(fs::exists(dir_ / "model_uint8_ts.onnx"));
  EXPECT_FALSE(fs::exists(dir_ / "tokenizer.json"));
  EXPECT_TRUE(partials().empty());
  EXPECT_FALSE(kokoro_is_installed(host_));
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate_cv.notify_all();

  auto again = kokoro_install(host_, &emitter_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(kokoro_is_installed(host_));
  std::lock_guard lock(gate_mutex);
  EXPECT_EQ(hits, (std::map<std::string, int>{{"af_heart.bin", 1}, {"model_uint8_ts.onnx", 1}, {"tokenizer.json", 2}}));
}

TEST_F(KokoroInstall, RemoveThenStatusReportsNotInstalledWithTheModelSize) {
  logging::LogCapture log;
  ASSERT_FALSE(fs::exists(dir_));
  EXPECT_TRUE(kokoro_remove(host_));
  EXPECT_FALSE(log.contains("kokoro: bundle removed"));

  StaticFiles server(kBundle);
  cloud_auth::set_cloud_config(server.config());
  ASSERT_TRUE(kokoro_install(host_, &emitter_));
  stage("left.partial", "x");
  ASSERT_TRUE(kokoro_is_installed(host_));
  EXPECT_TRUE(kokoro_remove(host_));
  EXPECT_TRUE(log.contains("kokoro: bundle removed"));
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_FALSE(kokoro_is_installed(host_));
  EXPECT_EQ(kokoro_model_file(host_).approx_mb, 169u);
}

TEST_F(KokoroInstall, SelectingAVoiceFetchesItsPackThenStoresIt) {
  StaticFiles server(kBundle);
  cloud_auth::set_cloud_config(server.config());
  settings_.value.local_voice = "af_heart";

  auto unknown = kokoro_select_voice(host_, &emitter_, "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown voice: x");
  EXPECT_EQ(settings_.value.local_voice, "af_heart");
  EXPECT_EQ(server.total_hits(), 0u);

  auto picked = kokoro_select_voice(host_, &emitter_, "bf_emma");
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(settings_.value.local_voice, "bf_emma");
  EXPECT_EQ(testing::read_file(dir_ / "bf_emma.bin"), kBundle.at("bf_emma.bin"));
  EXPECT_EQ(progress_files().back(), "bf_emma.bin");
}

class KokoroPreview : public KokoroInstall {
 protected:
  void SetUp() override {
    KokoroInstall::SetUp();
    fs::create_directories(env_.root() / "tts-cache");
    ASSERT_TRUE(tts::set_tts_cache_dir(env_.root() / "tts-cache"));  // each test runs in a process of its own
  }
};

TEST_F(KokoroPreview, AMissingPackIsFetchedBeforeTheMissingModelIsReported) {
  StaticFiles server(kBundle);
  cloud_auth::set_cloud_config(server.config());
  auto audio = kokoro_preview_audio(host_, &emitter_, "bf_emma");
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error(), "kokoro-not-installed");
  EXPECT_TRUE(fs::exists(dir_ / "bf_emma.bin"));
  EXPECT_EQ(server.hits("bf_emma.bin"), 1);
  EXPECT_EQ(server.hits("model_uint8_ts.onnx"), 0);
  ASSERT_FALSE(progress_files().empty());
  for (const auto& file : progress_files()) EXPECT_EQ(file, "bf_emma.bin");

  auto unknown = kokoro_preview_audio(host_, &emitter_, "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "invalid_voice");
}

TEST_F(KokoroPreview, TheSecondPreviewOfAVoiceComesFromTheCache) {
  ModelFolder{dir_}.install();
  ModelFolder{dir_}.put("pack_520_b.bin", "bm_lewis.bin");
  logging::LogCapture log;

  auto first = kokoro_preview_audio(host_, &emitter_, "bm_lewis");
  ASSERT_TRUE(first) << first.error();
  ASSERT_GT(first->size(), 44u);
  EXPECT_EQ(std::string(first->begin(), first->begin() + 4), "RIFF");
  EXPECT_TRUE(log.contains("kokoro: preview of bm_lewis synthesized — "));
  EXPECT_FALSE(log.contains("served from the cache"));

  auto second = kokoro_preview_audio(host_, &emitter_, "bm_lewis");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(log.contains(fmt::format("kokoro: preview of bm_lewis served from the cache ({} bytes)", first->size())));
  const auto key = tts::cache_key("local-preview:bm_lewis", audition_phrase("Lewis"));
  auto cached = tts::cache_read(key);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->marks, nlohmann::json::array());
  EXPECT_EQ(audition_phrase("Coco"), "Hi, I'm Coco. This is how I sound.");
}

// A preview while the engine is kept by a run that does not end answers at its deadline.
TEST_F(KokoroPreview, APreviewKeptFromTheEngineAnswersAtItsDeadline) {
  ModelFolder{dir_}.install();
  ModelFolder{dir_}.put("pack_520_b.bin", "bm_lewis.bin");
  host_.synthesis_wait = std::chrono::seconds(1);
  const auto wait = engine_task_wait(host_, audition_phrase("Lewis").size());
  std::optional<EngineSlot::Held> busy(KOKORO_ENGINE.lock());
  auto asked = std::async(std::launch::async, [&] { return kokoro_preview_audio(host_, &emitter_, "bm_lewis"); });
  const bool answered = asked.wait_for(wait + std::chrono::seconds(30)) == std::future_status::ready;
  busy.reset();
  ASSERT_TRUE(answered) << "the preview waits for the engine without end";
  auto audio = asked.get();
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error(), fmt::format("Preview synthesis task failed: no answer within {} s",
                                       std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
  EXPECT_FALSE(tts::cache_read(tts::cache_key("local-preview:bm_lewis", audition_phrase("Lewis"))));
  auto again = kokoro_preview_audio(host_, &emitter_, "bm_lewis");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(std::string(again->begin(), again->begin() + 4), "RIFF");
}

TEST_F(KokoroPreview, WarmingWhileSpeechPlaysDoesNothing) {
  ModelFolder{dir_}.install();
  ModelFolder{dir_}.put("pack_520_b.bin", "bf_isabella.bin");
  logging::LogCapture log;
  overlay::TTS_PLAYING = true;
  warm_preview_phrases(host_);
  overlay::TTS_PLAYING = false;
  EXPECT_FALSE(log.contains("kokoro: preview"));
  EXPECT_FALSE(tts::cache_read(tts::cache_key("local-preview:bf_isabella", audition_phrase("Isabella"))));

  warm_preview_phrases(host_);  // with nothing playing it fills the cache for the packs present
  EXPECT_TRUE(log.contains("kokoro: preview phrases warmed"));
  EXPECT_TRUE(tts::cache_read(tts::cache_key("local-preview:bf_isabella", audition_phrase("Isabella"))));
  EXPECT_FALSE(fs::exists(dir_ / "bf_emma.bin"));  // warming never downloads
}

}  // namespace
}  // namespace orvalo::kokoro::test
