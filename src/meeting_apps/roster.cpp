#include "meeting_apps/roster.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "core/sqlite.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "meeting_apps/probe.h"

namespace orvalo::meeting_apps {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::meeting_apps";
constexpr std::string_view kSelectSource = "SELECT source FROM meetings WHERE id = ?1";
constexpr std::string_view kUpdateRoster =
    "UPDATE meetings SET app_roster = ?1, app_roster_exact = ?2\n"
    "                 WHERE id = ?3\n"
    "                 AND json_array_length(app_roster) <= ?4";
constexpr std::string_view kUpdateHint = "UPDATE meetings SET roster_hint = ?1 WHERE id = ?2";
// Existing files only: a missing database is not created here.
constexpr int kOpenFlags = core::sqlite::kOpenReadWrite | core::sqlite::kOpenUri | core::sqlite::kOpenNoMutex;

std::optional<core::sqlite::Database> open_database(const std::filesystem::path& path) {
  auto db = core::sqlite::Database::open(path, kOpenFlags);
  if (!db) return std::nullopt;
  (void)db->set_busy_timeout(std::chrono::milliseconds(5000));
  return std::move(*db);
}

// An ASCII letter, or an alphabetic character from U+00AA on.
bool has_letter(std::string_view text) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (c >= 0xAA && u_isalpha(c)) return true;
  }
  return false;
}

std::string_view without_direction_marks(std::string_view text) {
  constexpr std::string_view kMarks[] = {"\u200e", "\u200f"};
  for (bool changed = true; changed;) {
    changed = false;
    for (auto mark : kMarks) {
      if (text.starts_with(mark)) text.remove_prefix(mark.size()), changed = true;
      if (text.ends_with(mark)) text.remove_suffix(mark.size()), changed = true;
    }
  }
  return text;
}

// Stores `name` as the exact roster; true when a row changed.
bool store_exact(const std::filesystem::path& db_path, const std::string& id, const std::string& name) {
  auto db = open_database(db_path);
  if (!db) return false;
  const std::string roster = nlohmann::json::array({name}).dump();
  auto changed = db->execute(kUpdateRoster, roster, std::int64_t{1}, id, std::int64_t{1});
  return changed && *changed > 0;
}

void store_hint(const std::filesystem::path& db_path, const std::string& id, std::string_view hint) {
  const std::string_view trimmed = core::unicode_trim(hint);
  if (trimmed.empty()) return;
  auto db = open_database(db_path);
  if (!db) return;
  if (auto done = db->execute(kUpdateHint, std::string(trimmed), id); !done)
    logging::debug(kTarget, "roster hint not stored: {}", done.error().message);
}

}  // namespace

