// The pack download and install against a fake download server on 127.0.0.1 with tiny files.
#include "gemma/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cloud_auth/endpoints.h"
#include "gemma/runtime.h"
#include "logging/log.h"
#include "support/fake_http_server.h"
#include "support/fake_llama.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "support/wait_deadline.h"

namespace orvalo::gemma {
namespace {

using local_llm::model_dir;
using local_llm::vision_installed;
using local_llm::pack_installed;
using local_llm::memory_check_for;
using local_llm::memory_check;
using local_llm::kModelFileName;
using local_llm::kProjectorFileName;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests rely on the lengths of the bodies, 11 bytes here and 15 for the projector. The digests
// must match these exact bytes, so a changed body needs a new digest and new numbers in the
// checks.
constexpr const char* kModelBody = "model-bytes";
constexpr const char* kModelDigest = "357e5d6fafa34d27360fec24b4326d3534905e33c6acdee60198fb078b7b79e5";
constexpr const char* kProjectorBody = "projector-bytes";
constexpr const char* kProjectorDigest = "b95a25c1f308da898c582dc7728f9c1157ab1f5b34c36109a5203f0ac71a2f85";

std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each test runs the real install code against a local server whose answers it steers through the
// flags below. The flags are atomic because the request handlers read them on other threads while
// the test changes them. Hooks and download configuration are process-wide, so SetUp puts them in
// place and TearDown takes them back.
class PackDownload : public ::testing::Test {
 protected:
  testing::TempEnv env;
  // Uses env.root() in its initialiser, so env has to be declared before it.
  testing::FakeLlamaRuntime fake{env.root() / "app"};
  testing::FakeHttpServer server;
  testing::RecordingEmitter emitter;
  logging::LogCapture log;
  std::atomic<int> status{200};
  std::atomic<bool> chunked{false};
  std::atomic<bool> hold{false};      // the projector's answer waits until released
  std::atomic<bool> holding{false};   // a held answer has started

  void SetUp() override {
    env.set("ORVALO_RESOURCE_DIR", fake.resource_dir().string());
    RuntimeHooks hooks;
    // An empty optional means there is no objection, which keeps the tests independent of the
    // memory of the machine they run on.
    hooks.memory_check = [] { return std::optional<std::string>(); };
    set_runtime_hooks(hooks);
    for (auto [name, body] : {std::pair{kModelFileName, kModelBody}, std::pair{kProjectorFileName, kProjectorBody}}) {
      // The handler outlives this pass of the loop, so it keeps its own copy of the body.
      const std::string content = body;
      server.route("GET", std::string("/files/") + name, [this, content](const httplib::Request&, httplib::Response& res) {
        res.status = status.load();
        // An error status is answered at once, before the flags for holding and chunking are
        // looked at.
        if (res.status != 200) {
          res.set_content("nope", "text/plain");
          return;
        }
        // The body tells the two routes apart, so the model's answer is not held. The holding flag
        // is raised before the wait, which lets a test know that the request has arrived and is
        // stalled. Once released, the request goes on to its normal answer.
        if (hold.load() && content == kProjectorBody) {
          holding = true;
          while (hold.load()) std::this_thread::sleep_for(5ms);
        }
        if (!chunked.load()) {
          res.set_content(content, "application/octet-stream");
          return;
        }
        // Three pieces 300 ms apart, without a length: at least one progress event in between.
        res.set_chunked_content_provider("application/octet-stream", [content](std::size_t offset, httplib::DataSink& sink) {
          // The provider is called again with the offset reached so far until it reports that it
          // is done. The model's 11 bytes go out as 5, 5 and 1, the projector's 15 as 5, 5 and 5,
          // with the pause before the second and third piece.
          if (offset >= content.size()) {
            sink.done();
            return true;
          }
          if (offset > 0) std::this_thread::sleep_for(300ms);
          const std::size_t n = std::min<std::size_t>(5, content.size() - offset);
          sink.write(content.data() + offset, n);
          return true;
        });
      });
    }
    server.start();
    // No sizes are given here, so progress is measured against the built-in sizes, which are far
    // larger than the test bodies.
    set_download_config(DownloadConfig{server.url("/files/"), kModelDigest, kProjectorDigest});
  }
  void TearDown() override {
    // Comes first so that a handler still waiting in its loop can finish.
    hold = false;
    set_download_config(std::nullopt);
    set_runtime_hooks({});
  }
  fs::path pack_dir() const { return *model_dir(); }
  // Returns a snapshot of the payloads emitted so far, in the order the emitter gives them. Events
  // sent later need another call.
  std::vector<nlohmann::json> progress() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : emitter.named(kDownloadProgressEvent)) out.push_back(e.payload);
    return out;
  }
};

