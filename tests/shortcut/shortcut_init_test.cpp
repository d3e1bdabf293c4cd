// Choosing the keyboard backend and registering the shortcuts: the shell service's validation,
// requires_nimbo_keys, init_shortcuts with fake backends and trust, init_plugin_shortcuts' skip
// rules, and the shortcut commands through the dispatcher.
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "logging/log.h"
#include "shell/global_shortcut.h"
#include "shortcut/agent_settings_commands.h"
#include "shortcut/implementation_switch.h"
#include "shortcut/init.h"
#include "shortcut/nimbo_keys.h"
#include "shortcut/plugin.h"
#include "shortcut/shortcut_fixture.h"

namespace orvalo::testing {
namespace {

using settings::KeyboardImplementation;

// The whole text is compared, both as a validation result and behind the log prefix of the plugin
// start, so a change of wording has to be made here too.
constexpr const char* kFnError =
    "The fn key is not supported by the shell's global shortcuts. Switch the keyboard implementation to nimbo_keys to "
    "use it.";
constexpr const char* kMainKeyError =
    "The shell's global shortcuts must include a main key (a letter, a number, an F-key and so on) in addition to "
    "modifiers.";

TEST(PluginValidation, WhatTheShellServiceTakes) {
  // A null error means accepted. The checks for fn and for a missing main key match lower case
  // only, so "fn" gets the fn text but "FN" falls through to the parser and its "unknown key"
  // message; likewise "ctrl+option" and "Ctrl+Option" fail with different texts. Empty pieces are
  // not dropped: "ctrl++a" splits into "ctrl", "" and "a", and the middle one is refused.
  const std::pair<const char*, const char*> rows[] = {
      {"", "Shortcut cannot be empty"},
      {"   ", "Shortcut cannot be empty"},
      {"fn", kFnError},
      {"ctrl+fn", kFnError},
      {"function+space", kFnError},
      {"ctrl+option", kMainKeyError},
      {"shift", kMainKeyError},
      {"cmd+windows+meta", kMainKeyError},
      {"FN", "Failed to parse shortcut 'FN': unknown key or modifier 'FN'"},
      {"Ctrl+Option", "Failed to parse shortcut 'Ctrl+Option': no key in the shortcut"},
      {"lctrl+a", "Failed to parse shortcut 'lctrl+a': unknown key or modifier 'lctrl'"},
      {"ctrl+mouseleft", "Failed to parse shortcut 'ctrl+mouseleft': unknown key or modifier 'mouseleft'"},
      {"ctrl+a+b", "Failed to parse shortcut 'ctrl+a+b': more than one key: 'a' and 'b'"},
      {"ctrl++a", "Failed to parse shortcut 'ctrl++a': unknown key or modifier ''"},
      {"ctrl+alt+", "Failed to parse shortcut 'ctrl+alt+': unknown key or modifier ''"},
      {"+a", "Failed to parse shortcut '+a': unknown key or modifier ''"},
      {"ctrl+alt+d", nullptr},
      {" Ctrl + Shift + F5 ", nullptr},
      {"super+space", nullptr},
      {"escape", nullptr},
      {"option+1", nullptr},
  };
  for (const auto& [text, error] : rows) {
    auto r = shortcut::validate_plugin_shortcut(text);
    // error() may be called only on a refused result, so an accepted one is replaced by a marker
    // text that fails the comparison readably.
    if (error) EXPECT_EQ(r ? std::string("(accepted)") : r.error(), error) << text;
    else EXPECT_TRUE(r) << text << ": " << r.error();
  }
}

TEST(PluginValidation, TheServiceRendersOneStableTextPerShortcut) {
  // Case, blanks, the order of the modifiers and the aliases alt/option and ctrl/control all
  // differ between the two texts, yet they must give equal shortcuts.
  auto a = shell::parse_shortcut("Alt + ctrl + D");
  auto b = shell::parse_shortcut("control+option+d");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->text(), "ctrl+alt+d");
  // The rendered text has its own modifier order and names, whatever was typed:
  // "command+shift+left" becomes "shift+super+left".
  EXPECT_EQ(shell::parse_shortcut("command+shift+left")->text(), "shift+super+left");
  EXPECT_NE(shell::parse_shortcut("ctrl+d")->id(), a->id());
}

TEST(RequiresNimboKeys, OnlyWhatTheShellServiceRefusesAndTheHookTakes) {
  // True means the shortcut has to move to the hook. "fn", modifiers alone and one-sided names
  // such as "lctrl" qualify because the shell's service refuses them. A bare "escape" qualifies
  // although validate_plugin_shortcut accepts it, but "ctrl+escape" stays with the shell.
  // "ctrl+a+b" and "bogus" are false because the hook does not take them either. Case and
  // surrounding blanks make no difference here, as "FN+SPACE" and " ESC " show.
  const std::pair<const char*, bool> rows[] = {
      {"fn", true},          {"fn+space", true},   {"FN+SPACE", true},  {"escape", true}, {" ESC ", true},
      {"caps", true},        {"capslock", true},   {"ctrl+option", true}, {"ctrl+escape", false},
      {"ctrl+alt+d", false}, {"ctrl+a+b", false},  {"", false},         {"lctrl+a", true}, {"bogus", false},
      // Unfinished (an empty piece): neither backend takes it, so nothing moves to the own hook.
      {"ctrl+alt+", false},  {"ctrl+option+", false}, {"fn+", false},   {"+fn", false},    {"ctrl++esc", false},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(shortcut::requires_nimbo_keys(text), want) << text;
}

// Runs the real init_shortcuts against fake backends that only note their names in "calls", so a
// test sees which backend was tried and in what order without starting a hook or registering
// anything.
class InitShortcuts : public BackendTest {
 protected:
  shortcut::ShortcutBackends fakes() {
    return {.init_nimbo_keys =
                [this](shell::App&) -> std::expected<void, std::string> {
                  calls.push_back("nimbo_keys");
                  // The call is noted before the failure is returned, so a failed attempt still
                  // shows up in the list.
                  if (nimbo_error) return std::unexpected(*nimbo_error);
                  return {};
                },
            .init_plugin = [this](shell::App&) { calls.push_back("plugin"); }};
  }
  void set(KeyboardImplementation impl, const char* transcribe) {
    // change() edits the stored settings without raising the write counter, so writes() counts
    // only what the code under test saves.
    store->change([&](settings::AppSettings& s) {
      s.keyboard_implementation = impl;
      s.bindings["transcribe"].current_binding = transcribe;
    });
  }
  KeyboardImplementation stored() { return store->get_settings().keyboard_implementation; }

  std::vector<std::string> calls;
  std::optional<std::string> nimbo_error;
};

TEST_F(InitShortcuts, TheShellValueMovesToTheHookForShortcutsOnlyItServes) {
  struct Row {
    const char* transcribe;
    bool trusted;
    KeyboardImplementation after;
    const char* backend;
  };
  // Untrusted "fn" stays with the shell: moving to a hook that is not allowed to start would leave
  // no shortcuts at all. Blank text needs no hook, and "ctrl+alt+d" is served by the shell's
  // service.
  const Row rows[] = {
      {"fn", true, KeyboardImplementation::NimboKeys, "nimbo_keys"},
      {"escape", true, KeyboardImplementation::NimboKeys, "nimbo_keys"},
      {"ctrl+option", true, KeyboardImplementation::NimboKeys, "nimbo_keys"},
      {"ctrl+alt+d", true, KeyboardImplementation::Shell, "plugin"},
      {"fn", false, KeyboardImplementation::Shell, "plugin"},
      {"  ", true, KeyboardImplementation::Shell, "plugin"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.transcribe);
    set(KeyboardImplementation::Shell, row.transcribe);
    set_trusted(row.trusted);
    // The rows share one fixture, so the list of calls is emptied and the write count taken anew
    // for each of them.
    calls.clear();
    const int writes = store->writes();
    EXPECT_TRUE(shortcut::init_shortcuts(*app, fakes()));
    EXPECT_EQ(stored(), row.after);
    // A move to the hook is saved exactly once, and a row that stays with the shell saves nothing.
    EXPECT_EQ(store->writes(), writes + (row.after == KeyboardImplementation::NimboKeys ? 1 : 0));
    EXPECT_EQ(calls, std::vector<std::string>{row.backend});
  }
}

TEST_F(InitShortcuts, AFailingHookFallsBackAndSavesUnlessAnFnShortcutNeedsIt) {
  set(KeyboardImplementation::NimboKeys, "ctrl+d");
  nimbo_error = "no tap";
  logging::LogCapture log;
  EXPECT_TRUE(shortcut::init_shortcuts(*app, fakes()));
  // The hook is tried first and the plugin takes over only after its failure; the fall-back is
  // saved, so the next start goes to the shell directly.
  EXPECT_EQ(calls, (std::vector<std::string>{"nimbo_keys", "plugin"}));
  EXPECT_EQ(stored(), KeyboardImplementation::Shell);
  EXPECT_TRUE(log.contains("Failed to initialize nimbo-keys shortcuts: no tap"));

  // An fn binding anywhere, in any case, even a transform slot while transforms are off.
  for (const char* fn : {"fn+space", "FN+Space", " Function + a"}) {
    SCOPED_TRACE(fn);
    // The fall-back above has stored Shell, so NimboKeys is set again for each round; nimbo_error
    // is still in place and makes the hook fail once more. The default slot would not count as
    // active while transforms are off, yet its fn binding still blocks the fall-back.
    store->change([&](settings::AppSettings& s) {
      s.keyboard_implementation = KeyboardImplementation::NimboKeys;
      s.transforms_enabled = false;
      s.bindings["transform_2"].current_binding = fn;
    });
    calls.clear();
    const int writes = store->writes();
    auto r = shortcut::init_shortcuts(*app, fakes());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Failed to initialize NimboKeys: no tap. Refusing to fall back because an active shortcut uses the fn key.");
    // The plugin is not even tried, and nothing is saved: the user's choice survives, so the hook
    // gets another chance at the next start.
    EXPECT_EQ(calls, std::vector<std::string>{"nimbo_keys"});
    EXPECT_EQ(stored(), KeyboardImplementation::NimboKeys) << "the setting is kept";
    EXPECT_EQ(store->writes(), writes);
  }
}

// Both saves of the keyboard backend (the move to the hook, the fall-back to the shell) are one
// update: a setting saved by a second writer right after their read is kept.
TEST_F(InitShortcuts, ASettingSavedDuringTheBackendSwitchIsKept) {
  set_trusted(true);
  // This first run fills in the missing default bindings, so that the later runs have the same
  // sequence of reads and the hook below lands on the intended one.
  EXPECT_TRUE(shortcut::init_shortcuts(*app, fakes()));  // the default bindings are in from here on
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "fall-back" : "move to the hook");
    if (fallback) {
      set(KeyboardImplementation::NimboKeys, "ctrl+d");
      nimbo_error = "no tap";
    } else {
      set(KeyboardImplementation::Shell, "fn");
    }
    std::thread second;
    std::promise<void> saved;
    auto done = saved.get_future();
    // The second read is the one inside the switch of the backend. The callback runs on the
    // reading thread before that read returns, so the other writer starts exactly between the read
    // and its write.
    store->after_read(2, [&] {  // the first read is the look for missing bindings
      // The save needs a thread of its own. When the switch is one update, this writer has to wait
      // until the switch has been written, which could not happen if it ran on the reading thread.
      second = std::thread([&] {
        EXPECT_TRUE(store->update_settings([](settings::AppSettings& s) { s.history_limit = 4242; }));
        saved.set_value();
      });
      (void)done.wait_for(std::chrono::seconds(1));
    });
    // The callback waits for the second writer for one second at most. If that writer is held off,
    // the wait runs out, the switch completes and the save follows it; if read and write were
    // separate steps, the save would land between them and be overwritten, and 4242 would be lost.
    EXPECT_TRUE(shortcut::init_shortcuts(*app, fakes()));
    // A thread that is not joinable means the second read never came, and the checks below would
    // then prove nothing.
    ASSERT_TRUE(second.joinable());
    // The join has to come before the settings are read, since the second save may finish only
    // after init_shortcuts has returned.
    second.join();
    EXPECT_EQ(store->get_settings().history_limit, 4242u);
    EXPECT_EQ(stored(), fallback ? KeyboardImplementation::Shell : KeyboardImplementation::NimboKeys);
    // Puts another value back, so that the second round cannot pass on the 4242 left by the first.
    store->change([](settings::AppSettings& s) { s.history_limit = 5; });
  }
}