std::optional<std::string> slack_roster_name(std::string_view title) {
  std::string_view first = title.substr(0, title.find(" - "));
  first = core::unicode_trim(first);
  constexpr std::string_view kDm = " (DM)";
  if (!first.ends_with(kDm)) return std::nullopt;
  const std::string_view name = core::unicode_trim(first.substr(0, first.size() - kDm.size()));
  if (name.empty() || name.find(',') != std::string_view::npos || name.starts_with('#')) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> whatsapp_roster_name(std::string_view title) {
  const std::string_view text = core::unicode_trim(without_direction_marks(title));
  for (std::string_view suffix : {"- WhatsApp voice call", "- WhatsApp video call"}) {
    if (!text.ends_with(suffix)) continue;
    const std::string_view name = core::unicode_trim(text.substr(0, text.size() - suffix.size()));
    if (name.empty() || name.find(',') != std::string_view::npos) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> roster_name(MeetingAppKind kind, const std::vector<std::string>& titles) {
  for (const auto& title : titles) {
    std::optional<std::string> name;
    if (kind == MeetingAppKind::Slack) name = slack_roster_name(title);
    else if (kind == MeetingAppKind::WhatsApp) name = whatsapp_roster_name(title);
    else return std::nullopt;
    if (name) return name;
  }
  return std::nullopt;
}

std::string walk_accessible_text(platform::AccessibleTextNode& root, const core::Clock& clock, WalkLimits limits) {
  const auto started = clock.monotonic();
  std::vector<std::string> names;
  std::set<std::string> taken;
  std::size_t read = 0;
  // The root is borrowed; every other element is owned by its stack entry.
  std::vector<std::pair<std::unique_ptr<platform::AccessibleTextNode>, int>> stack;
  auto visit = [&](platform::AccessibleTextNode& node, int depth) {
    if (read >= limits.elements || names.size() >= limits.names || clock.monotonic() - started > limits.time) return;
    ++read;
    if (node.role() == platform::kMenuBarRole) return;
    for (auto& value : node.texts()) {
      if (!value) continue;
      const std::string_view text = core::unicode_trim(*value);
      if (text.empty() || text.size() > limits.max_bytes || !has_letter(text)) continue;
      if (taken.emplace(text).second) names.emplace_back(text);
    }
    if (depth < limits.depth)
      for (auto& child : node.children()) stack.emplace_back(std::move(child), depth + 1);
  };
  visit(root, 0);
  while (!stack.empty()) {
    auto [node, depth] = std::move(stack.back());
    stack.pop_back();
    visit(*node, depth);
  }
  return fmt::format("{}", fmt::join(names, "\n"));
}

void merge_hint(std::string& hint, std::string_view names) {
  std::size_t start = 0;
  while (start <= names.size()) {
    auto end = names.find('\n', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string_view line = names.substr(start, end - start);
    if (hint.find(line) == std::string::npos) {
      hint += line;
      hint += '\n';
    }
    if (end == names.size()) break;
    start = end + 1;
  }
  if (hint.size() > kHintLimit) {
    std::size_t cut = kHintLimit;
    while (cut > 0 && (static_cast<unsigned char>(hint[cut]) & 0xC0) == 0x80) --cut;
    hint.resize(cut);
  }
}

void capture_call_roster(const RosterDeps& deps, const std::filesystem::path& db_path, const std::string& meeting_id) {
  std::string source;
  {
    auto db = open_database(db_path);
    if (!db) return;
    auto read = db->query_value<std::string>(kSelectSource, meeting_id);
    if (!read) return;
    source = std::move(*read);
  }
  const auto kind = kind_from_slug(source);
  bool exact_stored = false;
  std::string hint;
  for (std::size_t n = 0; n < std::size(kRosterDelays); ++n) {
    if (n >= 1 && n <= 4 && exact_stored) continue;
    // An interrupted sleep counts as over: the attempt runs now.
    (void)deps.sleeper->sleep_for(kRosterDelays[n]);
    const auto pid = meeting_app_pid(*deps.source, source);
    if (!pid || !kind) continue;
    if (!exact_stored) {
      const auto titles = ax_window_titles(*deps.source, *pid);
      if (auto name = roster_name(*kind, titles)) {
        exact_stored = store_exact(db_path, meeting_id, *name);
      } else if (!titles.empty()) {
        logging::info(kTarget, "No call-roster rule matched for {}; window titles were {}", source, titles);
      }
    }
    if (n == 0 || n == std::size(kRosterDelays) - 1) {
      if (auto tree = deps.source->accessible_application(*pid, kTreeCallTimeout)) {
        merge_hint(hint, walk_accessible_text(*tree, *deps.clock));
        store_hint(db_path, meeting_id, hint);
      }
    }
  }
}

void capture_call_roster(const std::filesystem::path& db_path, const std::string& meeting_id) {
  core::RealSleeper sleeper;
  RosterDeps deps{&default_call_evidence(), &sleeper, &core::Clock::system()};
  capture_call_roster(deps, db_path, meeting_id);
}

}  // namespace orvalo::meeting_apps
