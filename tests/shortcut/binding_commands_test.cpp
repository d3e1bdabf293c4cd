// change_binding and reset_binding on recording fake backends with the settings in memory: which
// backend calls happen in which order, what the answer is, what the store holds afterwards, how
// often it was written and the log lines (level and target).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logging/log.h"
#include "settings/app_settings.h"
#include "shell/state.h"
#include "shortcut/backend_environment.h"
#include "shortcut/binding_commands.h"
#include "shortcut/nimbo_keys.h"
#include "shortcut/plugin.h"
#include "fake_switch_backends.h"
#include "shortcut_fixture.h"
#include "support/recording_emitter.h"

namespace orvalo::shortcut {
namespace {

using settings::AppSettings;
using settings::KeyboardImplementation;
using settings::ShortcutBinding;
using Strings = std::vector<std::string>;

// Calls the two commands in process and compares the full trace they leave: backend calls,
// validations, store writes, events and log records. A test prepares the settings through the
// fixture, takes a baseline of whatever accumulates, runs a command and compares. The commands
// find their settings through the installed backend environment and their backends through the
// argument, so the fixture has to supply both. An answer has two layers: an error string when the
// request is refused outright, or a response whose success flag can still be false.
constexpr const char* kTarget = "orvalo_app_lib::shortcut";

// Members are built in declaration order before the constructor body runs, so the log capture and
// the fakes already exist when the environment is installed. They go in reverse order, so the
// environment is taken down while the store it points to is still alive.
class BindingCommands : public ::testing::Test {
 protected:
  BindingCommands() {
    // Starts from the current environment and replaces the settings alone; the other entries stay
    // as they were.
    BackendEnvironment e = backend_environment();
    e.settings = store;
    // Held in an optional because the environment is put together in the constructor body, after
    // the members have been built.
    scoped.emplace(std::move(e));
    set([](AppSettings& s) {
      // Pins the backend and the combination, so that the expected call lists do not depend on the
      // platform's defaults.
      s.keyboard_implementation = KeyboardImplementation::Shell;
      s.bindings["transcribe"].current_binding = "ctrl+alt+d";
    });
  }
  // The backends are taken from the fake on each call. A test that needs other validators has to
  // call change_binding itself.
  BindingAnswer change(std::string_view id, std::string_view keys) {
    return change_binding(id, keys, fake.backends(), state, &events);
  }
  BindingAnswer reset(std::string_view id) { return reset_binding(id, fake.backends(), state, &events); }
  void set(std::function<void(AppSettings&)> f) { store->change(std::move(f)); }
  AppSettings stored() { return store->get_settings(); }
  std::string stored_keys(const std::string& id) {
    const auto s = stored();
    auto it = s.bindings.find(id);
    return it == s.bindings.end() ? "<none>" : it->second.current_binding;
  }
  // Level, target and the whole message must match. Checks that a line is absent use the capture's
  // contains() instead.
  bool logged(logging::Level level, std::string_view text) {
    for (const auto& r : logs.records())
      if (r.level == level && r.target == kTarget && r.message == text) return true;
    return false;
  }

