#include "platform/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>

#include "platform/image_size.h"

namespace orvalo::platform {
namespace {

struct PixbufRef {
  GdkPixbuf* p = nullptr;
  ~PixbufRef() {
    if (p) g_object_unref(p);
  }
};

std::expected<std::vector<std::uint8_t>, std::string> draw_and_encode(GdkPixbuf* source) {
  const int w = gdk_pixbuf_get_width(source), h = gdk_pixbuf_get_height(source);
  if (w <= 0 || h <= 0) return std::unexpected(std::string("the icon is empty"));
  PixbufRef canvas{gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize)};
  if (!canvas.p) return std::unexpected(std::string("could not create the image"));
  gdk_pixbuf_fill(canvas.p, 0x00000000);
  const double sx = kIconDrawSize / w, sy = kIconDrawSize / h;
  gdk_pixbuf_composite(source, canvas.p, 0, 0, kIconSize, kIconSize, kIconDrawOffset, kIconDrawOffset, sx, sy,
                       GDK_INTERP_BILINEAR, 255);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(canvas.p, &buffer, &size, "png", &error, nullptr)) {
    std::string reason = error && error->message ? error->message : "PNG encoding failed";
    g_clear_error(&error);
    return std::unexpected(reason);
  }
  std::vector<std::uint8_t> png(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  if (png.empty()) return std::unexpected(std::string("PNG encoding gave no bytes"));
  return png;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> render_icon_png(const IconPixels& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.argb.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height)) {
    return std::unexpected(std::string("the icon's pixels do not match its size"));
  }
  if (!within_pixel_bound({static_cast<std::uint32_t>(icon.width), static_cast<std::uint32_t>(icon.height)}))
    return std::unexpected(std::string("the image is too large"));
  // ARGB words to non-premultiplied RGBA bytes.
  std::vector<std::uint8_t> rgba(icon.argb.size() * 4);
  for (std::size_t i = 0; i < icon.argb.size(); ++i) {
    const std::uint32_t p = icon.argb[i];
    rgba[i * 4 + 0] = static_cast<std::uint8_t>(p >> 16);
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(p >> 8);
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(p);
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(p >> 24);
  }
  PixbufRef source{gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                            icon.width * 4, nullptr, nullptr)};
  if (!source.p) return std::unexpected(std::string("could not read the icon's pixels"));
  return draw_and_encode(source.p);
}

std::expected<std::vector<std::uint8_t>, std::string> render_icon_file_png(const std::filesystem::path& file) {
  if (auto bounded = check_image_file_pixels(file); !bounded) return std::unexpected(bounded.error());
  GError* error = nullptr;
  PixbufRef source{gdk_pixbuf_new_from_file(file.c_str(), &error)};
  if (!source.p) {
    std::string reason = error && error->message ? error->message : "could not load the icon";
    g_clear_error(&error);
    return std::unexpected(reason);
  }
  return draw_and_encode(source.p);
}

std::optional<std::filesystem::path> find_theme_icon(std::string_view name,
                                                     const std::vector<std::filesystem::path>& data_dirs) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (name.empty()) return std::nullopt;
  if (name.front() == '/') {
    if (fs::is_regular_file(fs::path(name), ec)) return fs::path(name);
    return std::nullopt;
  }
  if (name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  const std::string base(name);
  for (const auto& dir : data_dirs) {
    // Fixed sizes, largest first, then scalable.
    const fs::path theme = dir / "icons" / "hicolor";
    std::vector<std::pair<int, fs::path>> found;
    for (const auto& entry : fs::directory_iterator(theme, ec)) {
      const std::string size_dir = entry.path().filename().string();
      const int size = size_dir == "scalable" ? 0 : std::atoi(size_dir.c_str());
      for (const char* ext : {".png", ".svg", ".xpm"}) {
        fs::path candidate = entry.path() / "apps" / (base + ext);
        if (fs::is_regular_file(candidate, ec)) found.emplace_back(size, candidate);
      }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (!found.empty()) return found.front().second;
  }
  for (const auto& dir : data_dirs) {
    for (const char* ext : {".png", ".svg", ".xpm"}) {
      fs::path candidate = dir / "pixmaps" / (base + ext);
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace orvalo::platform
