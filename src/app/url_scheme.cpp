#include "app/url_scheme.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include <fmt/format.h>

#include "app/deep_links.h"
#include "platform/desktop_entries.h"
#include "core/paths.h"
#include "logging/log.h"

namespace orvalo::app {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "orvalo_app_lib";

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

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return {};
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The desktop file of id `id` in the first applications folder holding it (data home first).
std::optional<fs::path> find_desktop_file(const std::string& id) {
  for (const auto& dir : platform::xdg_data_dirs()) {
    std::error_code ec;
    fs::path file = dir / "applications" / id;
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

// The default-applications line of mimeapps.list for our scheme: where it is in `text` and the
// desktop-file ids it lists.
struct DefaultLine {
  std::size_t begin = 0, end = 0;  // the line, its line feed included
  std::vector<std::string> ids;
};

constexpr std::string_view kDefaults = "[Default Applications]";

std::optional<DefaultLine> find_default_line(const std::string& text) {
  bool in_defaults = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    const std::size_t next = eol == std::string::npos ? text.size() : eol + 1;
    std::string_view line(text.data() + pos, (eol == std::string::npos ? text.size() : eol) - pos);
    if (line.starts_with("[")) {
      in_defaults = line == kDefaults;
    } else if (in_defaults && line.starts_with(std::string(kUrlSchemeMime) + "=")) {
      return DefaultLine{pos, next, split(line.substr(std::strlen(kUrlSchemeMime) + 1), ';')};
    }
    pos = next;
  }
  return std::nullopt;
}

// Whether one of the default's entries exists and runs.
bool default_works(const DefaultLine& line) {
  for (const auto& id : line.ids) {
    if (auto file = find_desktop_file(id); file && desktop_entry_program_installed(*file)) return true;
  }
  return false;
}

// `text` with our entry as the scheme's default, in place of `old` when given.
std::string with_our_default(std::string text, const std::optional<DefaultLine>& old) {
  const std::string line = fmt::format("{}={}\n", kUrlSchemeMime, kUrlSchemeDesktopFile);
  if (old) return text.replace(old->begin, old->end - old->begin, line);
  auto section = text.find(std::string(kDefaults) + "\n");
  if (section == std::string::npos) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text + std::string(kDefaults) + "\n" + line;
  }
  return text.insert(section + kDefaults.size() + 1, line);
}

// Takes our entry out of the scheme's default line (the line goes when nothing else is on it).
// True when `text` changed.
bool drop_our_default(std::string& text) {
  auto line = find_default_line(text);
  if (!line) return false;
  std::vector<std::string> kept;
  for (const auto& id : line->ids)
    if (id != kUrlSchemeDesktopFile) kept.push_back(id);
  if (kept.size() == line->ids.size()) return false;
  std::string replacement;
  if (!kept.empty()) {
    replacement = std::string(kUrlSchemeMime) + "=";
    for (const auto& id : kept) replacement += id + ";";
    replacement += "\n";
  }
  text.replace(line->begin, line->end - line->begin, replacement);
  return true;
}

}  // namespace

std::expected<std::string, std::string> desktop_exec_argument(const fs::path& p) {
  // The characters the quoting rule reserves; an argument without them needs no quotes.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const std::string text = p.string();
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::unexpected("the path " + text + " holds a control character a desktop entry cannot carry");
  }
  if (!text.empty() && text.find_first_of(kReserved) == std::string::npos && text.find('=') == std::string::npos) {
    std::string plain;
    for (char c : text) {
      if (c == '%') plain += '%';  // "%%" is a literal percent sign, not a field code
      plain += c;
    }
    return plain;
  }
  std::string out = "\"";
  for (char c : text) {
    // The quoting rule puts a backslash before these; the value's own escaping then doubles every
    // backslash, the quoting rule's included.
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    else if (c == '\\') out += "\\\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::expected<std::string, std::string> desktop_string_value(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::unexpected("the path " + p.string() + " holds a control character a desktop entry cannot carry");
    if (c == '\\') out += '\\';
    out += c;
  }
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

