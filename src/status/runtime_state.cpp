#include "status/runtime_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/files.h"
#include "core/paths.h"
#include "logging/log.h"

#ifndef ORVALO_VERSION
#define ORVALO_VERSION "0.0.0"
#endif

namespace orvalo::status {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::status";

// The one slot and its mutex; never destroyed, since threads may publish during exit.
struct Slot {
  std::mutex mutex;
  std::optional<RuntimeState> state;  // guarded by mutex
};
Slot& slot() {
  static auto* s = new Slot();
  return *s;
}
std::atomic<std::uint64_t> g_write_counter{0};
std::atomic<const core::Clock*> g_clock{nullptr};

const core::Clock& clock() {
  const core::Clock* c = g_clock.load(std::memory_order_acquire);
  return c != nullptr ? *c : core::Clock::system();
}

// Length of the UTF-8 sequence starting at s[i], or 0 when the bytes there are not UTF-8.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b == 0xF4 && b1 >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t len = utf8_sequence_length(s, i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
        ++i;
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void append_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(key);
  out += "\":";
}

void append_optional(std::string& out, const std::optional<std::string>& v) {
  if (v) append_string(out, *v);
  else out += "null";
}

// mkdir -p with 0700 for every folder it creates. Returns the error of the first failure.
std::error_code make_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto e = make_folders(dir.parent_path())) return e;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  if (!std::filesystem::is_directory(dir, ec)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

// Caller holds the slot's mutex.
void update_locked(std::optional<RuntimeState>& state, const std::function<void(RuntimeState&)>& change) {
  if (!state) state = RuntimeState::fresh();
  change(*state);
  state->pid = static_cast<std::uint32_t>(::getpid());
  state->updated_at = now_ms();
  const RuntimeState copy = *state;
  write_runtime_state(copy);
}

}  // namespace

RuntimeState RuntimeState::fresh() {
  RuntimeState s;
  s.pid = static_cast<std::uint32_t>(::getpid());
  s.version = ORVALO_VERSION;
  s.updated_at = now_ms();
  s.phase_since = s.updated_at;
  return s;
}

std::string to_json(const RuntimeState& s) {
  std::string out;
  out.reserve(256 + s.phase.size() + (s.last_text ? s.last_text->size() : 0));
  out.push_back('{');
  append_key(out, "schema", true);
  out += std::to_string(s.schema);
  append_key(out, "pid");
  out += std::to_string(s.pid);
  append_key(out, "version");
  append_string(out, s.version);
  append_key(out, "phase");
  append_string(out, s.phase);
  append_key(out, "meeting_active");
  out += s.meeting_active ? "true" : "false";
  append_key(out, "meeting_paused");
  out += s.meeting_paused ? "true" : "false";
  append_key(out, "meeting_recorded_ms");
  out += std::to_string(s.meeting_recorded_ms);
  append_key(out, "updated_at");
  out += std::to_string(s.updated_at);
  append_key(out, "phase_since");
  out += std::to_string(s.phase_since);
  append_key(out, "last_text");
  append_optional(out, s.last_text);
  append_key(out, "last_text_at");
  out += s.last_text_at ? std::to_string(*s.last_text_at) : "null";
  append_key(out, "next_meeting");
  append_optional(out, s.next_meeting);
  append_key(out, "next_meeting_link");
  append_optional(out, s.next_meeting_link);
  out.push_back('}');
  return out;
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  size_t i = 0;
  for (size_t n = 0; n < max_chars && i < text.size(); ++n) {
    const size_t len = utf8_sequence_length(text, i);
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

std::optional<std::string> truncate_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return cut_chars(*text, kTextMaxChars);
}

std::uint64_t now_ms() {
  const auto since = clock().now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::vector<std::filesystem::path> runtime_state_paths() {
  auto dir = core::app_support_dir();
  if (!dir) dir = std::filesystem::path(".local") / "share" / core::kBundleIdentifier;
  return {*dir / kRuntimeStateFile};
}

void write_runtime_state(const RuntimeState& snapshot) {
  const std::filesystem::path path = runtime_state_paths().front();
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    if (const std::error_code ec = make_folders(folder)) {
      logging::debug(kTarget, "status: cannot create {}: {}", folder.string(), ec.message());
      return;
    }
  }

  std::string json = to_json(snapshot);
  if (json.size() > kMaxFileBytes) {
    logging::debug(kTarget, "status: {} bytes over the {} byte ceiling, dropping text fields", json.size(),
                   kMaxFileBytes);
    RuntimeState smaller = snapshot;
    smaller.last_text.reset();
    smaller.next_meeting.reset();
    smaller.next_meeting_link.reset();
    json = to_json(smaller);
    if (json.size() > kMaxFileBytes) return;
  }

  const std::uint64_t counter = g_write_counter.fetch_add(1, std::memory_order_relaxed);
  const std::filesystem::path tmp =
      folder / ("runtime-state." + std::to_string(::getpid()) + "." + std::to_string(counter) + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  const bool written = core::write_all(fd, json);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(tmp.c_str());
    return;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    logging::debug(kTarget, "status: rename failed: {}", std::strerror(errno));
    ::unlink(tmp.c_str());
  }
}

void update(const std::function<void(RuntimeState&)>& change) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  update_locked(s.state, change);
}

void set_phase(std::string_view phase) {
  std::string cut = cut_chars(phase, kPhaseMaxChars);
  update([&](RuntimeState& s) {
    if (cut != s.phase) s.phase_since = now_ms();
    s.phase = std::move(cut);
  });
}

void publish_startup() {
  update([](RuntimeState& s) { s.phase = "idle"; });
}

void set_meeting(bool active, bool paused, std::uint64_t recorded_ms) {
  update([&](RuntimeState& s) {
    s.meeting_active = active;
    s.meeting_paused = paused;
    s.meeting_recorded_ms = recorded_ms;
  });
}

void set_last_text(std::string_view text) {
  update([&](RuntimeState& s) {
    s.last_text = std::string(text);
    s.last_text_at = now_ms();
  });
}

void set_next_meeting(std::optional<std::string> title, std::optional<std::string> link) {
  auto cut_title = truncate_text(title);
  auto cut_link = truncate_text(link);
  update([&](RuntimeState& s) {
    s.next_meeting = std::move(cut_title);
    s.next_meeting_link = std::move(cut_link);
  });
}

std::optional<RuntimeState> snapshot() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.state;
}

bool runtime_meeting_active() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.state.has_value() && s.state->meeting_active;
}

void remove_runtime_state() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  for (const auto& path : runtime_state_paths()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  s.state.reset();
}

void set_clock_for_testing(const core::Clock* c) { g_clock.store(c, std::memory_order_release); }

}  // namespace orvalo::status
