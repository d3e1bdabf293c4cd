// The keyboard-backend switch and the transform-shortcut sync on recording fake backends: every
// backend call in order, the settings in memory, the events and the log lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "logging/log.h"
#include "settings/app_settings.h"
#include "shell/state.h"
#include "shortcut/backend_environment.h"
#include "shortcut/implementation_switch.h"
#include "shortcut/init.h"
#include "shortcut/plugin.h"
#include "shortcut/transform_shortcuts.h"
#include "fake_switch_backends.h"
#include "shortcut_fixture.h"
#include "support/recording_emitter.h"

namespace orvalo::shortcut {
namespace {

using nlohmann::json;
using settings::KeyboardImplementation;
using settings::ShortcutBinding;
using Result = std::expected<void, std::string>;

// Each test gets its own settings store, fake backends, state map and event recorder. The store
// comes from its member initializer, so it exists before the constructor body hands it to the
// scoped environment. Members are destroyed in reverse order, so the environment override ends
// before this fixture lets go of its store.
class ImplementationSwitch : public ::testing::Test {
 protected:
  ImplementationSwitch() {
    // This is a copy of the environment in force, with the settings replaced; its other entries
    // stay as they were.
    BackendEnvironment e = backend_environment();
    e.settings = store;
    scoped.emplace(std::move(e));
    // Every case starts on the shell's service unless it says otherwise.
    set([](settings::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Shell; });
  }
  // The backends are taken from `fake` anew on each call, so a test may assign a fresh
  // FakeBackends between two switches. State and events carry over from one call to the next
  // within a test.
  std::expected<ImplementationChangeResult, std::string> change(std::string_view to) {
    return change_keyboard_implementation(to, fake.backends(), state, &events);
  }
  void set(std::function<void(settings::AppSettings&)> f) { store->change(std::move(f)); }
  KeyboardImplementation stored() { return store->get_settings().keyboard_implementation; }