// A file counts as installed because it exists: the one-letter contents match neither digest, yet
// nothing is fetched.
TEST_F(PackDownload, BothFilesPresentFetchNothingAndReleaseTheFlag) {
  testing::write_file(pack_dir() / kModelFileName, "m");
  testing::write_file(pack_dir() / kProjectorFileName, "p");
  ASSERT_TRUE(install_pack(&emitter));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(progress().empty());
  EXPECT_FALSE(download_running());
  ASSERT_TRUE(install_pack(&emitter));  // the flag was released
}

TEST_F(PackDownload, OnlyTheProjectorMissingIsAJobOfItsSizeFromZero) {
  testing::write_file(pack_dir() / kModelFileName, "m");
  ASSERT_TRUE(install_pack(&emitter));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, std::string("/files/") + kProjectorFileName);
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    EXPECT_EQ(e["job"], "pack");
    EXPECT_EQ(e["file"], kProjectorFileName);
    // The total is the built-in size of the projector alone. The model already in place adds
    // nothing, neither to the total nor to the starting count.
    EXPECT_EQ(e["total"], 990372672u);
  }
  EXPECT_EQ(events.back()["downloaded"], std::string(kProjectorBody).size());
  EXPECT_EQ(testing::read_file(pack_dir() / kProjectorFileName), kProjectorBody);
  // 990,372,672 bytes divided by 1,048,576 is about 944.5, logged as 944. The message announces
  // the built-in size, while the one after it gives the 15 bytes that really came.
  EXPECT_TRUE(log.contains("gemma: downloading mmproj-gemma-4-E4B-F16.gguf (944 MiB)"));
  EXPECT_TRUE(log.contains("gemma: mmproj-gemma-4-E4B-F16.gguf installed (15 bytes)"));
}

TEST_F(PackDownload, BothMissingCountTheProjectorAfterThePack) {
  chunked = true;
  ASSERT_TRUE(install_pack(&emitter));
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].path, std::string("/files/") + kModelFileName);
  const auto events = progress();
  std::vector<nlohmann::json> model_events, projector_events;
  for (const auto& e : events) {
    // Both files form one job, so events of either file carry the same sum, 5,206,068,448.
    EXPECT_EQ(e["total"], 4215695776ull + 990372672ull);
    (e["file"] == kModelFileName ? model_events : projector_events).push_back(e);
  }
  ASSERT_GE(model_events.size(), 2u);  // at least one while the body arrives, then the final one
  ASSERT_GE(projector_events.size(), 2u);
  for (const auto& e : model_events) EXPECT_LE(e["downloaded"].get<std::uint64_t>(), 11u);
  for (const auto& e : projector_events) {
    // The projector's count starts at the model's built-in size, not at the 11 bytes received.
    // Progress therefore jumps from 11 to 4,215,695,776 when the second file begins, and ends 15
    // bytes above that.
    EXPECT_GE(e["downloaded"].get<std::uint64_t>(), 4215695776ull);
    EXPECT_LE(e["downloaded"].get<std::uint64_t>(), 4215695776ull + 15u);
  }
  EXPECT_EQ(projector_events.back()["downloaded"], 4215695776ull + 15u);
  EXPECT_TRUE(pack_installed());
  EXPECT_TRUE(vision_installed());
  // The body is collected under the ".partial" name, which must be gone once the model is in
  // place.
  EXPECT_FALSE(fs::exists(pack_dir() / (std::string(kModelFileName) + ".partial")));
}

// With the files' sizes configured the progress counts them: the pack ends at 100 %, not at the
// fraction of the built-in sizes that a smaller (or larger) configured file would give.
TEST_F(PackDownload, ConfiguredSizesAreTheJobsTotal) {
  chunked = true;
  // The last two values are the sizes of the model and the projector, so the job's total is 11 +
  // 15 = 26.
  set_download_config(DownloadConfig{server.url("/files/"), kModelDigest, kProjectorDigest, 11, 15});
  ASSERT_TRUE(install_pack(&emitter));
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e["total"], 26u) << e.dump();
  EXPECT_EQ(events.back()["downloaded"], 26u);
  bool projector_after_pack = false;
  for (const auto& e : events)
    if (e["file"] == kProjectorFileName) projector_after_pack = e["downloaded"].get<std::uint64_t>() >= 11u;
  EXPECT_TRUE(projector_after_pack);
}

