// From a key press to the dispatcher: an XTest press of D (ctrl and alt held) on a private Xvfb
// reaching the dispatcher's entry through the own key hook (XInput2 key source and the hotkey
// rules on the tap thread, the manager thread woken by the event), against a bare XInput2 listener
// on a thread of its own that only waits for the same raw key event. Each iteration's time runs
// from the moment before the press is sent to the moment the dispatcher is entered (or the bare
// listener has read the raw event): both listeners are asleep in their waits when the press comes,
// as they are when a user presses a key, and neither counts the benchmark thread's own wake-up.
// Each press comes at a random moment after the modifiers (the manager once polled every 10 ms, so
// the moment mattered). Prints the time ratio and the delay the hook adds per press; the goal is a
// ratio of at most 2.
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

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::condition_variable g_changed;
// What each listener has seen: how many presses and releases, and when the last press came.
struct Seen {
  int pressed = 0, released = 0;
  Clock::time_point last_press;
};
Seen g_hook, g_bare;

Display* g_driver = nullptr;
Display* g_listener = nullptr;
int g_xi_opcode = 0;
std::atomic<bool> g_listening{true};

void key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(g_driver, keycode, down, CurrentTime);
  XSync(g_driver, False);
}

void saw(Seen& seen, bool pressed, Clock::time_point at) {
  {
    std::lock_guard lock(g_mutex);
    if (pressed) {
      ++seen.pressed;
      seen.last_press = at;
    } else {
      ++seen.released;
    }
  }
  g_changed.notify_all();
}

bool wait_count(const int& counter, int want) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::seconds(5), [&] { return counter >= want; });
}

// One press of ctrl+alt+d seen by `seen`'s listener; the iteration's time is from the moment
// before the press is sent to the moment that listener had it.
void press_and_release(benchmark::State& state, Seen& seen, std::mt19937& rng) {
  std::uniform_int_distribution<int> phase(0, 9999);
  int pressed, released;
  {
    std::lock_guard lock(g_mutex);
    pressed = seen.pressed;
    released = seen.released;
  }
  key(kCtrlL, true);
  key(kAltL, true);
  // A press comes at any moment, not just after the last one.
  std::this_thread::sleep_for(std::chrono::microseconds(phase(rng)));
  const auto sent = Clock::now();
  key(kD, true);
  if (!wait_count(seen.pressed, pressed + 1)) {
    state.SkipWithError("the press never reached the listener");
    return;
  }
  Clock::time_point arrived;
  {
    std::lock_guard lock(g_mutex);
    arrived = seen.last_press;
  }
  state.SetIterationTime(std::chrono::duration<double>(arrived - sent).count());
  key(kD, false);
  key(kAltL, false);
  key(kCtrlL, false);
  if (!wait_count(seen.released, released + 1)) state.SkipWithError("the release never reached the listener");
}

void BM_OwnHookToDispatcher(benchmark::State& state) {
  std::mt19937 rng(35);
  for (auto _ : state) {
    press_and_release(state, g_hook, rng);
    if (state.error_occurred()) break;
  }
}

// The bare listener: its own thread, asleep in poll on its own connection until an event comes,
// counting the raw presses and releases of D.
void bare_listener_thread() {
  while (g_listening.load()) {
    while (XPending(g_listener) > 0) {
      XEvent e;
      XNextEvent(g_listener, &e);
      if (e.type != GenericEvent || e.xcookie.extension != g_xi_opcode) continue;
      if (!XGetEventData(g_listener, &e.xcookie)) continue;
      const auto at = Clock::now();
      const int type = e.xcookie.evtype;
      const bool d = static_cast<unsigned>(static_cast<XIRawEvent*>(e.xcookie.data)->detail) == kD;
      XFreeEventData(g_listener, &e.xcookie);
      if (d && (type == XI_RawKeyPress || type == XI_RawKeyRelease)) saw(g_bare, type == XI_RawKeyPress, at);
    }
    pollfd fd{ConnectionNumber(g_listener), POLLIN, 0};
    poll(&fd, 1, 100);
  }
}

shortcut::NimboKeysState* g_hook_state = nullptr;
const settings::ShortcutBinding kBinding{.id = "transcribe", .current_binding = "ctrl+alt+d"};

// The bare listener alone: the hook's binding (and with it its key grab) is gone meanwhile.
void BM_BareXInput2Listener(benchmark::State& state) {
  if (auto r = g_hook_state->unregister(kBinding.id); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  std::mt19937 rng(35);
  for (auto _ : state) {
    press_and_release(state, g_bare, rng);
    if (state.error_occurred()) break;
  }
  if (auto r = g_hook_state->register_binding(kBinding); !r) state.SkipWithError(r.error().c_str());
}

BENCHMARK(BM_OwnHookToDispatcher)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseManualTime();
BENCHMARK(BM_BareXInput2Listener)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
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
    saw(g_hook, pressed, Clock::now());
  };
  shortcut::ScopedBackendEnvironment scoped(environment);
  if (auto r = shortcut::init_nimbo_keys_shortcuts(**app); !r) {
    std::fprintf(stderr, "own hook: %s\n", r.error().c_str());
    return 1;
  }
  auto state = (*app)->state().try_get<shortcut::NimboKeysState>();
  g_hook_state = state.get();
  if (auto r = state->register_binding(kBinding); !r) {
    std::fprintf(stderr, "register: %s\n", r.error().c_str());
    return 1;
  }

  std::thread bare_listener(bare_listener_thread);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("own hook to dispatcher / bare XInput2 listener", "BM_OwnHookToDispatcher",
                       "BM_BareXInput2Listener");
  const auto ours = reporter.seconds("BM_OwnHookToDispatcher"), bare = reporter.seconds("BM_BareXInput2Listener");
  if (ours && bare)
    std::printf("added delay per press: %.0f us (goal: a press reaches the dispatcher within 1 ms)\n",
                (*ours - *bare) * 1e6);
  // Ends the manager thread (and its X connection) before the server goes.
  (void)state->command_sender.lock()->send(shortcut::NimboKeysCommand{shortcut::NimboKeysCommand::Shutdown{}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  g_listening = false;
  bare_listener.join();
  XCloseDisplay(g_listener);
  XCloseDisplay(g_driver);
  benchmark::Shutdown();
  return 0;
}
