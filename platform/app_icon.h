// Application icons as 128 x 128 PNG images: from a window's pixels or from an icon file found in
// the icon theme. The icon is scaled to 122 % of the image (156.16 pixels) and centred, so its
// transparent margin is cropped; the rest of the image is transparent. PNG encoding through
// gdk-pixbuf. Pure functions of their inputs (plus the files they read); safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_focus.h"

namespace orvalo::platform {

inline constexpr int kIconSize = 128;
inline constexpr double kIconDrawSize = 156.16;  // 122 % of 128
inline constexpr double kIconDrawOffset = -14.08;

// PNG bytes of the icon drawn as above; the reason when it cannot be rendered.
std::expected<std::vector<std::uint8_t>, std::string> render_icon_png(const IconPixels& icon);
// The same from an image file (PNG, XPM, or SVG when the loader is installed).
std::expected<std::vector<std::uint8_t>, std::string> render_icon_file_png(const std::filesystem::path& file);

// The theme's file for icon `name` under the data folders' "icons/hicolor" (largest size first,
// scalable last) and "pixmaps"; an absolute `name` is taken as the file itself when it exists.
std::optional<std::filesystem::path> find_theme_icon(std::string_view name,
                                                     const std::vector<std::filesystem::path>& data_dirs);

}  // namespace orvalo::platform
