// Typing a dictation key by key: our XTest typing (type_text_directly) against `xdotool type` on
// the same 600 characters (ASCII, accented letters and an emoji), each typed into the focused
// entry of the GTK 3 text-fields program on a private Xvfb + openbox desktop. An iteration ends
// when the program reports the whole text in its entry. Prints the time ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "core/program.h"
#include "platform/keyboard_synthesizer.h"
#include "ratio_reporter.h"
#include "support/desktop_session.h"
#include "support/temp_env.h"
#include "text_output/text_output.h"

namespace {

orvalo::testing::TextFieldsApp* g_app = nullptr;
std::unique_ptr<orvalo::platform::KeyboardSynthesizer> g_synth;
std::string g_text;

std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Empties the entry (untimed), runs `type`, then waits for the entry to hold the text.
template <typename F>
void type_into_entry(benchmark::State& state, F type) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!g_app->command("set entry ")) {
      state.SkipWithError("the text-fields program did not answer");
      return;
    }
    const std::size_t seen = g_app->line_count();
    state.ResumeTiming();
    if (auto typed = type(); !typed.empty()) {
      state.SkipWithError(typed.c_str());
      return;
    }
    if (!g_app->wait_for_line_after(seen, "entry: " + g_text, std::chrono::seconds(120))) {
      state.SkipWithError("the entry never held the whole text");
      return;
    }
  }
}

void BM_TypeTextDirectly(benchmark::State& state) {
  type_into_entry(state, [] {
    auto typed = orvalo::text_output::type_text_directly(*g_synth, g_text);
    return typed ? std::string() : typed.error();
  });
}

void BM_XdotoolType(benchmark::State& state) {
  type_into_entry(state, [] {
    auto ran = orvalo::core::run_program({"xdotool", "type", "--delay", "0", "--", g_text});
    if (!ran) return ran.error();
    return ran->exit_code == 0 ? std::string() : "xdotool failed: " + ran->err;
  });
}

BENCHMARK(BM_TypeTextDirectly)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XdotoolType)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  orvalo::testing::TempEnv env;
  orvalo::testing::DesktopSession desktop;
  if (!desktop.start()) {
    std::fprintf(stderr, "no desktop: %s\n", desktop.error().c_str());
    return 1;
  }
  orvalo::testing::TextFieldsApp app;
  if (!app.start()) {
    std::fprintf(stderr, "the text-fields program did not start: %s\n", app.output().c_str());
    return 1;
  }
  g_app = &app;
  auto synth = orvalo::platform::make_keyboard_synthesizer();
  if (!synth) {
    std::fprintf(stderr, "no input synthesis: %s\n", synth.error().c_str());
    return 1;
  }
  g_synth = std::move(*synth);
  const char* words[] = {"Grüße ", "naïve ", "Ärger ", "ça va ", "Zoë 😀 ", "Hello, World! "};
  for (int i = 0; characters(g_text) < 594; ++i) g_text += words[i % 6];
  while (characters(g_text) < 600) g_text += "x";

  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("type_text_directly / xdotool type (600 chars)", "BM_TypeTextDirectly", "BM_XdotoolType");
  g_synth.reset();
  app.stop();
  benchmark::Shutdown();
  return 0;
}
