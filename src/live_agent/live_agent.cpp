/*
 * Finds coding agents in a snapshot of process rows (pid, parent pid, command name) and turns them
 * into sessions named after their working folders. Rows come from /proc or from parsed ps output,
 * and the searches treat both alike. find_live_sessions ties the steps together: it takes one
 * table, looks below the frontmost process for the focused agent, builds a session from each row
 * that qualifies, then sorts and removes twins. The process source is a parameter, so the same
 * steps can run on a prepared table.
 */
#include "live_agent/live_agent.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "core/strings.h"
#include "core/unicode.h"
#include "platform/process_list.h"

namespace orvalo::live_agent {
namespace {

// agent_info uses the enum value as an index, so the rows must stand in the order of AgentCli, one
// for each enumerator.
constexpr AgentKindInfo kAgents[] = {
    {AgentCli::ClaudeCode, "claude", "Claude Code", "claude_code"},
    {AgentCli::Codex, "codex", "Codex", "codex"},
    {AgentCli::Gemini, "gemini", "Gemini CLI", "gemini"},
    {AgentCli::OpenCode, "opencode", "OpenCode", "open_code"},
    {AgentCli::Hermes, "hermes", "Hermes", "hermes"},
    {AgentCli::OpenClaw, "openclaw", "OpenClaw", "open_claw"},
    {AgentCli::Grok, "grok", "Grok", "grok"},
    {AgentCli::Muse, "muse", "Muse Code", "muse"},
};

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const auto n = core::unicode_space_at(s, i);
    if (!n) break;
    i += n;
  }
  return i;
}
std::size_t to_space(std::string_view s, std::size_t i) {
  while (i < s.size() && !core::unicode_space_at(s, i)) ++i;
  return i;
}
// The whole of `text` has to be digits that fit 32 bits: "12x", "-1", an empty text and
// "4294967296" all give nothing.
std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

const AgentKindInfo& agent_info(AgentCli kind) { return kAgents[static_cast<std::size_t>(kind)]; }

std::vector<ProcessEntry> parse_process_table(std::string_view text) {
  std::vector<ProcessEntry> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // Set before any `continue`, so a skipped line cannot stall the loop. Text that ends in a line
    // feed yields a last empty line, which is refused for want of numbers.
    start = end + 1;
    std::size_t i = skip_space(line, 0);
    const std::size_t pid_end = to_space(line, i);
    auto pid = number(line.substr(i, pid_end - i));
    i = skip_space(line, pid_end);
    const std::size_t ppid_end = to_space(line, i);
    auto ppid = number(line.substr(i, ppid_end - i));
    // A row that stops right after the parent pid has no command and is skipped. In "  812   1 Web
    // Content" the pid is bytes 2 to 5, the parent byte 8, and the rest, inner space included, is
    // the command.
    if (!pid || !ppid || ppid_end >= line.size()) continue;
    const std::size_t after = ppid_end + core::unicode_space_at(line, ppid_end);
    out.push_back({*pid, *ppid, std::string(core::unicode_trim(line.substr(after)))});
    if (end == text.size()) break;
  }
  return out;
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  for (const std::int32_t pid : platform::process_ids()) {
    auto stat = platform::process_stat(pid);
    // A negative parent would turn into a huge unsigned pid in the cast below.
    if (!stat || stat->ppid < 0) continue;
    out.push_back({static_cast<std::uint32_t>(pid), static_cast<std::uint32_t>(stat->ppid),
                   std::string(core::unicode_trim(core::lossy_utf8(stat->comm)))});
  }
  return out;
}

const ProcessSource& system_processes() {
  // Built once, on first use, and kept until the program ends, so the returned reference stays
  // valid as a default argument.
  static const ProcessSource source{
      [] { return list_processes(); },
      [](std::uint32_t pid) { return platform::process_working_directory(static_cast<std::int32_t>(pid)); },
  };
  return source;
}

std::optional<AgentCli> agent_kind_for_command(std::string_view command) {
  // Both separators count, so "/usr/bin/codex" and "C:\bin\codex.exe" both come down to "codex".
  // The comparison with the table is exact, case included: "Codex" names no agent.
  const auto slash = command.find_last_of("/\\");
  std::string_view rest = slash == std::string_view::npos ? command : command.substr(slash + 1);
  while (rest.ends_with(".exe")) rest.remove_suffix(4);
  for (const auto& a : kAgents)
    if (rest == a.program) return a.kind;
  if (rest.size() >= 9 && rest.starts_with("muse-bin-")) return AgentCli::Muse;
  return std::nullopt;
}

