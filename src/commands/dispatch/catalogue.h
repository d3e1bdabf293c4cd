// The command catalogue: the typed description of every command of the table, in table order,
// for the web interface's generated bindings. Built once at start-up on one thread.
//
//   core::json::TypeRegistry registry;
//   std::vector<CommandDescription> catalogue = build_command_catalogue(registry);
//
// A bound body describes its arguments and result from its C++ signature (registering the named
// types it uses); a row without a body is described from the table's notation, with named types
// (every named type of the table exists and is described through its reflection block).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "commands/dispatch/dispatcher.h"
#include "core/json/type_description.h"

namespace orvalo::commands {

struct CommandDescription {
  std::string_view name;
  std::vector<ArgumentDescription> arguments;  // the parameters the caller sends, in order
  std::optional<CommandResult> result;         // absent: the command declares no result
  std::string_view doc;
  core::json::Deprecation deprecation;
  bool is_async = false;  // runs as a task on the asynchronous runtime
};

// The catalogue as start-up keeps it in the shell's state: the descriptions and the named types
// they mention. Nothing reads it back at run time; it is there for the bindings' shape.
struct CommandCatalogue {
  core::json::TypeRegistry types;
  std::vector<CommandDescription> commands;
};

// One description per table row, description i for row i.
std::vector<CommandDescription> build_command_catalogue(core::json::TypeRegistry& registry,
                                                        const CommandBodies& bodies = default_command_bodies());

// The shape of a catalogue notation (`u32`, `string?`, `list<T>`, `map<K, V>`, `unit`,
// `channel<T>`, a named type). With a registry, named types are described through their
// reflection (registered on first use); without one, or for a name no boundary type has, they
// are unknown shapes.
core::json::TypeShape shape_of_notation(std::string_view notation, core::json::TypeRegistry* registry = nullptr);

}  // namespace orvalo::commands
