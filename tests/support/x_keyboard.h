// A second X client for end-to-end tests of global shortcuts: it types with XTest and tells
// whether another client holds a key grab (by trying the grab itself). Key codes are the
// server's (Xvfb's default map: 37 Control_L, 64 Alt_L, 40 d, 9 Escape); masks are X modifier
// masks (ControlMask | Mod1Mask for ctrl+alt). Xlib is not included here, so the header can come
// before any other.
//
//   XKeyboard keyboard(xvfb.display());
//   keyboard.chord({37, 64, 40});                      // ctrl+alt+d down, then up in reverse
//   EXPECT_TRUE(keyboard.held_elsewhere(40, kCtrlAlt));
//
// One object per thread; each call waits until the server has handled it.
#pragma once

#include <initializer_list>
#include <string>

struct _XDisplay;

namespace orvalo::testing {

class XKeyboard {
 public:
  static constexpr unsigned kCtrlAlt = (1u << 2) | (1u << 3);  // ControlMask | Mod1Mask

  explicit XKeyboard(const std::string& display);
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  bool ok() const { return display_ != nullptr; }
  void key(unsigned keycode, bool down);
  // Presses the keys in order, then releases them in reverse order.
  void chord(std::initializer_list<unsigned> keycodes);
  // Grabs `keycode` with `mask` on the root window and keeps it; false when another client holds it.
  bool grab(unsigned keycode, unsigned mask);
  void ungrab(unsigned keycode, unsigned mask);
  // Whether another client holds the grab of `keycode` with `mask` (this one lets go at once).
  bool held_elsewhere(unsigned keycode, unsigned mask);

 private:
  _XDisplay* display_;
};

}  // namespace orvalo::testing
