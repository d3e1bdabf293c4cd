/*
 * Reads windows, their properties and screen pixels from an X server, and sends it pointer events.
 * The window search walks the tree down from the root; the client list instead starts from a
 * property of the root and asks each listed window for its own. Colour regions come from a screen
 * image turned into a mask and flood-filled. What Xlib allocates is copied into standard
 * containers and freed here, so callers own nothing of Xlib's.
 */
#include "support/x_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace orvalo::testing {
namespace {

// Depth first: a window is tested before its children, and the first match ends the walk. A window
// that isn't viewable is skipped with its subtree, as its children can't be viewable either.
std::optional<ScreenRect> search(Display* d, ::Window under, const std::string& title, int width, int height) {
  ::Window root_return, parent;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, under, &root_return, &parent, &children, &count)) return std::nullopt;
  std::optional<ScreenRect> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (title == name && attrs.width == width && attrs.height == height) {
        ScreenRect r{children[i], 0, 0, attrs.width, attrs.height};
        ::Window child;
        // The attributes give a position relative to the parent, which may be a window manager's
        // frame, so the window's own origin is translated to the root.
        XTranslateCoordinates(d, children[i], DefaultRootWindow(d), 0, 0, &r.x, &r.y, &child);
        found = r;
      }
      XFree(name);
    }
    if (!found) found = search(d, children[i], title, width, height);
  }
  if (children) XFree(children);
  return found;
}

// The items of a window's property of format 32 (Xlib hands each as a long), at most `limit`.
std::vector<unsigned long> cardinals(Display* d, ::Window w, const char* name, Atom type, long limit) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // Xlib returns format 32 items as longs, 8 bytes each on 64-bit Linux, so the data is read as
  // unsigned long and not as 32-bit integers. A property of another type comes back with no items.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, limit, False, type, &actual, &format, &count, &after,
                         &data) == Success && data && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

std::string utf8_property(Display* d, ::Window w, const char* name) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 32-bit units, so 4096 reads at most 16384 bytes of text.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, XInternAtom(d, "UTF8_STRING", False),
                         &actual, &format, &count, &after, &data) == Success && data && format == 8)
    out.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return out;
}

// Compares the three channels separately. With tolerance 8, 0x2a6bf0 is near 0x2563eb (differences
// 5, 8 and 5), while 0x2e63eb is not (9 in red).
bool near(unsigned long pixel, std::uint32_t rgb, int tolerance) {
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((pixel >> shift) & 0xff), b = static_cast<int>((rgb >> shift) & 0xff);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

}  // namespace

std::optional<ScreenRect> find_viewable_window(_XDisplay* display, const std::string& title, int width, int height) {
  return search(display, DefaultRootWindow(display), title, width, height);
}

void move_pointer(_XDisplay* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
}

void click_at(_XDisplay* display, int x, int y) {
  move_pointer(display, x, y);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

std::vector<ScreenRect> colour_regions(_XDisplay* display, const ScreenRect& area, std::uint32_t rgb, int tolerance,
                                       int min_pixels) {
  std::vector<ScreenRect> regions;
  if (area.width <= 0 || area.height <= 0) return regions;
  // The area has to lie within the root window, or the server answers with a BadMatch error.
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (!image) return regions;
  const int w = area.width, h = area.height;
  // 0 is another colour, 1 a match not yet reached, 2 a match already put in a region.
  std::vector<char> mask(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mask[static_cast<std::size_t>(y) * w + x] = near(XGetPixel(image, x, y), rgb, tolerance);
  XDestroyImage(image);

  // An explicit stack keeps a large region from exhausting the call stack.
  std::vector<std::pair<int, int>> stack;
  for (int y0 = 0; y0 < h; ++y0) {
    for (int x0 = 0; x0 < w; ++x0) {
      if (mask[static_cast<std::size_t>(y0) * w + x0] != 1) continue;
      int left = x0, right = x0, top = y0, bottom = y0, pixels = 0;
      stack.assign(1, {x0, y0});
      mask[static_cast<std::size_t>(y0) * w + x0] = 2;
      while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        ++pixels;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        for (auto [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          auto& m = mask[static_cast<std::size_t>(ny) * w + nx];
          if (m != 1) continue;
          // Marked when pushed, not when popped, so no pixel is stacked or counted twice.
          m = 2;
          stack.emplace_back(nx, ny);
        }
      }
      // The edges are inclusive, hence the 1 added: columns 10 to 19 with area.x 100 give x 110
      // and width 10.
      if (pixels >= min_pixels)
        regions.push_back({0, area.x + left, area.y + top, right - left + 1, bottom - top + 1});
    }
  }
  std::sort(regions.begin(), regions.end(),
            [](const ScreenRect& a, const ScreenRect& b) { return std::pair{a.x, a.y} < std::pair{b.x, b.y}; });
  return regions;
}

std::vector<ClientWindow> client_windows(_XDisplay* display) {
  std::vector<ClientWindow> out;
  for (unsigned long id : cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW, 4096)) {
    ClientWindow w;
    w.window = id;
    if (auto pid = cardinals(display, id, "_NET_WM_PID", XA_CARDINAL, 1); !pid.empty()) w.pid = static_cast<long>(pid[0]);
    w.title = utf8_property(display, id, "_NET_WM_NAME");
    if (char* name = nullptr; w.title.empty() && XFetchName(display, id, &name) && name) {
      w.title = name;
      XFree(name);
    }
    XClassHint hint{};
    if (XGetClassHint(display, id, &hint)) {
      if (hint.res_name) w.res_name = hint.res_name;
      if (hint.res_class) w.res_class = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    // Width, height, then width * height pixels, for each picture; at most 16 MiB of items.
    const auto icon = cardinals(display, id, "_NET_WM_ICON", XA_CARDINAL, 4 << 20);
    for (std::size_t at = 0; at + 2 <= icon.size();) {
      const unsigned long width = icon[at], height = icon[at + 1];
      // The limit of 4096 a side keeps the product from overflowing, and the subtraction can't
      // wrap because the loop condition ensures two items. A picture cut short or with a bad size
      // ends the list; those before it are kept.
      if (width == 0 || height == 0 || width > 4096 || height > 4096 || icon.size() - at - 2 < width * height) break;
      WindowIcon picture{static_cast<int>(width), static_cast<int>(height), {}};
      picture.argb.reserve(width * height);
      for (std::size_t i = 0; i < width * height; ++i) picture.argb.push_back(static_cast<std::uint32_t>(icon[at + 2 + i]));
      w.icons.push_back(std::move(picture));
      // A 16 x 16 picture takes 258 items, so the next one starts 258 further on.
      at += 2 + width * height;
    }
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace orvalo::testing
