#include "kokoro/install.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <strings.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cloud_auth/endpoints.h"
#include "core/http.h"
#include "core/http_status.h"
#include "core/sha256.h"
#include "kokoro/wav.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "shell/emitter.h"
#include "settings/settings_store.h"
#include "tts/cache.h"
#include "tts/synthesis.h"

namespace orvalo::kokoro {
namespace {

namespace fs = std::filesystem;
namespace http = core::http;
using Clock = std::chrono::steady_clock;
using Outcome = std::expected<void, std::string>;

constexpr std::string_view kTarget = "orvalo_app_lib::kokoro";
constexpr std::string_view kTokenizer = "tokenizer.json";
constexpr std::array<std::string_view, 6> kSupersededModels{"model.onnx",       "model_quantized.onnx",
                                                            "model_uint8.onnx", "model_fp32.onnx",
                                                            "model_uint8_ts.onnx", "model_fp32_ts.onnx"};

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

std::string pack_file(std::string_view voice) { return std::string(voice) + ".bin"; }

const Voice* find_voice(std::string_view id) {
  for (const auto& v : VOICES)
    if (v.id == id) return &v;
  return nullptr;
}

settings::AppSettings settings_of(const KokoroHost& host) {
  return host.settings ? host.settings->get_settings() : settings::get_settings();
}

bool cloud_mode(const KokoroHost& host) {
  return tts::is_read_aloud_cloud_mode(settings_of(host), overlay::ONBOARDING_ACTIVE.load());
}

// https anywhere; http only to 127.0.0.1 and only when the configuration allows it.
bool address_allowed(std::string_view url, const cloud_auth::CloudConfig& config) {
  if (url.starts_with("https://")) return true;
  if (!config.allow_loopback_http_downloads || !url.starts_with("http://127.0.0.1")) return false;
  const auto rest = url.substr(std::string_view("http://127.0.0.1").size());
  return rest.empty() || rest.front() == ':' || rest.front() == '/';
}

// The downloads under way, by target path: a second caller of one path waits for the first's outcome.
struct InFlight {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Outcome> outcome;
};
std::mutex g_in_flight_mutex;
std::map<fs::path, std::shared_ptr<InFlight>> g_in_flight;
std::atomic<std::size_t> g_waiters{0};
// Installs under way, and a cancel asked of them (cleared when the first of them starts).
std::atomic<int> g_installs{0};
std::atomic<bool> g_cancel_requested{false};
struct InstallScope {
  InstallScope() {
    if (g_installs.fetch_add(1) == 0) g_cancel_requested.store(false);
  }
  ~InstallScope() { g_installs.fetch_sub(1); }
  InstallScope(const InstallScope&) = delete;
  InstallScope& operator=(const InstallScope&) = delete;
};

void emit_progress(shell::Emitter* emitter, const std::string& name, std::uint64_t downloaded, std::uint64_t total) {
  if (!emitter) return;
  try {
    emitter->emit(kDownloadProgressEvent, {{"file", name}, {"downloaded", downloaded}, {"total", total}});
  } catch (...) {
  }
}

// One transfer into `<name>.partial`, checked against `expected` before the rename.
std::mutex& pace_mutex() {
  static std::mutex m;
  return m;
}
DownloadPace& pace_slot() {
  static DownloadPace pace;
  return pace;
}

Outcome fetch_verified(shell::Emitter* emitter, const fs::path& folder, const std::string& name,
                       const std::string& url, const cloud_auth::ModelFileDigest& expected) {
  logging::info(kTarget, "kokoro: downloading {}", name);
  const fs::path target = folder / name;
  const fs::path partial = folder / (name + ".partial");

  struct File {
    std::FILE* handle = nullptr;
    ~File() {
      if (handle) std::fclose(handle);
    }
  } out;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  core::Sha256 digest;
  std::string write_error;
  bool oversized = false;
  bool cancelled = false;

  http::Request request;
  request.url = url;
  request.connect_timeout = std::chrono::seconds(15);
  request.read_timeout = std::chrono::seconds(30);
  const DownloadPace pace = download_pace();
  request.min_bytes_per_second = pace.min_bytes_per_second;
  request.min_speed_window = pace.window;
  request.timeout = std::chrono::milliseconds(0);
  request.on_head = [&](long head_status, const std::vector<http::Header>& headers) {
    if (head_status < 200 || head_status > 299) return true;  // the status is reported after the transfer
    for (const auto& h : headers) {
      if (strcasecmp(h.name.c_str(), "Content-Length") == 0)
        total = http::numeric_header_value(h.value).value_or(0);
    }
    out.handle = std::fopen(partial.c_str(), "wbe");
    if (!out.handle) {
      write_error = fmt::format("could not create {}: {}", partial.string(), std::strerror(errno));
      return false;
    }
    return true;
  };
  // A cancel is seen at the next piece, or at the next progress call while nothing arrives.
  request.on_progress = [&](std::uint64_t, std::uint64_t) {
    if (g_installs.load() > 0 && g_cancel_requested.load()) cancelled = true;
    return !cancelled;
  };
  request.on_body = [&](std::string_view piece) {
    if (g_installs.load() > 0 && g_cancel_requested.load()) {
      cancelled = true;
      return false;
    }
    if (!out.handle) return true;  // a refusal's body: not written
    if (downloaded + piece.size() > expected.size) {
      oversized = true;  // more than the configured size can never match
      return false;
    }
    if (std::fwrite(piece.data(), 1, piece.size(), out.handle) != piece.size()) {
      write_error = fmt::format("could not write {}: {}", partial.string(), std::strerror(errno));
      return false;
    }
    digest.update(piece);
    downloaded += piece.size();
    emit_progress(emitter, name, downloaded, total);
    return true;
  };
  request.buffer_error_bodies = false;

  auto discard_partial = [&] {
    if (out.handle) std::fclose(out.handle);
    out.handle = nullptr;
    std::error_code ec;
    fs::remove(partial, ec);
  };
  const auto mismatch = fmt::format("{}: checksum mismatch", name);

  auto response = http::Client::shared().send(request);
  if (cancelled) {
    discard_partial();
    logging::info(kTarget, "kokoro: download of {} cancelled", name);
    return std::unexpected(std::string(kInstallCancelled));
  }
  if (!write_error.empty()) return std::unexpected(write_error);
  if (oversized) {
    discard_partial();
    return std::unexpected(mismatch);
  }
  if (!response) return std::unexpected(response.error().text());
  if (!response->ok()) return std::unexpected(fmt::format("{}: HTTP {}", name, http::status_text(response->status)));
  if (!out.handle) {  // an empty body: on_body never ran, but the head opened the file
    out.handle = std::fopen(partial.c_str(), "wbe");
    if (!out.handle) return std::unexpected(fmt::format("could not create {}: {}", partial.string(), std::strerror(errno)));
  }
  const bool closed = std::fclose(out.handle) == 0;
  out.handle = nullptr;
  if (!closed) return std::unexpected(fmt::format("could not write {}: {}", partial.string(), std::strerror(errno)));
  if (downloaded != expected.size || digest.hex() != expected.sha256) {
    discard_partial();
    logging::warn(kTarget, "kokoro: {} did not match its configured size and checksum; deleted", name);
    return std::unexpected(mismatch);
  }
  std::error_code ec;
  fs::rename(partial, target, ec);
  if (ec) return std::unexpected(ec.message());
  logging::info(kTarget, "kokoro: {} installed ({} bytes)", name, downloaded);
  return {};
}

}  // namespace

std::size_t kokoro_download_waiters() { return g_waiters.load(); }

void set_download_pace(DownloadPace pace) {
  std::lock_guard lock(pace_mutex());
  pace_slot() = pace;
}

DownloadPace download_pace() {
  std::lock_guard lock(pace_mutex());
  return pace_slot();
}

std::string audition_phrase(std::string_view name) { return fmt::format("Hi, I'm {}. This is how I sound.", name); }

Outcome kokoro_download_file(shell::Emitter* emitter, const fs::path& folder, const std::string& name,
                             const std::string& url) {
  const fs::path target = folder / name;
  if (entry_exists(target)) return {};

  std::shared_ptr<InFlight> flight;
  bool leader = false;
  {
    std::lock_guard lock(g_in_flight_mutex);
    auto& slot = g_in_flight[target];
    if (!slot) {
      slot = std::make_shared<InFlight>();
      leader = true;
    }
    flight = slot;
  }
  if (!leader) {
    std::unique_lock lock(flight->mutex);
    ++g_waiters;
    flight->done.wait(lock, [&] { return flight->outcome.has_value(); });
    --g_waiters;
    return *flight->outcome;
  }

  Outcome outcome;
  if (entry_exists(target)) {
    outcome = {};  // finished by a caller that ran just before us
  } else {
    const auto config = cloud_auth::cloud_config();
    const auto digest = config.model_file_digests.find(name);
    if (!address_allowed(url, config)) {
      outcome = std::unexpected(fmt::format("{}: the download address must use https", name));
    } else if (digest == config.model_file_digests.end()) {
      outcome = std::unexpected(fmt::format("{}: no checksum is configured", name));
    } else {
      try {
        outcome = fetch_verified(emitter, folder, name, url, digest->second);
      } catch (const std::exception& e) {
        outcome = std::unexpected(std::string(e.what()));
      }
    }
  }
  {
    std::lock_guard lock(g_in_flight_mutex);
    g_in_flight.erase(target);
  }
  {
    std::lock_guard lock(flight->mutex);
    flight->outcome = outcome;
  }
  flight->done.notify_all();
  return outcome;
}

Outcome kokoro_ensure_voice_pack(const KokoroHost& host, shell::Emitter* emitter, std::string_view voice) {
  if (!find_voice(voice)) return std::unexpected(fmt::format("unknown voice: {}", voice));
  auto dir = kokoro_model_dir(host);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  return kokoro_download_file(emitter, *dir, pack_file(voice), kokoro_file_url(pack_file(voice)));
}

bool kokoro_cancel_install() {
  if (g_installs.load() == 0) return false;
  g_cancel_requested.store(true);
  logging::info(kTarget, "kokoro: cancelling the running install");
  return true;
}

Outcome kokoro_install(const KokoroHost& host, shell::Emitter* emitter) {
  const InstallScope running;
  auto dir = kokoro_model_dir(host);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  const auto variant = kokoro_model_file(host);

  if (auto r = kokoro_download_file(emitter, *dir, variant.file_name, variant.url); !r) return r;
  if (auto r = kokoro_download_file(emitter, *dir, std::string(kTokenizer), kokoro_file_url(kTokenizer)); !r) return r;
  const auto heart = pack_file(kDefaultVoice);
  if (auto r = kokoro_download_file(emitter, *dir, heart, kokoro_file_url(heart)); !r) return r;

  for (const auto superseded : kSupersededModels) {
    if (superseded == variant.file_name) continue;
    const auto path = *dir / superseded;
    if (!entry_exists(path)) continue;
    std::error_code removed;
    if (fs::remove(path, removed) && !removed) logging::info(kTarget, "kokoro: removed superseded {}", superseded);
  }
  if (!cloud_mode(host)) kokoro_preload_if_installed(host);
  return {};
}

Outcome kokoro_remove(const KokoroHost& host) {
  if (drop_kokoro_engine()) logging::info(kTarget, "kokoro: engine unloaded");
  auto dir = kokoro_model_dir(host);
  if (!dir) return std::unexpected(dir.error());
  if (!entry_exists(*dir)) return {};
  std::error_code ec;
  fs::remove_all(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  logging::info(kTarget, "kokoro: bundle removed");
  return {};
}

Outcome kokoro_select_voice(const KokoroHost& host, shell::Emitter* emitter, const std::string& voice) {
  if (auto pack = kokoro_ensure_voice_pack(host, emitter, voice); !pack) return pack;
  auto change = [&voice](settings::AppSettings& s) { s.local_voice = voice; };
  auto written = host.settings ? host.settings->update_settings(change) : settings::update_settings(change);
  if (!written) return std::unexpected(written.error());
  if (!cloud_mode(host)) kokoro_preload_if_installed(host);
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> kokoro_preview_audio(const KokoroHost& host,
                                                                           shell::Emitter* emitter,
                                                                           std::string_view voice) {
  const Voice* entry = find_voice(voice);
  if (!entry) return std::unexpected(std::string("invalid_voice"));
  if (auto pack = kokoro_ensure_voice_pack(host, emitter, voice); !pack) return std::unexpected(pack.error());
  auto dir = kokoro_model_dir(host);
  if (!dir) return std::unexpected(dir.error());
  const auto variant = kokoro_model_file(host);
  if (!is_file(*dir / variant.file_name)) return std::unexpected(std::string("kokoro-not-installed"));

  const std::string phrase = audition_phrase(entry->name);
  const std::string key = tts::cache_key(fmt::format("local-preview:{}", voice), phrase);
  if (auto hit = tts::cache_read(key)) {
    logging::info(kTarget, "kokoro: preview of {} served from the cache ({} bytes)", voice, hit->audio.size());
    return std::move(hit->audio);
  }

  using Result = std::expected<std::vector<std::uint8_t>, std::string>;
  const auto started = Clock::now();
  Result result = run_engine_task<std::vector<std::uint8_t>>(
      host, phrase.size(), "Preview synthesis task",
      [&host, dir = *dir, variant, id = std::string(voice), phrase, started](EngineSlot::Held& held) -> Result {
        auto rendered = render_with_engine(host, held, dir, variant, id, phrase);
        if (!rendered) return std::unexpected(rendered.error());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        logging::info(kTarget, "kokoro: preview of {} synthesized — {:.2f}s of audio in {}ms ({})", id,
                      static_cast<double>(rendered->samples.size()) / 24000.0, ms,
                      held.engine() ? held.engine()->device_label() : std::string_view("?"));
        auto wav = encode_wav_f32(rendered->samples);
        if (!wav) return std::unexpected("WAV encode failed: " + wav.error());
        return std::move(*wav);
      });
  if (!result) return result;
  tts::cache_write(key, *result, nlohmann::json::array());
  return result;
}

void warm_preview_phrases(const KokoroHost& host) {
  auto dir = kokoro_model_dir(host);
  if (!dir) return;
  if (!is_file(*dir / kokoro_model_file(host).file_name)) return;
  for (const auto& v : VOICES) {
    if (overlay::TTS_PLAYING.load()) return;
    if (!is_file(*dir / pack_file(v.id))) continue;
    if (auto audio = kokoro_preview_audio(host, nullptr, v.id); !audio)
      logging::debug(kTarget, "kokoro: preview warm for {} skipped: {}", v.id, audio.error());
  }
  logging::info(kTarget, "kokoro: preview phrases warmed");
}

}  // namespace orvalo::kokoro