TEST_F(PackDownload, TotalsWithAndWithoutALength) {
  struct Case {
    bool chunked;
    std::uint64_t job_total;
    std::uint64_t running_total;  // of the events before the final one
    std::uint64_t final_total;
  };
  const Case cases[] = {
      {true, 0, 0, 11},          // no length: the job's total, then the real count at the end
      {true, 1000, 1000, 1000},  // the job's total is larger
      {false, 0, 0, 11},         // a length: the final event still takes the larger value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunked);
    // Each case starts with no file in place and has its own emitter, so events of an earlier case
    // cannot mix in.
    fs::remove_all(pack_dir());
    testing::RecordingEmitter events_of_case;
    chunked = c.chunked;
    auto path = download_file(&events_of_case, kPackFile, DownloadJob{"pack", c.job_total}, 0);
    ASSERT_TRUE(path) << path.error();
    std::vector<nlohmann::json> events;
    for (const auto& e : events_of_case.named(kDownloadProgressEvent)) events.push_back(e.payload);
    ASSERT_FALSE(events.empty());
    // Leaves out the last event, which has its own rule. Without a length the running total is the
    // job's, 0 or 1000; with one it is the 11 bytes the server announced.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["total"], c.chunked ? c.running_total : 11u);
    // The final total is the larger of the job's total and the bytes received: 0 and 11 give 11,
    // 1000 and 11 give 1000.
    EXPECT_EQ(events.back()["total"], c.final_total);
    EXPECT_EQ(events.back()["downloaded"], 11u);
  }
}

TEST_F(PackDownload, DigestsAreComparedIgnoringCaseAndAMismatchDiscardsTheFile) {
  set_download_config(DownloadConfig{server.url("/files"), upper(kModelDigest), kProjectorDigest});
  ASSERT_TRUE(download_file(&emitter, kPackFile, DownloadJob{"pack", 1}, 0));
  EXPECT_TRUE(pack_installed());

  // Has the length of a real digest, so the refusal comes from comparing its characters.
  const std::string wrong(64, 'a');
  set_download_config(DownloadConfig{server.url("/files"), kModelDigest, wrong});
  // The leftover must not become part of the new download. The error below names the digest of the
  // served body alone, which shows that the old bytes were not hashed with it.
  testing::write_file(pack_dir() / (std::string(kProjectorFileName) + ".partial"), "leftover from a broken download");
  auto failed = download_file(&emitter, kProjectorFile, DownloadJob{"vision", 1}, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::string("the downloaded mmproj-gemma-4-E4B-F16.gguf did not verify (expected ") + wrong +
                                ", got " + kProjectorDigest + ") — it has been discarded, please try again");
  EXPECT_FALSE(fs::exists(pack_dir() / kProjectorFileName));
  EXPECT_FALSE(fs::exists(pack_dir() / (std::string(kProjectorFileName) + ".partial")));
  // A digest of another length never matches.
  set_download_config(DownloadConfig{server.url("/files"), kModelDigest, std::string(kProjectorDigest) + "00"});
  // The configured value begins with the correct digest and has two more characters, so matching
  // just the beginning is not enough.
  EXPECT_FALSE(download_file(&emitter, kProjectorFile, DownloadJob{"vision", 1}, 0));
}

