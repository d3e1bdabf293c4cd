// The core's memory while the application's page reads a 600 MB recording through "asset:", as a
// player does: once whole, read as it streams and let go chunk by chunk, then in 8 MiB ranges
// from start to end. The shell's GTK backend with the application's own page, in a private Xvfb;
// the recording is a sparse file (a WAV header and 600 MB of silence that cost no disk). Printed,
// not asserted: the core's peak resident set above its idle one while the page read (goal: at most
// 64 MB), and how fast the bytes came.
//
//   build/bench/asset_stream_bench
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "process_memory.h"
#include "app/context.h"
#include "app/ui_assets.h"
#include "shell/app.h"
#include "support/gtk_page.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace {

using namespace orvalo;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kRecordingBytes = 600ull * 1000 * 1000;
constexpr double kGoalMb = 64.0;

using bench::reset_peak;
using bench::status_kib;

// A 16 kHz, 16-bit, one-channel WAV header for `data_bytes` of samples.
std::string wav_header(std::uint32_t data_bytes) {
  std::string h = "RIFF";
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  u32(36 + data_bytes);
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  h += "data";
  u32(data_bytes);
  return h;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  testing::TempEnv env;
  testing::Xvfb x;
  if (!testing::start_gtk_display(env, x)) {
    std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
    return 1;
  }
  const fs::path data = env.root() / "app-data";
  const fs::path resource = env.root() / "resources-root";
  fs::create_directories(data / "meetings" / "m1");
  fs::create_directories(resource);
  const fs::path recording = data / "meetings" / "m1" / "recording.wav";
  {
    const std::string header = wav_header(static_cast<std::uint32_t>(kRecordingBytes - 44));
    std::ofstream(recording, std::ios::binary) << header;
    fs::resize_file(recording, kRecordingBytes);
  }

  shell::Context context = app::generate_context(app::embedded_ui_assets());
  context.windows[0].visible = true;
  shell::AppOptions options;
  options.backend = shell::BackendKind::Gtk;
  options.scope_folders = shell::ScopeFolders{resource, data};
  auto built = shell::AppBuilder().options(options).build(context);
  if (!built) {
    std::fprintf(stderr, "the shell could not be built: %s\n", built.error().c_str());
    return 1;
  }
  auto& app = **built;

  const std::string address = nlohmann::json("asset://localhost" + recording.string()).dump();
  const std::string script =
      "window.__read = ''; (async () => {"
      " const src = " + address + ";"
      " let t0 = performance.now(); let total = 0;"
      " const r = await fetch(src); const length = Number(r.headers.get('Content-Length'));"
      " const reader = r.body.getReader();"
      " for (;;) { const { done, value } = await reader.read(); if (done) break; total += value.byteLength; }"
      " const whole = {status: r.status, length, total, ms: performance.now() - t0};"
      " t0 = performance.now(); let parts = 0, bytes = 0; const step = 8 * 1024 * 1024;"
      " for (let at = 0; at < length; at += step) {"
      "  const p = await fetch(src, {headers: {Range: `bytes=${at}-${Math.min(at + step, length) - 1}`}});"
      "  if (p.status !== 206) throw new Error('status ' + p.status);"
      "  bytes += (await p.arrayBuffer()).byteLength; parts++; }"
      " window.__read = JSON.stringify({whole, ranges: {parts, bytes, ms: performance.now() - t0}});"
      "})().catch((e) => { window.__read = JSON.stringify({error: String(e)}); }); 1";

  nlohmann::json figures;
  std::string failure;
  double idle_mb = 0, peak_mb = 0;
  testing::run_driven(app, [&] {
    if (!testing::page_bridge_ready(app, "main")) {
      failure = "the page never loaded";
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(3));  // the page's start-up settles
      idle_mb = static_cast<double>(status_kib("VmRSS")) / 1024.0;
      reset_peak();
      if (!app.evaluate_script("main", script)) failure = "the reads could not be started";
      else if (auto text = testing::await_page_string(app, "main", "window.__read", std::chrono::seconds(600)))
        figures = nlohmann::json::parse(*text, nullptr, false);
      else
        failure = "the reads never ended";
      peak_mb = static_cast<double>(status_kib("VmHWM")) / 1024.0;
    }
  });
  if (!failure.empty() || !figures.is_object() || figures.contains("error")) {
    std::fprintf(stderr, "asset_stream_bench: %s %s\n", failure.c_str(), figures.dump().c_str());
    return 1;
  }
  const auto& whole = figures["whole"];
  const auto& ranges = figures["ranges"];
  std::printf("asset: a %.0f MB recording read by the page\n", kRecordingBytes / 1e6);
  std::printf("  whole, streamed: status %d, Content-Length %.0f, %.0f bytes in %.0f ms (%.0f MB/s)\n",
              whole["status"].get<int>(), whole["length"].get<double>(), whole["total"].get<double>(),
              whole["ms"].get<double>(), whole["total"].get<double>() / 1e3 / whole["ms"].get<double>());
  std::printf("  in %d ranges of 8 MiB: %.0f bytes in %.0f ms\n", ranges["parts"].get<int>(), ranges["bytes"].get<double>(),
              ranges["ms"].get<double>());
  std::printf("  core's resident set: idle %.1f MB, peak while reading %.1f MB, %.1f MB above idle (goal <= %.0f MB)\n",
              idle_mb, peak_mb, peak_mb - idle_mb, kGoalMb);
  return 0;
}
