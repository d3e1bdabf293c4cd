#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "nimbo_keys/hotkey.h"

namespace orvalo::nimbo_keys {
namespace {

using M = Modifiers;

std::string upper(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

Hotkey parsed(const std::string& text) {
  auto h = parse_nimbo_keys_hotkey(text);
  EXPECT_TRUE(h.has_value()) << text << ": " << (h ? "" : h.error().message());
  return h.value_or(Hotkey{});
}

TEST(HotkeyParse, EveryModifierNameInBothLetterCases) {
  const std::vector<std::pair<M, std::vector<std::string>>> table = {
      {M::FN, {"fn", "function"}},
      {M::CMD, {"cmd", "command", "super", "win", "windows", "meta"}},
      {M::CMD_LEFT, {"lcmd", "lcommand", "cmdleft", "cmd_left", "commandleft", "command_left", "superleft",
                     "super_left", "winleft", "win_left", "windowsleft", "windows_left", "metaleft", "meta_left"}},
      {M::CMD_RIGHT, {"rcmd", "rcommand", "cmdright", "cmd_right", "commandright", "command_right", "superright",
                      "super_right", "winright", "win_right", "windowsright", "windows_right", "metaright",
                      "meta_right"}},
      {M::CTRL, {"ctrl", "control"}},
      {M::CTRL_LEFT, {"lctrl", "lcontrol", "ctrlleft", "ctrl_left", "controlleft", "control_left"}},
      {M::CTRL_RIGHT, {"rctrl", "rcontrol", "ctrlright", "ctrl_right", "controlright", "control_right"}},
      {M::OPT, {"opt", "option", "alt"}},
      {M::OPT_LEFT, {"lopt", "loption", "lalt", "optleft", "opt_left", "optionleft", "option_left", "altleft",
                     "alt_left"}},
      {M::OPT_RIGHT, {"ropt", "roption", "ralt", "altgr", "optright", "opt_right", "optionright", "option_right",
                      "altright", "alt_right"}},
      {M::SHIFT, {"shift"}},
      {M::SHIFT_LEFT, {"lshift", "shiftleft", "shift_left"}},
      {M::SHIFT_RIGHT, {"rshift", "shiftright", "shift_right"}},
  };
  for (const auto& [flags, names] : table) {
    for (const auto& name : names) {
      for (const auto& text : {name, upper(name), name + "+a"}) {
        SCOPED_TRACE(text);
        const auto h = parsed(text);
        EXPECT_EQ(h.modifiers, flags);
        EXPECT_EQ(h.key, text.ends_with("+a") ? std::optional(Key::A) : std::nullopt);
      }
    }
  }
}

TEST(HotkeyParse, EveryKeyNameInBothLetterCases) {
  std::vector<std::pair<Key, std::vector<std::string>>> table = {
      {Key::Space, {"space"}},
      {Key::Return, {"return", "enter"}},
      {Key::Tab, {"tab"}},
      {Key::Escape, {"escape", "esc"}},
      {Key::Delete, {"delete", "backspace"}},
      {Key::ForwardDelete, {"forwarddelete", "del"}},
      {Key::Insert, {"insert", "ins"}},
      {Key::Home, {"home"}},
      {Key::End, {"end"}},
      {Key::PageUp, {"pageup"}},
      {Key::PageDown, {"pagedown"}},
      {Key::LeftArrow, {"left", "leftarrow"}},
      {Key::RightArrow, {"right", "rightarrow"}},
      {Key::UpArrow, {"up", "uparrow"}},
      {Key::DownArrow, {"down", "downarrow"}},
      {Key::Minus, {"-", "minus"}},
      {Key::Equal, {"=", "equal", "equals"}},
      {Key::LeftBracket, {"[", "leftbracket"}},
      {Key::RightBracket, {"]", "rightbracket"}},
      {Key::Backslash, {"\\", "backslash"}},
      {Key::Semicolon, {";", "semicolon"}},
      {Key::Quote, {"'", "quote"}},
      {Key::Comma, {",", "comma"}},
      {Key::Period, {".", "period"}},
      {Key::Slash, {"/", "slash"}},
      {Key::Grave, {"`", "grave", "backtick"}},
      {Key::Section, {"§", "section", "intlbackslash"}},
      {Key::JisYen, {"¥", "yen", "jisyen"}},
      {Key::JisUnderscore, {"jisunderscore"}},
      {Key::JisEisu, {"eisu", "jiseisu", "英数"}},
      {Key::JisKana, {"kana", "jiskana", "かな"}},
      {Key::KeypadDecimal, {"keypad.", "keypaddecimal"}},
      {Key::KeypadMultiply, {"keypad*", "keypadmultiply"}},
      {Key::KeypadPlus, {"keypadplus"}},
      {Key::KeypadClear, {"keypadclear"}},
      {Key::KeypadDivide, {"keypad/", "keypaddivide"}},
      {Key::KeypadEnter, {"keypadenter"}},
      {Key::KeypadMinus, {"keypad-", "keypadminus"}},
      {Key::KeypadEquals, {"keypad=", "keypadequals"}},
      {Key::KeypadComma, {"keypad,", "keypadcomma"}},
      {Key::CapsLock, {"capslock", "caps"}},
      {Key::ScrollLock, {"scrolllock", "scroll"}},
      {Key::NumLock, {"numlock"}},
      {Key::MouseLeft, {"mouseleft", "leftclick", "lmb", "mouse1"}},
      {Key::MouseRight, {"mouseright", "rightclick", "rmb", "mouse2"}},
      {Key::MouseMiddle, {"mousemiddle", "middleclick", "mmb", "mouse3"}},
      {Key::MouseX1, {"mousex1", "mouse4", "xbutton1", "back"}},
      {Key::MouseX2, {"mousex2", "mouse5", "xbutton2", "forward"}},
  };
  for (int i = 0; i < 26; ++i) table.push_back({static_cast<Key>(i), {std::string(1, static_cast<char>('a' + i))}});
  for (int i = 0; i < 10; ++i) {
    table.push_back({static_cast<Key>(static_cast<int>(Key::Num0) + i), {std::to_string(i), "num" + std::to_string(i)}});
    table.push_back({static_cast<Key>(static_cast<int>(Key::Keypad0) + i), {"keypad" + std::to_string(i)}});
  }
  for (int i = 1; i <= 20; ++i) table.push_back({static_cast<Key>(static_cast<int>(Key::F1) + i - 1), {"f" + std::to_string(i)}});

  std::unordered_set<int> covered;
  for (const auto& [key, names] : table) {
    covered.insert(static_cast<int>(key));
    for (const auto& name : names) {
      for (const auto& text : {name, upper(name), "shift+" + upper(name)}) {
        SCOPED_TRACE(text);
        const auto h = parsed(text);
        EXPECT_EQ(h.key, key);
        EXPECT_EQ(h.modifiers, text.starts_with("shift+") ? M::SHIFT : M{});
      }
    }
  }
  EXPECT_EQ(covered.size(), static_cast<std::size_t>(kKeyCount));
}

TEST(HotkeyParse, LookalikeNamesPickTheDocumentedKey) {
  const std::vector<std::pair<std::string, Hotkey>> cases = {
      {"num5", {M{}, Key::Num5}},
      {"keypad5", {M{}, Key::Keypad5}},
      {"del", {M{}, Key::ForwardDelete}},
      {"delete", {M{}, Key::Delete}},
      {"back", {M{}, Key::MouseX1}},
      {"forward", {M{}, Key::MouseX2}},
      {"ctrl+", {M::CTRL, std::nullopt}},
      {"+ctrl++a+", {M::CTRL, Key::A}},
      {"a+ctrl", {M::CTRL, Key::A}},
      {" Ctrl + Shift + A ", {M::CTRL | M::SHIFT, Key::A}},
      {"lctrl+rctrl+a", {M::CTRL, Key::A}},
      {"ctrl+ctrl+a", {M::CTRL, Key::A}},
      {"IntlBackslash", {M{}, Key::Section}},
      {"shift + INTLBACKSLASH", {M::SHIFT, Key::Section}},
      {"ctrl+\u00a0a\u3000", {M::CTRL, Key::A}},  // Unicode blanks are trimmed too
      {"ctrl+\u212a", {M::CTRL, Key::K}},        // the Kelvin sign lower-cases to k
      {"fn", {M::FN, std::nullopt}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parsed(text), expected);
  }
}

TEST(HotkeyParse, BadTextsFailWithTheirMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"   ", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"+", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {" + + ", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"ctrl+a+b", "Invalid hotkey format: Multiple keys specified: already have a key, found 'b'"},
      {"A + Space", "Invalid hotkey format: Multiple keys specified: already have a key, found 'Space'"},
      {"ctrl+foo", "Unknown key: foo"},
      {"ctrl+ Hyper ", "Unknown key: Hyper"},
      {"plus", "Unknown key: plus"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto h = parse_nimbo_keys_hotkey(text);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().message(), message);
  }
}

TEST(HotkeyDisplay, GroupsInFixedOrderWithSides) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lctrl+rshift+a", "CtrlLeft+ShiftRight+A"},
      {"cmd+shift+opt+ctrl+fn+space", "Ctrl+Opt+Shift+Cmd+Fn+Space"},
      {"rcmd+lalt", "OptLeft+CmdRight"},
      {"ctrl+opt", "Ctrl+Opt"},
      {"left", "Left"},
      {"intlbackslash", "§"},
      {"jiseisu", "Eisu"},
      {"shift+keypad.", "Shift+KeypadDecimal"},
      {"7", "7"},
  };
  for (const auto& [text, display] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parsed(text).display(), display);
  }
  EXPECT_EQ(Hotkey{}.display(), "(none)");
}

