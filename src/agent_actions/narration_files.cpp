#include "agent_actions/narration_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fmt/format.h>
#include <system_error>

#include "core/clock.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/unicode.h"

namespace orvalo::agent_actions {
namespace {

namespace fs = std::filesystem;

ActionError bad_output_path(std::string message) { return {"bad_output_path", std::move(message)}; }
ActionError no_folder(std::string message) { return {"no_folder", std::move(message)}; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// The text after the last "." of the last component; none for "..", a name whose only "." is
// its first character, or a name without one.
std::optional<std::string> extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

// True when something is at `path`: a file, a folder, or a link whose target exists.
bool exists_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string local_stamp(const core::Clock& clock) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock.now());
  std::tm local{};
  ::localtime_r(&t, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H.%M.%S", &local);
  return std::string(buffer, n);
}

}  // namespace

bool is_speechify_voice(const std::optional<std::string>& voice) {
  if (!voice) return false;
  return ascii_lower(core::unicode_trim(*voice)).starts_with("speechify.");
}

std::expected<fs::path, ActionError> resolve_narration_output_path(const std::optional<std::string>& output_path,
                                                                   std::string_view extension,
                                                                   const NarrationPathDeps& deps) {
  const std::string_view given = output_path ? core::unicode_trim(*output_path) : std::string_view();
  if (!given.empty()) {
    if (!given.starts_with('/')) return std::unexpected(bad_output_path("output_path must be a full path on this computer."));
    const auto ext = extension_of(given);
    if (!ext || ascii_lower(*ext) != extension) {
      return std::unexpected(bad_output_path(
          fmt::format("This narration is a .{0} file, so output_path must end in .{0}.", extension)));
    }
    const fs::path path{std::string(given)};
    if (exists_followed(path)) {
      return std::unexpected(
          bad_output_path("A file already exists at output_path; Orvalo won't overwrite it. Pick a new name."));
    }
    if (!path.has_parent_path() || path.parent_path() == path || !is_folder(path.parent_path())) {
      return std::unexpected(bad_output_path("output_path's folder doesn't exist."));
    }
    return path;
  }

  auto base = core::downloads_dir();
  if (!base) base = core::home_dir();
  if (!base) return std::unexpected(no_folder("Orvalo couldn't find the Downloads folder. Pass output_path."));
  const fs::path folder = *base / std::string(kNarrationsFolderName);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !is_folder(folder)) {
    return std::unexpected(no_folder("Orvalo couldn't create its narrations folder. Pass output_path."));
  }
  const std::string stamp = local_stamp(deps.clock ? *deps.clock : core::Clock::system());
  for (int n = 0; n <= 99; ++n) {
    const std::string name = n == 0 ? fmt::format("Narration {}.{}", stamp, extension)
                                    : fmt::format("Narration {} ({}).{}", stamp, n, extension);
    const fs::path candidate = folder / name;
    struct stat st {};
    // A dangling link counts as taken too: the exclusive creation would refuse it.
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
  return std::unexpected(no_folder("Orvalo couldn't pick a file name. Pass output_path."));
}

namespace {

// Writes every byte beside `path` and moves the complete file in only while the name is free; the
// errno EEXIST when the name was taken, or another failure (nothing is left behind).
std::expected<void, int> write_exclusive(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto written = core::write_file_atomically(path, view, {.mode = 0666, .replace = false, .hidden = true});
  if (written) return {};
  const auto& failure = written.error();
  const bool taken = failure.step == core::WriteFailure::Step::Move && failure.code == EEXIST;
  return std::unexpected(taken ? EEXIST : (failure.code == EEXIST || failure.code == 0 ? EIO : failure.code));
}

ActionError write_failed() { return {"write_failed", "Orvalo couldn't save the narration file."}; }

}  // namespace

std::expected<void, ActionError> write_narration_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (!write_exclusive(path, bytes)) return std::unexpected(write_failed());
  return {};
}

std::expected<fs::path, ActionError> write_automatic_narration_file(fs::path path, std::string_view extension,
                                                                    std::span<const std::uint8_t> bytes,
                                                                    const NarrationPathDeps& deps) {
  for (int attempt = 0; attempt < kNarrationNameTries; ++attempt) {
    const auto written = write_exclusive(path, bytes);
    if (written) return path;
    if (written.error() != EEXIST) return std::unexpected(write_failed());
    // Another narration took this name since it was picked: take the next free one.
    auto next = resolve_narration_output_path(std::nullopt, extension, deps);
    if (!next) return std::unexpected(next.error());
    path = std::move(*next);
  }
  return std::unexpected(write_failed());
}

}  // namespace orvalo::agent_actions
