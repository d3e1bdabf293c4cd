// The own key hook as a backend, on the scripted key source: the manager thread's registration
// rules and texts, the start of the backend with the default bindings, the cancel tasks and the
// validation of shortcut strings.
#include "shortcut/nimbo_keys.h"

#include "logging/log.h"
#include "nimbo_keys/hotkey.h"
#include <algorithm>
#include <future>

#include "support/orvalo_instance.h"
#include "shortcut/shortcut_fixture.h"

namespace orvalo::testing {
namespace {

using namespace std::chrono_literals;
using nimbo_keys::Hotkey;
using nimbo_keys::Key;
using nimbo_keys::Modifiers;
using nimbo_keys::RawEvent;
using settings::ShortcutBinding;

// Just the id and the current text matter to these tests, so the other fields stay blank.
ShortcutBinding binding(std::string id, std::string text) {
  return {.id = std::move(id), .name = "", .description = "", .default_binding = "", .current_binding = std::move(text)};
}

class NimboKeysBackend : public BackendTest {
 protected:
  // Starts the backend with every default binding blank, so only what a test registers is there.
  std::shared_ptr<shortcut::NimboKeysState> start() {
    store->change([](settings::AppSettings& s) {
      for (auto& [id, b] : s.bindings) b.current_binding = "";
    });
    auto r = shortcut::init_nimbo_keys_shortcuts(*app);
    // A fatal assertion cannot be used in a function that returns a value. A failed start is
    // therefore noted here, and each test checks the returned pointer before using it.
    EXPECT_TRUE(r) << r.error();
    return app->state().try_get<shortcut::NimboKeysState>();
  }
  // The parse result is used unchecked, so pass only texts that parse.
  static Hotkey hotkey(const char* text) { return *nimbo_keys::parse_nimbo_keys_hotkey(text); }
  // Ctrl (left) held, then `key` pressed and released.
  void press_ctrl(Key key) {
    // Four events per call. A test that waits for the source's decisions has to count all of them,
    // the modifier's own two included.
    source->push({RawEvent::Type::ModifierDown, RawEvent::CONTROL, std::nullopt, Modifiers::CTRL_LEFT});
    source->push({RawEvent::Type::KeyDown, RawEvent::CONTROL, key, {}});
    source->push({RawEvent::Type::KeyUp, RawEvent::CONTROL, key, {}});
    source->push({RawEvent::Type::ModifierUp, 0, std::nullopt, Modifiers::CTRL_LEFT});
  }
};

// A binding id holds one hotkey at a time. Registering the same text again succeeds without adding
// anything; a different text releases the old hotkey first.
TEST_F(NimboKeysBackend, TheSameTextTwiceKeepsOneHotkeyAndANewTextReplacesIt) {
  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->register_binding(binding("transcribe", "ctrl+a")));
  EXPECT_TRUE(state->register_binding(binding("transcribe", "ctrl+a")));
  EXPECT_EQ(source->swallowed(), (std::vector<Hotkey>{hotkey("ctrl+a")}));

  // The capture starts after the first two registrations, so the lines checked below come from the
  // replacement.
  logging::LogCapture log;
  EXPECT_TRUE(state->register_binding(binding("transcribe", "ctrl+b")));
  EXPECT_EQ(source->swallowed(), (std::vector<Hotkey>{hotkey("ctrl+b")}));
  EXPECT_TRUE(log.contains("Unregistered nimbo-keys shortcut: transcribe"));
  // A plain "ctrl" stands for either side, which is why both the left and the right flag are in
  // the logged modifiers.
  EXPECT_TRUE(log.contains("Registered nimbo-keys shortcut: transcribe -> Hotkey { modifiers: Modifiers(CTRL_LEFT | "
                           "CTRL_RIGHT), key: Some(B) }"));

