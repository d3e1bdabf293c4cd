// The add_recording download: 1 GiB of audio from a loopback TLS server through the action's own
// download (link check, hand-made redirects, streamed writes into a private folder) against
// `curl -o` fetching the same body from the same server in the same run. Prints the throughput
// ratio (ours / curl) and how much the process's peak resident memory grew during our downloads;
// the body is written as it arrives, so that growth stays far below the file's size.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent_actions/add_recording.h"
#include "managers/meeting/temp_paths.h"
#include "ratio_reporter.h"
#include "support/temp_env.h"
#include "support/test_tls.h"

namespace {

using namespace orvalo;
namespace fs = std::filesystem;

// The certificate, the URL and curl's --resolve entry all use this name; they must agree for the
// TLS host check to pass.
constexpr const char* kHost = "media.example.test";
// 1,073,741,824 bytes, or 1024 MiB; the 1024.0 in main's throughput figures depends on this size.
constexpr std::size_t kBodyBytes = std::size_t{1} << 30;
constexpr std::size_t kPiece = std::size_t{1} << 20;

// VmHWM is the kernel's high-water mark for resident memory, in KiB. The offset 6 skips the label
// "VmHWM:", and strtol skips the blanks after it. An unreadable file gives 0.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Member order matters: the certificates are written below env's root and the server is built from
// them, so each must exist before the next.
struct Fixture {
  testing::TempEnv env;
  testing::TestCertificates tls = testing::make_test_certificates(env.root() / "tls", {kHost});
  testing::FakeHttpsServer server{tls};
  std::string piece = std::string(kPiece, '\x5a');
  Fixture() {
    server.http().Get("/big.mp3", [this](const httplib::Request&, httplib::Response& res) {
      // The server runs inside the measured process, so its memory counts too. Sending one shared
      // 1 MiB piece again and again, 1024 times if every write starts on a piece boundary, avoids
      // holding the whole body.
      res.set_content_provider(kBodyBytes, "audio/mpeg", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        const std::size_t n = std::min(kPiece, kBodyBytes - offset);
        return sink.write(piece.data(), n);
      });
    });
    server.start();
  }
  std::string url() const { return "https://" + std::string(kHost) + ":" + std::to_string(server.port()) + "/big.mp3"; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

long g_rss_growth_kib = 0;

void BM_AgentDownload1GiB(benchmark::State& state) {
  Fixture& f = fixture();
  agent_actions::DownloadDeps deps;
  deps.ca_file = f.tls.ca_file;
  deps.loopback_hosts = {kHost};
  deps.resolve = [](const std::string&) -> std::expected<std::vector<agent_actions::ResolvedAddress>, std::string> {
    agent_actions::ResolvedAddress a;
    a.family = AF_INET;
    a.bytes = {127, 0, 0, 1};
    return std::vector<agent_actions::ResolvedAddress>{a};
  };
  // Read after fixture() has built the server and certificates, so their set-up is not counted as
  // growth.
  const long before = peak_rss_kib();
  for (auto _ : state) {
    auto saved = agent_actions::download_recording(f.url(), std::string("Bench"), deps);
    // A truncated file would pass for a fast download, so the size is checked as well as the
    // result.
    if (!saved || fs::file_size(*saved) != kBodyBytes) {
      state.SkipWithError("the download did not complete");
      break;
    }
    // Deletion is kept off the clock, and doing it every time keeps the 1 GiB files from piling
    // up.
    state.PauseTiming();
    managers::meeting::release_temp_path(*saved);
    state.ResumeTiming();
  }
  g_rss_growth_kib = peak_rss_kib() - before;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}

void BM_CurlDownload1GiB(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path out = f.env.root() / "curl.mp3";
  // --fail turns an HTTP error into a non-zero exit status, which the loop checks. The time
  // measured includes starting the shell and curl.
  const std::string command = "curl -s --fail --cacert '" + f.tls.ca_file.string() + "' --resolve " + kHost + ":" +
                              std::to_string(f.server.port()) + ":127.0.0.1 -o '" + out.string() + "' '" + f.url() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0 || fs::file_size(out) != kBodyBytes) {
      state.SkipWithError("curl failed");
      break;
    }
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}

BENCHMARK(BM_AgentDownload1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurlDownload1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  benchmark::Shutdown();
  auto ours = reporter.seconds("BM_AgentDownload1GiB");
  auto curl = reporter.seconds("BM_CurlDownload1GiB");
  // If ours takes 2 s and curl 1.5 s, this prints 512 and 683 MiB/s and a ratio of 0.75; above 1
  // means ours is faster.
  if (ours && curl)
    std::printf("1 GiB download: ours %.0f MiB/s, curl -o %.0f MiB/s, throughput ratio (ours / curl) %.2f\n",
                1024.0 / *ours, 1024.0 / *curl, *curl / *ours);
  std::printf("peak resident memory growth during our downloads: %ld KiB\n", g_rss_growth_kib);
  return 0;
}
