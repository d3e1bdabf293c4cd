#include "platform/x11_windows.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <vector>

namespace orvalo::platform::x11 {
namespace {

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;

  Connection() {
    int screen_number = 0;
    c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) root = it.data->root;
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return c && !xcb_connection_has_error(c) && root != 0; }

  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                         &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::vector<std::uint8_t> bytes;
  };
  // The whole property (up to `max_words` 32-bit units), or nullopt when the window has none.
  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, std::uint32_t max_words = 1 << 16) {
    if (name == XCB_ATOM_NONE) return std::nullopt;
    auto cookie = xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, max_words);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                          &std::free);
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    Property p;
    p.type = reply->type;
    p.format = reply->format;
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    p.bytes.assign(data, data + (length > 0 ? length : 0));
    return p;
  }

  std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t name) {
    auto p = property(window, name, 1);
    if (!p || p->format != 32 || p->bytes.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    std::memcpy(&v, p->bytes.data(), 4);
    return v;
  }

  std::vector<std::uint32_t> words(xcb_window_t window, xcb_atom_t name, std::uint32_t max_words = 1 << 16) {
    std::vector<std::uint32_t> out;
    auto p = property(window, name, max_words);
    if (!p || p->format != 32) return out;
    out.resize(p->bytes.size() / 4);
    std::memcpy(out.data(), p->bytes.data(), out.size() * 4);
    return out;
  }
};

// ISO 8859-1 bytes (the STRING type) as UTF-8.
std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

ActiveWindow describe(Connection& x, xcb_window_t window) {
  ActiveWindow w;
  w.id = window;
  if (auto pid = x.cardinal(window, x.atom("_NET_WM_PID"))) w.pid = static_cast<std::int32_t>(*pid);
  if (auto cls = x.property(window, XCB_ATOM_WM_CLASS)) {
    // "instance\0class\0"
    std::string raw(cls->bytes.begin(), cls->bytes.end());
    const auto nul = raw.find('\0');
    std::string instance = raw.substr(0, nul);
    std::string klass;
    if (nul != std::string::npos) {
      klass = raw.substr(nul + 1);
      if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
    }
    if (!instance.empty()) w.wm_instance = instance;
    if (!klass.empty()) w.wm_class = klass;
  }
  const xcb_atom_t utf8 = x.atom("UTF8_STRING");
  if (auto name = x.property(window, x.atom("_NET_WM_NAME")); name && name->type == utf8 && name->format == 8) {
    w.title = std::string(name->bytes.begin(), name->bytes.end());
  } else if (auto legacy = x.property(window, XCB_ATOM_WM_NAME); legacy && legacy->format == 8) {
    w.title = legacy->type == XCB_ATOM_STRING ? latin1_to_utf8(legacy->bytes)
                                              : std::string(legacy->bytes.begin(), legacy->bytes.end());
  }
  return w;
}

// The window itself or its nearest ancestor that carries WM_CLASS (a client window).
std::optional<xcb_window_t> client_of(Connection& x, xcb_window_t window) {
  for (int depth = 0; depth < 32 && window != 0 && window != x.root; ++depth) {
    if (x.property(window, XCB_ATOM_WM_CLASS, 1)) return window;
    auto cookie = xcb_query_tree(x.c, window);
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(x.c, cookie, nullptr),
                                                                       &std::free);
    if (!tree) return std::nullopt;
    window = tree->parent;
  }
  return std::nullopt;
}

}  // namespace

std::expected<ActiveWindow, std::string> active_window() {
  Connection x;
  if (!x.ok()) return std::unexpected(std::string("cannot open the X display"));
  if (auto active = x.cardinal(x.root, x.atom("_NET_ACTIVE_WINDOW")); active && *active != 0) {
    return describe(x, *active);
  }
  auto cookie = xcb_get_input_focus(x.c);
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(xcb_get_input_focus_reply(x.c, cookie, nullptr),
                                                                           &std::free);
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == x.root) {
    return std::unexpected(std::string("no window has the focus"));
  }
  auto client = client_of(x, focus->focus);
  if (!client) return std::unexpected(std::string("the focused window belongs to no client"));
  return describe(x, *client);
}

std::optional<ActiveWindow> window_of_pid(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  Connection x;
  if (!x.ok()) return std::nullopt;
  const xcb_atom_t pid_atom = x.atom("_NET_WM_PID");
  for (std::uint32_t window : x.words(x.root, x.atom("_NET_CLIENT_LIST"))) {
    if (auto p = x.cardinal(window, pid_atom); p && static_cast<std::int32_t>(*p) == pid) return describe(x, window);
  }
  return std::nullopt;
}

std::vector<ActiveWindow> windows_of_pid(std::int32_t pid) {
  std::vector<ActiveWindow> found;
  if (pid <= 0) return found;
  Connection x;
  if (!x.ok()) return found;
  const xcb_atom_t pid_atom = x.atom("_NET_WM_PID");
  for (std::uint32_t window : x.words(x.root, x.atom("_NET_CLIENT_LIST"))) {
    if (auto p = x.cardinal(window, pid_atom); p && static_cast<std::int32_t>(*p) == pid)
      found.push_back(describe(x, window));
  }
  return found;
}

std::expected<void, std::string> activate_window(std::uint64_t window) {
  Connection x;
  if (!x.ok()) return std::unexpected(std::string("cannot open the X display"));
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window);
  event.type = x.atom("_NET_ACTIVE_WINDOW");
  event.data.data32[0] = 2;  // source: a pager
  event.data.data32[1] = XCB_CURRENT_TIME;
  event.data.data32[2] = 0;
  auto cookie = xcb_send_event_checked(x.c, 0, x.root,
                                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                       reinterpret_cast<const char*>(&event));
  if (xcb_generic_error_t* error = xcb_request_check(x.c, cookie)) {
    const int code = error->error_code;
    std::free(error);
    return std::unexpected(fmt::format("the window manager was not asked (X error {})", code));
  }
  return {};
}

std::optional<IconPixels> window_icon(std::uint64_t window) {
  Connection x;
  if (!x.ok()) return std::nullopt;
  // width, height, width * height pixels; repeated once per size.
  const auto data = x.words(static_cast<xcb_window_t>(window), x.atom("_NET_WM_ICON"), 1u << 24);
  std::size_t best = 0, best_area = 0;
  bool found = false;
  for (std::size_t i = 0; i + 2 <= data.size();) {
    const std::uint64_t w = data[i], h = data[i + 1];
    const std::uint64_t area = w * h;
    if (w == 0 || h == 0 || w > 4096 || h > 4096 || i + 2 + area > data.size()) break;
    if (area > best_area) {
      best = i;
      best_area = area;
      found = true;
    }
    i += 2 + area;
  }
  if (!found) return std::nullopt;
  IconPixels icon;
  icon.width = static_cast<int>(data[best]);
  icon.height = static_cast<int>(data[best + 1]);
  icon.argb.assign(data.begin() + static_cast<std::ptrdiff_t>(best + 2),
                   data.begin() + static_cast<std::ptrdiff_t>(best + 2 + best_area));
  return icon;
}

bool key_listener_opens(const std::string& name) {
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return false;
  bool ok = false;
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2))) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_RawKeyPress);
      XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
      ok = XISelectEvents(display, DefaultRootWindow(display), &mask, 1) == Success;
      XSync(display, False);
    }
  }
  XCloseDisplay(display);
  return ok;
}

bool display_opens(const std::string& name) {
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace orvalo::platform::x11