  // Only the new one is reported, with the text as registered.
  press_ctrl(Key::A);
  // Ctrl+A comes first on purpose: if it were still registered, its press and release would be the
  // first two dispatches and the comparison would fail.
  press_ctrl(Key::B);
  EXPECT_EQ(wait_for_dispatches(2), (std::vector<std::string>{"transcribe ctrl+b pressed", "transcribe ctrl+b released"}));
}

TEST_F(NimboKeysBackend, RegistrationRulesAndTheirTexts) {
  auto state = start();
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->register_binding(binding("transcribe", "ctrl+a")));
  // Case, spaces and the longer modifier name make no difference, so this is the same hotkey as
  // "ctrl+a" and is refused for another id. The error shows the normalized text and the id of the
  // hotkey that holds it.
  auto dup = state->register_binding(binding("quick_ask", " Control + A "));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "Failed to register hotkey: Hotkey already registered: Ctrl+A (id: HotkeyId(0))");

  EXPECT_TRUE(state->register_binding(binding("read_aloud", "cmd+a")));
  // "cmd" covers both sides and "lcmd" just the left one, so the two do not count as duplicates.
  EXPECT_TRUE(state->register_binding(binding("test", "lcmd+a"))) << "one side is another hotkey";

  auto bad = state->register_binding(binding("test2", "ctrl+nokey"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to parse hotkey 'ctrl+nokey': Unknown key: nokey");

  // Releasing an id that has no hotkey is a success, so callers need not keep track of what is
  // registered.
  EXPECT_TRUE(state->unregister("never_registered"));
  EXPECT_TRUE(state->unregister("read_aloud"));
  // Three registrations went through (ctrl+a, cmd+a, lcmd+a) and one was released. The refused
  // duplicate and the text that did not parse left nothing behind.
  EXPECT_EQ(source->swallowed().size(), 2u);
}

TEST_F(NimboKeysBackend, ThePressAndReleaseOfABindingEachReachTheDispatcher) {
  auto state = start();
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->register_binding(binding("transcribe", "CTRL+a")));
  press_ctrl(Key::A);
  // The dispatcher gets the text exactly as it was registered, capitals included, not the
  // normalized form.
  EXPECT_EQ(wait_for_dispatches(2), (std::vector<std::string>{"transcribe CTRL+a pressed", "transcribe CTRL+a released"}));
  ASSERT_TRUE(state->unregister("transcribe"));
  press_ctrl(Key::A);
  // Two calls of four events each make eight decisions. Waiting for all of them ensures that the
  // second press has been handled; without it the count below could be read too early and pass for
  // the wrong reason.
  ASSERT_EQ(source->wait_for_decisions(8, 5s).size(), 8u);
  EXPECT_EQ(dispatches().size(), 2u) << "an unregistered binding is not reported";
}

// The dispatch callback runs on the manager thread, which is also the thread that answers register
// requests. A request made there would wait for an answer that thread could not give, so it is
// refused at once.
TEST_F(NimboKeysBackend, ARequestFromTheManagerThreadIsRefusedInsteadOfWaitingOnItself) {
  auto state = start();
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->register_binding(binding("transcribe", "ctrl+a")));
  std::promise<std::expected<void, std::string>> inner;
  // Press and release both reach the callback, but a promise can be fulfilled only once, so just
  // the first of them makes the request.
  std::atomic<bool> asked{false};
  {
    // The manager thread uses the callback as well, so it is set and cleared under the log's
    // mutex.
    std::lock_guard lock(dispatch_log->mutex);
    dispatch_log->on_dispatch = [&](shell::App&, const std::string&) {
      if (asked.exchange(true)) return;
      inner.set_value(state->register_binding(binding("other", "ctrl+q")));
    };
  }
  press_ctrl(Key::A);
  auto future = inner.get_future();
  // The time limit turns a thread that waits on itself into a failed test instead of a test run
  // that hangs.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  auto r = future.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot send a register request from the nimbo-keys manager thread");
  EXPECT_TRUE(state->register_binding(binding("other", "ctrl+q"))) << "the thread still answers";
  std::lock_guard lock(dispatch_log->mutex);
  // The callback refers to local variables of this test, so it must be gone before they are.
  dispatch_log->on_dispatch = nullptr;
}

TEST_F(NimboKeysBackend, InitRegistersTheDefaultTableButCancelBlanksAndTransformSlotsWhileOff) {
  store->change([](settings::AppSettings& s) {
    // Spaces alone count as blank.
    s.bindings["quick_ask"].current_binding = "   ";
    s.bindings["transcribe"].current_binding = "ctrl+d";
    s.bindings.erase("read_aloud");  // the default ("ctrl+command+r") is used
    s.bindings["mine"] = binding("mine", "ctrl+m");  // not in the default table
    s.transforms_enabled = false;
  });
  logging::LogCapture log;
  ASSERT_TRUE(shortcut::init_nimbo_keys_shortcuts(*app));
  EXPECT_TRUE(log.contains("nimbo-keys shortcuts initialized"));
  auto swallowed = source->swallowed();
  // Sorted by display text, so the comparison does not depend on the order in which the hotkeys
  // were registered.
  std::sort(swallowed.begin(), swallowed.end(), [](const Hotkey& a, const Hotkey& b) { return a.display() < b.display(); });
  // Exactly two remain: the default of the erased read_aloud and the stored text of transcribe.
  // The blank Quick Ask, the id outside the default table and the transform slots must all be
  // missing.
  EXPECT_EQ(swallowed, (std::vector<Hotkey>{hotkey("ctrl+command+r"), hotkey("ctrl+d")}));

  // Transforms on: the five slots (option+1 .. option+5) come in; the rest stays as it was.
  store->change([](settings::AppSettings& s) { s.transforms_enabled = true; });
  ASSERT_TRUE(shortcut::init_nimbo_keys_shortcuts(*app));
  // The two from the first start plus five slots. Bindings whose text has not changed are simply
  // accepted again, so a repeated init does not fail on its own earlier hotkeys.
  EXPECT_EQ(source->swallowed().size(), 7u);
  EXPECT_EQ(source->opened_count(), 1) << "a later init reuses the running manager thread";
}

