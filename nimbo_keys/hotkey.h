// A hotkey (modifiers plus an optional key), its id, the hook's error type and the parser of
// shortcut strings as the settings store holds them ("ctrl+shift+a", "fn", "option+space").
//
//   auto hotkey = parse_nimbo_keys_hotkey("lctrl+rshift+a");   // or a HotkeyError
//   hotkey->display();                                           // "CtrlLeft+ShiftRight+A"
//
// Plain values; safe to copy between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nimbo_keys/key.h"
#include "nimbo_keys/modifiers.h"

namespace orvalo::nimbo_keys {

struct Hotkey {
  Modifiers modifiers;
  std::optional<Key> key;  // none: a modifier-only hotkey

  bool operator==(const Hotkey&) const = default;

  // "(none)", "A", "Ctrl+Opt", "CtrlLeft+Shift+A".
  std::string display() const;
  // "Hotkey { modifiers: Modifiers(CTRL_LEFT), key: Some(A) }".
  std::string debug() const;
};

struct HotkeyId {
  std::uint32_t value = 0;

  bool operator==(const HotkeyId&) const = default;
  // "HotkeyId(0)".
  std::string debug() const;
};

class HotkeyError {
 public:
  enum class Kind {
    AccessibilityNotGranted,
    EventTapCreation,
    HotkeyNotFound,
    HotkeyAlreadyRegistered,
    EmptyHotkey,
    InvalidFormat,
    UnknownKey,
  };

  static HotkeyError accessibility_not_granted() { return {Kind::AccessibilityNotGranted, {}}; }
  static HotkeyError event_tap_creation(std::string reason) { return {Kind::EventTapCreation, std::move(reason)}; }
  static HotkeyError not_found(HotkeyId id) { return {Kind::HotkeyNotFound, id.debug()}; }
  static HotkeyError already_registered(const Hotkey& hotkey, HotkeyId existing);
  static HotkeyError empty() { return {Kind::EmptyHotkey, {}}; }
  static HotkeyError invalid_format(std::string detail) { return {Kind::InvalidFormat, std::move(detail)}; }
  static HotkeyError unknown_key(std::string name) { return {Kind::UnknownKey, std::move(name)}; }

  Kind kind() const { return kind_; }
  // The text the variant carries ("Ctrl+A (id: HotkeyId(0))", the unknown name, ...).
  const std::string& detail() const { return detail_; }
  // The message shown to the user, e.g. "Unknown key: foo".
  std::string message() const;

 private:
  HotkeyError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Parses a shortcut string: pieces joined by "+", trimmed and compared after full Unicode
// lower-casing, modifiers and at most one key in any order, empty pieces skipped; the web key
// name "IntlBackslash" stands for the section key. Fails with EmptyHotkey, InvalidFormat (a
// second key) or UnknownKey.
std::expected<Hotkey, HotkeyError> parse_nimbo_keys_hotkey(std::string_view text);

}  // namespace orvalo::nimbo_keys

template <>
struct std::hash<orvalo::nimbo_keys::Hotkey> {
  std::size_t operator()(const orvalo::nimbo_keys::Hotkey& h) const noexcept {
    const std::uint64_t key = h.key ? static_cast<std::uint64_t>(*h.key) : orvalo::nimbo_keys::kNoKey;
    return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(h.modifiers.bits()) << 8) | key);
  }
};

template <>
struct std::hash<orvalo::nimbo_keys::HotkeyId> {
  std::size_t operator()(const orvalo::nimbo_keys::HotkeyId& id) const noexcept {
    return std::hash<std::uint32_t>{}(id.value);
  }
};
