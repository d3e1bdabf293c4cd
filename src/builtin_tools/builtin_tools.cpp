/*
 * Routes a tool call by name to its handler and holds two helpers for handlers: reading a string
 * argument and percent-encoding text for an address. The environment is completed once, before the
 * routing, and the same completed copy goes to the audit log and the handler.
 */
#include "builtin_tools/builtin_tools.h"

#include "builtin_tools/desktop_tools.h"
#include "builtin_tools/lookups.h"

namespace orvalo::builtin_tools {

std::optional<std::string> text_argument(const nlohmann::json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift below would index
    // outside kHex. "é", the bytes C3 A9, becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
                       c == '\'' || c == '(' || c == ')' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_' ||
                       c == '~';
    if (plain) {
      out += ch;
    } else if (c == '\r') {
      continue;
    } else if (c == ' ') {
      out += "%20";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string execute_builtin_tool(std::string_view name, const nlohmann::json& arguments, const ToolEnvironment& given) {
  const ToolEnvironment env = complete_tool_environment(given);
  if (name == "open_url") return open_url(arguments, env);
  if (name == "open_app") return open_app(arguments, env);
  // Placed after the two tools that record their own decision, so they are not logged twice, and
  // before the names are matched, so an unknown name leaves a record too.
  audit_log::audit_log_append(name, arguments, audit_log::AuditDecision::Allowed, std::nullopt, env.audit);
  if (name == "paste_text") return paste_text(arguments, env);
  if (name == "compose_email") return compose_email(arguments, env);
  if (name == "get_news") return get_news(arguments, env);
  if (name == "get_weather") return get_weather(arguments, env);
  if (name == "search") return search(arguments, env);
  return "Unknown built-in tool: " + std::string(name);
}

}  // namespace orvalo::builtin_tools
