// Plugin calls with a wrongly typed argument, shared by the headless and the GTK page-path tests:
// each must be an error answer naming the argument and the command, and the application must keep
// running. A case with an empty key is a well-formed call that must succeed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvalo::shell::testing {

struct PluginArgCase {
  std::string command, args, key, name;
};

inline const std::vector<PluginArgCase>& plugin_arg_cases() {
  static const std::vector<PluginArgCase> cases = {
      {"plugin:opener|open_url", R"({"url":5})", "url", "open_url"},
      {"plugin:window|set_size", R"({"value":{"width":"wide","height":10}})", "width", "set_size"},
      {"plugin:window|set_size", R"({"value":{"width":10,"height":[1]}})", "height", "set_size"},
      {"plugin:window|set_position", R"({"value":{"x":true,"y":1}})", "x", "set_position"},
      {"plugin:process|exit", R"({"code":"x"})", "code", "exit"},
      {"plugin:process|exit", R"({"code":1.5})", "code", "exit"},
      {"plugin:dialog|message", R"({"message":{}})", "message", "message"},
      {"plugin:fs|exists", R"({"path":7})", "path", "exists"},
      {"plugin:clipboard-manager|write_text", R"({"text":false})", "text", "write_text"},
      {"plugin:notification|notify", R"({"title":[]})", "title", "notify"},
      {"plugin:store|get", R"({"key":1})", "key", "get"},
      {"plugin:store|set", R"({"key":null,"value":1})", "", ""},  // null is the default key: fine
  };
  return cases;
}

// Empty when `ok`/`answer_json` is what the case expects, else what went wrong.
inline std::string check_plugin_arg_answer(const PluginArgCase& c, bool ok, const std::string& answer_json) {
  const std::string call = c.command + " " + c.args + " -> " + answer_json;
  if (c.key.empty()) return ok ? "" : "refused: " + call;
  if (ok) return "accepted: " + call;
  auto text = nlohmann::json::parse(answer_json, nullptr, false);
  if (!text.is_string()) return "not a text: " + call;
  const std::string prefix = "invalid args `" + c.key + "` for command `" + c.name + "`: invalid ";
  return text.get<std::string>().starts_with(prefix) ? "" : "wrong error: " + call;
}

}  // namespace orvalo::shell::testing
