// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "settings/records.h"

namespace orvalo::shortcut {

namespace json = ::orvalo::core::json;

struct ImplementationChangeResult {
  bool success = false;
  std::vector<std::string> reset_bindings;
  std::vector<std::string> unserved_bindings;

  bool operator==(const ImplementationChangeResult&) const = default;
};
ORVALO_RECORD(ImplementationChangeResult, " Result of changing keyboard implementation",
              ORVALO_FIELD(success),
              ORVALO_FIELD(reset_bindings, " List of binding IDs that were reset to defaults due to incompatibility"),
              ORVALO_FIELD(unserved_bindings,
                           " List of binding IDs the new implementation cannot serve, even with their defaults;\n"
                           " they are left without a shortcut"));

struct BindingResponse {
  bool success = false;
  std::optional<::orvalo::settings::ShortcutBinding> binding;
  std::optional<std::string> error;

  bool operator==(const BindingResponse&) const = default;
};
ORVALO_RECORD(BindingResponse, "",
              ORVALO_FIELD(success),
              ORVALO_FIELD(binding),
              ORVALO_FIELD(error));

}  // namespace orvalo::shortcut
