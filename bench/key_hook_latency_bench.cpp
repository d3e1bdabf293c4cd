// From a key press to the dispatcher: an XTest press of D (ctrl and alt held) on a private Xvfb
// reaching the dispatcher's entry through the own key hook (XInput2 key source and the hotkey
// rules on the tap thread, the manager thread woken by the event), against a bare XInput2 listener in the same
// process that only waits for the same raw key event. Each press comes at a random moment after
// the modifiers (the manager once polled every 10 ms, so the moment mattered). Prints the time
// ratio and the delay the hook adds per press; the goal is a ratio of at most 2.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>

#include <random>
#include <thread>

#include "cancel/cancel.h"
#include "ratio_reporter.h"
#include "settings/app_settings.h"
#include "shell/app.h"
#include "shortcut/backend_environment.h"
#include "shortcut/nimbo_keys.h"
#include "support/xvfb.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace orvalo;
constexpr unsigned kCtrlL = 37, kAltL = 64, kD = 40;

class BlankSettings final : public settings::SettingsAccess {
 public:
  BlankSettings() {
    for (auto& [id, b] : s_.bindings) b.current_binding = "";
    s_.keyboard_implementation = settings::KeyboardImplementation::NimboKeys;
  }
  settings::AppSettings get_settings() override { return s_; }
  void write_settings(settings::AppSettings s) override { s_ = std::move(s); }

 private:
  settings::AppSettings s_;
};

std::mutex g_mutex;
std::condition_variable g_changed;
int g_pressed = 0, g_released = 0;

Display* g_driver = nullptr;
Display* g_listener = nullptr;
int g_xi_opcode = 0;

void key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(g_driver, keycode, down, CurrentTime);
  XSync(g_driver, False);
}

bool wait_count(int& counter, int want) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::seconds(5), [&] { return counter >= want; });
}

void BM_OwnHookToDispatcher(benchmark::State& state) {
  std::mt19937 rng(35);
  std::uniform_int_distribution<int> phase(0, 9999);
  for (auto _ : state) {
    state.PauseTiming();
    int pressed, released;
    {
      std::lock_guard lock(g_mutex);
      pressed = g_pressed;
      released = g_released;
    }
    key(kCtrlL, true);
    key(kAltL, true);
    // A press comes at any moment, not just after the last dispatch.
    std::this_thread::sleep_for(std::chrono::microseconds(phase(rng)));
    state.ResumeTiming();
    key(kD, true);
    if (!wait_count(g_pressed, pressed + 1)) {
      state.SkipWithError("the press never reached the dispatcher");
      break;
    }
    state.PauseTiming();
    key(kD, false);
    key(kAltL, false);
    key(kCtrlL, false);
    if (!wait_count(g_released, released + 1)) {
      state.SkipWithError("the release never reached the dispatcher");
      break;
    }
    state.ResumeTiming();
  }
}

// Waits for the next raw press (or release) of `keycode` on the bare listener.
bool next_raw(unsigned keycode, int type) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(g_listener) > 0) {
      XEvent e;
      XNextEvent(g_listener, &e);
      if (e.type != GenericEvent || e.xcookie.extension != g_xi_opcode) continue;
      if (!XGetEventData(g_listener, &e.xcookie)) continue;
      const bool hit = e.xcookie.evtype == type &&
                       static_cast<unsigned>(static_cast<XIRawEvent*>(e.xcookie.data)->detail) == keycode;
      XFreeEventData(g_listener, &e.xcookie);
      if (hit) return true;
    }
    pollfd fd{ConnectionNumber(g_listener), POLLIN, 0};
    poll(&fd, 1, 100);
  }
  return false;
}

void BM_BareXInput2Listener(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    key(kCtrlL, true);
    key(kAltL, true);
    next_raw(kAltL, XI_RawKeyPress);
    state.ResumeTiming();
    key(kD, true);
    if (!next_raw(kD, XI_RawKeyPress)) {
      state.SkipWithError("the raw press never came");
      break;
    }
    state.PauseTiming();
    key(kD, false);
    key(kAltL, false);
    key(kCtrlL, false);
    if (!next_raw(kCtrlL, XI_RawKeyRelease)) {
      state.SkipWithError("the raw release never came");
      break;
    }
    state.ResumeTiming();
  }
}

BENCHMARK(BM_OwnHookToDispatcher)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();
BENCHMARK(BM_BareXInput2Listener)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testing::Xvfb xvfb;
  if (!xvfb.start()) {
    std::fprintf(stderr, "Xvfb: %s\n", xvfb.error().c_str());
    return 1;
  }
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  g_driver = XOpenDisplay(xvfb.display().c_str());
  g_listener = XOpenDisplay(xvfb.display().c_str());
  int event, error;
  if (!g_driver || !g_listener || !XQueryExtension(g_listener, "XInputExtension", &g_xi_opcode, &event, &error)) return 1;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
  XISelectEvents(g_listener, DefaultRootWindow(g_listener), &mask, 1);
  XSync(g_listener, False);

  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  auto app = shell::AppBuilder().options(options).build(shell::Context{});
  if (!app) return 1;
  (*app)->manage(std::make_shared<shell::AppHandle>(shell::AppHandle{app->get()}));
  auto environment = shortcut::real_backend_environment();
  environment.settings = std::make_shared<BlankSettings>();
  environment.dispatch = [](shell::App&, const std::string&, const std::string&, bool pressed) {
    {
      std::lock_guard lock(g_mutex);
      ++(pressed ? g_pressed : g_released);
    }
    g_changed.notify_all();
  };
  shortcut::ScopedBackendEnvironment scoped(environment);
  if (auto r = shortcut::init_nimbo_keys_shortcuts(**app); !r) {
    std::fprintf(stderr, "own hook: %s\n", r.error().c_str());
    return 1;
  }
  auto state = (*app)->state().try_get<shortcut::NimboKeysState>();
  if (auto r = state->register_binding({.id = "transcribe", .current_binding = "ctrl+alt+d"}); !r) {
    std::fprintf(stderr, "register: %s\n", r.error().c_str());
    return 1;
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("own hook to dispatcher / bare XInput2 listener", "BM_OwnHookToDispatcher",
                       "BM_BareXInput2Listener");
  const auto ours = reporter.seconds("BM_OwnHookToDispatcher"), bare = reporter.seconds("BM_BareXInput2Listener");
  if (ours && bare)
    std::printf("added delay per press: %.0f us (goal: a press reaches the dispatcher within 1 ms)\n",
                (*ours - *bare) * 1e6);
  // Ends the manager thread (and its X connection) before the server goes.
  (void)state->command_sender.lock()->send(shortcut::NimboKeysCommand{shortcut::NimboKeysCommand::Shutdown{}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XCloseDisplay(g_listener);
  XCloseDisplay(g_driver);
  benchmark::Shutdown();
  return 0;
}
