// Reading the published runtime state back, as the `status` mode does: a strict parse of
// runtime-state.json and a check that its writer still runs. Reads files only; never writes,
// logs or touches the in-memory record of runtime_state.h.
//
//   if (auto live = status::read_live_runtime_state()) use(*live);   // else: not running
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "status/runtime_state.h"

namespace orvalo::status {

// The record in `text`, or nullopt when it is unreadable: not one JSON object with nothing but
// white space after it, a required key (schema, pid, version, phase, meeting_active,
// meeting_paused, meeting_recorded_ms, updated_at) missing or of the wrong type or range, or any
// key named twice. Unknown keys are ignored; phase_since and the optional keys may be absent
// (the optional ones also null).
std::optional<RuntimeState> parse_runtime_state(std::string_view text);

// True when a process with this id exists: a signal-0 probe succeeds or is refused with EPERM.
// 0, and ids no process can have (above the largest pid_t), are never alive.
bool process_is_alive(std::uint32_t pid);

// The state in `file` when it is readable UTF-8, parses, has schema 1 and names a live writer.
std::optional<RuntimeState> read_live_runtime_state_at(const std::filesystem::path& file);

// The first live state among runtime_state_paths(), in order; nullopt when there is none. The
// file's age and updated_at play no part: a crashed writer whose pid was reused reads as running.
std::optional<RuntimeState> read_live_runtime_state();

}  // namespace orvalo::status
