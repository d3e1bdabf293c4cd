#include <gtest/gtest.h>

#include <chrono>

#include "nimbo_keys/event_tap.h"
#include "nimbo_keys/scripted_key_source.h"

namespace orvalo::nimbo_keys {
namespace {

using namespace std::chrono_literals;
using M = Modifiers;
using T = RawEvent::Type;

RawEvent modifier(T type, M side, std::uint32_t flags) { return {type, flags, std::nullopt, side}; }
RawEvent key(T type, std::optional<Key> k, std::uint32_t flags = 0) { return {type, flags, k, {}}; }

TapEvent mod_report(M changed, M held, bool down) { return {TapEvent::ModifierChanged, changed, held, down, std::nullopt}; }
TapEvent key_report(std::optional<Key> k, M held, bool down) { return {TapEvent::KeyOrButton, {}, held, down, k}; }

struct Step {
  RawEvent event;
  bool swallow;
  std::optional<TapEvent> report;
};

void run(BlockingSet* blocking, const std::vector<Step>& steps, Modifiers tracked = {}) {
  TapState state{tracked, {}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const auto out = tap_callback(state, steps[i].event, blocking);
    EXPECT_EQ(out.swallow, steps[i].swallow);
    EXPECT_EQ(out.report, steps[i].report);
  }
}

TEST(TapCallback, LeftAndRightShiftAreTrackedApart) {
  const auto S = RawEvent::SHIFT;
  run(nullptr, {
                   {modifier(T::ModifierDown, M::SHIFT_LEFT, S), false, mod_report(M::SHIFT_LEFT, M::SHIFT_LEFT, true)},
                   {modifier(T::ModifierDown, M::SHIFT_RIGHT, S), false,
                    mod_report(M::SHIFT_RIGHT, M::SHIFT_LEFT | M::SHIFT_RIGHT, true)},
                   {modifier(T::ModifierUp, M::SHIFT_LEFT, S), false, mod_report(M::SHIFT_LEFT, M::SHIFT_RIGHT, false)},
                   {key(T::KeyDown, Key::A, S), false, key_report(Key::A, M::SHIFT_RIGHT, true)},
               });
}

TEST(TapCallback, KeyEventsBringTheGroupsInLineWithTheMask) {
  const auto C = RawEvent::CONTROL;
  run(nullptr, {
                   // a Control press the tap missed: the left side is assumed
                   {key(T::KeyDown, Key::A, C), false, key_report(Key::A, M::CTRL_LEFT, true)},
                   {key(T::KeyUp, Key::A, C), false, key_report(Key::A, M::CTRL_LEFT, false)},
                   // Control released unseen: both sides go
                   {key(T::KeyDown, Key::B, 0), false, key_report(Key::B, M{}, true)},
               });
  // A tracked right side stays as it is while the bit is present; both sides clear without it.
  run(nullptr,
      {
          {key(T::KeyDown, Key::A, C | RawEvent::SHIFT), false,
           key_report(Key::A, M::CTRL_RIGHT | M::SHIFT_LEFT, true)},
          {key(T::KeyDown, Key::A, RawEvent::SHIFT), false, key_report(Key::A, M::SHIFT_LEFT, true)},
      },
      M::CTRL_RIGHT);
}

TEST(TapCallback, CapsLockIsAKeyCarryingItsLockState) {
  run(nullptr, {
                   {key(T::LockKey, Key::CapsLock, RawEvent::CAPS_LOCK), false, key_report(Key::CapsLock, M{}, true)},
                   {key(T::LockKey, Key::CapsLock, 0), false, key_report(Key::CapsLock, M{}, false)},
               });
}

TEST(TapCallback, FunctionAloneIsSwallowedOnPressOnly) {
  BlockingSet set;
  set.hotkeys.insert({M::FN, std::nullopt});
  const auto F = RawEvent::FUNCTION;
  run(&set, {
                {modifier(T::ModifierDown, M::FN, F), true, mod_report(M::FN, M::FN, true)},
                {key(T::KeyDown, Key::A, F), false, key_report(Key::A, M::FN, true)},
                {key(T::KeyUp, Key::A, F), false, key_report(Key::A, M::FN, false)},
                {modifier(T::ModifierUp, M::FN, 0), false, mod_report(M::FN, M{}, false)},
            });
}

TEST(TapCallback, ClicksAreReportedWithAModifierAndMiddleClicksAlways) {
  const auto Cmd = RawEvent::COMMAND;
  run(nullptr, {
                   {key(T::ButtonDown, Key::MouseLeft), false, std::nullopt},
                   {key(T::ButtonUp, Key::MouseRight), false, std::nullopt},
                   {key(T::ButtonDown, Key::MouseMiddle), false, key_report(Key::MouseMiddle, M{}, true)},
                   {key(T::ButtonUp, Key::MouseX2), false, key_report(Key::MouseX2, M{}, false)},
                   {modifier(T::ModifierDown, M::CMD_LEFT, Cmd), false, mod_report(M::CMD_LEFT, M::CMD_LEFT, true)},
                   {key(T::ButtonDown, Key::MouseLeft, Cmd), false, key_report(Key::MouseLeft, M::CMD_LEFT, true)},
               });
  // A button is never swallowed, even when a hotkey names it.
  BlockingSet set;
  set.hotkeys.insert({M{}, Key::MouseMiddle});
  run(&set, {{key(T::ButtonDown, Key::MouseMiddle), false, key_report(Key::MouseMiddle, M{}, true)}});
}

TEST(TapCallback, KeysWithoutAKey) {
  BlockingSet set;
  set.hotkeys.insert({M::CTRL, std::nullopt});
  const auto C = RawEvent::CONTROL;
  run(&set, {
                // with Function held it passes unreported
                {key(T::KeyDown, std::nullopt, RawEvent::FUNCTION), false, std::nullopt},
                // otherwise reported with no key, swallowed while a modifier-only hotkey matches
                {key(T::KeyDown, std::nullopt, 0), false, key_report(std::nullopt, M{}, true)},
                {key(T::KeyDown, std::nullopt, C), true, key_report(std::nullopt, M::CTRL_LEFT, true)},
            });
}

TEST(TapCallback, HotkeyKeysAreSwallowedOnlyWhileTheSidesMatch) {
  BlockingSet set;
  set.hotkeys.insert({M::CTRL_LEFT, Key::K});
  set.hotkeys.insert({M::CTRL | M::OPT, std::nullopt});
  const auto C = RawEvent::CONTROL, O = RawEvent::OPTION;
  run(&set, {
                {modifier(T::ModifierDown, M::CTRL_RIGHT, C), false, mod_report(M::CTRL_RIGHT, M::CTRL_RIGHT, true)},
                {key(T::KeyDown, Key::K, C), false, key_report(Key::K, M::CTRL_RIGHT, true)},
                {key(T::KeyUp, Key::K, C), false, key_report(Key::K, M::CTRL_RIGHT, false)},
                {modifier(T::ModifierUp, M::CTRL_RIGHT, 0), false, mod_report(M::CTRL_RIGHT, M{}, false)},
                {modifier(T::ModifierDown, M::CTRL_LEFT, C), false, mod_report(M::CTRL_LEFT, M::CTRL_LEFT, true)},
                {key(T::KeyDown, Key::K, C), true, key_report(Key::K, M::CTRL_LEFT, true)},
                {key(T::KeyDown, Key::K, C), true, key_report(Key::K, M::CTRL_LEFT, true)},  // a repeat
                // the press that completes the modifier-only hotkey is swallowed, its release is not
                {modifier(T::ModifierDown, M::OPT_LEFT, C | O), true,
                 mod_report(M::OPT_LEFT, M::CTRL_LEFT | M::OPT_LEFT, true)},
                {modifier(T::ModifierUp, M::OPT_LEFT, C), false, mod_report(M::OPT_LEFT, M::CTRL_LEFT, false)},
                {modifier(T::ModifierUp, M::CTRL_LEFT, 0), false, mod_report(M::CTRL_LEFT, M{}, false)},
                // the kept key's release after its modifier went up is still the hotkey's
                {key(T::KeyUp, Key::K, 0), true, key_report(Key::K, M{}, false)},
                // and once it is up, K alone is the focused application's again
                {key(T::KeyDown, Key::K, 0), false, key_report(Key::K, M{}, true)},
                {key(T::KeyUp, Key::K, 0), false, key_report(Key::K, M{}, false)},
            });
}

TEST(TapCallback, AKeptKeyRepeatsIntoNothingWhenTheModifiersGoFirst) {
  // A long hold of Ctrl+Super+R let go modifiers first: the repeats that follow the modifiers'
  // release and the release of R are swallowed; a key pressed meanwhile is not.
  BlockingSet set;
  set.hotkeys.insert({M::CTRL | M::CMD, Key::R});
  const auto C = RawEvent::CONTROL, Cmd = RawEvent::COMMAND;
  run(&set, {
                {modifier(T::ModifierDown, M::CTRL_LEFT, C), false, mod_report(M::CTRL_LEFT, M::CTRL_LEFT, true)},
                {modifier(T::ModifierDown, M::CMD_LEFT, C | Cmd), false,
                 mod_report(M::CMD_LEFT, M::CTRL_LEFT | M::CMD_LEFT, true)},
                {key(T::KeyDown, Key::R, C | Cmd), true, key_report(Key::R, M::CTRL_LEFT | M::CMD_LEFT, true)},
                {key(T::KeyDown, Key::R, C | Cmd), true, key_report(Key::R, M::CTRL_LEFT | M::CMD_LEFT, true)},
                {modifier(T::ModifierUp, M::CTRL_LEFT, Cmd), false, mod_report(M::CTRL_LEFT, M::CMD_LEFT, false)},
                {key(T::KeyDown, Key::R, Cmd), true, key_report(Key::R, M::CMD_LEFT, true)},
                {modifier(T::ModifierUp, M::CMD_LEFT, 0), false, mod_report(M::CMD_LEFT, M{}, false)},
                {key(T::KeyDown, Key::R, 0), true, key_report(Key::R, M{}, true)},
                {key(T::KeyDown, Key::R, 0), true, key_report(Key::R, M{}, true)},
                {key(T::KeyDown, Key::A, 0), false, key_report(Key::A, M{}, true)},
                {key(T::KeyUp, Key::A, 0), false, key_report(Key::A, M{}, false)},
                {key(T::KeyUp, Key::R, 0), true, key_report(Key::R, M{}, false)},
                {key(T::KeyDown, Key::R, 0), false, key_report(Key::R, M{}, true)},
            });
}

TEST(BlockingSetMatch, KeyMustBeEqualAndModifiersMatch) {
  EXPECT_FALSE(blocking_set_matches(nullptr, M{}, Key::A));
  BlockingSet set;
  set.hotkeys.insert({M::CMD, Key::A});
  set.hotkeys.insert({M::FN, std::nullopt});
  EXPECT_TRUE(blocking_set_matches(&set, M::CMD_RIGHT, Key::A));
  EXPECT_FALSE(blocking_set_matches(&set, M::CMD_RIGHT | M::SHIFT_LEFT, Key::A));
  EXPECT_FALSE(blocking_set_matches(&set, M::CMD_RIGHT, std::nullopt));
  EXPECT_TRUE(blocking_set_matches(&set, M::FN, std::nullopt));
  EXPECT_FALSE(blocking_set_matches(&set, M::FN, Key::B));
}

TEST(EventTapThread, WithoutTrustNoThreadStarts) {
  auto source = std::make_shared<ScriptedKeySource>();
  source->set_trusted(false);
  auto listener = spawn_event_tap_thread(source, nullptr);
  ASSERT_FALSE(listener.has_value());
  EXPECT_EQ(listener.error().kind(), HotkeyError::Kind::AccessibilityNotGranted);
  EXPECT_EQ(listener.error().message(),
            "Accessibility permission not granted. Please enable it in System Settings > Privacy & Security > "
            "Accessibility");
  EXPECT_EQ(source->opened_count(), 0);
}

TEST(EventTapThread, AFailedOpenCarriesTheSourcesText) {
  auto source = std::make_shared<ScriptedKeySource>();
  source->fail_open("no XInput 2.2");
  auto listener = spawn_event_tap_thread(source, nullptr);
  ASSERT_FALSE(listener.has_value());
  EXPECT_EQ(listener.error().message(), "Failed to create event tap: no XInput 2.2");
}

TEST(EventTapThread, ReportsEventsAndStopsWhenDropped) {
  auto source = std::make_shared<ScriptedKeySource>();
  auto blocking = std::make_shared<BlockingSet>();
  auto listener = spawn_event_tap_thread(source, blocking);
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  EXPECT_TRUE(source->is_open());

  {
    std::lock_guard lock(blocking->mutex);
    blocking->hotkeys.insert({M::SHIFT, Key::F5});
  }
  listener->blocking_set_changed();  // returns once the source swallows it
  EXPECT_EQ(source->swallowed(), (std::vector<Hotkey>{{M::SHIFT, Key::F5}}));

  source->push(modifier(T::ModifierDown, M::SHIFT_RIGHT, RawEvent::SHIFT));
  source->push(key(T::KeyDown, Key::F5, RawEvent::SHIFT));
  auto first = listener->events().recv_for(5s);
  auto second = listener->events().recv_for(5s);
  ASSERT_TRUE(first.value && second.value);
  EXPECT_EQ(*first.value, mod_report(M::SHIFT_RIGHT, M::SHIFT_RIGHT, true));
  EXPECT_EQ(*second.value, key_report(Key::F5, M::SHIFT_RIGHT, true));
  EXPECT_EQ(source->wait_for_decisions(2, 5s), (std::vector<bool>{false, true}));

  const auto before = std::chrono::steady_clock::now();
  listener = std::unexpected(HotkeyError::empty());  // drops the listener
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_TRUE(source->was_closed());
  EXPECT_TRUE(source->swallowed().empty());
}

TEST(EventTapThread, ALostSourceClosesTheEventChannel) {
  auto source = std::make_shared<ScriptedKeySource>();
  auto listener = spawn_event_tap_thread(source, nullptr);
  ASSERT_TRUE(listener.has_value());
  source->end();
  auto r = listener->events().recv_for(5s);
  EXPECT_EQ(r.status, core::RecvStatus::Closed);
  EXPECT_TRUE(source->was_closed());
}

}  // namespace
}  // namespace orvalo::nimbo_keys