TEST_F(InitShortcuts, TheHookWithoutTrustRefusesAndEvdevUsesTheShellService) {
  set(KeyboardImplementation::NimboKeys, "ctrl+d");
  set_trusted(false);
  auto r = shortcut::init_shortcuts(*app, fakes());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Accessibility permission is required before shortcuts can initialize");
  // Trust is checked before a backend is touched. With NimboKeys stored there is no quiet switch
  // to the shell either; the caller gets the error and can try again once permission is granted.
  EXPECT_TRUE(calls.empty());

  set(KeyboardImplementation::Evdev, "fn");
  set_trusted(true);
  logging::LogCapture log;
  EXPECT_TRUE(shortcut::init_shortcuts(*app, fakes()));
  // Only a stored Shell value moves to the hook. Under Evdev even an "fn" binding with trust given
  // leaves the setting as it is and goes to the plugin.
  EXPECT_EQ(calls, std::vector<std::string>{"plugin"});
  EXPECT_EQ(stored(), KeyboardImplementation::Evdev);
  EXPECT_TRUE(log.contains("transform shortcuts at init: skipped (Transforms is off)"));
}

TEST_F(InitShortcuts, ThePluginInitSkipsCancelBlanksAndTransformSlotsAndLogsEachFailure) {
  ::unsetenv("DISPLAY");  // every registration fails here, and says so
  // Each binding stands for one case: "transcribe" is blank and skipped, "ctrl+q" is valid and
  // reaches the registration, and "fn" is stopped by the validation. The transform slots are out
  // because transforms are off.
  store->change([](settings::AppSettings& s) {
    s.experimental_enabled = true;  // Quick Ask takes part only while both switches are on
    s.agent_enabled = true;
    s.transforms_enabled = false;
    s.bindings["transcribe"].current_binding = "";
    s.bindings["quick_ask"].current_binding = "ctrl+q";
    s.bindings["read_aloud"].current_binding = "fn";
  });
  logging::LogCapture log;
  shortcut::init_plugin_shortcuts(*app);
  const auto errors = log.messages(logging::Level::Error);
  // The words after the id are part of the match, so an id that merely begins like another one
  // cannot be taken for it.
  auto failed = [&](const std::string& id) {
    return std::any_of(errors.begin(), errors.end(), [&](const std::string& m) {
      return m.starts_with("Failed to register shortcut " + id + " during init: ");
    });
  };
  EXPECT_TRUE(failed("quick_ask"));
  // The two failures come from different stages: this one from opening the X display, the next one
  // from the validation, which needs no display. One failure does not keep the other shortcut from
  // being tried.
  EXPECT_TRUE(log.contains("Failed to register shortcut quick_ask during init: Couldn't register shortcut 'ctrl+q': "
                           "Cannot open the X display"));
  EXPECT_TRUE(log.contains(std::string("Failed to register shortcut read_aloud during init: ") + kFnError));
  for (const char* skipped : {"transcribe", "cancel", "transform_1", "transform_5", "language_1"})
    EXPECT_FALSE(failed(skipped)) << skipped;
}

