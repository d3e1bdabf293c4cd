// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::live_agent {

namespace json = ::orvalo::core::json;

struct LiveAgentInfo {
  std::string target;
  std::string display_name;
  std::uint32_t pid = 0;

  bool operator==(const LiveAgentInfo&) const = default;
};
ORVALO_RECORD(LiveAgentInfo, " What the overlay needs to offer the choice.",
              ORVALO_FIELD(target, " The QuickAskTarget value, so the caller can act on it."),
              ORVALO_FIELD_AS(display_name, "displayName", " \"Claude Code\" — for the prompt."),
              ORVALO_FIELD(pid));

struct LiveSession {
  std::string display_name;
  std::uint32_t pid = 0;
  std::string project;
  bool focused = false;
  std::string dir;

  bool operator==(const LiveSession&) const = default;
};
ORVALO_RECORD(LiveSession, " One agent session running on this machine.",
              ORVALO_FIELD_AS(display_name, "displayName"),
              ORVALO_FIELD(pid),
              ORVALO_FIELD(project, " The folder it is working in — \"orvalo\", \"orvalo-web\"."),
              ORVALO_FIELD(focused, " Under the app that is in front right now."),
              ORVALO_FIELD(dir, json::kSkip, " Full path, for finding the session's transcript on disk."));

}  // namespace orvalo::live_agent
