// The keys of the keyboard hook: keyboard keys, Japanese keys, keypad keys and mouse buttons,
// 114 values stored in 8 bits (255 stands for "no key" wherever a key is optional). Each key has
// a display name used in messages; in lower case it is the key's name in shortcut strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalo::nimbo_keys {

enum class Key : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  Space, Return, Tab, Escape, Delete, ForwardDelete, Insert, Home, End, PageUp, PageDown,
  LeftArrow, RightArrow, UpArrow, DownArrow,
  Minus, Equal, LeftBracket, RightBracket, Backslash, Semicolon, Quote, Comma, Period, Slash, Grave,
  Section, JisYen, JisUnderscore, JisEisu, JisKana,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  KeypadDecimal, KeypadMultiply, KeypadPlus, KeypadClear, KeypadDivide, KeypadEnter, KeypadMinus,
  KeypadEquals, KeypadComma,
  CapsLock, ScrollLock, NumLock,
  MouseLeft, MouseRight, MouseMiddle, MouseX1, MouseX2,
};

inline constexpr int kKeyCount = 114;
// The stored value of an absent key.
inline constexpr std::uint8_t kNoKey = 255;

// The key with this index (0 to 113), none otherwise.
std::optional<Key> key_from_index(int index);
// "Left", "§", "Eisu", "KeypadPlus", ...: the name in messages.
std::string_view display_name(Key key);
// "LeftArrow", "JisEisu", ...: the enumerator's own name, for debug forms.
std::string_view variant_name(Key key);
// The key a lower-cased, trimmed shortcut-string name stands for ("esc", "del", "mouse4", ...).
std::optional<Key> key_from_name(std::string_view lowercase_name);

}  // namespace orvalo::nimbo_keys