TEST_F(InitShortcuts, ThePluginInitLeavesQuickAskOutUnlessBothSwitchesAreOn) {
  ::unsetenv("DISPLAY");  // every registration fails here, and says so: the log shows each attempt
  const struct {
    bool experimental, agent, attempted;
  } rows[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "experimental " << row.experimental << ", agent " << row.agent);
    store->change([&](settings::AppSettings& s) {
      s.experimental_enabled = row.experimental;
      s.agent_enabled = row.agent;
      s.bindings["quick_ask"].current_binding = "ctrl+q";
      // "transcribe" is the control: its failure must be logged in each row, which proves that the
      // start ran and was captured, so a missing "quick_ask" line really means it was left out.
      s.bindings["transcribe"].current_binding = "ctrl+alt+d";
    });
    logging::LogCapture log;
    shortcut::init_plugin_shortcuts(*app);
    EXPECT_EQ(log.contains("Failed to register shortcut quick_ask during init: "), row.attempted);
    EXPECT_TRUE(log.contains("Failed to register shortcut transcribe during init: "));
  }
}

// ---- The commands ----

class ShortcutCommands : public BackendTest {
 protected:
  struct Executor final : runtime::TaskExecutor {
    void execute(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
  };
  // The default bindings are blanked so that "ctrl+d" is the only one the start registers.
  // "transform_3" is a slot held back while transforms are off; "transform_7" lies outside the
  // slots and is not among the defaults, so it is given its id here.
  ShortcutCommands() {
    store->change([](settings::AppSettings& s) {
      for (auto& [id, b] : s.bindings) b.current_binding = "";
      s.keyboard_implementation = KeyboardImplementation::NimboKeys;
      s.bindings["transcribe"].current_binding = "ctrl+d";
      s.bindings["transform_3"].current_binding = "ctrl+3";
      s.bindings["transform_7"] = {.id = "transform_7", .current_binding = "ctrl+7"};
    });
  }
  shell::InvokeResult call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    std::optional<shell::InvokeResult> answer;
    // The answer must arrive before handle() returns: it goes into a local variable and nothing
    // here waits for it. A command that has not replied by then is reported as "not answered",
    // which fails the comparisons on the JSON text.
    EXPECT_TRUE(dispatcher.handle({name, args.dump(), "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    return answer.value_or(shell::InvokeResult{false, "\"not answered\""});
  }
  // The hotkeys the key source currently holds back from other applications. The tests read this
  // instead of the settings, since it shows what is really registered with the hook.
  std::vector<nimbo_keys::Hotkey> swallowed() { return source->swallowed(); }
  // Only for texts known to parse, because the result is dereferenced without a check.
  static nimbo_keys::Hotkey hotkey(const char* t) { return *nimbo_keys::parse_nimbo_keys_hotkey(t); }

