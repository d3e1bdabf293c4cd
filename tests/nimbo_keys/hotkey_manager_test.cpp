#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nimbo_keys/hotkey_manager.h"
#include "nimbo_keys/scripted_key_source.h"

namespace orvalo::nimbo_keys {
namespace {

using namespace std::chrono_literals;
using M = Modifiers;
using T = RawEvent::Type;

constexpr auto Pressed = HotkeyState::Pressed;
constexpr auto Released = HotkeyState::Released;

TapEvent mod(M changed, M held, bool down) { return {TapEvent::ModifierChanged, changed, held, down, std::nullopt}; }
TapEvent keyev(std::optional<Key> k, M held, bool down) { return {TapEvent::KeyOrButton, {}, held, down, k}; }

HotkeyRegistry registry_of(std::initializer_list<Hotkey> hotkeys) {
  HotkeyRegistry r;
  for (const auto& h : hotkeys) r.hotkeys.emplace(r.next_id++, h);
  return r;
}

struct Step {
  TapEvent event;
  std::vector<HotkeyEvent> changes;
};

void run(HotkeyRegistry registry, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(hotkey_changes(registry, steps[i].event), steps[i].changes);
  }
}

HotkeyEvent ev(std::uint32_t id, HotkeyState s) { return {HotkeyId{id}, s}; }

TEST(HotkeyChanges, FunctionAloneAroundATypedLetter) {
  run(registry_of({{M::FN, std::nullopt}}), {
                                                {mod(M::FN, M::FN, true), {ev(0, Pressed)}},
                                                {keyev(Key::A, M::FN, true), {}},
                                                {keyev(Key::A, M::FN, false), {}},
                                                {mod(M::FN, M{}, false), {ev(0, Released)}},
                                            });
}

TEST(HotkeyChanges, CmdShiftRReleasedByShiftBeforeR) {
  const auto held = M::CMD_LEFT | M::SHIFT_LEFT;
  run(registry_of({{M::CMD | M::SHIFT, Key::R}}), {
                                                      {mod(M::CMD_LEFT, M::CMD_LEFT, true), {}},
                                                      {mod(M::SHIFT_LEFT, held, true), {}},
                                                      {keyev(Key::R, held, true), {ev(0, Pressed)}},
                                                      {keyev(Key::R, held, true), {}},  // auto-repeat
                                                      {keyev(Key::R, held, true), {}},
                                                      {mod(M::SHIFT_LEFT, M::CMD_LEFT, false), {ev(0, Released)}},
                                                      {keyev(Key::R, M::CMD_LEFT, false), {}},
                                                  });
}

TEST(HotkeyChanges, SideAndEitherSideHotkeysBothPress) {
  run(registry_of({{M::CMD_LEFT, Key::A}, {M::CMD, Key::A}}),
      {
          {keyev(Key::A, M::CMD_LEFT, true), {ev(0, Pressed), ev(1, Pressed)}},
          {keyev(Key::A, M::CMD_LEFT, false), {ev(0, Released), ev(1, Released)}},
          {keyev(Key::A, M::CMD_RIGHT, true), {ev(1, Pressed)}},
      });
}

TEST(HotkeyChanges, ModifierOnlyAndKeyHotkeysLiveApart) {
  const auto co = M::CTRL_LEFT | M::OPT_RIGHT;
  run(registry_of({{M::CTRL | M::OPT, std::nullopt}, {M::CTRL | M::OPT, Key::K}}),
      {
          {mod(M::CTRL_LEFT, M::CTRL_LEFT, true), {}},
          {mod(M::OPT_RIGHT, co, true), {ev(0, Pressed)}},
          {keyev(Key::K, co, true), {ev(1, Pressed)}},
          {keyev(Key::K, co, false), {ev(1, Released)}},
          // pressing more modifiers releases nothing; releasing any modifier ends the modifier-only one
          {mod(M::SHIFT_LEFT, co | M::SHIFT_LEFT, true), {}},
          {mod(M::SHIFT_LEFT, co, false), {ev(0, Released)}},
          {mod(M::OPT_RIGHT, M::CTRL_LEFT, false), {}},
      });
}

TEST(HotkeyChanges, MouseButtonsPressAndRelease) {
  run(registry_of({{M::SHIFT, Key::MouseX1}}), {
                                                   {keyev(Key::MouseX1, M{}, true), {}},
                                                   {keyev(Key::MouseX1, M{}, false), {}},
                                                   {keyev(Key::MouseX1, M::SHIFT_RIGHT, true), {ev(0, Pressed)}},
                                                   {keyev(Key::MouseX1, M::SHIFT_RIGHT, false), {ev(0, Released)}},
                                               });
}

// ---- the manager with its threads, on a scripted keyboard ----

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = HotkeyManager::create(source);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    manager = std::move(*m);
  }

  HotkeyId add(const std::string& text) {
    auto id = manager->register_hotkey(*parse_nimbo_keys_hotkey(text));
    EXPECT_TRUE(id.has_value()) << text;
    return id.value_or(HotkeyId{999});
  }

  // The next event, waiting at most five seconds.
  std::optional<HotkeyEvent> next() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto e = manager->try_recv()) return e;
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

  std::shared_ptr<ScriptedKeySource> source = std::make_shared<ScriptedKeySource>();
  std::unique_ptr<HotkeyManager> manager;
};

