// The short status lines shown while a coding agent works: one phrase per tool use ("Running npm
// test", "Reading main.rs", "Using mcp__x__y") and a one-sentence summary of its reasoning, with
// the white-space and clipping rules they share. Character counts are Unicode scalar values.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvalo::agent_cli {

// The status text for one use of `tool` (matched exactly) with its JSON `input` (null: none).
std::string tool_progress_phrase(std::string_view tool, const nlohmann::json* input);
// The first sentence of `text` (white space collapsed), at most 140 characters plus "…" when cut;
// none when the text is blank.
std::optional<std::string> summarize_thought(std::string_view text);
// `text` with white space collapsed to single spaces; past `limit` characters, the first `limit`
// followed by "…".
std::string clip_phrase(std::string_view text, std::size_t limit);
// The last piece after "/" or "\"; the whole path when that piece is empty.
std::string path_tail(std::string_view path);

}  // namespace orvalo::agent_cli
