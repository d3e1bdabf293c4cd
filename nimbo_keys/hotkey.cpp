#include "nimbo_keys/hotkey.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <unordered_map>
#include <vector>

namespace orvalo::nimbo_keys {
namespace {

std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find('+', start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// Trims Unicode white space (the White_Space property) from both ends.
std::string_view trim(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Full Unicode lower-casing, independent of the user's locale.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

const std::unordered_map<std::string_view, Modifiers>& modifier_names() {
  static const std::unordered_map<std::string_view, Modifiers> table = [] {
    std::unordered_map<std::string_view, Modifiers> m;
    auto add = [&m](Modifiers flags, std::initializer_list<std::string_view> names) {
      for (auto n : names) m.emplace(n, flags);
    };
    add(Modifiers::FN, {"fn", "function"});
    add(Modifiers::CMD, {"cmd", "command", "super", "win", "windows", "meta"});
    add(Modifiers::CMD_LEFT, {"lcmd", "lcommand", "cmdleft", "cmd_left", "commandleft", "command_left", "superleft",
                              "super_left", "winleft", "win_left", "windowsleft", "windows_left", "metaleft",
                              "meta_left"});
    add(Modifiers::CMD_RIGHT, {"rcmd", "rcommand", "cmdright", "cmd_right", "commandright", "command_right",
                               "superright", "super_right", "winright", "win_right", "windowsright", "windows_right",
                               "metaright", "meta_right"});
    add(Modifiers::CTRL, {"ctrl", "control"});
    add(Modifiers::CTRL_LEFT, {"lctrl", "lcontrol", "ctrlleft", "ctrl_left", "controlleft", "control_left"});
    add(Modifiers::CTRL_RIGHT, {"rctrl", "rcontrol", "ctrlright", "ctrl_right", "controlright", "control_right"});
    add(Modifiers::OPT, {"opt", "option", "alt"});
    add(Modifiers::OPT_LEFT, {"lopt", "loption", "lalt", "optleft", "opt_left", "optionleft", "option_left",
                              "altleft", "alt_left"});
    add(Modifiers::OPT_RIGHT, {"ropt", "roption", "ralt", "altgr", "optright", "opt_right", "optionright",
                               "option_right", "altright", "alt_right"});
    add(Modifiers::SHIFT, {"shift"});
    add(Modifiers::SHIFT_LEFT, {"lshift", "shiftleft", "shift_left"});
    add(Modifiers::SHIFT_RIGHT, {"rshift", "shiftright", "shift_right"});
    return m;
  }();
  return table;
}

}  // namespace

std::string Hotkey::display() const {
  const auto mods = modifiers.display();
  if (mods.empty() && !key) return "(none)";
  if (mods.empty()) return std::string(display_name(*key));
  if (!key) return mods;
  return mods + "+" + std::string(display_name(*key));
}

std::string Hotkey::debug() const {
  return fmt::format("Hotkey {{ modifiers: {}, key: {} }}", modifiers.debug(),
                     key ? fmt::format("Some({})", variant_name(*key)) : std::string("None"));
}

std::string HotkeyId::debug() const { return fmt::format("HotkeyId({})", value); }

HotkeyError HotkeyError::already_registered(const Hotkey& hotkey, HotkeyId existing) {
  return {Kind::HotkeyAlreadyRegistered, fmt::format("{} (id: {})", hotkey.display(), existing.debug())};
}

std::string HotkeyError::message() const {
  switch (kind_) {
    case Kind::AccessibilityNotGranted:
      return "Accessibility permission not granted. Please enable it in System Settings > Privacy & Security > "
             "Accessibility";
    case Kind::EventTapCreation:
      return fmt::format("Failed to create event tap: {}", detail_);
    case Kind::HotkeyNotFound:
      return fmt::format("Hotkey with id {} not found", detail_);
    case Kind::HotkeyAlreadyRegistered:
      return fmt::format("Hotkey already registered: {}", detail_);
    case Kind::EmptyHotkey:
      return "Hotkey cannot be empty (must have at least a key or modifiers)";
    case Kind::InvalidFormat:
      return fmt::format("Invalid hotkey format: {}", detail_);
    case Kind::UnknownKey:
      return fmt::format("Unknown key: {}", detail_);
  }
  return {};
}

std::expected<Hotkey, HotkeyError> parse_nimbo_keys_hotkey(std::string_view text) {
  // Step one: trim every piece and spell the web name of the ISO key as ours.
  std::string normalised;
  bool first = true;
  for (auto piece : split_plus(text)) {
    if (!first) normalised += '+';
    first = false;
    piece = trim(piece);
    if (lower(piece) == "intlbackslash") {
      normalised += "section";
    } else {
      normalised += piece;
    }
  }
  const auto whole = trim(normalised);
  if (whole.empty()) return std::unexpected(HotkeyError::empty());

  Hotkey hotkey;
  bool any_modifier = false;
  for (auto raw : split_plus(whole)) {
    const auto piece = trim(raw);
    if (piece.empty()) continue;
    const auto name = lower(piece);
    if (auto it = modifier_names().find(name); it != modifier_names().end()) {
      hotkey.modifiers |= it->second;
      any_modifier = true;
      continue;
    }
    if (hotkey.key) {
      return std::unexpected(HotkeyError::invalid_format(
          fmt::format("Multiple keys specified: already have a key, found '{}'", piece)));
    }
    auto key = key_from_name(name);
    if (!key) return std::unexpected(HotkeyError::unknown_key(std::string(piece)));
    hotkey.key = key;
  }
  if (!any_modifier && !hotkey.key) return std::unexpected(HotkeyError::empty());
  return hotkey;
}

}  // namespace orvalo::nimbo_keys
