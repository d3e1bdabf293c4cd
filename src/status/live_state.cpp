#include "status/live_state.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/files.h"
#include "core/json/codec.h"
#include "core/strings.h"

namespace orvalo::status {

// The reading rules of the file, for this reader only (the writer in runtime_state.cpp keeps its
// own byte-exact form). Members without a flag are required; std::optional members read a
// missing key or null as absent.
ORVALO_RECORD(RuntimeState, "",
    ORVALO_FIELD(schema),
    ORVALO_FIELD(pid),
    ORVALO_FIELD(version),
    ORVALO_FIELD(phase),
    ORVALO_FIELD(meeting_active),
    ORVALO_FIELD(meeting_paused),
    ORVALO_FIELD(meeting_recorded_ms),
    ORVALO_FIELD(updated_at),
    ORVALO_FIELD(phase_since, core::json::kOptional),
    ORVALO_FIELD(last_text),
    ORVALO_FIELD(last_text_at),
    ORVALO_FIELD(next_meeting),
    ORVALO_FIELD(next_meeting_link));

namespace {

// Far above what the writer produces (16384 bytes); a larger file is not a runtime state.
constexpr std::size_t kReadLimit = 1 << 20;

}  // namespace

std::optional<RuntimeState> parse_runtime_state(std::string_view text) {
  auto decoded = core::json::decode_text<RuntimeState>(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

bool process_is_alive(std::uint32_t pid) {
  // A larger value would turn into a negative pid_t, which kill() takes as a process group.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<RuntimeState> read_live_runtime_state_at(const std::filesystem::path& file) {
  auto fd = core::open_regular_file(file);
  if (!fd) return std::nullopt;
  auto bytes = core::read_descriptor(*fd, kReadLimit);
  ::close(*fd);
  if (!bytes || bytes->size() > kReadLimit || !core::is_valid_utf8(*bytes)) return std::nullopt;
  auto state = parse_runtime_state(*bytes);
  if (!state || state->schema != 1 || !process_is_alive(state->pid)) return std::nullopt;
  return state;
}

std::optional<RuntimeState> read_live_runtime_state() {
  for (const auto& file : runtime_state_paths()) {
    if (auto state = read_live_runtime_state_at(file)) return state;
  }
  return std::nullopt;
}

}  // namespace orvalo::status
