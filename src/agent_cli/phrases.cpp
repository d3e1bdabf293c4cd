#include "agent_cli/phrases.h"

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"

namespace orvalo::agent_cli {
namespace {

namespace text = audio_toolkit::text;
using nlohmann::json;

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::size_t kThoughtLimit = 140;

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  for (auto word : text::split_whitespace(s)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// The first of `keys` that is a non-blank string member of `input` (its untrimmed value).
std::string argument(const json* input, std::initializer_list<const char*> keys) {
  if (!input || !input->is_object()) return {};
  for (const char* key : keys) {
    const auto it = input->find(key);
    if (it == input->end() || !it->is_string()) continue;
    const auto& value = it->get_ref<const std::string&>();
    if (!core::unicode_trim(value).empty()) return value;
  }
  return {};
}

}  // namespace

std::string clip_phrase(std::string_view s, std::size_t limit) {
  std::string joined = collapse_whitespace(s);
  if (text::char_count(joined) <= limit) return joined;
  return text::first_chars(joined, limit) + std::string(kEllipsis);
}

std::string path_tail(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return std::string(last.empty() ? path : last);
}

std::optional<std::string> summarize_thought(std::string_view s) {
  const std::string joined = collapse_whitespace(s);
  if (joined.empty()) return std::nullopt;
  const auto stop = joined.find(". ");
  const std::string_view sentence = stop == std::string::npos ? std::string_view(joined) : std::string_view(joined).substr(0, stop + 1);
  std::string kept = text::first_chars(sentence, kThoughtLimit);
  if (text::char_count(kept) == kThoughtLimit && text::char_count(joined) > kThoughtLimit) kept += kEllipsis;
  return kept;
}

std::string tool_progress_phrase(std::string_view tool, const json* input) {
  if (is_one_of(tool, {"Agent", "Task"})) return "Delegating: " + clip_phrase(argument(input, {"description", "prompt"}), 60);
  if (is_one_of(tool, {"todo", "TodoWrite"})) return "Updating its plan";
  if (is_one_of(tool, {"cat", "Read", "view", "read_file"}))
    return "Reading " + path_tail(argument(input, {"file_path", "path"}));
  if (is_one_of(tool, {"Write", "write", "Edit", "edit", "MultiEdit", "NotebookEdit", "apply_patch"}))
    return "Editing " + path_tail(argument(input, {"file_path", "path", "notebook_path"}));
  if (is_one_of(tool, {"shell", "Bash", "bash", "exec", "run_command"}))
    return "Running " + clip_phrase(argument(input, {"command", "cmd"}), 70);
  if (is_one_of(tool, {"Grep", "Glob", "grep", "glob", "search"}))
    return "Searching for " + clip_phrase(argument(input, {"pattern", "query"}), 50);
  if (is_one_of(tool, {"fetch", "WebFetch", "webfetch", "WebSearch", "websearch"}))
    return "Looking up " + clip_phrase(argument(input, {"url", "query"}), 60);
  if (is_one_of(tool, {"LS", "ls", "list_dir"})) return "Listing " + path_tail(argument(input, {"path"}));
  return "Using " + std::string(tool);
}

}  // namespace orvalo::agent_cli