  // Shared with the environment, so a test and the command under test work on the same settings.
  std::shared_ptr<testing::MemorySettingsStore> store = std::make_shared<testing::MemorySettingsStore>();
  std::optional<ScopedBackendEnvironment> scoped;
  FakeBackends fake;
  shell::StateMap state;
  testing::RecordingEmitter events;
  logging::LogCapture logs;
};

TEST_F(BindingCommands, ANewCombinationReplacesTheOldOnTheActiveBackend) {
  for (auto backend : {KeyboardImplementation::Shell, KeyboardImplementation::Evdev, KeyboardImplementation::NimboKeys}) {
    // Evdev expects the "plugin" calls as well: of the three values, NimboKeys alone goes to the
    // own hook.
    const std::string name = backend == KeyboardImplementation::NimboKeys ? "nimbo" : "plugin";
    SCOPED_TRACE(name);
    set([&](AppSettings& s) {
      s.keyboard_implementation = backend;
      s.bindings["transcribe"].current_binding = "ctrl+alt+d";
    });
    // The fake keeps its records across rounds, so both lists are emptied before each one.
    fake.calls.clear();
    fake.validations.clear();
    // Taken after the settings are prepared, so that the difference counts the command's writes
    // and not the test's own.
    const int writes = store->writes();
    auto r = change("transcribe", "ctrl+alt+k");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->error, std::nullopt);
    ASSERT_TRUE(r->binding);
    EXPECT_EQ(r->binding->id, "transcribe");
    EXPECT_EQ(r->binding->current_binding, "ctrl+alt+k");
    // A change touches the current combination alone; the default has to stay, because a reset
    // goes back to it.
    EXPECT_EQ(r->binding->default_binding, AppSettings{}.bindings.at("transcribe").default_binding);
    EXPECT_EQ(fake.validations, Strings{name + " validate ctrl+alt+k"});
    // The old combination is released before the new one is registered.
    EXPECT_EQ(fake.calls, (Strings{name + " unregister transcribe ctrl+alt+d", name + " register transcribe ctrl+alt+k"}));
    EXPECT_EQ(stored_keys("transcribe"), "ctrl+alt+k");
    EXPECT_EQ(store->writes(), writes + 1);
  }
}

TEST_F(BindingCommands, ABlankCombinationClearsTheActionWithoutRegistering) {
  // Two spaces count as blank: they are stored as an empty string, not as typed, and they skip the
  // validator while the old combination is still released.
  auto r = change("transcribe", "  ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success);
  ASSERT_TRUE(r->binding);
  EXPECT_EQ(r->binding->current_binding, "");
  EXPECT_EQ(fake.calls, Strings{"plugin unregister transcribe ctrl+alt+d"});
  EXPECT_TRUE(fake.validations.empty());
  EXPECT_EQ(stored_keys("transcribe"), "");
  EXPECT_TRUE(logged(logging::Level::Info, "Binding cleared; no shortcut registered for this action"));
}

TEST_F(BindingCommands, TheCancelBindingIsStoredAsReceivedWithoutAnyBackend) {
  // Both strings are marked invalid, so a validator call would turn the answer into an error. The
  // single space is also kept as it is, where other actions would have it cleared to an empty
  // string.
  fake.plugin_invalid = {"not a key", " "};
  for (const char* keys : {"not a key", " "}) {
    SCOPED_TRACE(keys);
    auto r = change("cancel", keys);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success);
    ASSERT_TRUE(r->binding);
    EXPECT_EQ(r->binding->current_binding, keys);
    EXPECT_EQ(stored_keys("cancel"), keys);
  }
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(fake.validations.empty());
}

TEST_F(BindingCommands, TransformSlotsWhileTransformsAreOffAreCheckedAndStoredOnly) {
  set([](AppSettings& s) {
    s.transforms_enabled = false;
    // The id has a plus sign before its number and is still taken for slot 2: below, it is
    // validated and stored with no backend call. The last field is the current combination.
    s.bindings["transform_+2"] = ShortcutBinding{"transform_+2", "Slot", "", "", "ctrl+2"};
  });
  fake.plugin_invalid = {"bad"};

  // A refused combination is the validator's message; nothing is written or logged.
  const int writes = store->writes();
  auto refused = change("transform_2", "bad");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not for this backend");
  EXPECT_EQ(store->writes(), writes);
  // The combination the slot had before, from the default settings.
  EXPECT_EQ(stored_keys("transform_2"), "option+2");
  EXPECT_FALSE(logs.contains("change_binding validation error"));

  for (const char* id : {"transform_2", "transform_+2"}) {
    SCOPED_TRACE(id);
    auto r = change(id, "ctrl+alt+2");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(stored_keys(id), "ctrl+alt+2");
  }
  // A tab is blank too. It clears the slot without a validator call, so the list below holds three
  // validations for four changes: the refused one and the two stored ones.
  auto cleared = change("transform_2", "\t");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(stored_keys("transform_2"), "");
  // The message after << is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(fake.calls.empty()) << fake.calls.front();
  EXPECT_EQ(fake.validations, (Strings{"plugin validate bad", "plugin validate ctrl+alt+2", "plugin validate ctrl+alt+2"}));
  // That line belongs to the general path; a slot stored this way is cleared without it.
  EXPECT_FALSE(logs.contains("Binding cleared"));

  // Slot 9 is no slot: the general path, transforms off or not.
  set([](AppSettings& s) { s.bindings["transform_9"] = ShortcutBinding{"transform_9", "Nine", "", "", "ctrl+9"}; });
  // Transforms are still off here, yet the old keys are released and the new ones registered,
  // because 9 lies outside the slot numbers.
  auto nine = change("transform_9", "ctrl+alt+9");
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_EQ(fake.calls, (Strings{"plugin unregister transform_9 ctrl+9", "plugin register transform_9 ctrl+alt+9"}));
}

TEST_F(BindingCommands, QuickAskWhileEitherSwitchIsOffIsCheckedAndStoredOnly) {
  // The four combinations of the two switches; registration is expected in the last row alone.
  const struct {
    bool experimental, agent, registers;
  } rows[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "experimental " << row.experimental << ", agent " << row.agent);
    set([&](AppSettings& s) {
      s.keyboard_implementation = KeyboardImplementation::NimboKeys;
      s.experimental_enabled = row.experimental;
      s.agent_enabled = row.agent;
      s.bindings["quick_ask"].current_binding = "ctrl+alt+q";
    });
    fake.calls.clear();
    fake.validations.clear();
    auto r = change("quick_ask", "ctrl+alt+w");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(stored_keys("quick_ask"), "ctrl+alt+w");
    // The validator of the chosen backend is asked in each row, even where nothing gets
    // registered.
    EXPECT_EQ(fake.validations, Strings{"nimbo validate ctrl+alt+w"});
    EXPECT_EQ(fake.calls, row.registers ? (Strings{"nimbo unregister quick_ask ctrl+alt+q",
                                                   "nimbo register quick_ask ctrl+alt+w"})
                                        : Strings{});

    // The reset takes the same path: the default is stored, and registered only while both are on.
    fake.calls.clear();
    auto reset_answer = reset("quick_ask");
    ASSERT_TRUE(reset_answer) << reset_answer.error();
    EXPECT_TRUE(reset_answer->success);
    const auto default_keys = AppSettings{}.bindings.at("quick_ask").default_binding;
    EXPECT_EQ(stored_keys("quick_ask"), default_keys);
    // What is released is ctrl+alt+w, the combination the change just above stored, not the one
    // the row began with.
    EXPECT_EQ(fake.calls, row.registers ? (Strings{"nimbo unregister quick_ask ctrl+alt+w",
                                                   "nimbo register quick_ask " + default_keys})
                                        : Strings{});
  }

