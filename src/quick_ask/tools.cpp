/*
 * Describes the assistant's tools to the model and carries out the calls it sends back.
 * quick_ask_tool_list joins the built-in definitions with those of the connected MCP servers and
 * records which server and tool each advertised MCP name stands for. run_quick_ask_tool_call needs
 * that same map to find the way back, since making a name can lose characters. Built-in names go
 * straight to their runner; an MCP call passes the permission decision and the audit log before
 * the manager is asked to run it. Problems met on the way are returned as result text for the
 * model.
 */
#include "quick_ask/tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "approval_bridge/listener.h"
#include "audio_toolkit/text/unicode.h"
#include "audit_log/audit_log.h"
#include "builtin_tools/builtin_tools.h"
#include "builtin_tools/permission_prompt.h"
#include "logging/log.h"
#include "managers/mcp/manager.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/state.h"

namespace orvalo::quick_ask {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using audit_log::AuditDecision;

constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";
// Accepted in front of a built-in name when a call comes in, so "orvalo__search" runs "search";
// the definitions below advertise the bare names.
constexpr std::string_view kBuiltinPrefix = "orvalo__";
// Limits the argument JSON shown in the permission prompt only; the tool and the audit log receive
// the arguments in full.
constexpr std::size_t kPromptArgumentChars = 200;

// The names routed to the built-in runner. They have to match those in quick_ask_tool_definitions:
// a defined name absent here would be taken for an MCP name and, having no "__", be answered with
// "Unknown tool format".
constexpr std::array<std::string_view, 7> kBuiltinNames = {"get_weather", "search",   "get_news", "paste_text",
                                                           "compose_email", "open_url", "open_app"};

constexpr std::string_view kOpenUrlDescription =
    "Open an http:// or https:// URL in the user's default browser. The user will be prompted to confirm before the "
    "URL actually opens.\n\n"
    "CRITICAL — extract the URL EXACTLY as spoken, never concatenate action verbs into the hostname:\n"
    "- User says 'open github.com' → url = 'https://github.com' (NOT 'https://opengithub.com')\n"
    "- User says 'go to wikipedia.org/wiki/Oslo' → url = 'https://wikipedia.org/wiki/Oslo'\n"
    "- User says 'visit example.com' → url = 'https://example.com'\n\n"
    "If the user didn't say a scheme, default to https://. Do not use for file paths, javascript:, or non-web schemes.";

constexpr std::string_view kOpenAppDescription =
    "Launch a macOS app the user asked for by voice. Use the app's human-readable name only (e.g. 'Notes', "
    "'Calendar', 'Safari', 'Cursor'). Do not pass paths, URLs, or bundle identifiers.\n\n"
    "CRITICAL — extract the app name EXACTLY as spoken, never concatenate action verbs into the name:\n"
    "- User says 'open Cursor' → name = 'Cursor' (NOT 'OpenCursor')\n"
    "- User says 'launch Slack' → name = 'Slack'\n"
    "- User says 'can you open my notes' → name = 'Notes'\n\n"
    "If the app isn't on the user's allow-list, Orvalo prompts them to authorize it. If the app isn't installed, this "
    "call returns an error — tell the user it wasn't found.";

struct Parameter {
  std::string_view name;
  std::string_view description;
};

// Builds one function definition whose parameters are all of type string. The ordered JSON keeps
// keys and parameters in the order given here.
ordered_json definition(std::string_view name, std::string_view description, std::initializer_list<Parameter> params,
                        std::initializer_list<std::string_view> required) {
  ordered_json properties = ordered_json::object();
  for (const auto& p : params)
    properties[std::string(p.name)] = {{"type", "string"}, {"description", std::string(p.description)}};
  // Created as an array from the start, so a tool that requires nothing still gets [] and not
  // null.
  ordered_json needed = ordered_json::array();
  for (auto r : required) needed.push_back(std::string(r));
  return {{"type", "function"},
          {"function",
           {{"name", std::string(name)},
            {"description", std::string(description)},
            {"parameters", {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(needed)}}}}}};
}

