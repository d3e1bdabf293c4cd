#include "agent_cli/installed_agents.h"

#include <cstdlib>

#include "agent_cli/search_path.h"
#include "core/strings.h"
#include "live_agent/live_agent.h"

namespace orvalo::agent_cli {
namespace fs = std::filesystem;
namespace {

settings::QuickAskTarget target_of(live_agent::AgentCli kind) {
  using settings::QuickAskTarget;
  switch (kind) {
    case live_agent::AgentCli::ClaudeCode: return QuickAskTarget::ClaudeCode;
    case live_agent::AgentCli::Codex: return QuickAskTarget::Codex;
    case live_agent::AgentCli::Gemini: return QuickAskTarget::Gemini;
    case live_agent::AgentCli::OpenCode: return QuickAskTarget::OpenCode;
    case live_agent::AgentCli::Hermes: return QuickAskTarget::Hermes;
    case live_agent::AgentCli::OpenClaw: return QuickAskTarget::OpenClaw;
    case live_agent::AgentCli::Grok: return QuickAskTarget::Grok;
    case live_agent::AgentCli::Muse: return QuickAskTarget::Muse;
  }
  return QuickAskTarget::ClaudeCode;
}

}  // namespace

std::optional<fs::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value && *value && core::is_valid_utf8(value)) return fs::path(value);
  }
  return std::nullopt;
}

std::string shorten_home(const fs::path& found, const std::optional<fs::path>& home) {
  const std::string whole = core::lossy_utf8(found.string());
  if (!home || home->empty()) return whole;
  // Component by component: "/home/me" holds "/home/me/x" but not "/home/meg/x".
  auto f = found.begin();
  for (auto h = home->begin(); h != home->end(); ++h) {
    if (h->empty()) continue;  // a trailing "/"
    if (f == found.end() || *f != *h) return whole;
    ++f;
  }
  std::string home_text = core::lossy_utf8(home->string());
  while (home_text.size() > 1 && home_text.ends_with('/')) home_text.pop_back();
  if (!whole.starts_with(home_text)) return whole;
  return "~" + whole.substr(home_text.size());
}

std::vector<AgentTarget> detect_installed_agents(const std::vector<fs::path>& dirs, const std::optional<fs::path>& home) {
  std::vector<AgentTarget> out;
  for (int k = 0; k <= static_cast<int>(live_agent::AgentCli::Muse); ++k) {
    const auto kind = static_cast<live_agent::AgentCli>(k);
    const auto& info = live_agent::agent_info(kind);
    AgentTarget target;
    target.value = target_of(kind);
    target.name = info.display_name;
    if (auto found = find_binary_in_dirs(dirs, info.program)) {
      target.available = true;
      target.path = shorten_home(*found, home);
    }
    out.push_back(std::move(target));
  }
  return out;
}

std::vector<AgentTarget> detect_installed_agents() { return detect_installed_agents(agent_search_dirs(), home_folder()); }

QuickAskTargets quick_ask_targets(std::vector<AgentTarget> clis) {
  QuickAskTargets targets;
  targets.clis = std::move(clis);
  return targets;
}

}  // namespace orvalo::agent_cli