  // Off, a combination the validator refuses is still refused, and nothing is stored.
  set([](AppSettings& s) { s.agent_enabled = false; });
  // The last row left the own hook chosen and both switches on. With the agent now off and
  // experimental still on, the validator that has to refuse is the own hook's.
  fake.nimbo_invalid = {"ctrl+bad"};
  const int writes = store->writes();
  auto refused = change("quick_ask", "ctrl+bad");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not for this backend");
  EXPECT_EQ(store->writes(), writes);
}

TEST_F(BindingCommands, AnUnfinishedCombinationIsRefusedWithTheValidatorsTextAndMovesNothing) {
  // The real validators (the fakes would take anything): what a key recorder sends before the key
  // comes, and other empty pieces between the "+" signs.
  for (auto backend : {KeyboardImplementation::Shell, KeyboardImplementation::NimboKeys}) {
    // Each string has an empty or blank piece: "ctrl+alt+" splits into ctrl, alt and nothing, "+k"
    // begins with nothing, and "ctrl+ +k" has a space between the signs.
    for (const char* keys : {"ctrl+alt+", "ctrl+option+", "shift+command+", "+k", "ctrl++k", "ctrl+ +k", "fn+"}) {
      SCOPED_TRACE(::testing::Message() << (backend == KeyboardImplementation::Shell ? "shell " : "nimbo ") << keys);
      set([&](AppSettings& s) {
        s.keyboard_implementation = backend;
        s.bindings["transcribe"].current_binding = "ctrl+alt+d";
      });
      fake.calls.clear();
      // Events pile up over the rounds, so each round compares with the count before it.
      const auto events_before = events.named("settings-changed").size();
      const int writes = store->writes();
      // A copy with the two validators swapped for the real ones. Releases and registrations still
      // go to the fake, so an unwanted call would show in its list.
      auto backends = fake.backends();
      backends.validate_plugin = [](std::string_view k) { return validate_plugin_shortcut(k); };
      backends.validate_nimbo_keys = [](std::string_view k) { return validate_nimbo_keys_shortcut(k); };
      auto r = change_binding("transcribe", keys, backends, state, &events);
      ASSERT_FALSE(r) << "accepted";
      // The expected text comes from the same validator, so the loop checks that the command
      // passes it on unchanged. The exact wording is pinned once, after the loop.
      const auto expected = backend == KeyboardImplementation::Shell ? validate_plugin_shortcut(keys)
                                                                     : validate_nimbo_keys_shortcut(keys);
      // Reading error() from a result that holds a value is undefined, so this must stay ahead of
      // the comparison.
      ASSERT_FALSE(expected);
      EXPECT_EQ(r.error(), expected.error());
      EXPECT_EQ(stored_keys("transcribe"), "ctrl+alt+d");
      // On the shell backend a combination can move the settings to the own hook, as fn+space does
      // in a later test. An unfinished one must not.
      EXPECT_EQ(stored().keyboard_implementation, backend) << "moved to another backend";
      EXPECT_EQ(store->writes(), writes);
      EXPECT_TRUE(fake.calls.empty()) << fake.calls.front();
      EXPECT_EQ(events.named("settings-changed").size(), events_before);
    }
  }
  // The text of the own hook's refusal names the string.
  EXPECT_EQ(validate_nimbo_keys_shortcut("ctrl+alt+").error(),
            "Invalid shortcut for NimboKeys: Invalid hotkey format: 'ctrl+alt+' has an empty part (a '+' with no key "
            "name beside it)");
}