  // Shared with the environment, so what a test writes here is what the switch reads, and what the
  // switch stores can be read back here.
  std::shared_ptr<testing::MemorySettingsStore> store = std::make_shared<testing::MemorySettingsStore>();
  std::optional<ScopedBackendEnvironment> scoped;
  FakeBackends fake;
  shell::StateMap state;
  testing::RecordingEmitter events;
};

TEST_F(ImplementationSwitch, TheActiveBackendChangesNothing) {
  // The fixture's constructor has already changed the store, so the number of writes is compared
  // with this starting point and not with zero.
  const int writes = store->writes();
  // An unknown name falls back to shell, which is the active backend here, so both names end in
  // the same early answer: no backend call, no write, no event. The warning is what sets the
  // second one apart.
  for (const char* same : {"shell", "nonsense"}) {
    SCOPED_TRACE(same);
    logging::LogCapture logs;
    auto r = change(same);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (ImplementationChangeResult{true, {}}));
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(store->writes(), writes);
    EXPECT_EQ(events.events().size(), 0u);
    if (std::string_view(same) == "nonsense") {
      EXPECT_TRUE(logs.contains("Invalid keyboard implementation 'nonsense', defaulting to shell"));
    }
  }
}

// A complete switch away from the running own hook, with one binding for each outcome: reset and
// registered, reset but refused, kept and registered, and released without being registered again.
TEST_F(ImplementationSwitch, ToTheShellServiceReleasesValidatesResetsAndRegisters) {
  set([](settings::AppSettings& s) {
    // Without this the store would already say Shell and the switch would return before doing
    // anything.
    s.keyboard_implementation = KeyboardImplementation::NimboKeys;
    s.bindings["transcribe"].current_binding = "fn";
    s.bindings["read_aloud"].current_binding = "fn+r";
    // The reset must take "ctrl+command+r" from the built-in settings. Had it used the stored
    // default, read_aloud would go back to "fn+r", which the fake refuses as invalid too.
    s.bindings["read_aloud"].default_binding = "fn+r";  // the stored default plays no part
    s.bindings["language_2"].current_binding = "ctrl+2";
    // An id the built-in settings do not have. It shows the two sides of the switch: the old
    // backend has to release it, while the new one is not asked to register it.
    s.bindings["mine"] = ShortcutBinding{"mine", "Mine", "", "", "ctrl+m"};
  });
  fake.nimbo_running = true;
  // The two lists stand for two stages. Combinations in plugin_invalid fail validation and lead to
  // a reset; those in plugin_unregistrable pass validation and fail when they are registered.
  fake.plugin_invalid = {"fn", "fn+r"};
  // This is the combination read_aloud is reset to. Its registration then fails, which is logged,
  // but the switch still succeeds and the binding keeps the new text.
  fake.plugin_unregistrable = {"ctrl+command+r"};
  logging::LogCapture logs;
  // "bogus" resolves to shell as above, but now the active backend is another one, so the fallback
  // performs a real switch.
  auto r = change("bogus");
  ASSERT_TRUE(r) << r.error();
  // Alphabetical by id, not in the order the bindings were changed. read_aloud is listed although
  // its registration failed, because the list tells which texts were reset.
  EXPECT_EQ(r->reset_bindings, (std::vector<std::string>{"read_aloud", "transcribe"}));
  EXPECT_EQ(stored(), KeyboardImplementation::Shell);

  // Every stored binding but cancel left the own hook, blank ones and the user's own included.
  const auto released = fake.matching("nimbo unregister");
  EXPECT_EQ(released.size(), store->get_settings().bindings.size() - 1);
  EXPECT_NE(std::find(released.begin(), released.end(), "nimbo unregister mine ctrl+m"), released.end());
  // The trailing space belongs to the expected call: the id is followed by the combination, and
  // this one is blank.
  EXPECT_NE(std::find(released.begin(), released.end(), "nimbo unregister language_1 "), released.end());

  // Registered: defaults only, no cancel, no quick_ask, no transforms, no blank language slots.
  const auto default_dictation = settings::AppSettings{}.bindings.at("transcribe").current_binding;
  // The refused read_aloud is in the list too, since the fake records a call whether or not it
  // accepts it. It does not stop transcribe, which comes after it.
  EXPECT_EQ(fake.matching("plugin register"),
            (std::vector<std::string>{"plugin register language_2 ctrl+2", "plugin register read_aloud ctrl+command+r",
                                      "plugin register transcribe " + default_dictation}));
  const auto s = store->get_settings();
  EXPECT_EQ(s.bindings.at("transcribe").current_binding, default_dictation);
  EXPECT_EQ(s.bindings.at("read_aloud").current_binding, "ctrl+command+r");
  // Not being registered does not cost the user's own binding its stored text.
  EXPECT_EQ(s.bindings.at("mine").current_binding, "ctrl+m");
  EXPECT_TRUE(logs.contains("Shortcut 'transcribe' (fn) is invalid for Shell global shortcuts: not for this backend. "
                            "Resetting to default."));
  EXPECT_TRUE(logs.contains("Failed to register shortcut 'read_aloud' for Shell global shortcuts: taken: ctrl+command+r"));
  EXPECT_TRUE(logs.contains("Switching keyboard implementation from NimboKeys to Shell global shortcuts"));
  EXPECT_TRUE(logs.contains("Keyboard implementation switched to Shell global shortcuts"));

  const auto sent = events.named("settings-changed");
  // One event covers the whole switch, however many bindings were reset.
  ASSERT_EQ(sent.size(), 1u);
  // The value is the name as it was passed in, "bogus", while the store holds Shell. The
  // comparison is exact, so it also shows that the payload has no unserved_bindings key when there
  // is nothing to name.
  EXPECT_EQ(sent[0].payload, (json{{"setting", "keyboard_implementation"},
                                   {"value", "bogus"},
                                   {"reset_bindings", {"read_aloud", "transcribe"}}}));
}

// The shell's service cannot take a shortcut of modifiers alone, which both defaults of dictation
// and Quick Ask are: dictation takes a combination it can serve, Quick Ask is left without one and
// named, and the answer, the event and the store say the same.
TEST_F(ImplementationSwitch, DictationKeepsAShortcutTheNewBackendCanServe) {
  // Both defaults come from fresh settings, so the rows and the list of refused combinations
  // follow them if they change.
  const auto defaults = settings::AppSettings{}.bindings;
  const std::string dictation_default = defaults.at("transcribe").current_binding;
  const std::string quick_ask_default = defaults.at("quick_ask").current_binding;
  struct Row {
    const char* what;
    std::string user_dictation;
    // Combinations that pass validation but are taken when they are registered. The ones that fail
    // validation are the same for all rows and are set in the loop.
    std::set<std::string> unregistrable;
    std::string dictation_after;
  } rows[] = {
      {"the default refused: the first fallback", dictation_default, {}, std::string(kDictationFallbacks[0])},
      {"the first fallback taken by another program: the next one", dictation_default,
       {std::string(kDictationFallbacks[0])}, std::string(kDictationFallbacks[1])},
      {"the user's own refused, the default refused: a fallback", "fn", {}, std::string(kDictationFallbacks[0])},
      {"the user's own taken: a fallback", "ctrl+d", {"ctrl+d"}, std::string(kDictationFallbacks[0])},
      {"the user's own served: kept", "ctrl+d", {}, "ctrl+d"},
  };
  // Take the second row: the default fails validation, the first fallback is valid but its
  // registration is refused, and the second fallback registers, so kDictationFallbacks[1] is what
  // must be stored and reported.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    set([&](settings::AppSettings& s) {
      // The previous row left its fallback, a blank Quick Ask and Shell in the store. Starting
      // from fresh settings and NimboKeys gives each row a real switch to make.
      s = settings::AppSettings{};
      s.keyboard_implementation = KeyboardImplementation::NimboKeys;
      // Quick Ask is registered only with both switches on, so both are needed for it to count as
      // left without a shortcut.
      s.experimental_enabled = true;
      s.agent_enabled = true;
      s.bindings["transcribe"].current_binding = row.user_dictation;
    });
    fake = FakeBackends{};
    fake.nimbo_running = true;
    fake.plugin_invalid = {dictation_default, quick_ask_default, "fn"};
    fake.plugin_unregistrable = row.unregistrable;
    // The recorder is not emptied between rows, so the one new event is found by comparing with
    // the count before the switch.
    const std::size_t sent_before = events.count("settings-changed");
    auto r = change("shell");
    ASSERT_TRUE(r) << r.error();
    const bool changed = row.dictation_after != row.user_dictation;
    // transcribe is named once even if several fallbacks were tried, and not at all where "ctrl+d"
    // is kept. Quick Ask is reported in the other list, because it was blanked and got no
    // replacement.
    EXPECT_EQ(r->reset_bindings, changed ? std::vector<std::string>{"transcribe"} : std::vector<std::string>{});
    EXPECT_EQ(r->unserved_bindings, (std::vector<std::string>{"quick_ask"}));
    const auto s = store->get_settings();
    EXPECT_EQ(s.bindings.at("transcribe").current_binding, row.dictation_after);
    EXPECT_EQ(s.bindings.at("quick_ask").current_binding, "");
    EXPECT_EQ(s.keyboard_implementation, KeyboardImplementation::Shell);
    // The combination kept is the one registered, and nothing refused is registered.
    const auto registered = fake.matching("plugin register transcribe");
    ASSERT_FALSE(registered.empty());
    // There can be more than one attempt: when "ctrl+d" is taken, its refused registration comes
    // before the fallback's. The last attempt has to match the stored text.
    EXPECT_EQ(registered.back(), "plugin register transcribe " + row.dictation_after);
    EXPECT_TRUE(fake.matching("plugin register quick_ask").empty());
    const auto sent = events.named("settings-changed");
    ASSERT_EQ(sent.size(), sent_before + 1);
    // A missing key is read as an empty array, so its absence shows up as a failed comparison and
    // not as an exception.
    EXPECT_EQ(sent.back().payload.value("unserved_bindings", json::array()), json({"quick_ask"}));
  }
}

