// XTest key events on a private X connection. Keysyms come from the server's current mapping;
// characters it has no key for borrow a key code that carries no keysym.
#include "platform/keyboard_synthesizer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace orvalo::platform {

namespace {

const char* direction_name(KeyDirection d) {
  return d == KeyDirection::Press ? "press" : d == KeyDirection::Release ? "release" : "click";
}
const char* key_name(NamedKey k) {
  switch (k) {
    case NamedKey::Command: return "Command";
    case NamedKey::Control: return "Control";
    case NamedKey::Shift: return "Shift";
    case NamedKey::Return: return "Return";
    case NamedKey::Insert: return "Insert";
  }
  return "?";
}

// Decodes UTF-8; invalid bytes become U+FFFD.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

KeySym keysym_for(char32_t c) {
  if (c == '\n' || c == '\r') return XK_Return;
  if (c == '\t') return XK_Tab;
  if (c == '\b') return XK_BackSpace;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000 | c);
}

class XTestSynthesizer final : public KeyboardSynthesizer {
 public:
  explicit XTestSynthesizer(Display* display) : display_(display) {
    XSetIOErrorExitHandler(display_, [](Display*, void* self) { static_cast<XTestSynthesizer*>(self)->broken_ = true; }, this);
    XDisplayKeycodes(display_, &min_keycode_, &max_keycode_);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_keycode_), max_keycode_ - min_keycode_ + 1, &per);
    if (map) {
      // Key codes with no keysym at all are borrowed for other characters.
      for (int code = max_keycode_; code >= min_keycode_; --code) {
        bool empty = true;
        for (int k = 0; k < per; ++k) empty = empty && map[(code - min_keycode_) * per + k] == NoSymbol;
        if (empty) spares_.push_back({static_cast<KeyCode>(code), NoSymbol, 0});
      }
      XFree(map);
    }
  }
  ~XTestSynthesizer() override {
    if (!broken_) unbind_spares();
    XCloseDisplay(display_);
  }

  std::expected<void, std::string> key(NamedKey key, KeyDirection direction) override {
    KeySym sym = NoSymbol;
    switch (key) {
      case NamedKey::Command:
      case NamedKey::Control: sym = XK_Control_L; break;
      case NamedKey::Shift: sym = XK_Shift_L; break;
      case NamedKey::Return: sym = XK_Return; break;
      case NamedKey::Insert: sym = XK_Insert; break;
    }
    return send_keysym(sym, direction);
  }

  std::expected<void, std::string> raw(std::uint16_t virtual_key, KeyDirection direction) override {
    KeySym sym = NoSymbol;
    switch (virtual_key) {
      case 0: sym = XK_a; break;
      case 8: sym = XK_c; break;
      case 9: sym = XK_v; break;
      case 7: sym = XK_x; break;
      case 6: sym = XK_z; break;
      case 36: sym = XK_Return; break;
      case 48: sym = XK_Tab; break;
      case 51: sym = XK_BackSpace; break;
      case 53: sym = XK_Escape; break;
      case 114: sym = XK_Insert; break;
      case 117: sym = XK_Delete; break;
      case 123: sym = XK_Left; break;
      case 124: sym = XK_Right; break;
      case 125: sym = XK_Down; break;
      case 126: sym = XK_Up; break;
      default: return std::unexpected(fmt::format("no key for virtual key code {}", virtual_key));
    }
    return send_keysym(sym, direction);
  }

  std::expected<void, std::string> unicode(char32_t character, KeyDirection direction) override {
    return send_character(character, direction);
  }

  std::expected<void, std::string> text(std::string_view text) override {
    std::expected<void, std::string> sent;
    for (char32_t c : code_points(text)) {
      sent = send_character(c, KeyDirection::Click);
      if (!sent) break;
    }
    XSync(display_, False);
    return sent;
  }

  std::expected<PointerLocation, std::string> pointer_location() override {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
      return std::unexpected(std::string("the pointer is on another screen"));
    }
    return PointerLocation{rx, ry};
  }

 private:
  std::expected<void, std::string> send_code(KeyCode code, KeyDirection direction) {
    if (broken_) return std::unexpected(std::string("the connection to the X display was lost"));
    if (direction != KeyDirection::Release && !XTestFakeKeyEvent(display_, code, True, CurrentTime)) {
      return std::unexpected(std::string("the key press was refused"));
    }
    if (direction != KeyDirection::Press && !XTestFakeKeyEvent(display_, code, False, CurrentTime)) {
      return std::unexpected(std::string("the key release was refused"));
    }
    XFlush(display_);
    return {};
  }

  std::expected<void, std::string> send_keysym(KeySym sym, KeyDirection direction) {
    KeyCode code = XKeysymToKeycode(display_, sym);
    if (code == 0) return std::unexpected(fmt::format("no key code for keysym {:#x}", sym));
    return send_code(code, direction);
  }

  // The shift level (0 or 1) of the first group at which `code` gives `sym`.
  std::optional<int> level_of(KeyCode code, KeySym sym) {
    for (int level = 0; level < 2; ++level) {
      if (XkbKeycodeToKeysym(display_, code, 0, level) == sym) return level;
    }
    return std::nullopt;
  }

  std::expected<void, std::string> send_character(char32_t c, KeyDirection direction) {
    KeySym sym = keysym_for(c);
    KeyCode code = XKeysymToKeycode(display_, sym);
    if (code != 0 && !is_spare(code)) {
      if (auto level = level_of(code, sym)) {
        if (*level == 0) return send_code(code, direction);
        KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        if (shift != 0) {
          if (direction != KeyDirection::Release) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
          auto sent = send_code(code, direction);
          if (direction != KeyDirection::Press) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
          XFlush(display_);
          return sent;
        }
      }
    }
    if (spares_.empty()) return std::unexpected(fmt::format("no free key code to type U+{:04X}", static_cast<unsigned>(c)));
    // A borrowed key code keeps its keysym until it is needed for another one: the receiving
    // toolkit reads the mapping when it handles the event, which may be long after we sent it,
    // so unbinding right after the press would turn queued presses into other characters.
    Spare* chosen = nullptr;
    for (auto& spare : spares_) {
      if (spare.sym == sym) chosen = &spare;
    }
    if (!chosen) {
      chosen = &spares_.front();
      for (auto& spare : spares_) {
        if (spare.used < chosen->used) chosen = &spare;
      }
      // Both levels carry the keysym, so a capital letter is not lowered for want of Shift.
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(display_, chosen->code, 2, both, 1);
      XSync(display_, False);
      chosen->sym = sym;
    }
    chosen->used = ++use_counter_;
    return send_code(chosen->code, direction);
  }

  bool is_spare(KeyCode code) const {
    for (const auto& spare : spares_) {
      if (spare.code == code) return true;
    }
    return false;
  }

  // Gives the borrowed key codes back (when the synthesiser goes away).
  void unbind_spares() {
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (auto& spare : spares_) {
      if (spare.sym == NoSymbol) continue;
      XChangeKeyboardMapping(display_, spare.code, 2, none, 1);
      spare.sym = NoSymbol;
    }
    XSync(display_, False);
  }

  struct Spare {
    KeyCode code;
    KeySym sym;
    std::uint64_t used;
  };

  Display* display_;
  int min_keycode_ = 8, max_keycode_ = 255;
  std::vector<Spare> spares_;
  std::uint64_t use_counter_ = 0;
  bool broken_ = false;
};

}  // namespace