TEST_F(Manager, DuplicateRegistrationAndDoubleRemovalFail) {
  const auto first = add("cmd+a");
  EXPECT_EQ(first, HotkeyId{0});
  auto again = manager->register_hotkey(*parse_nimbo_keys_hotkey("command+A"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "Hotkey already registered: Cmd+A (id: HotkeyId(0))");
  EXPECT_EQ(add("lcmd+a"), HotkeyId{1});  // one side only is another hotkey

  ASSERT_TRUE(manager->unregister_hotkey(first).has_value());
  auto twice = manager->unregister_hotkey(first);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(), "Hotkey with id HotkeyId(0) not found");
  EXPECT_EQ(add("cmd+a"), HotkeyId{2});  // ids are not reused
}

TEST_F(Manager, TheSourceSwallowsExactlyTheRegisteredHotkeys) {
  const auto a = add("ctrl+alt+k");
  add("fn");
  auto swallowed = source->swallowed();
  EXPECT_EQ(std::unordered_set<Hotkey>(swallowed.begin(), swallowed.end()),
            (std::unordered_set<Hotkey>{{M::CTRL | M::OPT, Key::K}, {M::FN, std::nullopt}}));
  ASSERT_TRUE(manager->unregister_hotkey(a).has_value());
  EXPECT_EQ(source->swallowed(), (std::vector<Hotkey>{{M::FN, std::nullopt}}));
}

TEST_F(Manager, FunctionAloneThroughTheTap) {
  const auto fn = add("fn");
  const auto F = RawEvent::FUNCTION;
  source->push({T::ModifierDown, F, std::nullopt, M::FN});
  source->push({T::KeyDown, F, Key::A, {}});
  source->push({T::KeyUp, F, Key::A, {}});
  source->push({T::ModifierUp, 0, std::nullopt, M::FN});
  EXPECT_EQ(next(), (HotkeyEvent{fn, Pressed}));
  EXPECT_EQ(next(), (HotkeyEvent{fn, Released}));
  EXPECT_EQ(source->wait_for_decisions(4, 5s), (std::vector<bool>{true, false, false, false}));
}

TEST_F(Manager, ARepeatedKeyPressesOnceAndALateKeyUpReleasesNothing) {
  const auto r = add("cmd+shift+r");
  const auto f1 = add("f1");
  const auto CS = RawEvent::COMMAND | RawEvent::SHIFT;
  source->push({T::ModifierDown, RawEvent::COMMAND, std::nullopt, M::CMD_LEFT});
  source->push({T::ModifierDown, CS, std::nullopt, M::SHIFT_RIGHT});
  for (int i = 0; i < 5; ++i) source->push({T::KeyDown, CS, Key::R, {}});
  source->push({T::ModifierUp, RawEvent::COMMAND, std::nullopt, M::SHIFT_RIGHT});
  source->push({T::KeyUp, RawEvent::COMMAND, Key::R, {}});
  source->push({T::ModifierUp, 0, std::nullopt, M::CMD_LEFT});
  source->push({T::KeyDown, 0, Key::F1, {}});  // a marker: whatever came before it has been seen
  EXPECT_EQ(next(), (HotkeyEvent{r, Pressed}));
  EXPECT_EQ(next(), (HotkeyEvent{r, Released}));
  EXPECT_EQ(next(), (HotkeyEvent{f1, Pressed}));
  // the downs of R with both modifiers are swallowed, and R's release after Shift went up: the
  // press was the hotkey's, so is its release
  EXPECT_EQ(source->wait_for_decisions(11, 5s),
            (std::vector<bool>{false, false, true, true, true, true, true, false, true, false, true}));
}