TEST_F(BindingCommands, TransformSlotsWhileTransformsAreOnTakeTheGeneralPath) {
  set([](AppSettings& s) { s.transforms_enabled = true; });
  auto r = change("transform_2", "ctrl+alt+2");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success);
  // The same change that was only stored while transforms were off now releases the slot's default
  // option+2 and registers the new keys.
  EXPECT_EQ(fake.calls, (Strings{"plugin unregister transform_2 option+2", "plugin register transform_2 ctrl+alt+2"}));
  EXPECT_EQ(stored_keys("transform_2"), "ctrl+alt+2");
}

TEST_F(BindingCommands, IdsAbsentFromTheStoreComeFromTheDefaultsOrAreRefused) {
  set([](AppSettings& s) { s.bindings.erase("read_aloud"); });
  // The stored entry is gone, so the command builds one from the defaults; the name checked below
  // can have come from nowhere else.
  auto from_defaults = change("read_aloud", "ctrl+alt+r");
  ASSERT_TRUE(from_defaults) << from_defaults.error();
  EXPECT_TRUE(from_defaults->success);
  EXPECT_EQ(from_defaults->binding->name, "Read Aloud");
  EXPECT_EQ(stored_keys("read_aloud"), "ctrl+alt+r");
  EXPECT_TRUE(logged(logging::Level::Warn, "Binding 'read_aloud' not found in settings, creating from defaults"));

  fake.calls.clear();
  const int writes = store->writes();
  // Neither id is in the defaults. "transform_+2" was accepted in the earlier test because that
  // test had put it into the store first.
  for (const char* id : {"nonsense", "transform_+2"}) {
    SCOPED_TRACE(id);
    auto r = change(id, "ctrl+alt+n");
    ASSERT_TRUE(r) << r.error();
    const std::string message = "Binding with id '" + std::string(id) + "' not found in defaults";
    // An unknown id is an answer with success false, not an error string as for a refused
    // combination. Callers have to look at both layers.
    EXPECT_EQ(*r, (BindingResponse{.success = false, .binding = std::nullopt, .error = message}));
    EXPECT_TRUE(logged(logging::Level::Warn, "change_binding error: " + message));
  }
  EXPECT_EQ(store->writes(), writes);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(BindingCommands, ARefusedCombinationIsAnErrorStringAndKeepsTheOldOneRegistered) {
  // The validator runs before the old combination is released, so a refusal costs the user
  // nothing: there is no call to undo and no write.
  fake.plugin_invalid = {"ctrl+nothing"};
  const int writes = store->writes();
  auto r = change("transcribe", "ctrl+nothing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not for this backend");
  EXPECT_TRUE(fake.calls.empty()) << "nothing released: " << fake.calls.front();
  EXPECT_EQ(store->writes(), writes);
  EXPECT_EQ(stored_keys("transcribe"), "ctrl+alt+d");
  EXPECT_TRUE(logged(logging::Level::Warn, "change_binding validation error: not for this backend"));
}

TEST_F(BindingCommands, AFailedRegistrationRegistersThePreviousCombinationAgain) {
  for (auto backend : {KeyboardImplementation::Shell, KeyboardImplementation::NimboKeys}) {
    const std::string name = backend == KeyboardImplementation::NimboKeys ? "nimbo" : "plugin";
    SCOPED_TRACE(name);
    set([&](AppSettings& s) { s.keyboard_implementation = backend; });
    fake.calls.clear();
    fake.plugin_unregistrable = fake.nimbo_unregistrable = {"ctrl+alt+x"};
    const int writes = store->writes();
    auto r = change("transcribe", "ctrl+alt+x");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (BindingResponse{.success = false,
                                   .binding = std::nullopt,
                                   .error = "Failed to register shortcut: taken: ctrl+alt+x"}));
    // Release ctrl+alt+d, try ctrl+alt+x, fail, then register ctrl+alt+d again. Without the third
    // call the action would have no shortcut, although the store still names one.
    EXPECT_EQ(fake.calls, (Strings{name + " unregister transcribe ctrl+alt+d", name + " register transcribe ctrl+alt+x",
                                   name + " register transcribe ctrl+alt+d"}));
    EXPECT_EQ(store->writes(), writes);
    EXPECT_EQ(stored_keys("transcribe"), "ctrl+alt+d");
    EXPECT_TRUE(logged(logging::Level::Error, "change_binding error: Failed to register shortcut: taken: ctrl+alt+x"));
  }

  // What was not released is not registered again; a refused restore is logged.
  set([](AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Shell; });
  fake.calls.clear();
  // With the release failing as well, the list ends after two calls. The old combination was never
  // let go, so there is nothing to restore.
  fake.unreleasable = {"transcribe"};
  auto kept = change("transcribe", "ctrl+alt+x");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->success);
  EXPECT_EQ(fake.calls, (Strings{"plugin unregister transcribe ctrl+alt+d", "plugin register transcribe ctrl+alt+x"}));
  EXPECT_TRUE(logged(logging::Level::Error,
                     "change_binding error: Failed to unregister shortcut: not held: transcribe"));

  fake.unreleasable.clear();
  fake.calls.clear();
  // Now the restore is refused too: the three calls are the release, the failed attempt and the
  // failed restore. The answer still reports failure, and the log names the combination that was
  // lost.
  fake.plugin_unregistrable = {"ctrl+alt+x", "ctrl+alt+d"};
  auto lost = change("transcribe", "ctrl+alt+x");
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->success);
  EXPECT_EQ(fake.calls.size(), 3u);
  EXPECT_TRUE(logged(logging::Level::Error,
                     "change_binding: could not register 'ctrl+alt+d' again for 'transcribe': taken: ctrl+alt+d"));
}