TEST(HotkeyDisplay, EveryDisplayNameParsesBackToItsKey) {
  for (int i = 0; i < kKeyCount; ++i) {
    const auto key = *key_from_index(i);
    std::string name(display_name(key));
    SCOPED_TRACE(name);
    EXPECT_EQ(parsed(name).key, key);
  }
  EXPECT_FALSE(key_from_index(kKeyCount).has_value());
}

TEST(HotkeyDebug, FormsNameTheFlagsAndTheVariant) {
  EXPECT_EQ((M::CTRL_LEFT | M::FN | M::OPT_RIGHT).debug(), "Modifiers(CTRL_LEFT | FN | OPT_RIGHT)");
  EXPECT_EQ(M{}.debug(), "Modifiers()");
  EXPECT_EQ(HotkeyId{7}.debug(), "HotkeyId(7)");
  EXPECT_EQ((Hotkey{M::CMD, Key::LeftArrow}.debug()), "Hotkey { modifiers: Modifiers(CMD_LEFT | CMD_RIGHT), key: Some(LeftArrow) }");
  EXPECT_EQ((Hotkey{M::FN, std::nullopt}.debug()), "Hotkey { modifiers: Modifiers(FN), key: None }");
}

TEST(ModifierMatching, SidesGroupsAndFunction) {
  struct Case {
    M hotkey, held;
    bool matches;
  } cases[] = {
      {M::CTRL_LEFT, M::CTRL_RIGHT, false},
      {M::CTRL_LEFT, M::CTRL_LEFT, true},
      {M::CTRL_LEFT, M::CTRL_LEFT | M::CTRL_RIGHT, true},
      {M::CTRL_RIGHT, M::CTRL_LEFT, false},
      {M::CTRL, M::CTRL_LEFT, true},
      {M::CTRL, M::CTRL_RIGHT, true},
      {M::CTRL, M{}, false},
      {M::CTRL, M::CTRL_LEFT | M::SHIFT_LEFT, false},
      {M{}, M{}, true},
      {M{}, M::OPT_RIGHT, false},
      {M::CTRL, M::CTRL_LEFT | M::FN, false},
      {M::FN, M::FN, true},
      {M::FN, M{}, false},
      {M::CMD | M::SHIFT, M::CMD_RIGHT | M::SHIFT_LEFT, true},
      {M::CMD_LEFT | M::OPT, M::CMD_LEFT | M::OPT_LEFT | M::OPT_RIGHT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hotkey.debug() + " held " + c.held.debug());
    EXPECT_EQ(Modifiers::matches(c.hotkey, c.held), c.matches);
  }
}

TEST(HotkeyError, EveryMessage) {
  EXPECT_EQ(HotkeyError::accessibility_not_granted().message(),
            "Accessibility permission not granted. Please enable it in System Settings > Privacy & Security > "
            "Accessibility");
  EXPECT_EQ(HotkeyError::event_tap_creation("boom").message(), "Failed to create event tap: boom");
  EXPECT_EQ(HotkeyError::not_found(HotkeyId{4}).message(), "Hotkey with id HotkeyId(4) not found");
  EXPECT_EQ(HotkeyError::already_registered(parsed("cmd+a"), HotkeyId{0}).message(),
            "Hotkey already registered: Cmd+A (id: HotkeyId(0))");
}

TEST(HotkeyIdentity, SideFlagsMakeDifferentHotkeys) {
  std::unordered_set<Hotkey> set{parsed("cmd+a"), parsed("lcmd+a"), parsed("a+command"), parsed("cmd")};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains(Hotkey{M::CMD_LEFT, Key::A}));
  EXPECT_FALSE(set.contains(Hotkey{M::CMD_RIGHT, Key::A}));
}

}  // namespace
}  // namespace orvalo::nimbo_keys