  // Declared before the dispatcher because members are built in this order and the dispatcher's
  // constructor takes the executor.
  Executor executor;
  commands::Dispatcher dispatcher{commands::default_command_bodies(), app->state(), executor};
};

TEST_F(ShortcutCommands, InitializeOnceThenAgainOnRequest) {
  logging::LogCapture log;
  EXPECT_EQ(call("initialize_shortcuts").json, "null");
  EXPECT_TRUE(app->state().contains<shortcut::ShortcutsInitialized>());
  // Two more bindings are set, "ctrl+3" and "ctrl+7", but the start takes neither of them.
  EXPECT_EQ(swallowed(), std::vector<nimbo_keys::Hotkey>{hotkey("ctrl+d")});
  EXPECT_EQ(call("initialize_shortcuts").json, "null");
  EXPECT_TRUE(log.contains("Shortcuts already initialized"));
  // The repeated call answers with success but does not open the key source a second time.
  EXPECT_EQ(source->opened_count(), 1);

  store->change([](settings::AppSettings& s) { s.bindings["transcribe"].current_binding = "ctrl+e"; });
  EXPECT_EQ(call("reinitialize_shortcuts").json, "null");
  EXPECT_TRUE(log.contains("Shortcuts re-initialized after a permission grant"));
  // The re-initialisation reads the settings anew and lets go of the old hotkey: "ctrl+d" is gone,
  // not merely joined by "ctrl+e".
  EXPECT_EQ(swallowed(), std::vector<nimbo_keys::Hotkey>{hotkey("ctrl+e")});
}

TEST_F(ShortcutCommands, AFailedInitializeIsTheAnswerAndMarksNothing) {
  set_trusted(false);
  auto r = call("initialize_shortcuts");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"Accessibility permission is required before shortcuts can initialize\"");
  // The marker is set only after success. Otherwise the retry below would answer "already
  // initialized" and the shortcuts would stay dead after the permission was granted.
  EXPECT_FALSE(app->state().contains<shortcut::ShortcutsInitialized>());
  set_trusted(true);
  EXPECT_EQ(call("initialize_shortcuts").json, "null");
  EXPECT_TRUE(app->state().contains<shortcut::ShortcutsInitialized>());
}