std::expected<std::unique_ptr<KeyboardSynthesizer>, std::string> make_keyboard_synthesizer() {
  const char* name = std::getenv("DISPLAY");
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(fmt::format("cannot open the X display '{}'", name ? name : ""));
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return std::unexpected(std::string("the X server has no XTest extension"));
  }
  return std::make_unique<XTestSynthesizer>(display);
}

HeldKeys::~HeldKeys() {
  for (auto it = down_.rbegin(); it != down_.rend(); ++it) (void)synth_.key(*it, KeyDirection::Release);
}

std::expected<void, std::string> HeldKeys::press(NamedKey key) {
  down_.push_back(key);
  return synth_.key(key, KeyDirection::Press);
}

std::expected<void, std::string> HeldKeys::release(NamedKey key) {
  auto sent = synth_.key(key, KeyDirection::Release);
  if (sent) {
    if (auto it = std::find(down_.rbegin(), down_.rend(), key); it != down_.rend()) down_.erase(std::next(it).base());
  }
  return sent;
}

std::expected<void, std::string> FakeKeyboardSynthesizer::record(std::string event) {
  int index = static_cast<int>(events.size());
  events.push_back(std::move(event));
  if (index == fail_at) return std::unexpected(std::string("synthetic failure"));
  return {};
}
std::expected<void, std::string> FakeKeyboardSynthesizer::key(NamedKey key, KeyDirection direction) {
  return record(fmt::format("{} {}", direction_name(direction), key_name(key)));
}
std::expected<void, std::string> FakeKeyboardSynthesizer::raw(std::uint16_t virtual_key, KeyDirection direction) {
  return record(fmt::format("{} raw {}", direction_name(direction), virtual_key));
}
std::expected<void, std::string> FakeKeyboardSynthesizer::unicode(char32_t c, KeyDirection direction) {
  return record(fmt::format("{} U+{:04X}", direction_name(direction), static_cast<unsigned>(c)));
}
std::expected<void, std::string> FakeKeyboardSynthesizer::text(std::string_view text) {
  return record(fmt::format("text {}", text));
}
std::expected<PointerLocation, std::string> FakeKeyboardSynthesizer::pointer_location() { return pointer; }

}  // namespace orvalo::platform