TEST_F(Manager, BothSideVariantsPressOnOneEvent) {
  const auto left = add("lcmd+a");
  const auto either = add("cmd+a");
  source->push({T::KeyDown, RawEvent::COMMAND, Key::A, {}});
  auto first = next(), second = next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ((std::unordered_set<std::uint32_t>{first->id.value, second->id.value}),
            (std::unordered_set<std::uint32_t>{left.value, either.value}));
  EXPECT_EQ(first->state, Pressed);
  EXPECT_EQ(second->state, Pressed);
}

TEST_F(Manager, AfterTheTapIsGoneNothingArrives) {
  add("f2");
  source->end();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!source->was_closed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(source->was_closed());
  source->push({T::KeyDown, 0, Key::F2, {}});
  EXPECT_EQ(manager->try_recv(), std::nullopt);
  manager.reset();  // a manager whose tap is gone still drops cleanly
}

TEST_F(Manager, DroppingTheManagerStopsTheTap) {
  add("f3");
  EXPECT_FALSE(source->swallowed().empty());
  const auto before = std::chrono::steady_clock::now();
  manager.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_TRUE(source->was_closed());
  EXPECT_TRUE(source->swallowed().empty());
}

// Registering and removing hotkeys from the owner's thread while the tap thread reports key
// events: every press of the held hotkey gets its release, in order, and a hotkey whose key never
// went down never fires. (The sanitizer build also checks the registry's and the blocking set's
// locks here.)
TEST_F(Manager, RegistrationWhileKeysArriveKeepsEachHotkeysEventsPaired) {
  const auto f1 = add("f1");
  const auto marker = add("f3");
  // The keyboard taps F1 until the registrations are done, each tap once the previous one was
  // seen, so taps and registrations overlap all along.
  std::atomic<bool> registering{true};
  std::size_t taps = 0;
  std::thread keyboard([&] {
    while (registering.load() || taps < 20) {
      source->push({T::KeyDown, 0, Key::F1, {}});
      source->push({T::KeyUp, 0, Key::F1, {}});
      ++taps;
      if (source->wait_for_decisions(2 * taps, 5s).size() < 2 * taps) return;
    }
  });
  for (int i = 0; i < 50; ++i) {
    auto id = manager->register_hotkey(*parse_nimbo_keys_hotkey(i % 2 ? "f2" : "ctrl+f2"));
    EXPECT_TRUE(id.has_value());
    if (id) EXPECT_TRUE(manager->unregister_hotkey(*id).has_value());
  }
  registering = false;
  keyboard.join();
  source->push({T::KeyDown, 0, Key::F3, {}});  // after every F1 event
  std::vector<HotkeyEvent> seen;
  for (;;) {
    auto e = next();
    ASSERT_TRUE(e) << "the marker never came; " << seen.size() << " events before";
    if (e->id == marker) break;
    seen.push_back(*e);
  }
  ASSERT_EQ(seen.size(), 2 * taps);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(seen[i], (HotkeyEvent{f1, i % 2 ? Released : Pressed}));
  }
}

TEST(ManagerStart, FailsWithTheTapsError) {
  auto source = std::make_shared<ScriptedKeySource>();
  source->set_trusted(false);
  auto m = HotkeyManager::create(source);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().kind(), HotkeyError::Kind::AccessibilityNotGranted);
}

}  // namespace
}  // namespace orvalo::nimbo_keys