TEST_F(NimboKeysBackend, InitRegistersQuickAskOnlyWhileBothSwitchesAreOn) {
  const struct {
    bool experimental, agent, registered;
  } rows[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "experimental " << row.experimental << ", agent " << row.agent);
    store->change([&](settings::AppSettings& s) {
      for (auto& [id, b] : s.bindings) b.current_binding = "";
      s.bindings["transcribe"].current_binding = "ctrl+d";
      s.bindings["quick_ask"].current_binding = "ctrl+q";
      s.experimental_enabled = row.experimental;
      s.agent_enabled = row.agent;
    });
    logging::LogCapture log;
    ASSERT_TRUE(shortcut::init_nimbo_keys_shortcuts(*app));
    const auto swallowed = source->swallowed();
    EXPECT_EQ(std::count(swallowed.begin(), swallowed.end(), hotkey("ctrl+q")), row.registered ? 1 : 0);
    // transcribe does not depend on the switches. Finding it in each row shows that init did its
    // work and left out Quick Ask alone.
    EXPECT_EQ(std::count(swallowed.begin(), swallowed.end(), hotkey("ctrl+d")), 1);
    EXPECT_EQ(log.contains("Registered nimbo-keys shortcut: quick_ask"), row.registered);
  }
  // Registered, it reaches the dispatcher.
  press_ctrl(Key::Q);
  EXPECT_EQ(wait_for_dispatches(2), (std::vector<std::string>{"quick_ask ctrl+q pressed", "quick_ask ctrl+q released"}));
}

TEST(TransformSlots, OnlySlotsOneToFiveCount) {
  // What follows the prefix is read as a number, so "+3" and "03" both count as slot 3. A number
  // too large to hold is simply not a slot, the same as letters or nothing at all.
  const std::pair<const char*, bool> rows[] = {
      {"transform_1", true},  {"transform_5", true},  {"transform_+3", true},  {"transform_03", true},
      {"transform_6", false}, {"transform_0", false}, {"transform_x", false},  {"transform_", false},
      {"transform_+", false}, {"transforms_1", false}, {"transform_99999999999999999999999", false},
      {"transcribe", false}};
  for (const auto& [id, slot] : rows) EXPECT_EQ(shortcut::is_transform_slot(id), slot) << id;
}

// One refused binding does not stop the others. Init goes through them all, returns an error that
// joins each failure as "id: reason" with "; " between them, and leaves the successful ones
// registered.
TEST_F(NimboKeysBackend, InitJoinsEveryFailureAndKeepsWhatRegistered) {
  store->change([](settings::AppSettings& s) {
    for (auto& [id, b] : s.bindings) b.current_binding = "";
    s.experimental_enabled = true;  // Quick Ask is registered only while both switches are on
    s.agent_enabled = true;
    s.bindings["quick_ask"].current_binding = "ctrl+nokey";
    // The bindings are taken in alphabetical order of their ids, so read_aloud gets Ctrl+A and
    // transcribe, which asks for the same keys after it, is refused.
    s.bindings["read_aloud"].current_binding = "ctrl+a";
    s.bindings["transcribe"].current_binding = "ctrl+a";
  });
  logging::LogCapture log;
  auto r = shortcut::init_nimbo_keys_shortcuts(*app);
  ASSERT_FALSE(r);
  // The holder is HotkeyId(0) although quick_ask came first: a text that does not parse uses up no
  // id.
  EXPECT_EQ(r.error(),
            "quick_ask: Failed to parse hotkey 'ctrl+nokey': Unknown key: nokey; transcribe: Failed to register hotkey: "
            "Hotkey already registered: Ctrl+A (id: HotkeyId(0))");
  EXPECT_TRUE(log.contains("Failed to register nimbo-keys shortcut quick_ask during init: "));
  EXPECT_EQ(source->swallowed(), (std::vector<Hotkey>{hotkey("ctrl+a")})) << "read_aloud stays registered";
}

