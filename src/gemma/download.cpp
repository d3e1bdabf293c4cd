#include "gemma/download.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud_auth/endpoints.h"
#include "core/http.h"
#include "core/http_status.h"
#include "gemma/runtime.h"
#include "local_llm/runtime.h"
#include "logging/log.h"
#include "shell/emitter.h"

namespace orvalo::gemma {

using local_llm::memory_check;
using local_llm::model_dir;
using local_llm::pack_installed;
using local_llm::vision_installed;
namespace {
namespace fs = std::filesystem;
constexpr std::string_view kTarget = "orvalo_app_lib::gemma";
constexpr const char* kUnsupportedMachine =
    "On-device intelligence isn't available for this kind of computer yet. Cloud Mode can still polish your dictation.";
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

std::mutex g_config_mutex;
std::optional<DownloadConfig> g_config;
std::atomic<bool> g_download_running{false};
// Set by cancel_download, cleared when an install takes the download flag.
std::atomic<bool> g_cancel_requested{false};

// Clears the download flag on every way out of an install.
struct DownloadFlag {
  bool taken = false;
  DownloadFlag() : taken(!g_download_running.exchange(true)) {}
  ~DownloadFlag() {
    if (taken) g_download_running.store(false);
  }
  DownloadFlag(const DownloadFlag&) = delete;
  DownloadFlag& operator=(const DownloadFlag&) = delete;
};

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A SHA-256 context ready for data; empty when the library cannot give one.
DigestContext sha256_context() {
  DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
  return ctx;
}

std::string hex_digest(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// The digest of a whole file, in one read (for a transfer that could not hash as it went).
std::expected<std::string, std::string> sha256_hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("could not read {}", path.string()));
  auto ctx = sha256_context();
  if (!ctx) return std::unexpected("SHA-256 unavailable");
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::unexpected(fmt::format("could not read {}", path.string()));
  return hex_digest(ctx.get());
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Transfer {
  shell::Emitter* emitter;
  const PackFile* file;
  const DownloadJob* job;
  std::uint64_t offset;
  fs::path partial;
  CURL* curl = nullptr;
  std::FILE* out = nullptr;
  // The digest of what was written, in order, as it arrives: the file is not read back.
  DigestContext digest{nullptr, EVP_MD_CTX_free};
  std::uint64_t written = 0;
  std::uint64_t expected = 0;
  std::uint64_t limit = 0;  // the configured size; 0: not bounded
  bool oversized = false;   // the body went past `limit`
  long status = 0;
  bool refused = false;  // a status outside 2xx: nothing written
  bool cancelled = false;  // cancel_download stopped the transfer
  std::string write_error;
  std::chrono::steady_clock::time_point last_event;

  void emit(std::uint64_t downloaded, std::uint64_t total) const {
    if (!emitter) return;
    try {
      emitter->emit(kDownloadProgressEvent,
                    {{"job", job->name}, {"file", file->name}, {"downloaded", downloaded}, {"total", total}});
    } catch (...) {
    }
  }
  // The response's status is known at the first body byte (or at the end for an empty body).
  bool open_output() {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      refused = true;
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    expected = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    out = std::fopen(partial.c_str(), "wbe");
    if (!out) {
      write_error = fmt::format("could not create {}: {}", partial.string(), std::strerror(errno));
      return false;
    }
    digest = sha256_context();
    last_event = std::chrono::steady_clock::now();
    return true;
  }
  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Transfer*>(self_ptr);
    const std::size_t bytes = size * count;
    if (g_cancel_requested.load()) {
      self.cancelled = true;
      return 0;
    }
    if (!self.out && !self.open_output()) return 0;
    if (self.limit > 0 && self.written + bytes > self.limit) {
      self.oversized = true;  // more than the configured size can never verify
      return 0;
    }
    if (std::fwrite(data, 1, bytes, self.out) != bytes) {
      self.write_error = fmt::format("could not write {}: {}", self.partial.string(), std::strerror(errno));
      return 0;
    }
    if (self.digest && EVP_DigestUpdate(self.digest.get(), data, bytes) != 1) self.digest.reset();  // read back later
    self.written += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (now - self.last_event >= kProgressInterval) {
      self.emit(self.offset + self.written, std::max(self.job->total, self.offset + self.expected));
      self.last_event = now;
    }
    return bytes;
  }
  // Called about once a second also while nothing arrives, so a cancel stops a stalled transfer.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    if (!g_cancel_requested.load()) return 0;
    static_cast<Transfer*>(self_ptr)->cancelled = true;
    return 1;
  }
};
}  // namespace

