// Recording a new shortcut with the own key hook: the payload of "nimbo-keys-event", every
// hotkey string parsing back to the same hotkey, the recording loop on the scripted recording
// source, and the recording and suspension commands.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "logging/log.h"
#include "nimbo_keys/hotkey.h"
#include "shortcut/nimbo_keys.h"
#include "shortcut/shortcut_fixture.h"
#include "support/orvalo_instance.h"

namespace orvalo::testing {
namespace {

using namespace std::chrono_literals;
using nimbo_keys::Key;
using nimbo_keys::Modifiers;
using nimbo_keys::RawEvent;
using nimbo_keys::TapEvent;
using M = Modifiers;

// "changed" is the modifier that moved and "held" is what is down after the move, so the release
// of the last modifier passes an empty set. That is how "left control up" ends with an empty
// hotkey_string.
TapEvent modifier_event(Modifiers changed, Modifiers held, bool down) {
  return {TapEvent::ModifierChanged, changed, held, down, std::nullopt};
}
// A key event has no changed modifier, hence the empty braces. Only the "caps lock off" row passes
// false for down; its string still names the key, because a key event keeps its key on the way up.
TapEvent key_event(Modifiers held, Key key, bool down = true) { return {TapEvent::KeyOrButton, {}, held, down, key}; }

TEST(RecordingPayload, TheFieldsForTheCasesTheInterfaceShows) {
  struct Row {
    const char* what;
    TapEvent event;
    const char* json;
  };
  // The modifiers array names a group only when the whole group mask is held. SHIFT gives
  // ["shift"] and "shift+a", while CTRL_LEFT with SHIFT_RIGHT gives an empty array and the sides
  // appear only in hotkey_string, as "ctrl_left+shift_right+a". Groups come out in the fixed order
  // ctrl, option, shift, command, fn, with the key last.
  const Row rows[] = {
      {"left control down", modifier_event(M::CTRL_LEFT, M::CTRL_LEFT, true),
       R"({"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})"},
      {"left control up", modifier_event(M::CTRL_LEFT, {}, false),
       R"({"modifiers":[],"key":null,"is_key_down":false,"hotkey_string":""})"},
      {"both shifts and A", key_event(M::SHIFT, Key::A),
       R"({"modifiers":["shift"],"key":"a","is_key_down":true,"hotkey_string":"shift+a"})"},
      {"fn and space", key_event(M::FN, Key::Space),
       R"({"modifiers":["fn"],"key":"space","is_key_down":true,"hotkey_string":"fn+space"})"},
      {"middle click", key_event({}, Key::MouseMiddle),
       R"({"modifiers":[],"key":"mousemiddle","is_key_down":true,"hotkey_string":"mousemiddle"})"},
      {"caps lock on", key_event({}, Key::CapsLock, true),
       R"({"modifiers":[],"key":"capslock","is_key_down":true,"hotkey_string":"capslock"})"},
      {"caps lock off", key_event({}, Key::CapsLock, false),
       R"({"modifiers":[],"key":"capslock","is_key_down":false,"hotkey_string":"capslock"})"},
      {"sides apart", key_event(M::CTRL_LEFT | M::SHIFT_RIGHT, Key::A),
       R"({"modifiers":[],"key":"a","is_key_down":true,"hotkey_string":"ctrl_left+shift_right+a"})"},
      {"every group", key_event(M::CTRL | M::OPT | M::SHIFT | M::CMD | M::FN, Key::LeftArrow),
       R"({"modifiers":["ctrl","option","shift","command","fn"],"key":"left","is_key_down":true,)"
       R"("hotkey_string":"ctrl+option+shift+command+fn+left"})"},
      {"right option and command", key_event(M::OPT_RIGHT | M::CMD_LEFT, Key::Section),
       R"({"modifiers":[],"key":"§","is_key_down":true,"hotkey_string":"option_right+command_left+§"})"},
  };
  // Comparing the dumped text instead of parsed objects pins the order of the fields as well as
  // their values.
  for (const auto& row : rows) EXPECT_EQ(shortcut::nimbo_keys_event_payload(row.event).dump(), row.json) << row.what;
}

TEST(RecordingPayload, EveryHotkeyStringParsesBackToTheSameHotkey) {
  int checked = 0;
  // 0x200 is 512, so the loop runs through each combination of nine modifier bits, including one
  // side of a group, both sides and neither.
  for (std::uint32_t bits = 0; bits < 0x200; ++bits) {
    // Seven choices per mask: no key at all, then a letter, punctuation, a mouse button and
    // keypad, Japanese and backslash keys. KeypadPlus matters because "+" is also the separator
    // between the pieces of a hotkey string.
    for (std::optional<Key> key : {std::optional<Key>{}, std::optional<Key>{Key::A}, std::optional<Key>{Key::Minus},
                                   std::optional<Key>{Key::MouseX2}, std::optional<Key>{Key::KeypadPlus},
                                   std::optional<Key>{Key::JisEisu}, std::optional<Key>{Key::Backslash}}) {
      // Neither modifier nor key renders as the empty string, which is no hotkey to parse back; it
      // is checked on its own after the loop.
      if (bits == 0 && !key) continue;
      const TapEvent event{TapEvent::KeyOrButton, {}, Modifiers(bits), true, key};
      const auto text = shortcut::recording_hotkey_string(event);
      auto parsed = nimbo_keys::parse_nimbo_keys_hotkey(text);
      ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
      // The comparison uses the exact bits, so a one-sided modifier must not widen to its group,
      // and a group name must come back as both sides.
      EXPECT_EQ(*parsed, (nimbo_keys::Hotkey{Modifiers(bits), key})) << text;
      ++checked;
    }
  }
  // 512 masks times 7 key choices, less the one skipped pair, makes 3583. The count guards against
  // a loop that silently checks less.
  EXPECT_EQ(checked, 0x200 * 7 - 1);
  EXPECT_EQ(shortcut::recording_hotkey_string(TapEvent{}), "") << "neither modifier nor key";
}

class Recording : public BackendTest {
 protected:
  Recording() {
    store->change([](settings::AppSettings& s) {
      // Blank bindings keep the default shortcuts out of the hook, so a hotkey exists in these
      // tests only where a test registers it.
      for (auto& [id, b] : s.bindings) b.current_binding = "";
      s.keyboard_implementation = settings::KeyboardImplementation::NimboKeys;
    });
  }
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
};

TEST_F(Recording, TheLoopSendsEveryKeyEventToEveryWindowUntilTheStop) {
  // The start of the backend creates NimboKeysState; a recording started earlier is refused, and
  // the try_get below would find nothing.
  ASSERT_TRUE(shortcut::init_nimbo_keys_shortcuts(*app));
  ASSERT_TRUE(shortcut::start_nimbo_keys_recording(app->state(), emitter, "transcribe"));
  auto state = app->state().try_get<shortcut::NimboKeysState>();
  EXPECT_TRUE(state->recording_active.load());
  EXPECT_EQ(**state->recording_binding_id.lock(), "transcribe");

  // The recording source observes: nothing it sees is swallowed, even a registered hotkey.
  ASSERT_TRUE(state->register_binding({.id = "quick_ask", .current_binding = "ctrl+a"}));
  // The modifier goes down before the key, as on a real keyboard, and the second event carries the
  // CONTROL flag. This is the same ctrl+a that was just registered for quick_ask.
  recording_source->push({RawEvent::Type::ModifierDown, RawEvent::CONTROL, std::nullopt, Modifiers::CTRL_LEFT});
  recording_source->push({RawEvent::Type::KeyDown, RawEvent::CONTROL, Key::A, {}});
  // One decision per pushed event, where true would mean swallowed. Both are false, so the keys
  // still reach other applications while a shortcut is recorded.
  EXPECT_EQ(recording_source->wait_for_decisions(2, 5s), (std::vector<bool>{false, false}));
  // The events are sent from the loop's own thread, so the test polls for them instead of reading
  // the emitter at once.
  ASSERT_TRUE(eventually([&] { return emitter->named("nimbo-keys-event").size() == 2; }, 5s));
  const auto events = emitter->named("nimbo-keys-event");
  EXPECT_EQ(events[0].window, "*");
  EXPECT_EQ(events[0].payload["hotkey_string"], "ctrl_left");
  EXPECT_EQ(events[1].payload["hotkey_string"], "ctrl_left+a");
  EXPECT_EQ(events[1].payload["key"], "a");

  // The capture has to exist before the stop, or the loop's last message could be missed.
  logging::LogCapture log;
  ASSERT_TRUE(shortcut::stop_nimbo_keys_recording(app->state()));
  // The loop may still be winding down when the stop command returns. Waiting for its last message
  // makes the checks on the source and on later events meaningful.
  EXPECT_TRUE(eventually([&] { return log.contains("Recording loop ended"); }, 5s));
  EXPECT_TRUE(recording_source->was_closed()) << "the listener was dropped";
  EXPECT_FALSE(state->recording_binding_id.lock()->has_value());
  EXPECT_FALSE(state->recording_active.load());
  recording_source->push({RawEvent::Type::KeyDown, 0, Key::B, {}});  // nobody listens any more
  EXPECT_EQ(emitter->named("nimbo-keys-event").size(), 2u) << "nothing after the stop";
  const auto m = log.messages(logging::Level::Debug);
  EXPECT_EQ(std::count(m.begin(), m.end(), "Recording loop ended"), 1);
}

TEST_F(Recording, StartAndStopRefuseBeforeTheBackendWhileBusyAndUnderAnotherImplementation) {
  // Before the backend started.
  EXPECT_EQ(shortcut::start_nimbo_keys_recording(app->state(), emitter, "transcribe").error(),
            "NimboKeysState not initialized");
  EXPECT_EQ(shortcut::stop_nimbo_keys_recording(app->state()).error(), "NimboKeysState not initialized");
  ASSERT_TRUE(shortcut::init_nimbo_keys_shortcuts(*app));

  // A stop with nothing to stop succeeds, so the interface can send one without tracking whether a
  // recording runs.
  EXPECT_TRUE(shortcut::stop_nimbo_keys_recording(app->state())) << "stop without a start";
  ASSERT_TRUE(shortcut::start_nimbo_keys_recording(app->state(), emitter, "transcribe"));
  EXPECT_EQ(shortcut::start_nimbo_keys_recording(app->state(), emitter, "quick_ask").error(), "Already recording");
  auto state = app->state().try_get<shortcut::NimboKeysState>();
  // The refused start names another binding, so this shows that it fails before it overwrites the
  // id of the running one.
  EXPECT_EQ(**state->recording_binding_id.lock(), "transcribe") << "the first recording runs on";
  EXPECT_TRUE(state->recording_loop_running->load());
  // A refused start must not open a second listener on the key source either.
  EXPECT_EQ(recording_source->opened_count(), 1);
  ASSERT_TRUE(shortcut::stop_nimbo_keys_recording(app->state()));

  // The recording is stopped before the setting changes, since the stop command too is refused
  // once another implementation is set.
  store->change([](settings::AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::Shell; });
  EXPECT_EQ(shortcut::start_nimbo_keys_recording(app->state(), emitter, "transcribe").error(),
            "nimbo-keys is not the active keyboard implementation");
  EXPECT_EQ(shortcut::stop_nimbo_keys_recording(app->state()).error(),
            "nimbo-keys is not the active keyboard implementation");
  EXPECT_EQ(recording_source->opened_count(), 1) << "nothing was started";
}

TEST_F(Recording, AListenerThatCannotStartIsReported) {
  ASSERT_TRUE(shortcut::init_nimbo_keys_shortcuts(*app));
  // This takes the trust from the recording source only. The fixture's own flag, which the
  // backend's Accessibility check reads, stays true, so the hook starts and the failure comes from
  // the listener.
  recording_source->set_trusted(false);
  EXPECT_EQ(shortcut::start_nimbo_keys_recording(app->state(), emitter, "transcribe").error(),
            "Failed to create keyboard listener: Accessibility permission not granted. Please enable it in System "
            "Settings > Privacy & Security > Accessibility");
  // A failed start leaves the flag down, so it does not look like a recording in progress.
  EXPECT_FALSE(app->state().try_get<shortcut::NimboKeysState>()->recording_active.load());
}

}  // namespace
}  // namespace orvalo::testing