// A failed start must leave no state behind. Otherwise a later init, once the permission is there,
// would find a manager that does not work and not start a new one.
TEST_F(NimboKeysBackend, WithoutTrustTheInitFailsWithThePermissionTextAndALaterInitStarts) {
  source->set_trusted(false);
  logging::LogCapture log;
  auto r = shortcut::init_nimbo_keys_shortcuts(*app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Accessibility permission not granted. Please enable it in System Settings > Privacy & Security > "
            "Accessibility");
  EXPECT_TRUE(log.contains("Failed to create HotkeyManager: Accessibility permission not granted."));
  EXPECT_FALSE(app->state().contains<shortcut::NimboKeysState>());
  // Without the state, registering and unregistering return an error; they do not start the
  // manager themselves.
  auto missing = shortcut::register_nimbo_keys_binding(*app, binding("transcribe", "ctrl+a"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "NimboKeysState not initialized");
  EXPECT_EQ(shortcut::unregister_nimbo_keys_binding(*app, binding("transcribe", "ctrl+a")).error(),
            "NimboKeysState not initialized");

  // The same process can go on once trust is given: the next init checks again and starts the
  // manager thread.
  source->set_trusted(true);
  EXPECT_TRUE(shortcut::init_nimbo_keys_shortcuts(*app));
  EXPECT_TRUE(app->state().contains<shortcut::NimboKeysState>());
  EXPECT_TRUE(shortcut::register_nimbo_keys_binding(*app, binding("x", "ctrl+x")));
}

// Here the trust check passes and the opening itself fails. The source's own text is kept behind a
// prefix, and again no state is left.
TEST_F(NimboKeysBackend, ASourceThatCannotOpenGivesTheTapsText) {
  source->fail_open("no display here");
  auto r = shortcut::init_nimbo_keys_shortcuts(*app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create event tap: no display here");
  EXPECT_FALSE(app->state().contains<shortcut::NimboKeysState>());
}

TEST_F(NimboKeysBackend, TheCancelTasksRegisterAndUnregisterTheCancelBinding) {
  auto state = start();
  ASSERT_TRUE(state);
  // Set after the start, so the task has to read the binding from the settings when it is asked to
  // register it, not from what init saw.
  store->change([](settings::AppSettings& s) { s.bindings["cancel"].current_binding = "escape"; });
  shortcut::register_nimbo_keys_cancel_binding(*app);
  // The call returns before the hotkey is in place, so the result has to be polled for.
  EXPECT_TRUE(eventually([&] { return source->swallowed() == std::vector<Hotkey>{hotkey("escape")}; }));
  shortcut::unregister_nimbo_keys_cancel_binding(*app);
  EXPECT_TRUE(eventually([&] { return source->swallowed().empty(); }));

  // A failure is only logged.
  ASSERT_TRUE(state->register_binding(binding("transcribe", "escape")));
  logging::LogCapture log;
  shortcut::register_nimbo_keys_cancel_binding(*app);
  EXPECT_TRUE(eventually([&] {
    // The text stops before the number, as the id depends on how many hotkeys were registered
    // earlier in this test.
    return log.contains("Failed to register cancel shortcut: Failed to register hotkey: Hotkey already registered: "
                        "Escape (id: HotkeyId(");
  }));
}

TEST(NimboKeysValidation, BlankFnAndTwoKeys) {
  EXPECT_EQ(shortcut::validate_nimbo_keys_shortcut("  ").error(), "Shortcut cannot be empty");
  EXPECT_EQ(shortcut::validate_nimbo_keys_shortcut("").error(), "Shortcut cannot be empty");
  // The own hook accepts a modifier by itself, so "fn" needs no key beside it.
  EXPECT_TRUE(shortcut::validate_nimbo_keys_shortcut("fn"));
  EXPECT_TRUE(shortcut::validate_nimbo_keys_shortcut("fn+space"));
  // The outer text comes from the validation and the rest from the parser, so a changed parser
  // message shows up here too.
  EXPECT_EQ(shortcut::validate_nimbo_keys_shortcut("ctrl+a+b").error(),
            "Invalid shortcut for NimboKeys: Invalid hotkey format: Multiple keys specified: already have a key, "
            "found 'b'");
  EXPECT_EQ(shortcut::validate_nimbo_keys_shortcut("ctrl+bogus").error(), "Invalid shortcut for NimboKeys: Unknown key: bogus");
}

TEST(NimboKeysValidation, AnUnfinishedShortcutIsRefused) {
  // What a key recorder sends before the key comes, and other empty pieces between the "+" signs.
  for (const char* text : {"ctrl+alt+", "ctrl+option+", "fn+", "+a", "+", "ctrl++a", "ctrl+ +a", " ctrl + alt + "}) {
    SCOPED_TRACE(text);
    auto r = shortcut::validate_nimbo_keys_shortcut(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("Invalid shortcut for NimboKeys: Invalid hotkey format: '") + text +
                             "' has an empty part (a '+' with no key name beside it)");
  }
  // Modifiers alone are complete, and spaces around a name do no harm; what makes a shortcut
  // unfinished is an empty piece.
  for (const char* text : {"ctrl+alt", "ctrl+option+t", " ctrl + alt + k ", "fn"})
    EXPECT_TRUE(shortcut::validate_nimbo_keys_shortcut(text)) << text;
  // A binding stored that way earlier still parses, so it keeps working where it is registered.
  auto stored = nimbo_keys::parse_nimbo_keys_hotkey("ctrl+alt+");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, Hotkey(*nimbo_keys::parse_nimbo_keys_hotkey("ctrl+alt")));
}

}  // namespace
}  // namespace orvalo::testing

