// The on-device pack download against a local server: a 256 MiB body (generated at run time)
// through gemma::download_file (streamed to the .partial file with progress events and hashed
// with SHA-256 as it arrives, renamed) vs a raw libcurl transfer of the same address into a file
// followed by one SHA-256 pass over it. The ratio (ours / reference) is printed after the runs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gemma/download.h"
#include "ratio_reporter.h"

namespace {
namespace fs = std::filesystem;
using namespace orvalo;

constexpr std::size_t kFileSize = 256u << 20;

std::string sha256_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

struct Server {
  httplib::Server server;
  std::thread thread;
  std::shared_ptr<std::string> body = std::make_shared<std::string>(kFileSize, '\0');
  int port = 0;
  fs::path root = fs::temp_directory_path() / ("orvalo-gemma-download-bench-" + std::to_string(::getpid()));
  std::string digest;

  Server() {
    std::mt19937_64 gen(7);
    for (std::size_t i = 0; i + 8 <= body->size(); i += 8) {
      const auto v = gen();
      std::memcpy(body->data() + i, &v, 8);
    }
    server.Get("/files/(.*)", [this](const httplib::Request&, httplib::Response& res) {
      auto data = body;
      res.set_content_provider(data->size(), "application/octet-stream",
                               [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 sink.write(data->data() + offset, std::min<std::size_t>(length, 1 << 20));
                                 return true;
                               });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    fs::create_directories(root / "data");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    {
      std::ofstream(root / "body.bin", std::ios::binary).write(body->data(), static_cast<std::streamsize>(body->size()));
    }
    digest = sha256_of_file(root / "body.bin");
    gemma::set_download_config(gemma::DownloadConfig{base() + "/files", digest, digest});
  }
  ~Server() {
    server.stop();
    thread.join();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

Server& server() {
  static Server s;
  return s;
}

void BM_GemmaDownloadFile(benchmark::State& state) {
  auto& s = server();
  for (auto _ : state) {
    if (auto dir = local_llm::model_dir()) {
      std::error_code ec;
      fs::remove(*dir / local_llm::kModelFileName, ec);
    }
    auto path = gemma::download_file(nullptr, gemma::kPackFile, gemma::DownloadJob{"pack", kFileSize}, 0);
    if (!path) {
      state.SkipWithError(path.error().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  (void)s;
}
BENCHMARK(BM_GemmaDownloadFile)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

void BM_RawCurlToFilePlusSha256(benchmark::State& state) {
  auto& s = server();
  const fs::path target = s.root / "curl.bin";
  const std::string url = s.base() + "/files/" + local_llm::kModelFileName;
  for (auto _ : state) {
    std::FILE* out = std::fopen(target.c_str(), "wb");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::fclose(out);
    if (rc != CURLE_OK) {
      state.SkipWithError("curl failed");
      return;
    }
    if (sha256_of_file(target) != s.digest) {
      state.SkipWithError("digest differs");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RawCurlToFilePlusSha256)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  benchmark::Shutdown();
  reporter.print_ratio("256 MiB download_file / raw libcurl to a file + one SHA-256 pass", "BM_GemmaDownloadFile",
                       "BM_RawCurlToFilePlusSha256");
  return 0;
}
