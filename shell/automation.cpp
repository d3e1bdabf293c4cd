/*
 * Parses the version text from left to right, cutting each number and its dot off the front until
 * a part fails or three are read.
 */
#include "shell/automation.h"

#include <charconv>

namespace orvalo::shell {

VersionTriplet version_triplet(std::string_view version) {
  unsigned parts[3] = {0, 0, 0};
  for (unsigned& part : parts) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), value);
    if (ec != std::errc() || end == version.data()) break;
    part = value;
    version.remove_prefix(static_cast<std::size_t>(end - version.data()));
    // "1.4-beta" stops here after the 4, so micro stays 0.
    if (!version.starts_with('.')) break;
    version.remove_prefix(1);
  }
  return {parts[0], parts[1], parts[2]};
}

}  // namespace orvalo::shell