// Evdev is served by the shell's service here: what it cannot take changes before it registers
// the stored bindings, so dictation keeps a shortcut there too.
TEST_F(ImplementationSwitch, EvdevKeepsADictationShortcutTheShellServiceCanTake) {
  const auto defaults = settings::AppSettings{}.bindings;
  set([&](settings::AppSettings& s) {
    s.keyboard_implementation = KeyboardImplementation::NimboKeys;
    s.experimental_enabled = true;
    s.agent_enabled = true;
  });
  fake.nimbo_running = true;
  fake.plugin_invalid = {defaults.at("transcribe").current_binding, defaults.at("quick_ask").current_binding};
  auto r = change("evdev");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reset_bindings, (std::vector<std::string>{"transcribe"}));
  EXPECT_EQ(r->unserved_bindings, (std::vector<std::string>{"quick_ask"}));
  const auto s = store->get_settings();
  EXPECT_EQ(s.bindings.at("transcribe").current_binding, std::string(kDictationFallbacks[0]));
  EXPECT_EQ(s.bindings.at("quick_ask").current_binding, "");
  EXPECT_EQ(s.keyboard_implementation, KeyboardImplementation::Evdev);
  // The start of the service has to be the last call. It registers from the store, so the fallback
  // and the blanked Quick Ask must be stored by then.
  EXPECT_EQ(fake.calls.back(), "plugin init");
}