TEST_F(ShortcutCommands, SuspendAndResumeTakeABindingOutAndPutItBack) {
  ASSERT_EQ(call("initialize_shortcuts").json, "null");
  EXPECT_EQ(call("suspend_binding", {{"id", "nope"}}).json, "null");
  EXPECT_EQ(swallowed().size(), 1u) << "an unknown id unregisters nothing";
  EXPECT_EQ(call("suspend_binding", {{"id", "transcribe"}}).json, "null");
  EXPECT_TRUE(swallowed().empty());
  EXPECT_EQ(call("resume_binding", {{"id", "transcribe"}}).json, "null");
  EXPECT_EQ(swallowed(), std::vector<nimbo_keys::Hotkey>{hotkey("ctrl+d")});

  // A resume that has nothing to register still answers null, so the answer alone does not tell
  // whether the hotkey is back; the swallowed list does.
  EXPECT_EQ(call("resume_binding", {{"id", "transform_3"}}).json, "null");
  EXPECT_EQ(call("resume_binding", {{"id", "transform_+03"}}).json, "null");
  EXPECT_EQ(call("resume_binding", {{"id", "quick_ask"}}).json, "null") << "blank";
  EXPECT_EQ(swallowed().size(), 1u) << "transform slot 3 while transforms are off, and a blank binding";
  // The transform switch governs only the real slots, so "transform_7" is treated like an ordinary
  // binding and registered even though transforms are off.
  EXPECT_EQ(call("resume_binding", {{"id", "transform_7"}}).json, "null");
  EXPECT_EQ(swallowed().size(), 2u) << "7 is no slot";

  // "ctrl+d" is still held by "transcribe", so resuming a second binding on the same keys must
  // fail. The error goes both to the caller, as a JSON string, and to the log with the id of the
  // binding.
  store->change([](settings::AppSettings& s) { s.bindings["transform_7"].current_binding = "ctrl+d"; });
  logging::LogCapture log;
  auto r = call("resume_binding", {{"id", "transform_7"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"Failed to register hotkey: Hotkey already registered: Ctrl+D (id: HotkeyId(1))\"");
  EXPECT_TRUE(log.contains("resume_binding error for id 'transform_7': Failed to register hotkey:"));
}

TEST_F(ShortcutCommands, QuickAskIsHeldOnlyWhileBothSwitchesAreOnThroughEveryPath) {
  store->change([](settings::AppSettings& s) { s.bindings["quick_ask"].current_binding = "ctrl+q"; });
  // The master switches' bodies on the real backends (as the Task commands run them).
  auto backends = [&] { return shortcut::real_switch_backends(*app); };
  auto quick_ask_held = [&] {
    const auto now = swallowed();
    // Exactly one, so a path that registered the hotkey twice would fail here as well.
    return std::count(now.begin(), now.end(), hotkey("ctrl+q")) == 1;
  };
  // Start-up, a resume and a re-initialisation with the switches off (the defaults) leave it out.
  ASSERT_EQ(call("initialize_shortcuts").json, "null");
  EXPECT_EQ(swallowed(), std::vector<nimbo_keys::Hotkey>{hotkey("ctrl+d")});
  // The resume answers null though the switches keep Quick Ask out; the check that follows shows
  // that nothing was registered.
  EXPECT_EQ(call("resume_binding", {{"id", "quick_ask"}}).json, "null");
  EXPECT_FALSE(quick_ask_held());
  EXPECT_EQ(call("reinitialize_shortcuts").json, "null");
  EXPECT_FALSE(quick_ask_held());
  EXPECT_TRUE(shortcut::change_experimental_enabled(true, backends()));
  EXPECT_EQ(call("resume_binding", {{"id", "quick_ask"}}).json, "null");
  EXPECT_EQ(call("reinitialize_shortcuts").json, "null");
  EXPECT_FALSE(quick_ask_held()) << "the experimental switch alone";

  // Both on: registered, and it fires.
  EXPECT_TRUE(shortcut::change_agent_enabled(true, backends()));
  // Turning on the second switch registers the hotkey at once, with no resume or re-initialisation
  // in between.
  EXPECT_TRUE(quick_ask_held());
  // A full press and release of ctrl+q. Four raw events make two dispatches, since the modifier
  // alone matches no registered hotkey.
  source->push({nimbo_keys::RawEvent::Type::ModifierDown, nimbo_keys::RawEvent::CONTROL, std::nullopt,
                nimbo_keys::Modifiers::CTRL_LEFT});
  source->push({nimbo_keys::RawEvent::Type::KeyDown, nimbo_keys::RawEvent::CONTROL, nimbo_keys::Key::Q, {}});
  source->push({nimbo_keys::RawEvent::Type::KeyUp, nimbo_keys::RawEvent::CONTROL, nimbo_keys::Key::Q, {}});
  source->push({nimbo_keys::RawEvent::Type::ModifierUp, 0, std::nullopt, nimbo_keys::Modifiers::CTRL_LEFT});
  EXPECT_EQ(wait_for_dispatches(2), (std::vector<std::string>{"quick_ask ctrl+q pressed", "quick_ask ctrl+q released"}));
  EXPECT_EQ(call("reinitialize_shortcuts").json, "null");
  EXPECT_TRUE(quick_ask_held()) << "once, after a re-initialisation too";

  // Either off releases it; a suspend and resume while off do not bring it back.
  EXPECT_TRUE(shortcut::change_agent_enabled(false, backends()));
  EXPECT_FALSE(quick_ask_held());
  // Suspending a binding that is not registered is no error, so a suspend and resume around an
  // edit works whatever the switches say.
  EXPECT_EQ(call("suspend_binding", {{"id", "quick_ask"}}).json, "null");
  EXPECT_EQ(call("resume_binding", {{"id", "quick_ask"}}).json, "null");
  EXPECT_FALSE(quick_ask_held());
  EXPECT_TRUE(shortcut::change_agent_enabled(true, backends()));
  EXPECT_TRUE(quick_ask_held());
  // The other switch is turned off this time, with the agent switch still on, so each of the two
  // is shown to release the hotkey by itself.
  EXPECT_TRUE(shortcut::change_experimental_enabled(false, backends()));
  EXPECT_FALSE(quick_ask_held());
  EXPECT_EQ(swallowed(), std::vector<nimbo_keys::Hotkey>{hotkey("ctrl+d")}) << "the dictation binding stays";
}

TEST_F(ShortcutCommands, RecordingImplementationAndHint) {
  // Errors come back as JSON strings, hence the escaped quotes around each expected text; success
  // is a plain null.
  EXPECT_EQ(call("start_nimbo_keys_recording", {{"bindingId", "transcribe"}}).json, "\"NimboKeysState not initialized\"");
  ASSERT_EQ(call("initialize_shortcuts").json, "null");
  EXPECT_EQ(call("stop_nimbo_keys_recording").json, "null") << "stop without start";
  EXPECT_EQ(call("start_nimbo_keys_recording", {{"bindingId", "transcribe"}}).json, "null");
  EXPECT_EQ(call("start_nimbo_keys_recording", {{"bindingId", "transcribe"}}).json, "\"Already recording\"");
  EXPECT_EQ(call("stop_nimbo_keys_recording").json, "null");

  EXPECT_EQ(call("get_keyboard_implementation").json, "\"nimbo_keys\"");
  // The hook's state still exists from the start above, so the refusal below comes from the stored
  // setting and not from a missing backend.
  store->change([](settings::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Shell; });
  EXPECT_EQ(call("get_keyboard_implementation").json, "\"shell\"");
  EXPECT_EQ(call("start_nimbo_keys_recording", {{"bindingId", "transcribe"}}).json,
            "\"nimbo-keys is not the active keyboard implementation\"");

  // No hint is set on a normal start, and that is answered as null, not as an empty string.
  EXPECT_EQ(call("get_wayland_hotkey_hint").json, "null");
  auto hint = app->state().try_get<shortcut::WaylandHotkeyHint>();
  ASSERT_TRUE(hint) << "the shortcuts' start makes the hint's place";
  *hint->text.lock() = "Bind a key in the compositor";
  // The command reads the text at the time of the call, so a hint set after the start is still
  // shown.
  EXPECT_EQ(call("get_wayland_hotkey_hint").json, "\"Bind a key in the compositor\"");
}

}  // namespace
}  // namespace orvalo::testing
