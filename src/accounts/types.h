// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"

namespace orvalo::accounts {

namespace json = ::orvalo::core::json;

// A default-built value has an empty slot, both optionals unset and both flags false, so whoever
// builds one has to fill in the slot.
struct ActiveAccountInfo {
  std::string slot;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  bool pending = false;
  bool legacy_layout = false;

  // Compares every member, and an unset email differs from an empty one.
  bool operator==(const ActiveAccountInfo&) const = default;
};
// The fields are listed by hand: a member added to the struct joins operator== by itself but not
// this list.
ORVALO_RECORD(ActiveAccountInfo, " What the frontend needs to namespace storage and open the right store files.",
              ORVALO_FIELD(slot),
              ORVALO_FIELD(user_id),
              ORVALO_FIELD(email),
              ORVALO_FIELD(pending),
              ORVALO_FIELD(legacy_layout));

struct AccountListItem {
  std::string slot;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> plan_label;
  std::optional<std::string> workspace_name;
  bool signed_in = false;
  bool pending = false;
  // AccountEntry has no such flag, because Registry keeps the active account as one slot id; it
  // has to be set for each item.
  bool active = false;
  // Not held in AccountEntry either; 0 is also the value when nobody fills it in.
  std::uint32_t meeting_count = 0;

  bool operator==(const AccountListItem&) const = default;
};
ORVALO_RECORD(AccountListItem, " What the account menu lists: every slot on this computer.",
              ORVALO_FIELD(slot),
              ORVALO_FIELD(user_id),
              ORVALO_FIELD(email),
              ORVALO_FIELD(display_name),
              ORVALO_FIELD(avatar_url),
              ORVALO_FIELD(plan_label),
              ORVALO_FIELD(workspace_name),
              ORVALO_FIELD(signed_in),
              ORVALO_FIELD(pending),
              ORVALO_FIELD(active),
              ORVALO_FIELD(meeting_count));

// Both lists start empty, so a default-built value names no blocker.
struct SwitchReadiness {
  std::vector<std::string> blockers;
  std::vector<std::string> warnings;

  // Order and repeats count: blockers {a, b} and {b, a} compare unequal.
  bool operator==(const SwitchReadiness&) const = default;
};
ORVALO_RECORD(SwitchReadiness, "",
              ORVALO_FIELD(blockers),
              ORVALO_FIELD(warnings));

}  // namespace orvalo::accounts