// The configuration comes from the deployment keys of the process-wide record; a file without a
// digest is refused before any request, and a configured size bounds the body.
TEST_F(PackDownload, TheDeploymentKeysConfigureItAFileWithoutADigestIsNeverFetchedAndItsSizeBoundsTheBody) {
  // Drops the explicit configuration from SetUp, so that download_config() falls back to the cloud
  // record.
  set_download_config(std::nullopt);
  // The record is shared by the whole process, so a copy is kept and put back once the deployment
  // part is done.
  const auto saved = cloud_auth::cloud_config();
  auto cloud = saved;
  cloud.language_model_download_base = server.url("/files");
  // Gives the model a size and a digest and leaves the projector without an entry. Its digest then
  // reads as empty, and that is what gets it refused.
  cloud.language_model_file_digests = {{kModelFileName, {11, kModelDigest}}};
  cloud_auth::set_cloud_config(cloud);
  const auto config = download_config();
  EXPECT_EQ(config.base_url, server.url("/files"));
  EXPECT_EQ(config.model_sha256, kModelDigest);
  EXPECT_EQ(config.model_size, 11u);
  EXPECT_EQ(config.projector_sha256, "");
  auto refused = download_file(&emitter, kProjectorFile, DownloadJob{"vision", 1}, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(kProjectorFileName) + ": no checksum is configured");
  EXPECT_EQ(server.request_count(), 0u);
  ASSERT_TRUE(download_file(&emitter, kPackFile, DownloadJob{"pack", 1}, 0));  // 11 bytes, as configured
  EXPECT_TRUE(pack_installed());
  cloud_auth::set_cloud_config(saved);

  struct Case {
    std::uint64_t size;
    const char* got;
  };
  // The digest is right in both cases, so the size alone causes the refusal. With 5 configured,
  // the 11-byte body goes past the limit and the error says "more" instead of a count. With 12 the
  // body ends early and the error gives the 11 bytes that came.
  for (const Case c : {Case{5, "more"}, Case{12, "11"}}) {
    SCOPED_TRACE(c.size);
    fs::remove_all(pack_dir());
    set_download_config(DownloadConfig{server.url("/files"), kModelDigest, kProjectorDigest, c.size, 0});
    auto cut = download_file(&emitter, kPackFile, DownloadJob{"pack", 1}, 0);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), std::string("the downloaded ") + kModelFileName + " did not verify (expected " +
                               std::to_string(c.size) + " bytes, got " + c.got +
                               ") — it has been discarded, please try again");
    EXPECT_FALSE(pack_installed());
    EXPECT_FALSE(fs::exists(pack_dir() / (std::string(kModelFileName) + ".partial")));
  }
}

TEST_F(PackDownload, HttpErrorsNameTheFileAndTheStatus) {
  for (auto [code, text] : {std::pair{404, "404 Not Found"}, std::pair{503, "503 Service Unavailable"}}) {
    // The last value, 503, stays set after the loop and is what the install further down receives.
    status = code;
    auto failed = download_file(&emitter, kPackFile, DownloadJob{"pack", 1}, 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::string(kModelFileName) + ": HTTP " + text);
    EXPECT_FALSE(fs::exists(pack_dir() / kModelFileName));
  }
  // The command gives the error and releases the flag.
  auto install = install_pack(&emitter);
  // A failed model fails the whole install, unlike a failed projector, which leaves it successful.
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), std::string(kModelFileName) + ": HTTP 503 Service Unavailable");
  EXPECT_FALSE(download_running());
  // A refused connection is the transfer's own error.
  set_download_config(DownloadConfig{"http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()), kModelDigest,
                                     kProjectorDigest});
  auto refused = download_file(&emitter, kPackFile, DownloadJob{"pack", 1}, 0);
  ASSERT_FALSE(refused);
  // The wording comes from the transfer layer, so the test asks just for some text.
  EXPECT_FALSE(refused.error().empty());
}

TEST_F(PackDownload, ASecondInstallDuringOneIsRefusedAndTheFirstGoesOn) {
  // With the model in place the install asks for the projector alone, and that is the answer the
  // server can hold.
  testing::write_file(pack_dir() / kModelFileName, "m");
  hold = true;
  std::expected<void, std::string> first;
  // The thread writes the result into first, so it may be read after the join and not before.
  std::thread t([&] { first = install_pack(&emitter); });
  // Bounds the wait, so an install that never reaches the server fails the test instead of hanging
  // it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!holding.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(holding.load());
  EXPECT_TRUE(download_running());
  auto second = install_pack(&emitter);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "an on-device download is already running");
  // Both commands share one running flag, so installing the projector alone is refused during a
  // pack install too.
  auto vision = install_vision(&emitter);
  ASSERT_FALSE(vision);
  EXPECT_EQ(vision.error(), "an on-device download is already running");
  // The first install cannot finish while its answer is held, so the release has to come before
  // the join.
  hold = false;
  t.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(vision_installed());
  EXPECT_FALSE(download_running());
  // The two refused calls sent nothing; the one request is the first install's.
  EXPECT_EQ(server.request_count(), 1u);
}