// The combinations dictation falls back to are ones the shell's service takes.
TEST(DictationFallbacks, TheShellServiceTakesEachOfThem) {
  // These are the real checks, not the fake's lists. A fallback that failed them would leave
  // dictation without a shortcut in the very case it is meant for.
  for (std::string_view keys : kDictationFallbacks) {
    SCOPED_TRACE(keys);
    EXPECT_TRUE(validate_plugin_shortcut(keys));
    EXPECT_FALSE(requires_nimbo_keys(keys));
  }
}

TEST_F(ImplementationSwitch, QuickAskAndTransformsRegisterOnlyWhenSwitchedOn) {
  // With the hook marked as running, bindings are registered one by one and can be counted.
  // Otherwise its start would register them out of sight of the fake's call list.
  fake.nimbo_running = true;
  struct Row {
    bool experimental, agent, transforms;
    // Expected results. Quick Ask needs experimental and agent together; the transform slots
    // follow their own switch, as the third row shows with five slots while experimental is off.
    bool quick_ask;
    std::size_t transform_slots;
  } rows[] = {
      {false, false, false, false, 0}, {true, false, false, false, 0}, {false, true, true, false, 5},
      {true, true, true, true, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.experimental << row.agent << row.transforms);
    set([&](settings::AppSettings& s) {
      s = settings::AppSettings{};
      // Each row ends on NimboKeys, so the store has to go back to Shell or the next switch would
      // change nothing.
      s.keyboard_implementation = KeyboardImplementation::Shell;
      s.experimental_enabled = row.experimental;
      s.agent_enabled = row.agent;
      s.transforms_enabled = row.transforms;
    });
    // Only the recorded calls go; the fake stays marked as running.
    fake.calls.clear();
    ASSERT_TRUE(change("nimbo_keys"));
    EXPECT_EQ(fake.matching("nimbo register quick_ask").size(), row.quick_ask ? 1u : 0u);
    EXPECT_EQ(fake.matching("nimbo register transform_").size(), row.transform_slots);
    // The cancel binding is left out on both sides: neither registered with the new backend nor
    // released from the old one.
    EXPECT_TRUE(fake.matching("nimbo register cancel").empty());
    EXPECT_TRUE(fake.matching("plugin unregister cancel").empty());
  }
}

// Here the fake is not marked as running, so the switch starts the hook and leaves the registering
// to that start. Bindings are not validated on this path: "bad" is refused by the fake and still
// is not reset.
TEST_F(ImplementationSwitch, TheFirstStartOfTheOwnHookRegistersThroughItsStart) {
  set([](settings::AppSettings& s) { s.bindings["transcribe"].current_binding = "bad"; });
  fake.nimbo_invalid = {"bad"};
  auto r = change("nimbo_keys");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->reset_bindings.empty());
  // The start is the one call the hook gets, with no separate registrations beside it.
  EXPECT_EQ(fake.matching("nimbo").size(), 1u);
  EXPECT_EQ(fake.calls.back(), "nimbo init");
  EXPECT_EQ(stored(), KeyboardImplementation::NimboKeys);
  const auto sent = events.named("settings-changed");
  ASSERT_EQ(sent.size(), 1u);
  // An empty list of resets is still sent as an empty array, unlike unserved_bindings, which is
  // left out when empty.
  EXPECT_EQ(sent[0].payload, (json{{"setting", "keyboard_implementation"}, {"value", "nimbo_keys"},
                                   {"reset_bindings", json::array()}}));
}

// When the start fails, the caller gets an error that also names the backend now in use, the store
// says Shell again, the shell's service is started once more and no event is sent.
TEST_F(ImplementationSwitch, AFailedStartOfTheOwnHookRevertsToTheShellService) {
  fake.nimbo_start_error = "no XInput2";
  logging::LogCapture logs;
  auto r = change("nimbo_keys");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to initialize NimboKeys: no XInput2. Reverted to Shell global shortcuts.");
  EXPECT_EQ(stored(), KeyboardImplementation::Shell);
  EXPECT_EQ(fake.calls.back(), "plugin init");
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(logs.contains("Failed to initialize NimboKeys: no XInput2"));
}