namespace orvalo::testing {
namespace {

// A key source whose opening waits until the test lets it go.
class SlowSource final : public nimbo_keys::KeySource {
 public:
  // Everything except the opening goes straight to the scripted source, so the test can still look
  // at that one to see what the manager thread did.
  explicit SlowSource(std::shared_ptr<nimbo_keys::ScriptedKeySource> inner) : inner_(std::move(inner)) {}
  void let_go() {
    {
      // The flag changes under the mutex, so a thread between checking it and going to sleep
      // cannot miss the notification.
      std::lock_guard lock(mutex_);
      go_ = true;
    }
    changed_.notify_all();
  }
  bool trusted() override { return inner_->trusted(); }
  std::expected<void, std::string> open() override {
    std::unique_lock lock(mutex_);
    // There is no time limit here: whoever opens this source stays blocked until let_go is called.
    // The condition also covers a let_go that came first, and wake-ups without a reason.
    changed_.wait(lock, [&] { return go_; });
    return inner_->open();
  }
  bool run_slice(std::chrono::milliseconds t, nimbo_keys::TapSink& sink) override { return inner_->run_slice(t, sink); }
  void set_swallowed(const std::vector<nimbo_keys::Hotkey>& h) override { inner_->set_swallowed(h); }
  void wake() override { inner_->wake(); }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<nimbo_keys::ScriptedKeySource> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_. It is not set back, so an opening after let_go goes through without
  // waiting.
  bool go_ = false;
};

TEST_F(NimboKeysBackend, AManagerThreadThatDoesNotReportInTimeIsLeftToEndOnItsOwn) {
  auto slow = std::make_shared<SlowSource>(source);
  // Only the source and the time limit differ from the fixture's environment; the override ends
  // with this test.
  auto e = backend_environment_copy();
  // The lambda holds the source by shared pointer, so the source does not depend on the local
  // variable staying alive.
  e.key_source = [slow] { return slow; };
  e.manager_ready_timeout = std::chrono::milliseconds(200);
  shortcut::ScopedBackendEnvironment late(e);
  logging::LogCapture log;
  // The manager thread is stuck in open() when the 200 ms run out, so init gives up and returns
  // while that thread still exists.
  auto r = shortcut::init_nimbo_keys_shortcuts(*app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Hotkey manager did not start: timed out waiting on channel");
  EXPECT_FALSE(app->state().contains<shortcut::NimboKeysState>());

  // The late thread opens its source, finds nobody waiting for its ready message and ends,
  // letting go of the source again.
  slow->let_go();
  // The scripted source counts an opening only after let_go, so a count of one proves that the
  // late thread went on. The close after it shows that the thread did not stay running with the
  // source open.
  EXPECT_TRUE(eventually([&] { return source->opened_count() == 1 && source->was_closed(); }, std::chrono::seconds(5)));
  // A thread that comes up after init has reported a failure must not make the backend appear as
  // started.
  EXPECT_FALSE(app->state().contains<shortcut::NimboKeysState>());
}

}  // namespace
}  // namespace orvalo::testing
