#include "agent_cli/command_lines.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "agent_cli/process.h"
#include "agent_cli/runner.h"
#include "agent_cli/search_path.h"
#include "audio_toolkit/text/unicode.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "logging/log.h"

namespace orvalo::agent_cli {

namespace fs = std::filesystem;
namespace text = audio_toolkit::text;

namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::agent_cli";
constexpr std::string_view kPromptPlaceholder = "{prompt}";
}  // namespace

const std::string_view VOICE_ANSWER_PROMPT =
    "You are answering BY VOICE through Orvalo: the user spoke the request and will hear your reply read aloud, not "
    "read it. Write your final reply in spoken register: two to four short sentences, plain words, no markdown, no "
    "headings, no bullet lists, no tables, and no code unless the user explicitly asked to hear code. Never open with "
    "filler such as \"Great question\" or \"Certainly\". If you did work on the computer, say what you did and the "
    "outcome in a sentence or two. If something needs the user's decision, ask one short question.";

std::string voiced_request(std::string_view request) {
  std::string out(VOICE_ANSWER_PROMPT);
  out += "\n\nThe user said: ";
  out += request;
  return out;
}

const std::vector<std::string_view> PROTECTED_READ_PATHS = {
    "~/.ssh/**",
    "~/.aws/**",
    "~/.gnupg/**",
    "~/.kube/**",
    "~/.config/gh/**",
    "~/.netrc",
    "~/.npmrc",
    "~/.pypirc",
    "~/.git-credentials",
    "~/.docker/config.json",
    "~/.claude/.credentials.json",
    "~/.password-store/**",
    "~/Library/Keychains/**",
    "~/Library/Cookies/**",
    "~/Library/Safari/**",
    "~/Library/Application Support/Google/Chrome/**",
    "~/Library/Application Support/BraveSoftware/**",
    "~/Library/Application Support/Microsoft Edge/**",
    "~/Library/Application Support/Firefox/**",
    "~/Library/Application Support/Arc/**",
    "~/Library/Application Support/1Password/**",
    "~/Library/Group Containers/2BUA8C4S2C.com.1password/**",
    "~/Library/Application Support/com.tesk.orvalo/**",
    "~/.local/share/com.tesk.orvalo/**",
    "~/.config/google-chrome/**",
    "~/.mozilla/**",
    "~/.local/share/keyrings/**",
    "**/.env",
    "**/.env.*",
};

namespace {

// The rule text of a folder for Claude Code's file tools: "//" + the path for an absolute one
// (a single "/" would count from the settings file), "~/..." below the home folder as well.
std::vector<std::string> file_rule_spellings(const fs::path& folder, const std::optional<fs::path>& home) {
  std::vector<std::string> out;
  std::string bare = core::lossy_utf8(folder.lexically_normal().string());
  while (bare.size() > 1 && bare.ends_with('/')) bare.pop_back();
  out.push_back("/" + bare);
  out.push_back(bare);  // and plain, for a reader that takes it as absolute
  if (home) {
    std::string root = core::lossy_utf8(home->lexically_normal().string());
    while (root.size() > 1 && root.ends_with('/')) root.pop_back();
    if (bare.size() > root.size() + 1 && bare.starts_with(root) && bare[root.size()] == '/')
      out.push_back("~" + bare.substr(root.size()));
  }
  return out;
}

// The application's folders as they are set up now, and as they are on disk when links lead there.
std::vector<fs::path> own_folders() {
  std::vector<fs::path> folders;
  for (const auto& folder : {core::app_support_dir(), core::log_dir(), core::app_config_dir(), core::app_cache_dir()})
    if (folder && folder->is_absolute()) folders.push_back(*folder);
  if (auto runtime = core::runtime_dir()) folders.push_back(*runtime / "orvalo-agent-*");  // a run's MCP configuration
  std::vector<fs::path> resolved;
  for (const auto& folder : folders) {
    std::error_code ec;
    // The runtime pattern's parent, or the folder itself: a link on the way is followed.
    const bool pattern = folder.filename().string().find('*') != std::string::npos;
    const fs::path real = pattern ? fs::weakly_canonical(folder.parent_path(), ec) / folder.filename()
                                  : fs::weakly_canonical(folder, ec);
    if (!ec && real != folder) resolved.push_back(real);
  }
  folders.insert(folders.end(), resolved.begin(), resolved.end());
  return folders;
}

}  // namespace

