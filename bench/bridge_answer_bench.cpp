// The bridge under a large answer, through the shell's GTK backend and the application's own page
// in a private Xvfb. A 10,000-row answer (history rows, about 4 MB of JSON) is made on a worker
// thread, as the task commands make theirs, and handed to the page; a small command is sent right
// after it each round. Printed, not asserted:
//   - the page's round trip of the large answer against the core's own time to make it plus the
//     page's JSON.parse of the same bytes (goal: at most 2x);
//   - the small command's round trip, measured in the page (goal: within 50 ms);
//   - the longest stall of the GTK main loop while the rounds ran (a 2 ms timer's largest gap):
//     the answer goes to the page in parts of 512 KiB, so no turn of the loop copies more than one.
//
//   build/bench/bridge_answer_bench [rounds]
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/context.h"
#include "app/ui_assets.h"
#include "shell/app.h"
#include "support/gtk_page.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace {

using namespace orvalo;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 10000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The rows of a history answer, as the history commands write them.
std::string history_rows() {
  nlohmann::json rows = nlohmann::json::array();
  const long now = 1'780'000'000;
  for (int i = 0; i < kRows; ++i) {
    const std::string text = "Dictation number " + std::to_string(i) +
                             " about the quarterly budget, the caf\xC3\xA9 on the corner and \xE6\xBC\xA2\xE5\xAD\x97 "
                             "notes for Monday's meeting with the garden team.";
    rows.push_back({{"id", i + 1},
                    {"file_name", "orvalo-" + std::to_string(now - i * 60) + ".wav"},
                    {"timestamp", now - i * 60},
                    {"saved", i % 7 == 0},
                    {"title", "Recording " + std::to_string(i)},
                    {"transcription_text", text},
                    {"post_processed_text", text + " (polished)"},
                    {"post_process_prompt", nullptr},
                    {"app_name", i % 2 ? "Gedit" : "Slack"},
                    {"kind", "dictation"},
                    {"duration_ms", 1200 + i % 5000}});
  }
  return rows.dump();
}

struct StallProbe {
  Clock::time_point last = Clock::now();
  std::atomic<bool> measuring{false};
  double longest_ms = 0;  // main thread only
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  testing::TempEnv env;
  testing::Xvfb x;
  if (!testing::start_gtk_display(env, x)) {
    std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
    return 1;
  }

  std::mutex mutex;
  std::vector<double> core_ms;
  std::string sample_text;
  shell::Context context = app::generate_context(app::embedded_ui_assets());
  context.windows[0].visible = true;
  shell::AppOptions options;
  options.backend = shell::BackendKind::Gtk;
  auto built = shell::AppBuilder()
                   .options(options)
                   .invoke_handler([&](std::string_view, std::string_view command, std::string_view, shell::Responder reply) {
                     if (command == "bench_rows" || command == "bench_rows_text") {
                       const bool as_text = command == "bench_rows_text";
                       std::thread([&, as_text, reply = std::move(reply)] {
                         const auto start = Clock::now();
                         std::string text = history_rows();
                         const double took = ms_since(start);
                         {
                           std::lock_guard lock(mutex);
                           if (as_text) sample_text = text;
                           else core_ms.push_back(took);
                         }
                         reply(shell::InvokeResult{true, as_text ? nlohmann::json(text).dump() : std::move(text)});
                       }).detach();
                       return;
                     }
                     if (command == "bench_small") return reply(shell::InvokeResult{true, "{\"ok\":1}"});
                     if (command == "get_available_typing_tools") return reply(shell::InvokeResult{true, "[\"auto\"]"});
                     reply(shell::InvokeResult{false, "\"unknown\""});
                   })
                   .build(context);
  if (!built) {
    std::fprintf(stderr, "the shell could not be built: %s\n", built.error().c_str());
    return 1;
  }
  auto& app = **built;

  StallProbe stall;
  g_timeout_add(2, [](gpointer data) -> gboolean {
    auto* probe = static_cast<StallProbe*>(data);
    const auto now = Clock::now();
    if (probe->measuring) probe->longest_ms = std::max(probe->longest_ms, std::chrono::duration<double, std::milli>(now - probe->last).count());
    probe->last = now;
    return G_SOURCE_CONTINUE;
  }, &stall);

  const std::string script =
      "window.__bench = ''; (async () => {"
      " const inv = window.__ORVALO__.invoke; const out = [];"
      " const text = await inv('bench_rows_text', {});"
      " for (let i = 0; i < " + std::to_string(rounds) + "; i++) {"
      "  await new Promise((r) => setTimeout(r, 200));"
      "  const t0 = performance.now();"
      "  const large = inv('bench_rows', {});"
      "  const small = inv('bench_small', {}).then(() => performance.now() - t0);"
      "  const rows = await large; const round = performance.now() - t0;"
      "  const smallMs = await small;"
      "  const p0 = performance.now(); const parsed = JSON.parse(text); const parse = performance.now() - p0;"
      "  out.push({round, small: smallMs, parse, rows: rows.length, same: parsed.length === rows.length, bytes: text.length});"
      " }"
      " window.__bench = JSON.stringify(out); })().catch((e) => { window.__bench = JSON.stringify({error: String(e)}); }); 1";

  nlohmann::json figures;
  std::string failure;
  testing::run_driven(app, [&] {
    if (!testing::page_bridge_ready(app, "main")) {
      failure = "the page never loaded";
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the page's own start-up calls settle
      stall.measuring = true;
      if (!app.evaluate_script("main", script)) failure = "the rounds could not be started";
      else if (auto text = testing::await_page_string(app, "main", "window.__bench", std::chrono::seconds(300)))
        figures = nlohmann::json::parse(*text, nullptr, false);
      else
        failure = "the rounds never ended";
      stall.measuring = false;
    }
  });
  if (!failure.empty() || !figures.is_array()) {
    std::fprintf(stderr, "bridge_answer_bench: %s %s\n", failure.c_str(), figures.dump().c_str());
    return 1;
  }

  std::vector<double> round_ms, small_ms, parse_ms;
  for (const auto& f : figures) {
    round_ms.push_back(f["round"].get<double>());
    small_ms.push_back(f["small"].get<double>());
    parse_ms.push_back(f["parse"].get<double>());
  }
  const double core = median(core_ms), parse = median(parse_ms), round = median(round_ms);
  std::printf("bridge: %d rows, %zu bytes of JSON, %d rounds (medians)\n", kRows, sample_text.size(), rounds);
  std::printf("  core makes the answer        %8.1f ms\n", core);
  std::printf("  page's JSON.parse of it      %8.1f ms\n", parse);
  std::printf("  round trip through the bridge %7.1f ms\n", round);
  std::printf("  ratio round / (core + parse)  %7.2f   (goal <= 2.00)\n", round / (core + parse));
  std::printf("  small command sent meanwhile  %7.1f ms median, %.1f ms worst   (goal <= 50 ms)\n", median(small_ms),
              *std::max_element(small_ms.begin(), small_ms.end()));
  std::printf("  longest main-loop stall       %7.1f ms\n", stall.longest_ms);

  return 0;
}