TEST_F(BindingCommands, AFailedReleaseIsLoggedAndTheNewCombinationStillRegisters) {
  // A failed release alone does not stop the change: it is logged, and the new combination is
  // registered and stored.
  fake.unreleasable = {"transcribe"};
  auto r = change("transcribe", "ctrl+alt+k");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(stored_keys("transcribe"), "ctrl+alt+k");
  EXPECT_TRUE(logged(logging::Level::Error,
                     "change_binding error: Failed to unregister shortcut: not held: transcribe"));
}

TEST_F(BindingCommands, AnOwnHookOnlyCombinationSwitchesBackendsFirst) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running);
    set([](AppSettings& s) {
      s.keyboard_implementation = KeyboardImplementation::Shell;
      s.bindings["transcribe"].current_binding = "ctrl+alt+d";
    });
    fake.calls.clear();
    fake.validations.clear();
    // Covers both states in which a switch can find the own hook: not yet running and already
    // running.
    fake.nimbo_running = running;
    auto r = change("transcribe", "fn+space");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success);
    // The switch writes the settings during the change, so the final write has to build on what is
    // stored by then. A copy read at the start would put the shell back.
    EXPECT_EQ(stored().keyboard_implementation, KeyboardImplementation::NimboKeys) << "the switch's write survives";
    EXPECT_EQ(stored_keys("transcribe"), "fn+space");
    // The shell's service lets go of everything; then the own hook checks, releases and registers.
    EXPECT_FALSE(fake.matching("plugin unregister transcribe ctrl+alt+d").empty());
    EXPECT_TRUE(fake.matching("plugin register").empty());
    EXPECT_EQ(fake.validations.back(), "nimbo validate fn+space");
    ASSERT_GE(fake.calls.size(), 2u);
    // Only the last two calls are compared, because the switch makes calls of its own before them.
    // The own hook releases ctrl+alt+d, the combination still stored at that point, and then takes
    // fn+space.
    EXPECT_EQ(Strings(fake.calls.end() - 2, fake.calls.end()),
              (Strings{"nimbo unregister transcribe ctrl+alt+d", "nimbo register transcribe fn+space"}));
    // Events are not cleared between rounds, so the total is one after the first and two after the
    // second.
    EXPECT_EQ(events.named("settings-changed").size(), running ? 2u : 1u) << "one per switch";
  }
}

