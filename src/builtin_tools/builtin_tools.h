// The assistant's seven built-in tools and their runner. The Quick Ask tool loop hands each call
// (tool name, JSON arguments) to execute_builtin_tool and gives the returned text to the model as
// the tool result; every outcome, failures included, is such a text (never an error value).
//
//   auto env = builtin_tools::default_tool_environment(app);
//   std::string result = builtin_tools::execute_builtin_tool(name, arguments, env);
//
// Lookups (lookups.h): get_weather, search, get_news. Desktop tools (desktop_tools.h):
// paste_text, compose_email, open_url, open_app. Every call except open_url and open_app first
// writes an "allowed" audit record with the full arguments, whatever the name; those two write
// their own records. Blocks for its requests, prompts and child processes: call it from a worker
// (never the shell's main thread). Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "builtin_tools/tool_environment.h"

namespace orvalo::builtin_tools {

// The text for the model; "Unknown built-in tool: {name}" for a name outside the seven.
std::string execute_builtin_tool(std::string_view name, const nlohmann::json& arguments, const ToolEnvironment& env);

// Byte by byte over UTF-8: letters, digits and !'()*,-._~ as they are, CR dropped, space "%20",
// LF "%0A", every other byte "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view text);

// The member `key` of `arguments` when it is a JSON string; none for any other type or absence.
std::optional<std::string> text_argument(const nlohmann::json& arguments, std::string_view key);

}  // namespace orvalo::builtin_tools
