// The support archive: a gzip-compressed GNU tar file with a small system-information record and
// every regular file of the log folder, optionally passed line by line through the log privacy
// filter. Both support commands (upload, export to the Desktop) build it here.
//
//   const auto info = support::collect_system_info();
//   support::ArchiveOptions options{.log_folder = *core::log_dir(), .archive_path = file,
//                                   .base_name = base, .info = info, .scrub = true, .home_text = home};
//   if (auto built = support::build_support_archive(options); !built) report(built.error().message);
//
// Layout: gzip header 1F 8B 08 00 00000000 00 FF, deflate level 6, then the tar stream:
// "<base>/system-info.json" first, then "<base>/<file name>" for each regular file directly in the
// log folder, in listing order. Functions are blocking (run them on the blocking pool) and keep
// no state; safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.h"

namespace orvalo::commands::support {

inline constexpr const char* kSystemInfoName = "system-info.json";
inline constexpr const char* kSystemInfoSerializeFailed = R"({"error":"serialize failed"})";

// system-info.json: the four record fields, then the settings snapshot (sixteen non-secret
// settings, enumerated ones by their variant names) flattened into the same object.
struct SystemInfo {
  std::string exported_at;   // local time, RFC 3339 with a numeric offset
  std::string app_version;
  std::string os;
  std::string arch;
  nlohmann::json settings;   // an object; keys in ascending byte order
};

// The operating system's name in every support text ("linux").
std::string support_os();
// The machine's architecture as uname reports it ("x86_64", "aarch64").
std::string support_arch();

// Reads the settings once and the clock's time; never fails.
SystemInfo collect_system_info(const core::Clock& clock = core::Clock::system());

// The record as written into the archive: two-space indentation, no trailing line feed; the
// 28-byte error object when it cannot be serialised.
std::string system_info_json(const SystemInfo& info);

// `when` in local time as RFC 3339: "2026-03-14T09:30:05.250+01:00" (3, 6 or 9 fraction digits
// only when there is a sub-second part; "+00:00" for UTC).
std::string local_rfc3339(std::chrono::system_clock::time_point when);

// "orvalo-support-" + local time "%Y-%m-%d_%H%M%S".
std::string support_base_name(std::chrono::system_clock::time_point when);

// Reads `fd` to its end line by line: `on_line` gets each line without its line feed and without
// one carriage return just before it (a last line without a line feed too), and answers false to
// stop. Stopped or at the end: whether it stopped; a failed read: the system's text.
enum class LineRead { End, Stopped };
std::expected<LineRead, std::string> read_lines(int fd, std::size_t buffer,
                                                const std::function<bool(std::string& line)>& on_line);

struct ArchiveOptions {
  std::filesystem::path log_folder;
  // A new file (never over an existing file or a link): built in a hidden file beside it, flushed,
  // and moved in only while the name is free, so the name holds a whole archive or nothing.
  std::filesystem::path archive_path;
  std::string base_name;               // every member lies in this folder
  SystemInfo info;
  bool scrub = false;
  std::string home_text;               // masked as "~" in scrubbed copies; empty: nothing masked
  mode_t mode = 0666;                  // before the process's file-creation mask
};

struct ArchiveError {
  std::string message;
  bool exists = false;  // the archive path was already taken (nothing was written)
};

// Writes the archive. Problems with single log files are logged as warnings and the file is left
// out; the error is for the archive file itself (not created, not written: no file and no
// temporary is left) or a folder listing that fails.
std::expected<void, ArchiveError> build_support_archive(const ArchiveOptions& options);

}  // namespace orvalo::commands::support
