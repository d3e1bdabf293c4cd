/*
 * Checks the mapping between X11 keycodes and keys in both directions: fixed pairs first, then a
 * round trip over every key index. The reverse lookup returns a list, since one key may have
 * several keycodes or none.
 */
#include <gtest/gtest.h>

#include "platform/key_source_x11.h"

namespace orvalo::platform {
namespace {

using nimbo_keys::Key;

// With the usual Linux evdev keycodes, an X11 keycode is the kernel's key code plus 8: KEY_A is
// 30, hence 38. Codes without a key, including 999, which lies above X11's maximum of 255, must
// give nullopt.
TEST(X11Keycodes, PhysicalPositionsMapToKeys) {
  const std::pair<unsigned, std::optional<Key>> cases[] = {
      {38, Key::A},          {52, Key::Z},         {19, Key::Num0},           {10, Key::Num1},
      {22, Key::Delete},     {119, Key::ForwardDelete}, {36, Key::Return},    {104, Key::KeypadEnter},
      {94, Key::Section},    {132, Key::JisYen},   {97, Key::JisUnderscore},  {90, Key::Keypad0},
      {84, Key::Keypad5},    {14, Key::Num5},      {67, Key::F1},             {198, Key::F20},
      {113, Key::LeftArrow}, {66, Key::CapsLock},  {77, Key::NumLock},        {78, Key::ScrollLock},
      // modifier keys are recognised by their keysyms, not here
      {37, std::nullopt},    {50, std::nullopt},   {64, std::nullopt},        {133, std::nullopt},
      {0, std::nullopt},     {255, std::nullopt},  {999, std::nullopt},
  };
  for (const auto& [keycode, key] : cases) {
    SCOPED_TRACE(keycode);
    EXPECT_EQ(x11_keycode_to_key(keycode), key);
  }
}

TEST(X11Keycodes, EveryKeycodeOfAKeyMapsBack) {
  int with_keycode = 0;
  for (int i = 0; i < nimbo_keys::kKeyCount; ++i) {
    const auto key = *nimbo_keys::key_from_index(i);
    const auto codes = x11_keycodes_for(key);
    if (!codes.empty()) ++with_keycode;
    // A key with an empty list passes this loop unchecked, so the count of keys with keycodes is
    // compared separately below.
    for (unsigned kc : codes) EXPECT_EQ(x11_keycode_to_key(kc), key) << kc;
  }
  // Every keyboard key but the keypad's Clear has a position; mouse buttons have none.
  EXPECT_EQ(with_keycode, nimbo_keys::kKeyCount - 6);
  EXPECT_TRUE(x11_keycodes_for(Key::MouseLeft).empty());
  EXPECT_TRUE(x11_keycodes_for(Key::KeypadClear).empty());
  // The vector comparison fixes the order of the two keycodes as well as their values.
  EXPECT_EQ(x11_keycodes_for(Key::JisEisu), (std::vector<unsigned>{102, 131}));
}

}  // namespace
}  // namespace orvalo::platform
