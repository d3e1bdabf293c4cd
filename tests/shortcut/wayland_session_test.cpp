// The Wayland session's notice: which environments are a Wayland session, the hint kept in the
// state and the event that tells the windows, and the hint seen through get_wayland_hotkey_hint
// after the shortcuts start in such a session.
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "shell/state.h"
#include "shortcut/init.h"
#include "shortcut/wayland_session.h"
#include "shortcut/shortcut_fixture.h"
#include "support/recording_emitter.h"

namespace orvalo::testing {
namespace {

using Env = std::map<std::string, std::string>;

// The returned closure holds its own copy of the map, so it stays usable after the caller's row is
// gone. A missing name gives nullopt, while a name set to an empty text gives that empty text. The
// table below has rows for both, so the two must stay distinct.
shortcut::EnvironmentLookup lookup(const Env& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// A non-empty XDG_SESSION_TYPE decides alone and is compared without regard to case, so x11 wins
// even with WAYLAND_DISPLAY set. WAYLAND_DISPLAY counts only when the type is missing or empty,
// and then only if it is itself non-empty.
TEST(WaylandSession, WhichEnvironmentsAreWayland) {
  const struct {
    Env env;
    bool wayland;
  } rows[] = {
      {{}, false},
      {{{"XDG_SESSION_TYPE", "wayland"}}, true},
      {{{"XDG_SESSION_TYPE", "Wayland"}, {"DISPLAY", ":0"}}, true},  // XWayland gives DISPLAY too
      {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"XDG_SESSION_TYPE", "tty"}}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"XDG_SESSION_TYPE", ""}, {"WAYLAND_DISPLAY", "wayland-1"}}, true},
      {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, false},
  };
  for (const auto& row : rows) {
    std::string described;
    for (const auto& [k, v] : row.env) described += k + "=" + v + " ";
    EXPECT_EQ(shortcut::is_wayland_session(lookup(row.env)), row.wayland) << described;
  }
}

// Gives nullopt both when the state holds no hint object and when the object's text is unset. A
// test that needs to tell the two apart has to ask contains() as well.
std::optional<std::string> hint_of(shell::StateMap& state) {
  auto hint = state.try_get<shortcut::WaylandHotkeyHint>();
  if (!hint) return std::nullopt;
  return *hint->text.lock();
}

// The calls go false, true, true, false, and the event count after each is 0, 1, 1, 2. Only a
// change of the stored text is announced, and clearing it is a change too.
TEST(WaylandSession, TheHintIsKeptAndTheWindowsToldOnlyWhenItChanges) {
  shell::StateMap state;
  RecordingEmitter emitter;
  shortcut::note_session_kind(state, &emitter, false);
  // The hint object is put in the state even outside Wayland, so the nullopt on the next line
  // means an unset text and not a missing entry.
  EXPECT_TRUE(state.contains<shortcut::WaylandHotkeyHint>());
  EXPECT_EQ(hint_of(state), std::nullopt);
  EXPECT_EQ(emitter.count("wayland-hotkey-hint"), 0u);

  shortcut::note_session_kind(state, &emitter, true);
  EXPECT_EQ(hint_of(state), std::string(shortcut::kWaylandSessionHint));
  ASSERT_EQ(emitter.count("wayland-hotkey-hint"), 1u);
  // The event has no payload and is addressed to "*", so a window learns only that the hint
  // changed and has to fetch the text itself.
  EXPECT_TRUE(emitter.named("wayland-hotkey-hint")[0].payload.is_null());
  EXPECT_EQ(emitter.named("wayland-hotkey-hint")[0].window, "*");

  shortcut::note_session_kind(state, &emitter, true);
  EXPECT_EQ(emitter.count("wayland-hotkey-hint"), 1u) << "the same hint again tells nobody";

  shortcut::note_session_kind(state, &emitter, false);
  EXPECT_EQ(hint_of(state), std::nullopt);
  EXPECT_EQ(emitter.count("wayland-hotkey-hint"), 2u);
}

TEST(WaylandSession, AnEarlierHintOfAnotherTextIsReplaced) {
  shell::StateMap state;
  auto hint = std::make_shared<shortcut::WaylandHotkeyHint>();
  *hint->text.lock() = "something older";
  state.manage(hint);
  // With a null emitter the text is still replaced, in the object that was already managed, and no
  // event is sent.
  shortcut::note_session_kind(state, nullptr, true);
  EXPECT_EQ(hint_of(state), std::string(shortcut::kWaylandSessionHint));
}

// The session type of the process, set for one test and put back after it.
class SessionType {
 public:
  explicit SessionType(const char* type) {
    // The value is copied into a string before setenv runs, because the pointer from getenv may
    // not survive a change to the environment. An unset variable leaves before_ empty, which makes
    // the destructor unset it again instead of leaving an empty value.
    if (const char* was = std::getenv("XDG_SESSION_TYPE")) before_ = was;
    ::setenv("XDG_SESSION_TYPE", type, 1);
  }
  ~SessionType() {
    if (before_) ::setenv("XDG_SESSION_TYPE", before_->c_str(), 1);
    else ::unsetenv("XDG_SESSION_TYPE");
  }

 private:
  std::optional<std::string> before_;
};

class WaylandSessionStart : public BackendTest {
 protected:
  // Both backends succeed without doing anything, so the test below sees only what init_shortcuts
  // does around them.
  shortcut::ShortcutBackends fakes() {
    return {.init_nimbo_keys = [](shell::App&) -> std::expected<void, std::string> { return {}; },
            .init_plugin = [](shell::App&) {}};
  }
};

TEST_F(WaylandSessionStart, StartingTheShortcutsInAWaylandSessionLeavesTheHint) {
  {
    // The inner scope puts the old session type back before the x11 object is made, so that one
    // saves the real value and not "wayland". The second start runs on the same app and has to
    // clear the hint left by the first.
    SessionType wayland("wayland");
    ASSERT_TRUE(shortcut::init_shortcuts(*app, fakes()));
    EXPECT_EQ(hint_of(app->state()), std::string(shortcut::kWaylandSessionHint));
  }
  SessionType x11("x11");
  ASSERT_TRUE(shortcut::init_shortcuts(*app, fakes()));
  EXPECT_EQ(hint_of(app->state()), std::nullopt) << "an X11 session shows no notice";
}

}  // namespace
}  // namespace orvalo::testing
