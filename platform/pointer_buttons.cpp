#include "platform/pointer_buttons.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

namespace orvalo::platform {
namespace {

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;

  bool open() {
    if (c && !xcb_connection_has_error(c)) return true;
    if (c) xcb_disconnect(c);
    c = nullptr;
    if (!std::getenv("DISPLAY")) return false;
    int screen_number = 0;
    c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    root = it.data->root;
    return true;
  }
};

}  // namespace

std::optional<bool> left_button_down() {
  static std::mutex mutex;
  static Connection connection;
  std::lock_guard lock(mutex);
  if (!connection.open()) return std::nullopt;
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(connection.c, xcb_query_pointer(connection.c, connection.root), nullptr);
  if (!reply) return std::nullopt;
  const bool down = (reply->mask & XCB_BUTTON_MASK_1) != 0;
  std::free(reply);
  return down;
}

}  // namespace orvalo::platform