TEST_F(BindingCommands, AFailedSwitchAnswersItsErrorAndStoresNothing) {
  // The own hook cannot start, so the switch fails before the binding is touched. The caller gets
  // an error string rather than a response with success false.
  fake.nimbo_start_error = "no keyboard access";
  auto r = change("transcribe", "fn+space");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to initialize NimboKeys: no keyboard access. Reverted to Shell global shortcuts.");
  EXPECT_EQ(stored_keys("transcribe"), "ctrl+alt+d");
  EXPECT_EQ(stored().keyboard_implementation, KeyboardImplementation::Shell);
  EXPECT_TRUE(fake.matching("nimbo register").empty());
  // After the fall back to the shell, fn+space must not be tried there either.
  EXPECT_TRUE(fake.matching("plugin register transcribe fn+space").empty());
}

TEST_F(BindingCommands, TheFinalWriteKeepsWhatOthersChangedMeanwhile) {
  // Runs inside the fake's register call, that is, after the command has read the settings and
  // before it saves. It stands in for another writer at that moment.
  fake.on_call = [this](const std::string& call) {
    if (call.starts_with("plugin register transcribe"))
      set([](AppSettings& s) {
        // The negated default differs from the default whatever that is, so the check below cannot
        // pass on an untouched value.
        s.push_to_talk = !AppSettings{}.push_to_talk;
        s.bindings["read_aloud"].current_binding = "ctrl+alt+r";
      });
  };
  auto r = change("transcribe", "ctrl+alt+k");
  ASSERT_TRUE(r) << r.error();
  const auto s = stored();
  // Saving a whole copy read at the start would undo both changes made during registration; the
  // command has to alter its own binding alone.
  EXPECT_EQ(s.push_to_talk, !AppSettings{}.push_to_talk);
  EXPECT_EQ(s.bindings.at("read_aloud").current_binding, "ctrl+alt+r");
  EXPECT_EQ(s.bindings.at("transcribe").current_binding, "ctrl+alt+k");
}

