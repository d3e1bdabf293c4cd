#include "agent_cli/working_directory.h"

#include <algorithm>
#include <cstdlib>

#include "audio_toolkit/text/unicode.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "frontmost_app/frontmost_app.h"
#include "logging/log.h"

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;
namespace text = audio_toolkit::text;

constexpr std::string_view kTarget = "orvalo_app_lib::agent_cli";
constexpr char kUnitSeparator = '\x1f';
constexpr std::string_view kTitleSeparators[] = {" \u2014 ", " \u2013 ", " - ", " | ", " \u00b7 "};

std::optional<fs::path> home_folder() {
  if (const char* h = std::getenv("HOME")) return fs::path(h);
  if (const char* h = std::getenv("USERPROFILE")) return fs::path(h);
  return std::nullopt;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool splits_title(char c) {
  return c == kUnitSeparator || c == '(' || c == ')' || c == '/' || c == ':' || c == '[' || c == ']' || c == '\\';
}

bool keeps(char32_t c) { return text::is_alphanumeric(c) || c == '-' || c == '.' || c == '_'; }

// `word` without the characters at either end that cannot be part of a folder name.
std::string_view strip_ends(std::string_view word) {
  const auto points = text::decode(word);
  std::size_t b = 0, e = points.size();
  while (b < e && !keeps(points[b].value)) ++b;
  while (e > b && !keeps(points[e - 1].value)) --e;
  if (b == e) return {};
  return word.substr(points[b].offset, points[e - 1].offset + points[e - 1].length - points[b].offset);
}

struct Project {
  fs::path root;
  std::string name;
};

std::vector<Project> list_projects(const fs::path& home) {
  std::vector<Project> out;
  for (auto name : kProjectRoots) {
    const fs::path root = home / name;
    if (!is_dir(root)) continue;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code st;
      if (!it->is_directory(st) || it->is_symlink(st)) continue;  // the entry itself: links are not projects
      const std::string entry = it->path().filename().string();
      if (entry.empty() || entry.front() == '.' || !core::is_valid_utf8(entry)) continue;
      out.push_back({root, entry});
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> title_candidates(std::string_view title) {
  std::string marked(title);
  for (auto sep : kTitleSeparators) {
    for (std::size_t at = 0; (at = marked.find(sep, at)) != std::string::npos;) {
      marked.replace(at, sep.size(), 1, kUnitSeparator);
      at += 1;
    }
  }
  std::vector<std::string> out;
  auto offer = [&out](std::string_view raw) {
    const auto word = strip_ends(raw);
    const auto n = text::char_count(word);
    if (n < 2 || n > 64) return;
    if (std::find(out.begin(), out.end(), word) == out.end()) out.emplace_back(word);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i <= marked.size(); ++i) {
    if (i < marked.size() && !splits_title(marked[i])) continue;
    const auto piece = core::unicode_trim(std::string_view(marked).substr(start, i - start));
    start = i + 1;
    offer(piece);
    for (auto word : text::split_whitespace(piece)) offer(word);
  }
  return out;
}

fs::path working_directory_for_title(const std::optional<std::string>& title) {
  const fs::path home = home_folder().value_or(fs::path("."));
  if (title) {
    const auto candidates = title_candidates(*title);
    const auto roots_home = home_folder();
    if (!candidates.empty() && roots_home) {
      const auto projects = list_projects(*roots_home);
      for (const auto& candidate : candidates) {
        for (const auto& project : projects) {
          if (project.name.size() != candidate.size() || !core::eq_ignore_ascii_case(project.name, candidate)) continue;
          const fs::path chosen = project.root / project.name;
          logging::info(kTarget, "Agent working directory: {}", chosen.string());
          return chosen;
        }
      }
    }
  }
  if (is_dir(home / "Work")) return home / "Work";
  return home;
}

fs::path agent_working_directory() {
  std::optional<std::string> title;
  if (auto app = frontmost_app::detect_frontmost_app()) title = app->window_title;
  return working_directory_for_title(title);
}

}  // namespace orvalo::agent_cli