DownloadConfig download_config() {
  std::lock_guard lock(g_config_mutex);
  if (g_config) return *g_config;
  const auto cloud = cloud_auth::cloud_config();
  DownloadConfig config{cloud.language_model_download_base, {}, {}};
  if (auto it = cloud.language_model_file_digests.find(local_llm::kModelFileName);
      it != cloud.language_model_file_digests.end()) {
    config.model_sha256 = it->second.sha256;
    config.model_size = it->second.size;
  }
  if (auto it = cloud.language_model_file_digests.find(local_llm::kProjectorFileName);
      it != cloud.language_model_file_digests.end()) {
    config.projector_sha256 = it->second.sha256;
    config.projector_size = it->second.size;
  }
  return config;
}

void set_download_config(std::optional<DownloadConfig> config) {
  std::lock_guard lock(g_config_mutex);
  g_config = std::move(config);
}

std::optional<std::string> check_machine() {
  const auto hooks = runtime_hooks();
  if (auto message = hooks.memory_check ? hooks.memory_check() : memory_check()) return message;
  if (!local_llm::server_program()) return std::string(kUnsupportedMachine);
  return std::nullopt;
}

std::expected<fs::path, std::string> download_file(shell::Emitter* emitter, const PackFile& file, const DownloadJob& job,
                                                   std::uint64_t offset) {
  auto dir = model_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", dir->string(), ec.message()));
  const fs::path final_path = *dir / file.name;
  if (fs::is_regular_file(final_path, ec)) return final_path;

  const auto config = download_config();
  if (config.base_url.empty()) return std::unexpected(std::string("the on-device model download address is not configured"));
  const bool is_model = file.kind == PackFileKind::Model;
  const std::string& expected_digest = is_model ? config.model_sha256 : config.projector_sha256;
  const std::uint64_t expected_size = is_model ? config.model_size : config.projector_size;
  if (expected_digest.empty()) return std::unexpected(fmt::format("{}: no checksum is configured", file.name));

  logging::info(kTarget, "gemma: downloading {} ({} MiB)", file.name, file.size_mib);
  const fs::path partial = *dir / fmt::format("{}.partial", file.name);
  fs::remove(partial, ec);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not build the download client"));
  Transfer transfer{emitter, &file, &job, offset, partial, curl.get()};
  transfer.limit = expected_size;
  std::string base = config.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/" + file.name;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 15L);
  // Slower than 1 KiB a second for 60 s, a trickle as much as a stall, ends the download.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(core::http::kDownloadMinBytesPerSecond));
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Transfer::on_data);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc == CURLE_OK && !transfer.out && !transfer.refused && transfer.write_error.empty()) transfer.open_output();
  if (transfer.out) {
    if (std::fclose(transfer.out) != 0 && transfer.write_error.empty())
      transfer.write_error = fmt::format("could not write {}: {}", partial.string(), std::strerror(errno));
    transfer.out = nullptr;
  }
  if (transfer.cancelled) {
    fs::remove(partial, ec);
    logging::info(kTarget, "gemma: download of {} cancelled", file.name);
    return std::unexpected(std::string(kDownloadCancelled));
  }
  if (transfer.refused) return std::unexpected(fmt::format("{}: HTTP {}", file.name, core::http::status_text(transfer.status)));
  if (!transfer.write_error.empty()) return std::unexpected(transfer.write_error);
  if (transfer.oversized || (expected_size > 0 && rc == CURLE_OK && transfer.written != expected_size)) {
    fs::remove(partial, ec);
    const std::string got = transfer.oversized ? std::string("more") : std::to_string(transfer.written);
    return std::unexpected(fmt::format(
        "the downloaded {} did not verify (expected {} bytes, got {}) — it has been discarded, please try again",
        file.name, expected_size, got));
  }
  if (rc != CURLE_OK) return std::unexpected(std::string(error_buffer[0] ? error_buffer : curl_easy_strerror(rc)));

  auto digest = transfer.digest ? std::expected<std::string, std::string>(hex_digest(transfer.digest.get()))
                                : sha256_hex(partial);
  if (!digest) return std::unexpected(digest.error());
  if (!equal_ignoring_case(*digest, expected_digest)) {
    fs::remove(partial, ec);
    return std::unexpected(fmt::format(
        "the downloaded {} did not verify (expected {}, got {}) — it has been discarded, please try again", file.name,
        expected_digest, *digest));
  }
  fs::rename(partial, final_path, ec);
  if (ec) return std::unexpected(fmt::format("could not move {} into place: {}", file.name, ec.message()));
  transfer.emit(offset + transfer.written, std::max(job.total, offset + transfer.written));
  logging::info(kTarget, "gemma: {} installed ({} bytes)", file.name, transfer.written);
  return final_path;
}