std::string dashes_to_underscores(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// Undoes dashes_to_underscores only for names that had no underscore of their own: "my-server"
// survives the round trip, while "my_server" comes back as "my-server".
std::string underscores_to_dashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

bool is_builtin(std::string_view name) {
  return std::find(kBuiltinNames.begin(), kBuiltinNames.end(), name) != kBuiltinNames.end();
}

// The arguments object of a call: only a JSON object (blanks around it allowed) counts.
json call_arguments(const json& function) {
  // Arguments are read only from a string that holds JSON. When the member is missing or of
  // another type, this default stands and the tool gets an empty object.
  std::string text = "{}";
  if (function.is_object()) {
    auto it = function.find("arguments");
    if (it != function.end() && it->is_string()) text = it->get<std::string>();
  }
  // With exceptions switched off, malformed text yields a discarded value; that is not an object,
  // so it ends up as {} like an array or a number would.
  json parsed = json::parse(text, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

// Gives an empty string for a missing or non-string member and for a value that is not an object,
// so a malformed call can be read without an exception.
std::string string_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_remembered(const settings::AppSettings& s, std::string_view key) {
  return std::find(s.agent_allowed_requests.begin(), s.agent_allowed_requests.end(), key) != s.agent_allowed_requests.end();
}

// The user's decision about a tool that may change something; remembered Allows skip the prompt.
AuditDecision decide_mcp_call(shell::App& app, const std::string& advertised, const AdvertisedTool& target,
                              const json& arguments) {
  auto& seams = tool_call_seams();
  // The same settings access serves the read here and the write of a remembered approval below, so
  // a replacement in the seams covers both.
  auto store = seams.settings ? seams.settings : std::make_shared<settings::StoreSettingsAccess>();
  const auto current = store->get_settings();
  const bool remembering = current.agent_remember_approvals;
  const std::string key = "mcp:" + advertised;
  // Stored approvals count only while remembering is switched on. Switching it off brings the
  // prompt back and leaves the stored list as it is.
  if (remembering && is_remembered(current, key)) return AuditDecision::Allowed;
  std::string primary = fmt::format("{} ({})", target.tool, target.server);
  std::string secondary = audio_toolkit::text::first_chars(arguments.dump(), kPromptArgumentChars);
  const bool approved = seams.ask ? seams.ask(app, std::move(primary), std::move(secondary), remembering)
                                  : builtin_tools::ask_agent_action_permission(std::move(primary), std::move(secondary),
                                                                               remembering, app);
  if (!approved) return AuditDecision::UserRejected;
  // Stored only after an Allow, so a refusal is asked about again on the next call. The Allow
  // given at the prompt is logged as UserConfirmed; a later call that finds the key is logged as
  // Allowed.
  if (remembering) approval_bridge::remember_allowed_request(*store, key);
  return AuditDecision::UserConfirmed;
}

}  // namespace

// One set for the whole process, handed out by reference and without a lock, so members must be
// replaced while no tool call is running.
ToolCallSeams& tool_call_seams() {
  static ToolCallSeams seams;
  return seams;
}

ordered_json quick_ask_tool_definitions() {
  ordered_json list = ordered_json::array();
  list.push_back(definition(
      "get_weather",
      "Get the current weather for a city or location. Use when the user asks about weather, temperature, or "
      "conditions anywhere.",
      {{"location", "City name or location, e.g. 'Madrid', 'New York', 'Tokyo'"}}, {"location"}));
  list.push_back(definition(
      "search",
      "Search the web for a quick factual answer — definitions, calculations, conversions, general knowledge. Use for "
      "questions that need a current or factual answer but are not specifically about weather or news.",
      {{"query", "The search query"}}, {"query"}));
  // The one built-in with no required parameter: a call without a topic is valid.
  list.push_back(definition(
      "get_news",
      "Fetch the latest top news headlines. Use when the user asks about current events, news, or what's happening in "
      "the world.",
      {{"topic", "Optional topic to filter headlines by, e.g. 'technology', 'sports'. Leave empty for general top news."}},
      {}));
  list.push_back(definition(
      "paste_text",
      "Paste text into the currently focused input field in the frontmost app. IMPORTANT: Only call this if (1) you "
      "have fully generated the complete, final content — never call with placeholder or incomplete text, and (2) "
      "there is clearly an active text field open (e.g. the user mentioned they are typing something, or said 'paste "
      "it here'). If the destination is unclear, ask the user where they want the text placed before calling this "
      "tool.",
      {{"text", "The exact, complete text to paste — fully translated or processed, never a placeholder"}}, {"text"}));
  // Only subject and body are required, so the model may leave out a recipient it does not know.
  list.push_back(definition(
      "compose_email",
      "Open an email compose window pre-filled with your content. IMPORTANT: Generate the complete, final email body "
      "BEFORE calling this tool — including any translations the user requested. Never call this with a placeholder "
      "body. Format as a proper email: greeting, content, sign-off. Translate ALL fields (subject and body) if the "
      "user requested a specific language. Use proper currency symbols (€, £, ¥).",
      {{"to", "Recipient email address (or best guess name if address unknown — leave empty if completely unknown)"},
       {"subject", "Email subject line — translated if the user requested a specific language"},
       {"body",
        "Email body, formatted as a complete email with greeting, content paragraphs, and sign-off. Translated if the "
        "user requested a specific language."}},
      {"subject", "body"}));
  list.push_back(definition("open_url", kOpenUrlDescription,
                            {{"url", "The fully-qualified URL to open (must start with https:// or http://)"}}, {"url"}));
  list.push_back(definition(
      "open_app", kOpenAppDescription,
      {{"name",
        "The app's display name, e.g. 'Notes', 'Safari', 'Cursor'. No paths, no file extensions, no special characters."}},
      {"name"}));
  return list;
}

std::shared_ptr<managers::mcp::McpManager> try_state_mcp_manager(shell::App& app) {
  return app.state().try_get<managers::mcp::McpManager>();
}

std::string advertised_tool_name(std::string_view server, std::string_view tool, const AdvertisedTools& taken) {
  std::string base;
  // Server "my-files" and tool "read file" give "my_files__readfile": dashes become underscores
  // and the blank is dropped.
  for (char c : dashes_to_underscores(server) + "__" + dashes_to_underscores(tool)) {
    // std::isalnum is defined only for unsigned char values and EOF, hence the cast. The test
    // against 0x80 keeps non-ASCII letters out whatever the locale says.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) && u < 0x80) base += c;
    else if (c == '_' || c == '-') base += c;
  }
  // Only ASCII is left at this point, so cutting by bytes cannot split a character.
  if (base.size() > kMaxToolNameBytes) base.resize(kMaxToolNameBytes);
  if (!taken.contains(base)) return base;
  for (int n = 2;; ++n) {
    const std::string suffix = fmt::format("_{}", n);
    // The suffix takes its room from the base, so the limit still holds: a 64-byte base keeps 62
    // bytes before "_2" and 61 before "_10".
    std::string candidate = base.substr(0, kMaxToolNameBytes - suffix.size()) + suffix;
    if (!taken.contains(candidate)) return candidate;
  }
}

QuickAskToolList quick_ask_tool_list(managers::mcp::McpManager* manager) {
  QuickAskToolList list;
  for (auto& d : quick_ask_tool_definitions()) list.definitions.push_back(std::move(d));
  if (!manager) return list;
  for (const auto& server : manager->list_mcp_tools()) {
    for (const auto& tool : manager->server_tools(server.name)) {
      // Names taken so far are passed in, so of two tools that reduce to the same name the first
      // listed keeps it and the second gets "_2".
      std::string name = advertised_tool_name(server.name, tool.name, list.advertised);
      // A tool that came without a schema is advertised as taking an object with no properties.
      ordered_json parameters = tool.input_schema ? ordered_json(*tool.input_schema)
                                                  : ordered_json{{"type", "object"}, {"properties", ordered_json::object()}};
      list.definitions.push_back(
          {{"type", "function"},
           {"function", {{"name", name}, {"description", tool.description}, {"parameters", std::move(parameters)}}}});
      // The definition above copied the name, so it can be moved into the map. A tool that says
      // nothing about being read-only is entered as false, which makes its calls go through the
      // permission decision.
      list.advertised.emplace(std::move(name), AdvertisedTool{server.name, tool.name, tool.read_only.value_or(false)});
    }
  }
  return list;
}

// The temporary shared_ptr lives until the end of the full expression, so the manager stays alive
// while the list is built.
QuickAskToolList quick_ask_tool_list(shell::App& app) { return quick_ask_tool_list(try_state_mcp_manager(app).get()); }

ToolCallResult run_quick_ask_tool_call(shell::App& app, const json& call, const AdvertisedTools& advertised) {
  ToolCallResult result;
  result.tool_call_id = string_member(call, "id");
  // A call without a "function" member yields null here, from which the name reads as empty and
  // the arguments as {}.
  const json function = call.is_object() && call.contains("function") ? call["function"] : json();
  const std::string name = string_member(function, "name");
  const json arguments = call_arguments(function);

  std::string_view bare = name;
  if (bare.starts_with(kBuiltinPrefix)) bare.remove_prefix(kBuiltinPrefix.size());
  if (is_builtin(name) || is_builtin(bare)) {
    const std::string builtin(is_builtin(name) ? std::string_view(name) : bare);
    logging::info(kTarget, "Quick Ask builtin tool: {}", name);
    auto& seams = tool_call_seams();
    result.content = seams.builtin ? seams.builtin(app, builtin, arguments)
                                   : builtin_tools::execute_builtin_tool(
                                         builtin, arguments, builtin_tools::default_tool_environment(app));
    return result;
  }

  auto manager = try_state_mcp_manager(app);
  AdvertisedTool target;
  // The map comes first because it holds the real names, underscores included. Splitting the name
  // is the fallback for one that is not in it.
  if (auto it = advertised.find(name); it != advertised.end()) {
    target = it->second;
  } else {
    const auto split = name.find("__");
    if (split == std::string::npos) {
      result.content = fmt::format("Unknown tool format: {}", name);
      return result;
    }
    // Split at the first "__", then turned back into dashes: "my_server__read_file" becomes server
    // "my-server" and tool "read-file".
    target.server = underscores_to_dashes(std::string_view(name).substr(0, split));
    target.tool = underscores_to_dashes(std::string_view(name).substr(split + 2));
    if (manager) {
      // The fallback still has to learn whether the tool is read-only. A tool the server does not
      // list keeps false, so the user is asked about it.
      for (const auto& tool : manager->server_tools(target.server))
        if (tool.name == target.tool) target.read_only = tool.read_only.value_or(false);
    }
  }

  // Checked before the permission decision, so the user is not prompted about a call that could
  // not run anyway.
  if (!manager) {
    audit_log::audit_log_append(name, arguments, AuditDecision::Allowed);
    result.content = "MCP manager not available";
    return result;
  }
  const AuditDecision decision =
      target.read_only ? AuditDecision::Allowed : decide_mcp_call(app, name, target, arguments);
  // Written before the tool runs, so a refused call and one that fails later both leave an entry
  // with the decision.
  audit_log::audit_log_append(name, arguments, decision);
  if (decision == AuditDecision::UserRejected) {
    logging::info(kTarget, "Quick Ask MCP tool {}: declined by the user", name);
    result.content = std::string(kDeclinedToolCall);
    return result;
  }

  // The manager gets the real server and tool names; the advertised name is used for the log, the
  // audit entry and the approval key.
  auto called = manager->call_tool(target.server, target.tool, arguments);
  if (called) {
    logging::info(kTarget, "Quick Ask MCP tool {}: ok", name);
    result.content = called->content;
  } else {
    logging::warn(kTarget, "Quick Ask MCP tool {} failed: {}", name, called.error());
    result.content = fmt::format("Tool error: {}", called.error());
  }
  return result;
}

}  // namespace orvalo::quick_ask