TEST_F(BindingCommands, ResetTakesTheStoredDefaultAndNeedsAStoredBinding) {
  set([](AppSettings& s) {
    // Removed to show the difference from a change, which would create the entry from the
    // defaults; a reset refuses it.
    s.bindings.erase("read_aloud");
    s.bindings["language_1"].current_binding = "ctrl+1";
    // Unlike the default a new AppSettings carries, so the result shows that the reset goes by the
    // stored entry.
    s.bindings["transcribe"].default_binding = "ctrl+alt+z";
  });
  const int writes = store->writes();
  auto missing = reset("read_aloud");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Binding 'read_aloud' not found");
  EXPECT_EQ(store->writes(), writes);
  EXPECT_TRUE(fake.calls.empty());

  auto language = reset("language_1");
  ASSERT_TRUE(language) << language.error();
  EXPECT_TRUE(language->success);
  // This action's default is empty, so its reset takes the clearing path: one release and no
  // registration.
  EXPECT_EQ(language->binding->current_binding, "");
  EXPECT_EQ(stored_keys("language_1"), "");
  EXPECT_EQ(fake.calls, Strings{"plugin unregister language_1 ctrl+1"});

  fake.calls.clear();
  auto dictation = reset("transcribe");
  ASSERT_TRUE(dictation) << dictation.error();
  EXPECT_EQ(stored_keys("transcribe"), "ctrl+alt+z");
  EXPECT_EQ(fake.calls, (Strings{"plugin unregister transcribe ctrl+alt+d", "plugin register transcribe ctrl+alt+z"}));
}

// A store whose every save fails.
class UnwritableStore final : public settings::SettingsAccess {
 public:
  // Returns a copy, so nothing a caller does to it reaches the store.
  AppSettings get_settings() override { return settings; }
  void write_settings(AppSettings) override {}
  // The callback is not run, so the settings stay exactly as they were and the failure is reported
  // as text.
  std::expected<void, std::string> update_settings(const std::function<void(AppSettings&)>&) override {
    return std::unexpected(std::string("disk full"));
  }
  AppSettings settings;
};

TEST_F(BindingCommands, AFailedSaveIsRefusedAndThePreviousShortcutIsLiveAgain) {
  auto unwritable = std::make_shared<UnwritableStore>();
  unwritable->settings.keyboard_implementation = KeyboardImplementation::Shell;
  // Read from the default settings; the call lists below are built from it, and an empty value
  // would leave no release or restore to observe.
  const std::string previous = unwritable->settings.bindings.at("transcribe").current_binding;
  ASSERT_FALSE(previous.empty());
  BackendEnvironment e = backend_environment();
  e.settings = unwritable;
  // Laid over the fixture's environment until the test ends. The fixture's set() and stored()
  // still work on its own store, so this test does not use them.
  ScopedBackendEnvironment swap(std::move(e));
  fake.calls.clear();
  auto r = change("transcribe", "ctrl+alt+k");
  ASSERT_TRUE(r) << r.error();
  // Registration succeeded and the save failed, and the answer reports failure with no binding,
  // since the new combination is not in force.
  EXPECT_FALSE(r->success);
  EXPECT_FALSE(r->binding);
  EXPECT_EQ(r->error, "Failed to persist settings: disk full");
  // The new combination was live for a moment; the one the store still names is live again.
  EXPECT_EQ(fake.calls, (Strings{"plugin unregister transcribe " + previous, "plugin register transcribe ctrl+alt+k",
                                 "plugin unregister transcribe ctrl+alt+k", "plugin register transcribe " + previous}));
  // Searched by hand because the record carries the settings target, while logged() accepts the
  // shortcut target alone.
  bool logged_failure = false;
  for (const auto& rec : logs.records())
    logged_failure |= rec.level == logging::Level::Error && rec.target == "orvalo_app_lib::settings" &&
                      rec.message == "Failed to persist settings: disk full";
  EXPECT_TRUE(logged_failure);

  // Clearing the shortcut: the previous one comes back as well.
  fake.calls.clear();
  // No new combination was registered here, so undoing takes one call instead of two.
  auto cleared = change("transcribe", "");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(cleared->success);
  EXPECT_EQ(fake.calls, (Strings{"plugin unregister transcribe " + previous, "plugin register transcribe " + previous}));
}

}  // namespace
}  // namespace orvalo::shortcut
