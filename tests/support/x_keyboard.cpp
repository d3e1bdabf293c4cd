/*
 * Sends key events through XTest and probes key grabs on its own X connection. Xlib queues
 * requests and their errors come back later, so the methods that send any call XSync, and grab
 * then reads the error code that note_error has stored. That code and the handler belong to the
 * whole process, not to one object.
 */
#include "support/x_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <vector>

namespace orvalo::testing {
namespace {

// Fails the build if the header's shifts stop matching Xlib's names.
static_assert(XKeyboard::kCtrlAlt == (ControlMask | Mod1Mask));

std::atomic<int> g_last_error{0};

// Xlib's default handler would end the process at a refused grab.
int note_error(Display*, XErrorEvent* e) {
  g_last_error = e->error_code;
  return 0;
}

}  // namespace

XKeyboard::XKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  XSetErrorHandler(note_error);
}

XKeyboard::~XKeyboard() {
  if (display_) XCloseDisplay(display_);
}

void XKeyboard::key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
  XSync(display_, False);
}

void XKeyboard::chord(std::initializer_list<unsigned> keycodes) {
  const std::vector<unsigned> keys(keycodes);
  for (unsigned k : keys) XTestFakeKeyEvent(display_, k, True, CurrentTime);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
  XSync(display_, False);
}

bool XKeyboard::grab(unsigned keycode, unsigned mask) {
  g_last_error = 0;
  XGrabKey(display_, static_cast<int>(keycode), mask, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
  XSync(display_, False);
  return g_last_error != BadAccess;
}

void XKeyboard::ungrab(unsigned keycode, unsigned mask) {
  XUngrabKey(display_, static_cast<int>(keycode), mask, DefaultRootWindow(display_));
  XSync(display_, False);
}

bool XKeyboard::held_elsewhere(unsigned keycode, unsigned mask) {
  if (!grab(keycode, mask)) return true;
  ungrab(keycode, mask);
  return false;
}

}  // namespace orvalo::testing
