/*
 * Writes decisions about tool calls as JSON lines and reads them back. On the way in, the
 * arguments are redacted, shortened and serialised into one line, which is appended to the file;
 * failures there are dropped silently. On the way out, the end of the file is loaded into memory
 * and walked backwards line by line, and lines that don't parse as records are passed over. The
 * two sides share no state in memory, only the file and its key names.
 */
#include "audit_log/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "accounts/bootstrap.h"
#include "audio_toolkit/text/unicode.h"
#include "core/clock.h"
#include "core/strings.h"

namespace orvalo::audit_log {
namespace {

constexpr std::array<std::string_view, 5> kSecretKeys = {"token", "secret", "password", "api_key", "authorization"};

bool is_secret_key(std::string_view key) {
  for (auto secret : kSecretKeys) {
    if (core::eq_ignore_ascii_case(key, secret)) return true;
  }
  return false;
}

// One write, repeated only for the rest of a short write.
void append_line(const std::filesystem::path& path, const std::string& line) {
  // O_APPEND makes each write land at the current end of the file, even when others are appending.
  // The mode 0600 applies only when this call creates the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 also ends the loop, which otherwise could spin without progress.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string read_failure(int error) { return fmt::format("Could not read the tool audit log: {}", std::strerror(error)); }

// One stored line as an entry; none when it is not a record.
std::optional<AuditEntry> parse_entry(std::string_view line) {
  // With exceptions turned off, bad JSON comes back as a discarded value, so a damaged line costs
  // only itself.
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  // Returns a pointer into value, or null when the key is absent or not a string; the pointers are
  // good only while value lives.
  const auto text = [&](const char* key) -> const std::string* {
    const auto at = value.find(key);
    return at != value.end() && at->is_string() ? &at->get_ref<const std::string&>() : nullptr;
  };
  const auto* ts = text("ts");
  const auto* tool = text("tool");
  const auto* decision = text("decision");
  if (!ts || !tool || !decision) return std::nullopt;
  AuditEntry entry{.ts = *ts, .tool = *tool, .decision = *decision};
  // A null reason, which audit_record writes when there is none, is not a string and so leaves the
  // entry's reason unset.
  if (const auto* reason = text("reason")) entry.reason = *reason;
  const auto args = value.find("args");
  // Arguments that are missing or not an object read back as "{}", so entry.args always holds an
  // object's text.
  entry.args = args != value.end() && args->is_object()
                   ? args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                   : std::string("{}");
  return entry;
}

}  // namespace

std::string_view decision_text(AuditDecision decision) {
  switch (decision) {
    case AuditDecision::Allowed: return "allowed";
    case AuditDecision::Denied: return "denied";
    case AuditDecision::UserConfirmed: return "user_confirmed";
    case AuditDecision::UserRejected: return "user_rejected";
  }
  // Reached only by a value outside the enumerators.
  return "allowed";
}

nlohmann::json truncate_audit_value(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const std::size_t count = audio_toolkit::text::char_count(text);
    if (count <= kMaxAuditChars) return value;
    // Lengths are in characters, not bytes, so a cut never splits one: 250 characters become the
    // first 200 and "[truncated 50 chars]". Object keys are not shortened.
    return fmt::format("{}\u2026 [truncated {} chars]", audio_toolkit::text::first_chars(text, kMaxAuditChars),
                       count - kMaxAuditChars);
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(truncate_audit_value(element));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) out[key] = truncate_audit_value(member);
    return out;
  }
  return value;
}

// Goes by member names alone; a string in an array or at the top level is copied as it is.
nlohmann::json redact_audit_value(const nlohmann::json& value) {
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(redact_audit_value(element));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      // The whole member is replaced whatever its type, so an object or array under a secret key
      // leaves nothing of its contents behind.
      out[key] = is_secret_key(key) ? nlohmann::json(std::string(kRedacted)) : redact_audit_value(member);
    }
    return out;
  }
  return value;
}

