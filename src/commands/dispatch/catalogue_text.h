// Text forms of the command catalogue, written by the export tool (tools/export_bindings.cpp),
// never at run time:
//   - a dump in the catalogue's one-line notation, one line per command and per type or field,
//     for review and for the golden files the tests compare against;
//   - the web interface's typed bindings (ui/src/bindings.ts): the types in registry order, then
//     one function per command in catalogue order, each calling the shell's `invoke`.
// Both are deterministic: the same catalogue gives the same bytes. Declaration places are written
// as the declaring folder only (no file, line or column), so moving a declaration changes nothing.
//
//   json::TypeRegistry registry;
//   auto catalogue = build_command_catalogue(registry);
//   std::string ts = typescript_bindings(catalogue, registry);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch/catalogue.h"
#include "core/json/type_description.h"

namespace orvalo::commands {

// The catalogue notation of a shape: `string`, `u32?`, `list<T>`, `map<K, V>`, `unit`,
// `tuple<A, B>`, `channel<T>`, a type name, `null`; `any` and `unknown` for those shapes.
std::string notation_of(const core::json::TypeShape& shape);

// The module a declaration place names: its folder ("src/managers/meeting/types.h:12:1" ->
// "src/managers/meeting"), except for the per-area files of src/commands/ ("src/commands/audio.h"
// -> "src/commands/audio").
std::string_view declaring_module(std::string_view location);

// One line per command, in catalogue order:
//   - `change_binding` (async): arguments `id`: `string`, `binding`: `string`; result `BindingResponse`, error `string`. No doc.
std::string dump_commands(const std::vector<CommandDescription>& catalogue);

// One line per registered type (registry order), then one line per field or variant.
// Types declared in a folder starting with `skip_module_prefix` are left out (empty: none).
std::string dump_types(const core::json::TypeRegistry& registry, std::string_view skip_module_prefix = {});

// The TypeScript bindings module.
std::string typescript_bindings(const std::vector<CommandDescription>& catalogue,
                                const core::json::TypeRegistry& registry);

// The camelCase name of a command's binding function (`change_binding` -> `changeBinding`).
std::string binding_function_name(std::string_view command);

}  // namespace orvalo::commands
