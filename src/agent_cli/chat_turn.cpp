#include "agent_cli/chat_turn.h"

#include <algorithm>

#include "agent_cli/agent_turn.h"
#include "agent_cli/command_lines.h"
#include "agent_cli/search_path.h"
#include "audio_toolkit/text/unicode.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "logging/log.h"

namespace orvalo::agent_cli {

namespace fs = std::filesystem;
namespace text = audio_toolkit::text;

namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::agent_cli";

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool keeps_holding(std::string_view held) {
  std::size_t start = 0;
  while (start < held.size()) {
    const auto cp = text::decode_at(held, start);
    if (!text::is_whitespace(cp.value)) break;
    start += cp.length;
  }
  const std::string t = ascii_upper(held.substr(start));
  if (t.empty()) return true;
  for (std::string_view word : {"TASK", "SESSION", "CALENDAR"})
    if (word.starts_with(t)) return true;
  const std::size_t n = text::char_count(t);
  if (t.starts_with("TASK") && n < 7) return true;
  if (t.starts_with("SESSION") && n < 10) return true;
  if (t.starts_with("CALENDAR") && n <= 10) return true;
  return false;
}

}  // namespace

void hold_routing_word(HeldText& held, const EventSink& sink, const AgentStreamEvent& event) {
  const auto* delta = std::get_if<TextDelta>(&event);
  if (!delta || held.passing) {
    if (sink) sink(event);
    return;
  }
  held.text += delta->text;
  if (keeps_holding(held.text)) return;
  held.passing = true;
  if (sink) sink(AgentStreamEvent(TextDelta{std::move(held.text)}));
  held.text.clear();
}

std::vector<std::string> claude_chat_args(const fs::path& program, const ChatTurnRequest& request) {
  std::vector<std::string> args{"-p", "--model", "haiku", "--tools", "", "--output-format", "stream-json", "--verbose",
                                "--include-partial-messages", "--system-prompt", request.system_prompt,
                                "--strict-mcp-config", "--mcp-config", std::string(kEmptyMcpConfig)};
  for (auto& a : prompt_snapshot_args(program)) args.push_back(std::move(a));
  args.insert(args.end(), {"--setting-sources", ""});
  if (request.continue_session)
    for (auto& a : session_args(AgentCli::ClaudeCode)) args.push_back(std::move(a));
  args.insert(args.end(), {"--", request.prompt});
  return args;
}

std::expected<ChatTurnReply, std::string> run_claude_chat_turn(ChatTurnRequest request, const RunOptions& options) {
  const auto program = find_binary_in_dirs(agent_search_dirs(), "claude");
  if (!program) return std::unexpected(std::string("Claude Code is not installed"));
  auto args = claude_chat_args(*program, request);
  RunOptions run_options = options;
  run_options.environment.emplace_back("MAX_THINKING_TOKENS", "0");
  HeldText held;
  const EventSink filter = [&](const AgentStreamEvent& e) { hold_routing_word(held, request.sink, e); };
  ClaudeStreamState state;
  const auto run = [&] {
    state = ClaudeStreamState{};
    return run_agent_streamed(
        program->string(), args, [&](const std::string& line) { parse_claude_stream_line(state, line, filter); },
        run_options);
  };
  auto ended = run();
  if (!ended) return std::unexpected(ended.error());
  if (!ended->success && request.continue_session && current_agent_session() &&
      is_lost_session_error(ended->stderr_tail)) {
    logging::warn(kTarget, "agent_cli: Claude Code no longer has the remembered session; continuing the most recent one");
    clear_agent_session();
    if (auto at = std::find(args.begin(), args.end(), "--resume"); at != args.end() && at + 1 != args.end()) {
      *at = "-c";
      args.erase(at + 1);
    }
    ended = run();
    if (!ended) return std::unexpected(ended.error());
  }
  const std::string reply = state.result && !core::unicode_trim(*state.result).empty() ? *state.result
                                                                                : std::string(core::unicode_trim(state.spoken));
  std::string_view word = core::unicode_trim(reply);
  while (!word.empty() && (word.back() == '.' || word.back() == '!')) word.remove_suffix(1);
  word = core::unicode_trim(word);
  for (auto [name, kind] : {std::pair{"task", ChatTurnReply::Kind::Task}, {"session", ChatTurnReply::Kind::Session},
                            {"calendar", ChatTurnReply::Kind::Calendar}})
    if (core::eq_ignore_ascii_case(word, name)) return ChatTurnReply{kind, {}};
  if (core::unicode_trim(reply).empty() || (!ended->success && state.is_error))
    return std::unexpected("chat turn failed: " + agent_failure_detail(state, ended->stderr_tail));
  if (!held.passing && !held.text.empty() && request.sink) request.sink(AgentStreamEvent(TextDelta{held.text}));
  return ChatTurnReply{ChatTurnReply::Kind::Answer, reply};
}

}  // namespace orvalo::agent_cli
