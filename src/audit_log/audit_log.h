// The tool audit log: one JSON line per decision about an assistant tool call, appended to
// "audit.log.jsonl" in the open account's folder, so the user (and the support archive) can see
// what the assistant was let do, refused, or asked about.
//
//   audit_log::audit_log_append("open_url", args, AuditDecision::Denied, "URL has no host");
//
// A record is {"args","decision","reason","tool","ts"} in that (byte) order, compact, with every
// argument kept (objects sorted by key, at any depth), long strings cut to 200 characters, and the
// values of secret-looking keys (token, secret, password, api_key, authorization, in any case and
// at any depth) written as "[redacted]". The file is created 0600 and only ever appended to.
// Writing never fails for the caller: a missing folder or a failed open or write is swallowed.
// Safe from any thread: each record is one append-mode write, so concurrent lines never mix.
//
// Reading it back for the interface: read_audit_log(file, 100) gives the newest records first,
// from the file's last 1 MiB at most; lines that are not records are left out.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit_log/types.h"

namespace orvalo::core {
class Clock;
}

namespace orvalo::audit_log {

inline constexpr std::string_view kAuditFileName = "audit.log.jsonl";
inline constexpr std::size_t kMaxAuditChars = 200;
inline constexpr std::string_view kRedacted = "[redacted]";
// Reading back: at most this many records, from at most this many bytes at the file's end.
inline constexpr std::size_t kMaxReadEntries = 500;
inline constexpr std::size_t kMaxReadBytes = 1 << 20;

enum class AuditDecision { Allowed, Denied, UserConfirmed, UserRejected };

// "allowed", "denied", "user_confirmed" or "user_rejected".
std::string_view decision_text(AuditDecision decision);

struct AuditDeps {
  // The folder the log lives in; default accounts::app_data_folder.
  std::function<std::expected<std::filesystem::path, std::string>()> folder;
  const core::Clock* clock = nullptr;  // the record's time; default: the system clock
};

// A copy of `value` with every string longer than 200 characters (Unicode scalar values) cut to
// its first 200 and "… [truncated N chars]" appended, inside arrays and objects too.
nlohmann::json truncate_audit_value(const nlohmann::json& value);

// A copy of `value` whose members named like a secret (see above) hold "[redacted]".
nlohmann::json redact_audit_value(const nlohmann::json& value);

// `at` in UTC as RFC 3339 with "+00:00" and no, 3, 6 or 9 fraction digits (the fewest that show
// every non-zero digit).
std::string audit_timestamp(std::chrono::system_clock::time_point at);

// The record's line without its line feed. `args` that is not an object is kept as it is.
std::string audit_record(std::string_view tool, const nlohmann::json& args, AuditDecision decision,
                         const std::optional<std::string>& reason, std::chrono::system_clock::time_point at);

// Appends one record (best effort; see the header comment).
void audit_log_append(std::string_view tool, const nlohmann::json& args, AuditDecision decision,
                      const std::optional<std::string>& reason = std::nullopt, const AuditDeps& deps = {});

// The newest records of the log at `file`, newest first, at most `limit` (and never more than
// kMaxReadEntries). Only the last kMaxReadBytes of the file are read; a line cut by that start,
// a line that is not a JSON object with text "ts", "tool" and "decision", and a line longer than
// what is read are skipped. A missing file is an empty log; a file that exists but cannot be read
// is the error "Could not read the tool audit log: {reason}".
std::expected<std::vector<AuditEntry>, std::string> read_audit_log(const std::filesystem::path& file,
                                                                   std::size_t limit);

}  // namespace orvalo::audit_log