std::string audit_timestamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(at.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // Division rounds toward zero, so times before 1970 leave a negative remainder. For -0.25 s,
  // secs 0 and frac -250,000,000 become -1 and 750,000,000, which prints as 23:59:59.750 on
  // 1969-12-31.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  // floor picks the earlier midnight for negative times too, which keeps the time of day from
  // going below zero.
  const auto day = floor<days>(sys_seconds{seconds{secs}});
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{sys_seconds{seconds{secs}} - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (frac != 0) {
    // Tries the shortest form first: 120,000,000 ns prints .120, 120,500,000 prints .120500, and
    // 1,500 prints .000001500.
    if (frac % 1'000'000 == 0) {
      out += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1'000 == 0) {
      out += fmt::format(".{:06}", frac / 1'000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  out += "+00:00";
  return out;
}

std::string audit_record(std::string_view tool, const nlohmann::json& args, AuditDecision decision,
                         const std::optional<std::string>& reason, std::chrono::system_clock::time_point at) {
  // nlohmann::json keeps object members in a std::map: byte order of the keys at every depth.
  nlohmann::json record = nlohmann::json::object();
  // Redaction runs first, so the values of secret keys are gone before any text is shortened;
  // "[redacted]" itself is far below the limit.
  record["args"] = truncate_audit_value(redact_audit_value(args));
  record["decision"] = std::string(decision_text(decision));
  record["reason"] = reason ? nlohmann::json(*reason) : nlohmann::json(nullptr);
  record["tool"] = std::string(tool);
  record["ts"] = audit_timestamp(at);
  // Invalid UTF-8 becomes U+FFFD; the default handler would throw instead, and this function is
  // called on the append path.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void audit_log_append(std::string_view tool, const nlohmann::json& args, AuditDecision decision,
                      const std::optional<std::string>& reason, const AuditDeps& deps) {
  const auto folder = deps.folder ? deps.folder() : accounts::app_data_folder();
  if (!folder) return;
  const core::Clock& clock = deps.clock ? *deps.clock : core::Clock::system();
  std::string line = audit_record(tool, args, decision, reason, clock.now());
  // dump escapes line feeds inside strings, so this is the only one in the record and the reader
  // can split on it.
  line += '\n';
  append_line(*folder / std::string(kAuditFileName), line);
}

std::expected<std::vector<AuditEntry>, std::string> read_audit_log(const std::filesystem::path& file,
                                                                   std::size_t limit) {
  limit = std::min(limit, kMaxReadEntries);
  std::vector<AuditEntry> entries;
  // O_NONBLOCK: a FIFO put in the file's place must not hold the caller at open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return entries;
    return std::unexpected(read_failure(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(read_failure(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("Could not read the tool audit log: it is not a regular file"));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of 1,500,000 bytes is read from offset 451,424, leaving the last 1,048,576.
  const std::uint64_t start = size > kMaxReadBytes ? size - kMaxReadBytes : 0;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(read_failure(error));
    }
    if (n == 0) break;  // the file shrank while it was read
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Drops the unfilled zero bytes when less was read than the size promised.
  bytes.resize(done);
  std::string_view rest(bytes);
  // Read from the middle of the file: the first line is only the end of a record.
  if (start > 0) {
    const auto first = rest.find('\n');
    rest = first == std::string_view::npos ? std::string_view{} : rest.substr(first + 1);
  }
  // Takes lines from the end. For "A\nB\n" the final line feed is removed, "B" is cut off and rest
  // is "A\n"; the next turn yields "A" and leaves rest empty. Every turn shortens rest, so the
  // loop ends.
  while (!rest.empty() && entries.size() < limit) {
    if (rest.back() == '\n') rest.remove_suffix(1);
    const auto cut = rest.rfind('\n');
    const std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(0, cut + 1);
    // Only parsed records count toward the limit, so skipped lines don't reduce how many are
    // returned.
    if (auto entry = parse_entry(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace orvalo::audit_log
