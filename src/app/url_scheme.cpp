#include "app/url_scheme.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include <fmt/format.h>

#include "app/deep_links.h"
#include "core/paths.h"
#include "logging/log.h"

namespace orvalo::app {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "orvalo_app_lib";
constexpr std::string_view kMime = "x-scheme-handler/orvalo";

// Writes `text` to `path` through a 0600 temporary file beside it and a rename.
std::expected<void, std::string> write_private(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += fmt::format(".tmp-{}", ::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", tmp.string(), std::strerror(errno)));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  }
  return {};
}

std::optional<fs::path> config_home() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return fs::path(x);
  if (auto home = core::home_dir()) return *home / ".config";
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> desktop_exec_argument(const fs::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::unexpected("the path " + p.string() + " holds a control character a desktop entry cannot carry");
    // The quoting rule puts a backslash before these; the value's own escaping then doubles every
    // backslash, the quoting rule's included.
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    else if (c == '\\') out += "\\\\\\";
    if (c == '%') out += '%';  // "%%" is a literal percent sign, not a field code
    out += c;
  }
  return out + "\"";
}

std::expected<std::string, std::string> url_scheme_desktop_entry(const fs::path& executable) {
  auto exec = desktop_exec_argument(executable);
  if (!exec) return std::unexpected(exec.error());
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Orvalo\nExec={} %u\nNoDisplay=true\nTerminal=false\n"
      "MimeType={};\n",
      *exec, kMime);
}

std::expected<fs::path, std::string> register_url_scheme_handler(const fs::path& executable) {
  auto data = core::data_home();
  if (!data) return std::unexpected(std::string("no data folder"));
  fs::path folder = *data / "applications";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
  fs::path entry = folder / kUrlSchemeDesktopFile;
  auto entry_text = url_scheme_desktop_entry(executable);
  if (!entry_text) return std::unexpected(entry_text.error());
  if (auto w = write_private(entry, *entry_text); !w) return std::unexpected(w.error());

  auto config = config_home();
  if (!config) return entry;
  fs::path list = *config / "mimeapps.list";
  std::string text;
  if (std::ifstream in(list); in) {
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  if (text.find(std::string(kMime) + "=") != std::string::npos) return entry;  // a default is set: left alone
  std::string line = fmt::format("{}={}\n", kMime, kUrlSchemeDesktopFile);
  auto section = text.find("[Default Applications]\n");
  if (section == std::string::npos) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "[Default Applications]\n" + line;
  } else {
    text.insert(section + std::strlen("[Default Applications]\n"), line);
  }
  fs::create_directories(*config, ec);
  if (auto w = write_private(list, text); !w) return std::unexpected(w.error());
  return entry;
}

void handle_startup_deep_links(shell::App& app, const cli::CliArgs& args) {
  if (!args.deep_link_url || !std::string_view(*args.deep_link_url).starts_with("orvalo://")) return;
  const std::string& url = *args.deep_link_url;
  if (handle_auth_callback(app, url)) return;
  handle_deep_link_urls(app, nlohmann::json::array({url}).dump());
}

}  // namespace orvalo::app