std::string claude_settings_json() {
  nlohmann::json ask = nlohmann::json::array(
      {"WebFetch", "Bash(curl *)", "Bash(wget *)", "Bash(open http*)", "Bash(open -a * http*)"});
  nlohmann::json deny = nlohmann::json::array();
  std::vector<std::string> listed;
  const auto add = [&](std::string rule) {
    if (std::find(listed.begin(), listed.end(), rule) != listed.end()) return;
    listed.push_back(rule);
    deny.push_back(std::move(rule));
  };
  for (auto pattern : PROTECTED_READ_PATHS) add("Read(" + std::string(pattern) + ")");
  for (auto command : {"Bash(security *)", "Bash(op *)", "Bash(pass *)"}) add(command);
  // The application's own files (its settings with the remembered approvals and the MCP switches,
  // the history, the credentials it seals, the deployment file that says where models come from
  // and what they must hash to, the logs, the cache, a run's approval token) are not the agent's
  // to read or change: no read, edit or write by the file tools in any spelling of the folders
  // (the tools resolve ".", ".." and doubled slashes themselves), and no shell command that names
  // one. Every one of them has "orvalo" in its path, whatever the XDG folders are, and a shell
  // spelling of the path (~, $HOME, ${HOME}, absolute, ./, .., //, quoted) keeps that word whole.
  std::vector<std::string> folders = {"~/Library/Application Support/com.tesk.orvalo", "~/.local/share/com.tesk.orvalo",
                                      "~/.config/orvalo", "~/.cache/com.tesk.orvalo"};
  const auto home = core::home_dir();
  for (const auto& folder : own_folders())
    for (auto& spelling : file_rule_spellings(folder, home)) folders.push_back(std::move(spelling));
  for (const auto& folder : folders)
    for (const char* tool : {"Read", "Edit", "Write"}) add(std::string(tool) + "(" + folder + "/**)");
  for (auto command : {"Bash(*com.tesk.orvalo*)", "Bash(*orvalo*)"}) add(command);
  nlohmann::json doc = {{"permissions", {{"ask", ask}, {"deny", deny}}}};
  return doc.dump();
}

Args claude_settings_args() { return {"--settings", claude_settings_json()}; }

std::string approval_mcp_config_json(const fs::path& executable, const ApprovalServerEndpoint& endpoint) {
  nlohmann::json server = {
      {"args", nlohmann::json::array({"--approve-serve"})},
      {"command", core::lossy_utf8(executable.string())},
      {"env", {{"ORVALO_APPROVAL_PORT", std::to_string(endpoint.port)}, {"ORVALO_APPROVAL_TOKEN", endpoint.token}}}};
  nlohmann::json doc = {{"mcpServers", {{std::string(kApprovalServerName), server}}}};
  return doc.dump();
}

RunFolder::~RunFolder() {
  std::lock_guard lock(mutex_);
  // A kept folder stays for whoever was handed its files; any other goes with what is in it.
  if (folder_ && kept_) (void)folder_->release();
}

std::expected<fs::path, std::string> RunFolder::path() {
  std::lock_guard lock(mutex_);
  if (folder_) return folder_->path();
  auto base = core::runtime_dir();
  if (!base) return std::unexpected(base.error());
  auto made = core::PrivateTempFolder::create_in(*base, "orvalo-agent-");
  if (!made) return std::unexpected(std::move(made).error());
  folder_.emplace(std::move(*made));
  return folder_->path();
}

