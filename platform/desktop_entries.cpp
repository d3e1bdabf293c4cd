#include "platform/desktop_entries.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace orvalo::platform {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> split_colons(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    const auto end = value.find(':', start);
    std::string part = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) out.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Exec's words, with double quotes and backslash escapes removed.
std::vector<std::string> exec_words(const std::string& exec) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) word.push_back(exec[++i]);
      else if (c == '"') quoted = false;
      else word.push_back(c);
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ' || c == '\t') {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      if (c == '\\' && i + 1 < exec.size()) word.push_back(exec[++i]);
      else word.push_back(c);
      any = true;
    }
  }
  if (any || !word.empty()) words.push_back(word);
  return words;
}

struct Parsed {
  bool application = false;
  bool hidden = false;
  std::optional<std::string> icon, wm_class, exec;
  std::string name;
};

Parsed parse(const fs::path& file) {
  Parsed p;
  const auto keys = desktop_entry_keys(file);
  const auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = keys.find(key);
    if (it == keys.end()) return std::nullopt;
    return it->second;
  };
  p.application = value("Type") == "Application";
  p.hidden = value("NoDisplay") == "true" || value("Hidden") == "true";
  if (auto icon = value("Icon"); icon && !icon->empty()) p.icon = icon;
  if (auto wm_class = value("StartupWMClass"); wm_class && !wm_class->empty()) p.wm_class = wm_class;
  p.exec = value("Exec");
  p.name = value("Name").value_or("");
  return p;
}

void collect(const fs::path& root, std::set<std::string>& seen, std::vector<DesktopEntry>& out) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
    std::string id = fs::relative(path, root, ec).string();
    if (ec) continue;
    for (char& c : id) {
      if (c == '/') c = '-';
    }
    if (!seen.insert(id).second) continue;  // an earlier folder's entry of this id decides
    Parsed p = parse(path);
    if (!p.application || p.hidden) continue;
    DesktopEntry entry;
    entry.id = id;
    entry.icon = p.icon;
    entry.startup_wm_class = p.wm_class;
    entry.display_name = p.name;
    if (p.exec) entry.exec_program = exec_program_name(*p.exec);
    if (entry.startup_wm_class) entry.name = *entry.startup_wm_class;
    else if (entry.exec_program) entry.name = *entry.exec_program;
    else continue;
    out.push_back(std::move(entry));
  }
}

}  // namespace

std::vector<fs::path> xdg_data_dirs() {
  std::vector<fs::path> dirs;
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home == '/') {
    dirs.emplace_back(data_home);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dirs.push_back(fs::path(home) / ".local" / "share");
  }
  const char* shared = std::getenv("XDG_DATA_DIRS");
  for (const auto& d : split_colons(shared && *shared ? shared : "/usr/local/share:/usr/share")) {
    if (!d.empty() && d[0] == '/') dirs.emplace_back(d);
  }
  return dirs;
}

std::map<std::string, std::string> desktop_entry_keys(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string line;
  bool in_main = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_main = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (!in_main || eq == std::string::npos) continue;
    // A key written twice counts as the desktop's own reader (GLib's key files) takes it: the last.
    keys.insert_or_assign(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return keys;
}

std::optional<std::string> exec_program(const std::string& exec) {
  auto words = exec_words(exec);
  if (words.empty() || words.front().empty()) return std::nullopt;
  return words.front();
}

std::optional<fs::path> installed_program(const std::string& program) {
  auto runnable = [](const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program.empty()) return std::nullopt;
  if (program.front() == '/') return runnable(program) ? std::optional<fs::path>(program) : std::nullopt;
  if (program.find('/') != std::string::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  for (const auto& dir : split_colons(path && *path ? path : "/usr/local/bin:/usr/bin:/bin")) {
    fs::path candidate = fs::path(dir) / program;
    if (runnable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<DesktopEntry> installed_desktop_entries(const std::vector<fs::path>& data_dirs) {
  std::vector<DesktopEntry> out;
  std::set<std::string> seen;
  for (const auto& dir : data_dirs) collect(dir / "applications", seen, out);
  return out;
}

std::optional<std::string> exec_program_name(const std::string& exec) {
  auto words = exec_words(exec);
  std::size_t i = 0;
  // "env [-u NAME] [NAME=VALUE]... program"
  if (i < words.size() && fs::path(words[i]).filename() == "env") {
    ++i;
    while (i < words.size() && (words[i].find('=') != std::string::npos || words[i].starts_with('-'))) {
      if (words[i] == "-u") ++i;
      ++i;
    }
  }
  if (i >= words.size() || words[i].empty()) return std::nullopt;
  std::string name = fs::path(words[i]).filename().string();
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace orvalo::platform