std::optional<FoundAgent> find_agent_descendant(const std::vector<ProcessEntry>& processes, std::uint32_t root) {
  // Starting with the root in `visited` keeps it from being reported itself, and the list also
  // ends the search when parent links form a loop.
  std::vector<std::uint32_t> visited{root};
  std::vector<std::uint32_t> stack{root};
  const auto seen = [&](std::uint32_t pid) { return std::find(visited.begin(), visited.end(), pid) != visited.end(); };
  while (!stack.empty()) {
    const std::uint32_t parent = stack.back();
    stack.pop_back();
    // All direct children are tested in table order before any of them is descended into, and then
    // the last one pushed goes first: if 10 has the shells 11 and 12, each with an agent below,
    // the agent under 12 is returned.
    for (const auto& p : processes) {
      if (p.ppid != parent || seen(p.pid)) continue;
      visited.push_back(p.pid);
      if (auto kind = agent_kind_for_command(p.comm)) return FoundAgent{p.pid, *kind};
      stack.push_back(p.pid);
    }
  }
  return std::nullopt;
}

std::optional<LiveAgentInfo> detect_live_agent(std::optional<std::int32_t> frontmost_pid,
                                               const std::vector<ProcessEntry>& processes) {
  if (!frontmost_pid || *frontmost_pid <= 0) return std::nullopt;
  auto found = find_agent_descendant(processes, static_cast<std::uint32_t>(*frontmost_pid));
  if (!found) return std::nullopt;
  const auto& info = agent_info(found->kind);
  return LiveAgentInfo{info.target, info.display_name, found->pid};
}

std::optional<LiveSession> live_session_for_process(
    const ProcessEntry& process, std::optional<std::uint32_t> focused_pid,
    const std::function<std::optional<std::string>(std::uint32_t)>& working_directory) {
  // The command is tested first, so the working folder is read only for processes that are agents.
  const auto kind = agent_kind_for_command(process.comm);
  if (!kind) return std::nullopt;
  const auto dir = working_directory(process.pid);
  if (!dir || dir->empty()) return std::nullopt;
  const std::filesystem::path path(*dir);
  const std::string project = path.filename().string();
  // The name is empty for "/" and for a path ending in a slash; neither gives a project to show.
  if (project.empty() || !core::is_valid_utf8(project) || project.starts_with('.')) return std::nullopt;
  for (const auto& part : path) {
    const std::string name = part.string();
    if (!core::is_valid_utf8(name)) continue;
    // A hidden folder anywhere on the way rules the session out: "/home/.cache/app" is refused
    // although "app" itself is fine. A lone "." is one byte and passes.
    if (name.size() >= 2 && name.starts_with('.')) return std::nullopt;
  }
  LiveSession session;
  session.display_name = agent_info(*kind).display_name;
  session.pid = process.pid;
  session.project = project;
  session.focused = focused_pid && *focused_pid == process.pid;
  // Only the last component was required to be valid UTF-8; a parent folder may still hold other
  // bytes, which are replaced here.
  session.dir = core::lossy_utf8(*dir);
  return session;
}

std::vector<LiveSession> find_live_sessions(std::int32_t frontmost_pid, const ProcessSource& source) {
  // One table serves both the search and the sessions, so the focused pid refers to the same
  // snapshot.
  const auto table = source.processes();
  std::optional<std::uint32_t> focused;
  if (frontmost_pid > 0)
    if (auto found = find_agent_descendant(table, static_cast<std::uint32_t>(frontmost_pid))) focused = found->pid;
  std::vector<LiveSession> sessions;
  for (const auto& p : table)
    if (auto s = live_session_for_process(p, focused, source.working_directory)) sessions.push_back(std::move(*s));
  // Must come before the twins are removed, so that the focused one survives: with pids 40 and 50
  // both running Codex in "app" and 50 focused, 50 moves ahead and 40 is dropped. Stability keeps
  // table order among the rest.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const LiveSession& a, const LiveSession& b) { return a.focused && !b.focused; });
  std::vector<LiveSession> kept;
  for (auto& s : sessions) {
    const bool twin = std::any_of(kept.begin(), kept.end(), [&](const LiveSession& k) {
      // Folders are compared by last component only, so "/a/app" and "/b/app" count as twins when
      // the agent is the same.
      return k.project == s.project && k.display_name == s.display_name;
    });
    if (!twin) kept.push_back(std::move(s));
  }
  return kept;
}

}  // namespace orvalo::live_agent
