// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"
#include "core/json/positional_record.h"

namespace orvalo::e2e_keys {

namespace json = ::orvalo::core::json;

struct E2eKeys {
  std::string account_key;
  std::string recovery_key;

  bool operator==(const E2eKeys&) const = default;
};
ORVALO_RECORD(E2eKeys, " Both keys, base64. The recovery key is kept as well, so Settings can show\n the recovery code again on any computer that has the account key.",
              ORVALO_FIELD(account_key),
              ORVALO_FIELD(recovery_key));

}  // namespace orvalo::e2e_keys

// Read from the object or from the array of the two texts in field order.
template <>
struct orvalo::core::json::Codec<orvalo::e2e_keys::E2eKeys>
    : orvalo::core::json::PositionalRecordCodec<orvalo::e2e_keys::E2eKeys> {};
