// Arguments of the shell's own plugin commands, decoded as the command dispatcher decodes command
// arguments: a key that is absent (or null) takes the command's default, a value of another type
// fails with the dispatcher's text, "invalid args `{key}` for command `{command}`: {decoder message}",
// which the caller answers to the page as an error.
//
//   auto url = plugin_arg<std::string>(args, "open_url", "url", "");
//   if (!url) return fail(url.error());
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "shell/invoke.h"

namespace orvalo::shell {

template <typename T>
std::expected<T, std::string> plugin_arg(const nlohmann::json& args, std::string_view command, std::string_view key,
                                         T fallback) {
  const nlohmann::json* value = args.is_object() ? core::json::find_member(args, key) : nullptr;
  if (value == nullptr || value->is_null()) return fallback;
  auto decoded = core::json::decode<T>(*value);
  if (!decoded) return std::unexpected(invalid_args_error(command, key, decoded.error().message));
  return std::move(*decoded);
}

}  // namespace orvalo::shell