// A cancel stops the running install even while the server sends nothing: the install answers
// that it was cancelled, no unfinished file stays, the file already in place stays, and the next
// install runs (the cancel does not outlive the install it stopped).
TEST_F(PackDownload, CancelStopsAStalledDownloadAndLeavesNoPartialFile) {
  EXPECT_FALSE(cancel_download());  // nothing running
  testing::write_file(pack_dir() / kModelFileName, "m");
  hold = true;
  std::expected<void, std::string> first;
  std::thread t([&] { first = install_pack(&emitter); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!holding.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(holding.load());
  // The server is still holding its answer here, so the install has to notice the cancel without
  // any data arriving.
  EXPECT_TRUE(cancel_download());
  {
    // The block limits this deadline to the join, the one step that would hang if the cancel had
    // no effect.
    testing::WaitDeadline bounded("the cancelled install");
    t.join();
  }
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kDownloadCancelled);
  EXPECT_FALSE(download_running());
  EXPECT_FALSE(vision_installed());
  EXPECT_FALSE(fs::exists(pack_dir() / (std::string(kProjectorFileName) + ".partial")));
  EXPECT_TRUE(fs::exists(pack_dir() / kModelFileName));

  // Lets the stalled handler end and makes the server answer the next install at once.
  hold = false;
  ASSERT_TRUE(install_pack(&emitter));
  EXPECT_TRUE(vision_installed());
}

TEST_F(PackDownload, RefusalsComeBeforeAnyRequest) {
  // 8 GiB of memory.
  auto hooks = runtime_hooks();
  // The arguments are a page count and a page size: 8 << 18 is 2,097,152 pages, and times 4096
  // bytes that makes 8 GiB. The hook now returns a text, and a text means refusal.
  hooks.memory_check = [] { return memory_check_for(8l << 18, 4096); };
  set_runtime_hooks(hooks);
  // Runs the same check through both commands by way of their function pointers. The error must be
  // the memory check's own text, unchanged.
  for (auto* install : {&install_pack, &install_vision}) {
    auto refused = (*install)(&emitter);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), *memory_check_for(8l << 18, 4096));
    EXPECT_NE(refused.error().find("has 8 GB"), std::string::npos);
  }
  // No llama-server in the runtime folder.
  hooks.memory_check = [] { return std::optional<std::string>(); };
  // Memory has to pass again, or its refusal would hide the one for the missing program.
  set_runtime_hooks(hooks);
  fs::remove(fake.program());
  auto unsupported = install_pack(&emitter);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(),
            "On-device intelligence isn't available for this kind of computer yet. Cloud Mode can still polish your "
            "dictation.");
  // Covers all three refusals above, since the count runs from the start of the test.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(download_running());
}

TEST_F(PackDownload, VisionAloneNeedsThePack) {
  // SetUp has already satisfied the memory check and supplied the runtime, so the missing model is
  // the one thing left to refuse.
  auto refused = install_vision(&emitter);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the on-device intelligence pack is not installed");
  testing::write_file(pack_dir() / kModelFileName, "m");
  ASSERT_TRUE(install_vision(&emitter));
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  // The same file is reported under the job "vision" here and under "pack" when the pack install
  // fetches it. The total is again the projector's size alone.
  EXPECT_EQ(events.back()["job"], "vision");
  EXPECT_EQ(events.back()["total"], 990372672u);
  EXPECT_TRUE(vision_installed());
}

TEST_F(PackDownload, AProjectorFailureInsideTheInstallOnlyWarns) {
  // The model's digest is right and the projector's is wrong, so the failure comes after the model
  // is already in place.
  set_download_config(DownloadConfig{server.url("/files"), kModelDigest, std::string(64, 'b')});
  ASSERT_TRUE(install_pack(&emitter));
  EXPECT_TRUE(pack_installed());
  EXPECT_FALSE(vision_installed());
  // The install returns success, so the reason for the missing image reader is looked for in the
  // log, where the download's own error stands in brackets.
  EXPECT_TRUE(log.contains("gemma: pack installed, image reader did not (the downloaded mmproj-gemma-4-E4B-F16.gguf did "
                           "not verify"));
  EXPECT_FALSE(download_running());
}

}  // namespace
}  // namespace orvalo::gemma