std::expected<fs::path, std::string> RunFolder::create_file(std::string_view name, std::string_view content) {
  auto folder = path();
  if (!folder) return std::unexpected(folder.error());
  const fs::path file = *folder / std::string(name);
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(os_error_text(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = errno;
      fd.reset();
      ::unlink(file.c_str());
      return std::unexpected(os_error_text(code));
    }
    done += static_cast<std::size_t>(n);
  }
  return file;
}

Args approval_mcp_args(bool strict, RunFolder& folder) {
  auto endpoint = approval_server_endpoint();
  auto executable = endpoint ? approval_server_executable() : std::nullopt;
  if (endpoint && executable) {
    // One file per command line: a retry in the same run writes its own.
    static std::atomic<unsigned> serial{0};
    auto file = folder.create_file("mcp-config-" + std::to_string(++serial) + ".json",
                                   approval_mcp_config_json(*executable, *endpoint));
    if (file) {
      Args out;
      if (strict) out.emplace_back("--strict-mcp-config");
      out.insert(out.end(), {"--mcp-config", file->string(), "--permission-prompt-tool", std::string(kApprovalTool)});
      return out;
    }
    logging::warn(kTarget, "agent_cli: could not write the approval server's configuration: {}", file.error());
  }
  if (strict) return {"--strict-mcp-config", "--mcp-config", std::string(kEmptyMcpConfig)};
  return {};
}

Args session_args(AgentCli agent) {
  const auto remembered = current_agent_session();
  const bool same = remembered && remembered->agent == agent;
  switch (agent) {
    case AgentCli::ClaudeCode:
      if (same) return {"--resume", remembered->session_id};
      return {"-c"};
    case AgentCli::Codex:
      if (same) return {"resume", remembered->session_id};
      return {"resume", "--last"};
    case AgentCli::Grok:
      return {"-c"};
    case AgentCli::Muse:
      if (same) return {"--session-id", remembered->session_id};
      return {};
    default:
      return {};
  }
}

bool PromptSnapshotProbe::supported(const fs::path& program) {
  std::call_once(once_, [&] { supported_ = cli_help_mentions(program, "--system-prompt-snapshot"); });
  return supported_;
}

Args prompt_snapshot_args(const fs::path& program, PromptSnapshotProbe& probe) {
  if (probe.supported(program)) return {"--system-prompt-snapshot", "off"};
  return {};
}

Args prompt_snapshot_args(const fs::path& program) {
  static PromptSnapshotProbe probe;
  return prompt_snapshot_args(program, probe);
}

namespace {
void append(Args& to, Args more) {
  for (auto& a : more) to.push_back(std::move(a));
}
}  // namespace

Args claude_stream_args(const fs::path& program, bool continue_session, std::string_view request, bool strict_mcp,
                        RunFolder& folder) {
  Args out{"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
           "--permission-mode", "auto", "--append-system-prompt", std::string(VOICE_ANSWER_PROMPT)};
  append(out, prompt_snapshot_args(program));
  append(out, claude_settings_args());
  append(out, approval_mcp_args(strict_mcp, folder));
  if (continue_session) append(out, session_args(AgentCli::ClaudeCode));
  out.emplace_back("--");
  out.emplace_back(request);
  return out;
}

Args claude_print_args(const fs::path& program, bool continue_session, std::string_view prompt,
                       std::string_view permission_mode, RunFolder& folder) {
  Args out{"-p", "--output-format", "json", "--permission-mode", std::string(permission_mode)};
  append(out, prompt_snapshot_args(program));
  append(out, claude_settings_args());
  append(out, approval_mcp_args(false, folder));
  if (continue_session) append(out, session_args(AgentCli::ClaudeCode));
  out.emplace_back("--");
  out.emplace_back(prompt);
  return out;
}

Args codex_stream_args(const fs::path& answer_file, std::string_view request, bool continue_session) {
  Args out{"exec", "--json"};
  if (continue_session) append(out, session_args(AgentCli::Codex));
  append(out, {"--sandbox", "workspace-write", "--skip-git-repo-check", "--output-last-message",
               core::lossy_utf8(answer_file.string()), voiced_request(request)});
  return out;
}