std::expected<void, std::string> install_pack(shell::Emitter* emitter) {
  if (auto refusal = check_machine()) return std::unexpected(*refusal);
  DownloadFlag flag;
  if (!flag.taken) return std::unexpected(std::string("an on-device download is already running"));
  g_cancel_requested.store(false);
  const bool need_pack = !pack_installed();
  const bool need_projector = !vision_installed();
  // The progress counts the configured sizes, the files' real ones; the built-in sizes stand in
  // only when none is configured.
  const auto config = download_config();
  const std::uint64_t pack_bytes = config.model_size > 0 ? config.model_size : kPackFile.size_bytes;
  const std::uint64_t projector_bytes = config.projector_size > 0 ? config.projector_size : kProjectorFile.size_bytes;
  DownloadJob job{"pack", (need_pack ? pack_bytes : 0) + (need_projector ? projector_bytes : 0)};
  if (need_pack) {
    auto path = download_file(emitter, kPackFile, job, 0);
    if (!path) return std::unexpected(path.error());
  } else if (auto dir = model_dir(); !dir) {
    return std::unexpected(dir.error());
  }
  if (need_projector) {
    auto path = download_file(emitter, kProjectorFile, job, need_pack ? pack_bytes : 0);
    if (!path && path.error() == kDownloadCancelled) return std::unexpected(path.error());
    if (!path) logging::warn(kTarget, "gemma: pack installed, image reader did not ({})", path.error());
  }
  return {};
}

std::expected<void, std::string> install_vision(shell::Emitter* emitter) {
  if (auto refusal = check_machine()) return std::unexpected(*refusal);
  if (!pack_installed()) return std::unexpected(std::string("the on-device intelligence pack is not installed"));
  DownloadFlag flag;
  if (!flag.taken) return std::unexpected(std::string("an on-device download is already running"));
  g_cancel_requested.store(false);
  const auto config = download_config();
  const std::uint64_t projector_bytes = config.projector_size > 0 ? config.projector_size : kProjectorFile.size_bytes;
  auto path = download_file(emitter, kProjectorFile, DownloadJob{"vision", projector_bytes}, 0);
  if (!path) return std::unexpected(path.error());
  return {};
}

bool download_running() { return g_download_running.load(); }

bool cancel_download() {
  if (!g_download_running.load()) return false;
  g_cancel_requested.store(true);
  logging::info(kTarget, "gemma: cancelling the running download");
  return true;
}

}  // namespace orvalo::gemma