TEST_F(ImplementationSwitch, EvdevIsServedByTheShellServiceAndClearsTheHint) {
  set([](settings::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::NimboKeys; });
  fake.nimbo_running = true;
  auto hint = std::make_shared<WaylandHotkeyHint>();
  *hint->text.lock() = "press keys in a window";
  // The state map and the test share the hint, so the test can see the switch clear the text in
  // the object that was already managed.
  state.manage(hint);
  auto r = change("evdev");
  ASSERT_TRUE(r);
  // The fake refuses nothing here, so the default shortcuts pass and dictation needs no fallback.
  EXPECT_TRUE(r->reset_bindings.empty());
  EXPECT_EQ(stored(), KeyboardImplementation::Evdev);
  EXPECT_EQ(fake.calls.back(), "plugin init");
  EXPECT_TRUE(fake.matching("plugin register").empty());
  EXPECT_EQ(*hint->text.lock(), std::nullopt);
  // With nothing reset, this switch sends no settings-changed event. What it announces is the
  // hint, with null meaning that there is none.
  EXPECT_EQ(events.count("settings-changed"), 0u);
  ASSERT_EQ(events.count("wayland-hotkey-hint"), 1u);
  EXPECT_EQ(events.named("wayland-hotkey-hint")[0].payload, json(nullptr));

  // Leaving evdev releases from the shell's service.
  fake.calls.clear();
  // The hook still counts as running from the first half, so its bindings are registered one by
  // one here and not through a start.
  ASSERT_TRUE(change("nimbo_keys"));
  EXPECT_FALSE(fake.matching("plugin unregister transcribe").empty());
  EXPECT_FALSE(fake.matching("nimbo register transcribe").empty());
}

// Going from shell to evdev is a real switch even though the same service serves both. With no
// hint managed beforehand, the switch puts an empty one into the state map.
TEST_F(ImplementationSwitch, TheHintIsCreatedWhenMissing) {
  ASSERT_TRUE(change("evdev"));
  auto hint = state.try_get<WaylandHotkeyHint>();
  ASSERT_TRUE(hint);
  EXPECT_EQ(*hint->text.lock(), std::nullopt);
}

// Adds nothing to the fixture; it gives the transform tests a suite name of their own.
class TransformSync : public ImplementationSwitch {};

// Slot 1 is refused, slot 3 is blank and slot 5 is missing from the store, so the expected calls
// are 1, 2, 4 and 5.
TEST_F(TransformSync, SlotsGoToTheActiveBackendSkippingBlankOnesAndGoingOnAfterARefusal) {
  set([](settings::AppSettings& s) {
    s.bindings["transform_3"].current_binding = "  ";
    s.bindings.erase("transform_5");  // the built-in binding stands in
  });
  fake.plugin_unregistrable = {"option+1"};
  logging::LogCapture logs;
  sync_transform_registration(true, fake.backends());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"plugin register transform_1 option+1",
                                                  "plugin register transform_2 option+2",
                                                  "plugin register transform_4 option+4",
                                                  "plugin register transform_5 option+5"}));
  EXPECT_TRUE(logs.contains("sync_transform_registration transform_1 (option+1): taken: option+1"));
  // The refusal of slot 1 is the one warning. Skipping the blank slot is not worth a log line, as
  // the check for transform_3 below confirms.
  EXPECT_EQ(logs.messages(logging::Level::Warn).size(), 1u);
  EXPECT_TRUE(logs.contains("transform shortcut transform_2 (option+2) registered"));
  EXPECT_FALSE(logs.contains("transform_3"));

  set([](settings::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::NimboKeys; });
  // The log capture goes on; only the calls start over.
  fake.calls.clear();
  // The backend is picked from the settings at the time of the call, so the release goes to the
  // own hook although the shell's service did the registering.
  sync_transform_registration(false, fake.backends());
  // The same four slots as before, including slot 1, whose registration had been refused: a
  // release does not depend on an earlier success.
  EXPECT_EQ(fake.matching("nimbo unregister").size(), 4u);
  EXPECT_EQ(fake.calls.size(), 4u);
  EXPECT_TRUE(logs.contains("transform shortcut transform_4 (option+4) released"));
}

}  // namespace
}  // namespace orvalo::shortcut
