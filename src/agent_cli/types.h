// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "omarchy/types.h"
#include "settings/enums.h"

namespace orvalo::agent_cli {

namespace json = ::orvalo::core::json;

struct AgentTarget {
  ::orvalo::settings::QuickAskTarget value{};
  std::string name;
  bool available = false;
  std::optional<std::string> path;

  bool operator==(const AgentTarget&) const = default;
};
ORVALO_RECORD(AgentTarget, " One row of the Settings dropdown.",
              ORVALO_FIELD(value),
              ORVALO_FIELD(name),
              ORVALO_FIELD(available, " The CLI was found on this computer."),
              ORVALO_FIELD(path, " Where it was found, with the home folder shortened to `~` — the\n status line under the dropdown, so \"not installed\" is never a\n mystery when it IS installed somewhere Orvalo did not look."));

struct QuickAskTargets {
  bool omarchy = false;
  std::optional<::orvalo::omarchy::SystemAgent> system_agent;
  bool system_agent_headless = false;
  std::vector<AgentTarget> clis;

  bool operator==(const QuickAskTargets&) const = default;
};
ORVALO_RECORD(QuickAskTargets, " Everything the Agent settings page and onboarding need to offer the\n choice, in one call.",
              ORVALO_FIELD(omarchy, " This is an Omarchy machine (its designated agent is a target there)."),
              ORVALO_FIELD(system_agent, " Omarchy's designated agent, if one is picked."),
              ORVALO_FIELD(system_agent_headless, " That agent is one Orvalo runs headless with the answer read back\n (`AgentCli::from_omarchy_slug`), rather than opening its terminal."),
              ORVALO_FIELD(clis, " The CLIs, installed or not, in display order."));

}  // namespace orvalo::agent_cli
