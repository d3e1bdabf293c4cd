#include "platform/x11_support.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>
#include <unordered_map>
#include <utility>

namespace orvalo::platform {
namespace {

std::mutex g_error_mutex;
std::unordered_map<Display*, int> g_last_error;  // watched connections -> last error code (0: none)
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  {
    std::lock_guard lock(g_error_mutex);
    if (auto it = g_last_error.find(display); it != g_last_error.end()) {
      it->second = error->error_code;
      return 0;
    }
  }
  return g_previous_handler ? g_previous_handler(display, error) : 0;
}

}  // namespace

void watch_x_errors(Display* display) {
  static std::once_flag installed;
  std::call_once(installed, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
  std::lock_guard lock(g_error_mutex);
  g_last_error[display] = 0;
}

void unwatch_x_errors(Display* display) {
  std::lock_guard lock(g_error_mutex);
  g_last_error.erase(display);
}

int x_request_error(Display* display) {
  XSync(display, False);
  std::lock_guard lock(g_error_mutex);
  auto it = g_last_error.find(display);
  return it == g_last_error.end() ? 0 : std::exchange(it->second, 0);
}

XModifierMasks x_modifier_masks(Display* display) {
  XModifierMasks masks;
  masks.alt = Mod1Mask;
  masks.super = Mod4Mask;
  masks.num_lock = Mod2Mask;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return masks;
  for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
      if (!kc) continue;
      const KeySym sym = XkbKeycodeToKeysym(display, kc, 0, 0);
      if (sym == XK_Alt_L || sym == XK_Alt_R) masks.alt = 1u << mod;
      if (sym == XK_Super_L || sym == XK_Super_R) masks.super = 1u << mod;
      if (sym == XK_Num_Lock) masks.num_lock = 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return masks;
}

}  // namespace orvalo::platform
