// The keyboard-backend switch with the real backends on a private Xvfb: the shell's service
// (X key grabs) and the own key hook (XInput2), driven with XTest from a second client. After
// each switch the dictation binding fires through the backend now in charge, and only once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/key_source_x11.h"
#include "settings/app_settings.h"
#include "shell/state.h"
#include "shortcut/agent_settings_commands.h"
#include "shortcut/implementation_switch.h"
#include "shortcut/init.h"
#include "shortcut/nimbo_keys.h"
#include "shortcut/shortcut_fixture.h"
#include "support/orvalo_instance.h"
#include "support/xvfb.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvalo::testing {
namespace {

constexpr unsigned kCtrlL = 37, kAltL = 64, kD = 40;

class SwitchOnRealBackends : public BackendTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.start()) << xvfb.error();
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    driver = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(driver, nullptr);
    // The own hook reads the real X server here, not the fixture's scripted source.
    auto e = backend_environment_copy();
    e.key_source = [sources = sources_] {
      auto source = platform::make_x11_key_source();
      std::lock_guard lock(sources->mutex);
      sources->made.push_back(source);
      return source;
    };
    real_keys.emplace(std::move(e));
    store->change([](settings::AppSettings& s) {
      s.keyboard_implementation = settings::KeyboardImplementation::Shell;
      s.bindings["transcribe"].current_binding = "ctrl+alt+d";
      s.bindings["read_aloud"].current_binding = "";
    });
  }
  void TearDown() override {
    app.reset();  // lets go of the grabs and the hook before the server goes
    real_keys.reset();
    // The hook's manager thread ends on its own once the application has let go of it; its key
    // source must have closed its X connection before the server goes, or Xlib ends the process.
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(sources_->mutex);
      return std::all_of(sources_->made.begin(), sources_->made.end(), [](const auto& s) { return s.expired(); });
    })) << "the own hook still holds its X connection";
    if (driver) XCloseDisplay(driver);
  }
  void key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(driver, keycode, down, CurrentTime);
    XSync(driver, False);
  }
  void chord() {
    key(kCtrlL, true);
    key(kAltL, true);
    key(kD, true);
    key(kD, false);
    key(kAltL, false);
    key(kCtrlL, false);
  }
  std::size_t count(std::string_view call) {
    std::size_t n = 0;
    for (const auto& c : dispatches()) n += c == call;
    return n;
  }
  std::size_t presses() { return count("transcribe ctrl+alt+d pressed"); }
  // Until the chord's release has come `n` times. Other bindings may fire on the way (a slow
  // machine holds ctrl+alt long enough for the modifier-only quick-ask binding of the own hook),
  // so the calls of the dictation binding are counted, not all calls.
  void wait_for_chords(std::size_t n) {
    EXPECT_TRUE(eventually([&] { return count("transcribe ctrl+alt+d released") >= n; }, std::chrono::seconds(5)))
        << ::testing::PrintToString(dispatches());
  }
  std::expected<shortcut::ImplementationChangeResult, std::string> change(std::string_view to) {
    return shortcut::change_keyboard_implementation(to, shortcut::real_switch_backends(*app), app->state(), nullptr);
  }

  struct Sources {
    std::mutex mutex;
    std::vector<std::weak_ptr<nimbo_keys::KeySource>> made;
  };
  std::shared_ptr<Sources> sources_ = std::make_shared<Sources>();
  Xvfb xvfb;
  Display* driver = nullptr;
  std::optional<shortcut::ScopedBackendEnvironment> real_keys;
};

TEST_F(SwitchOnRealBackends, TheBindingFiresThroughEachBackendAfterEachSwitch) {
  shortcut::init_plugin_shortcuts(*app);
  chord();
  wait_for_chords(1);
  ASSERT_EQ(presses(), 1u) << ::testing::PrintToString(dispatches());

  auto to_hook = change("nimbo_keys");
  ASSERT_TRUE(to_hook) << to_hook.error();
  EXPECT_TRUE(app->state().contains<shortcut::NimboKeysState>());
  EXPECT_EQ(store->get_settings().keyboard_implementation, settings::KeyboardImplementation::NimboKeys);
  chord();
  wait_for_chords(2);
  ASSERT_EQ(presses(), 2u) << ::testing::PrintToString(dispatches());

  auto back = change("shell");
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->reset_bindings.empty());
  EXPECT_EQ(store->get_settings().keyboard_implementation, settings::KeyboardImplementation::Shell);
  chord();
  wait_for_chords(3);
  // One press each: the hook let go of the binding when the shell's service took it back.
  EXPECT_EQ(presses(), 3u) << ::testing::PrintToString(dispatches());
}

// The own hook on the real X server with Quick Ask on its default chord ctrl+option (observed
// whenever Control and Alt are down together, so every Ctrl+Alt chord of the desktop would start
// it): left out at start-up while the switches are off, in once both are on, out again when either
// goes off.
TEST_F(SwitchOnRealBackends, TheOwnHookTakesTheQuickAskChordOnlyWhileBothSwitchesAreOn) {
  store->change([](settings::AppSettings& s) {
    s.keyboard_implementation = settings::KeyboardImplementation::NimboKeys;
    s.bindings["quick_ask"].current_binding = s.bindings["quick_ask"].default_binding;
  });
  ASSERT_EQ(store->get_settings().bindings.at("quick_ask").current_binding, "ctrl+option");
  auto quick_asks = [&] {
    std::size_t n = 0;
    for (const auto& c : dispatches()) n += c == "quick_ask ctrl+option pressed";
    return n;
  };
  // Ctrl+Alt+T (a terminal on most desktops), then the dictation chord as a marker: the hook
  // reports in order, so once the marker's release is in, Ctrl+Alt+T has been handled.
  auto ctrl_alt_t_then_marker = [&](std::size_t n) {
    constexpr unsigned kT = 28;
    key(kCtrlL, true);
    key(kAltL, true);
    key(kT, true);
    key(kT, false);
    key(kAltL, false);
    key(kCtrlL, false);
    chord();
    wait_for_chords(n);
  };
  ASSERT_TRUE(shortcut::init_nimbo_keys_shortcuts(*app));
  ctrl_alt_t_then_marker(1);
  EXPECT_EQ(quick_asks(), 0u) << ::testing::PrintToString(dispatches());

  const auto backends = shortcut::real_switch_backends(*app);
  EXPECT_TRUE(shortcut::change_agent_enabled(true, backends));
  ctrl_alt_t_then_marker(2);
  EXPECT_EQ(quick_asks(), 0u) << "the agent switch alone";
  EXPECT_TRUE(shortcut::change_experimental_enabled(true, backends));
  ctrl_alt_t_then_marker(3);
  const auto while_on = quick_asks();
  EXPECT_GE(while_on, 1u) << "both on: the chord starts Quick Ask " << ::testing::PrintToString(dispatches());
  // A re-initialisation with both on keeps it; the agent switch off releases it.
  ASSERT_TRUE(shortcut::init_nimbo_keys_shortcuts(*app));
  EXPECT_TRUE(shortcut::change_agent_enabled(false, backends));
  ctrl_alt_t_then_marker(4);
  EXPECT_EQ(quick_asks(), while_on) << ::testing::PrintToString(dispatches());
  ASSERT_TRUE(shortcut::init_nimbo_keys_shortcuts(*app));
  ctrl_alt_t_then_marker(5);
  EXPECT_EQ(quick_asks(), while_on) << "a re-initialisation while off brought it back";
}

}  // namespace
}  // namespace orvalo::testing
