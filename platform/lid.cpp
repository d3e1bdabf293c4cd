#include "platform/lid.h"

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace orvalo::platform {

namespace {

bool file_says_closed(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  const auto colon = content.find("state:");
  if (colon == std::string::npos) return false;
  std::istringstream rest(content.substr(colon + 6));
  std::string value;
  rest >> value;
  return value == "closed";
}

}  // namespace

bool lid_closed(const std::optional<std::filesystem::path>& state_file) {
  if (state_file) return file_says_closed(*state_file);
  std::error_code ec;
  const std::filesystem::path root = "/proc/acpi/button/lid";
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto state = it->path() / "state";
    if (std::filesystem::exists(state, ec)) return file_says_closed(state);
  }
  return false;
}

}  // namespace orvalo::platform
