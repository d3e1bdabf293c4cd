// The named types of the command boundary by name: every record and enum that a command of the
// table takes or returns, each described by its own reflection block (registered on first use).
// Also the shell's channel type, which a command receives to send messages back while it works.
//
//   std::optional<TypeShape> s = describe_named_type("Meeting", registry);  // a reference
//
// Only the catalogue (start-up, one thread) calls these.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/type_description.h"

namespace orvalo::commands {

// A reference to the named type `name`, registering it (and the types it uses) on first use;
// nullopt when no boundary type has that name.
std::optional<core::json::TypeShape> describe_named_type(std::string_view name, core::json::TypeRegistry& registry);

// Every name describe_named_type knows, sorted.
std::vector<std::string_view> named_type_names();

// The shell's channel type `Channel<TSend>` (one unnamed field of literal null), registered on
// first use, referred to with `message` as its generic argument.
inline constexpr std::string_view kChannelTypeName = "Channel";
core::json::TypeShape describe_channel(const core::json::TypeShape& message, core::json::TypeRegistry& registry);

}  // namespace orvalo::commands