bool desktop_entry_program_installed(const fs::path& file) {
  auto keys = platform::desktop_entry_keys(file);
  std::optional<std::string> program;
  if (auto tried = keys.find("TryExec"); tried != keys.end()) {
    // A string value: undo its escapes.
    std::string value;
    for (std::size_t i = 0; i < tried->second.size(); ++i) {
      char c = tried->second[i];
      if (c == '\\' && i + 1 < tried->second.size()) {
        c = tried->second[++i];
        if (c == 's') c = ' ';
      }
      value += c;
    }
    program = value;
  } else if (auto exec = keys.find("Exec"); exec != keys.end()) {
    program = platform::exec_program(exec->second);
  }
  return program && platform::installed_program(*program);
}

std::expected<std::string, std::string> url_scheme_desktop_entry(const fs::path& executable) {
  auto exec = desktop_exec_argument(executable);
  if (!exec) return std::unexpected(exec.error());
  auto tried = desktop_string_value(executable);
  if (!tried) return std::unexpected(tried.error());
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Orvalo\nExec={} %u\nTryExec={}\nIcon=orvalo\nNoDisplay=true\n"
      "Terminal=false\nMimeType={};\n",
      *exec, *tried, kUrlSchemeMime);
}

std::optional<fs::path> packaged_url_scheme_handler() {
  auto dirs = platform::xdg_data_dirs();
  auto data = core::data_home();
  for (const auto& dir : dirs) {
    if (data && dir == *data) continue;  // the user's own folder is not the package's
    std::error_code ec;
    for (fs::directory_iterator it(dir / "applications", ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& file = it->path();
      if (file.extension() != ".desktop") continue;
      auto keys = platform::desktop_entry_keys(file);
      auto mime = keys.find("MimeType");
      if (mime == keys.end()) continue;
      auto types = split(mime->second, ';');
      if (std::find(types.begin(), types.end(), kUrlSchemeMime) == types.end()) continue;
      if (desktop_entry_program_installed(file)) return file;
    }
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> register_url_scheme_handler(const fs::path& executable) {
  auto data = core::data_home();
  if (!data) return std::unexpected(std::string("no data folder"));
  const fs::path entry = *data / "applications" / kUrlSchemeDesktopFile;
  auto config = config_home();
  const std::optional<fs::path> list = config ? std::optional<fs::path>(*config / "mimeapps.list") : std::nullopt;

  if (auto packaged = packaged_url_scheme_handler()) {
    // What an earlier run from outside the package wrote goes: the package's entry serves.
    std::error_code ec;
    if (fs::remove(entry, ec)) logging::info(kTarget, "Removed {}: {} handles orvalo links", entry.string(), packaged->string());
    if (list) {
      std::string text = read_text(*list);
      if (drop_our_default(text)) {
        if (auto w = write_private(*list, text); !w) return std::unexpected(w.error());
      }
    }
    return *packaged;
  }

  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", entry.parent_path().string(), ec.message()));
  auto entry_text = url_scheme_desktop_entry(executable);
  if (!entry_text) return std::unexpected(entry_text.error());
  if (read_text(entry) != *entry_text) {
    if (auto w = write_private(entry, *entry_text); !w) return std::unexpected(w.error());
  }
  if (!list) return entry;
  std::string text = read_text(*list);
  auto current = find_default_line(text);
  if (current && default_works(*current)) return entry;  // a working default is the user's choice
  fs::create_directories(list->parent_path(), ec);
  if (auto w = write_private(*list, with_our_default(text, current)); !w) return std::unexpected(w.error());
  return entry;
}

void handle_startup_deep_links(shell::App& app, const cli::CliArgs& args) {
  if (!args.deep_link_url || !std::string_view(*args.deep_link_url).starts_with("orvalo://")) return;
  const std::string& url = *args.deep_link_url;
  if (handle_auth_callback(app, url)) return;
  handle_deep_link_urls(app, nlohmann::json::array({url}).dump());
}

}  // namespace orvalo::app