Args gemini_args(std::string_view prompt, bool continue_session, std::string_view approval_option) {
  Args out{"-p", std::string(prompt), std::string(approval_option)};
  if (continue_session) out.emplace_back("-r");
  return out;
}

Args opencode_args(std::string_view prompt, bool continue_session) {
  Args out{"run"};
  if (continue_session) out.emplace_back("--continue");
  out.emplace_back(prompt);
  return out;
}

Args hermes_args(std::string_view prompt) { return {"chat", "--yolo", "--query=" + std::string(prompt)}; }

Args openclaw_args(std::string_view prompt) { return {"agent", "exec", std::string(prompt)}; }

Args grok_args(std::string_view prompt, bool continue_session, bool always_approve) {
  Args out{"-p", std::string(prompt)};
  if (always_approve) {
    out.emplace_back("--always-approve");
    if (continue_session) append(out, session_args(AgentCli::Grok));
  }
  return out;
}

Args muse_approval_args() { return {"--approval-mode", "untrusted", "--approval-judge", "off"}; }

Args muse_exec_args(std::string_view request, bool continue_session) {
  Args out{"exec", "--json"};
  if (continue_session) append(out, session_args(AgentCli::Muse));
  append(out, muse_approval_args());
  out.emplace_back("--");
  out.emplace_back(voiced_request(request));
  return out;
}

std::vector<std::string> split_command_words(std::string_view input) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  enum class Quote { None, Single, Double } quote = Quote::None;
  std::size_t at = 0;
  while (at < input.size()) {
    const auto cp = text::decode_at(input, at);
    const std::string_view piece = input.substr(at, cp.length);
    at += cp.length;
    if (quote == Quote::Single) {
      if (cp.value == '\'') quote = Quote::None;
      else word += piece;
      continue;
    }
    if (cp.value == '\\') {
      in_word = true;
      if (at < input.size()) {
        const auto next = text::decode_at(input, at);
        word += input.substr(at, next.length);
        at += next.length;
      }
      continue;
    }
    if (quote == Quote::Double) {
      if (cp.value == '"') quote = Quote::None;
      else word += piece;
      continue;
    }
    if (text::is_whitespace(cp.value)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (cp.value == '\'' || cp.value == '"') {
      quote = cp.value == '\'' ? Quote::Single : Quote::Double;
      in_word = true;
    } else {
      word += piece;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::expected<CustomCommand, std::string> parse_custom_command(std::string_view command_template,
                                                               std::string_view request) {
  auto words = split_command_words(command_template);
  if (words.empty()) return std::unexpected(std::string("no custom command is set (Settings → Agent)"));
  CustomCommand command{.name = words.front()};
  if (command.name.find('/') != std::string::npos) {
    command.path = command.name;
  } else if (auto found = find_binary_in_dirs(agent_search_dirs(), command.name)) {
    command.path = found->string();
  } else {
    return std::unexpected(command.name + " is not installed on this computer");
  }
  bool placed = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string& w = words[i];
    for (std::size_t pos = w.find(kPromptPlaceholder); pos != std::string::npos;
         pos = w.find(kPromptPlaceholder, pos + request.size())) {
      w.replace(pos, kPromptPlaceholder.size(), request);
      placed = true;
    }
    command.args.push_back(std::move(w));
  }
  if (!placed) command.args.emplace_back(request);
  return command;
}

std::expected<std::string, std::string> run_custom_command(std::string_view command_template,
                                                           std::string_view request) {
  auto command = parse_custom_command(command_template, request);
  if (!command) return std::unexpected(command.error());
  auto output = run_agent_plain(command->path, command->args);
  if (!output) return std::unexpected(output.error());
  std::string answer(core::unicode_trim(*output));
  if (answer.empty()) return std::unexpected(command->name + " returned no answer");
  return answer;
}

}  // namespace orvalo::agent_cli
