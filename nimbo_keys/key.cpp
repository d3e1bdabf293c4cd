/*
 * Holds the names of the keys and finds keys by name. One table, indexed by the key's numeric
 * value, gives the variant and display names; a second, derived from it plus the aliases, maps
 * lower-case names back to keys. Both are built on first use and then only read. The loops that
 * fill them rely on the order of the enumerators in Key, so reordering letters, digits, keypad
 * digits or function keys breaks the names.
 */
#include "nimbo_keys/key.h"

#include <array>
#include <string>
#include <unordered_map>

namespace orvalo::nimbo_keys {
namespace {

// The display name does double duty: shown in messages and, lower-cased, accepted in shortcut
// strings. Changing one therefore changes what stored shortcuts parse to.
struct KeyInfo {
  std::string variant;
  std::string display;
};

// Names beyond the lower-cased display name, by key.
struct Alias {
  Key key;
  std::string_view name;
};

// Entries must be lower-case, because lookup compares exactly. Note that "backspace" is Delete
// while "del" is ForwardDelete. There is no "keypad+" beside the other keypad signs: shortcut
// strings are split at "+", so that key is reached as "keypadplus".
constexpr Alias kAliases[] = {
    {Key::Return, "enter"},
    {Key::Escape, "esc"},
    {Key::Delete, "backspace"},
    {Key::ForwardDelete, "del"},
    {Key::Insert, "ins"},
    {Key::LeftArrow, "leftarrow"},
    {Key::RightArrow, "rightarrow"},
    {Key::UpArrow, "uparrow"},
    {Key::DownArrow, "downarrow"},
    {Key::Minus, "minus"},
    {Key::Equal, "equal"},
    {Key::Equal, "equals"},
    {Key::LeftBracket, "leftbracket"},
    {Key::RightBracket, "rightbracket"},
    {Key::Backslash, "backslash"},
    {Key::Semicolon, "semicolon"},
    {Key::Quote, "quote"},
    {Key::Comma, "comma"},
    {Key::Period, "period"},
    {Key::Slash, "slash"},
    {Key::Grave, "grave"},
    {Key::Grave, "backtick"},
    {Key::Section, "section"},
    {Key::JisYen, "yen"},
    {Key::JisYen, "jisyen"},
    {Key::JisEisu, "jiseisu"},
    {Key::JisEisu, "英数"},
    {Key::JisKana, "jiskana"},
    {Key::JisKana, "かな"},
    {Key::KeypadDecimal, "keypad."},
    {Key::KeypadMultiply, "keypad*"},
    {Key::KeypadDivide, "keypad/"},
    {Key::KeypadMinus, "keypad-"},
    {Key::KeypadEquals, "keypad="},
    {Key::KeypadComma, "keypad,"},
    {Key::CapsLock, "caps"},
    {Key::ScrollLock, "scroll"},
    {Key::MouseLeft, "leftclick"},
    {Key::MouseLeft, "lmb"},
    {Key::MouseLeft, "mouse1"},
    {Key::MouseRight, "rightclick"},
    {Key::MouseRight, "rmb"},
    {Key::MouseRight, "mouse2"},
    {Key::MouseMiddle, "middleclick"},
    {Key::MouseMiddle, "mmb"},
    {Key::MouseMiddle, "mouse3"},
    {Key::MouseX1, "mouse4"},
    {Key::MouseX1, "xbutton1"},
    {Key::MouseX1, "back"},
    {Key::MouseX2, "mouse5"},
    {Key::MouseX2, "xbutton2"},
    {Key::MouseX2, "forward"},
};

// The steps below together fill all 114 slots. A key added to the enum needs an entry here as
// well, or both its names stay empty.
std::array<KeyInfo, kKeyCount> build_infos() {
  std::array<KeyInfo, kKeyCount> t;
  auto set = [&t](Key k, std::string variant, std::string display) {
    t[static_cast<int>(k)] = {std::move(variant), std::move(display)};
  };
  auto same = [&set](Key k, std::string name) { set(k, name, name); };
  // Needs A to Z to be the values 0 to 25: i = 2 gives the key C and the name "C".
  for (int i = 0; i < 26; ++i) same(static_cast<Key>(i), std::string(1, static_cast<char>('A' + i)));
  // The two digit rows need different display names to stay apart in the name table: Num3 shows as
  // "3", Keypad3 as "Keypad3".
  for (int i = 0; i < 10; ++i) {
    set(static_cast<Key>(static_cast<int>(Key::Num0) + i), "Num" + std::to_string(i), std::to_string(i));
    same(static_cast<Key>(static_cast<int>(Key::Keypad0) + i), "Keypad" + std::to_string(i));
  }
  // Counts from 1 to match the names, hence the - 1: F1 has the value 36, so i = 5 gives 40, which
  // is F5.
  for (int i = 1; i <= 20; ++i) same(static_cast<Key>(static_cast<int>(Key::F1) + i - 1), "F" + std::to_string(i));
  // Keys whose display name equals the enumerator's name. Spelling out std::pair in the first
  // element fixes the type for the braced ones after it.
  for (auto [k, n] : {std::pair{Key::Space, "Space"}, {Key::Return, "Return"}, {Key::Tab, "Tab"},
                      {Key::Escape, "Escape"}, {Key::Delete, "Delete"}, {Key::ForwardDelete, "ForwardDelete"},
                      {Key::Insert, "Insert"}, {Key::Home, "Home"}, {Key::End, "End"}, {Key::PageUp, "PageUp"},
                      {Key::PageDown, "PageDown"}, {Key::JisUnderscore, "JisUnderscore"},
                      {Key::KeypadDecimal, "KeypadDecimal"}, {Key::KeypadMultiply, "KeypadMultiply"},
                      {Key::KeypadPlus, "KeypadPlus"}, {Key::KeypadClear, "KeypadClear"},
                      {Key::KeypadDivide, "KeypadDivide"}, {Key::KeypadEnter, "KeypadEnter"},
                      {Key::KeypadMinus, "KeypadMinus"}, {Key::KeypadEquals, "KeypadEquals"},
                      {Key::KeypadComma, "KeypadComma"}, {Key::CapsLock, "CapsLock"},
                      {Key::ScrollLock, "ScrollLock"}, {Key::NumLock, "NumLock"}, {Key::MouseLeft, "MouseLeft"},
                      {Key::MouseRight, "MouseRight"}, {Key::MouseMiddle, "MouseMiddle"},
                      {Key::MouseX1, "MouseX1"}, {Key::MouseX2, "MouseX2"}}) {
    same(k, n);
  }
  // Keys shown differently from their enumerator, as enumerator name, then display name. Their
  // plain words, such as "minus", are accepted only through kAliases.
  for (auto [k, v, d] : {std::tuple{Key::LeftArrow, "LeftArrow", "Left"}, {Key::RightArrow, "RightArrow", "Right"},
                         {Key::UpArrow, "UpArrow", "Up"}, {Key::DownArrow, "DownArrow", "Down"},
                         {Key::Minus, "Minus", "-"}, {Key::Equal, "Equal", "="},
                         {Key::LeftBracket, "LeftBracket", "["}, {Key::RightBracket, "RightBracket", "]"},
                         {Key::Backslash, "Backslash", "\\"}, {Key::Semicolon, "Semicolon", ";"},
                         {Key::Quote, "Quote", "'"}, {Key::Comma, "Comma", ","}, {Key::Period, "Period", "."},
                         {Key::Slash, "Slash", "/"}, {Key::Grave, "Grave", "`"}, {Key::Section, "Section", "§"},
                         {Key::JisYen, "JisYen", "¥"}, {Key::JisEisu, "JisEisu", "Eisu"},
                         {Key::JisKana, "JisKana", "Kana"}}) {
    set(k, v, d);
  }
  return t;
}

// The static is initialised once even when several threads arrive together, and is never changed,
// so views into its strings stay valid while the program runs.
const std::array<KeyInfo, kKeyCount>& infos() {
  static const auto table = build_infos();
  return table;
}

// ASCII lower-casing is enough here: every display name outside ASCII ("§", "¥") has no case.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    // The bytes of multi-byte UTF-8 characters fall outside A to Z and pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// emplace keeps the first entry for a name, so a display name wins over an alias spelled the same.
// Num3 ends up under both "3" and "num3".
const std::unordered_map<std::string, Key>& names() {
  static const auto table = [] {
    std::unordered_map<std::string, Key> m;
    for (int i = 0; i < kKeyCount; ++i) m.emplace(ascii_lower(infos()[i].display), static_cast<Key>(i));
    for (int i = 0; i < 10; ++i) m.emplace("num" + std::to_string(i), static_cast<Key>(static_cast<int>(Key::Num0) + i));
    for (const auto& a : kAliases) m.emplace(std::string(a.name), a.key);
    return m;
  }();
  return table;
}

}  // namespace

std::optional<Key> key_from_index(int index) {
  // The check must come before the cast: 114 and kNoKey (255) both give none here.
  if (index < 0 || index >= kKeyCount) return std::nullopt;
  return static_cast<Key>(index);
}

// The index is not checked, so the key must be a real enumerator, not a cast kNoKey. The view
// points into the static table.
std::string_view display_name(Key key) { return infos()[static_cast<int>(key)].display; }

std::string_view variant_name(Key key) { return infos()[static_cast<int>(key)].variant; }

// Expects the caller to have trimmed and lower-cased the name: "esc" is found, "Esc" is not.
std::optional<Key> key_from_name(std::string_view lowercase_name) {
  const auto& m = names();
  if (auto it = m.find(std::string(lowercase_name)); it != m.end()) return it->second;
  return std::nullopt;
}

}  // namespace orvalo::nimbo_keys
