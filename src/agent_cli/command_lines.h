// The command lines of the coding agents run headless: for every agent kind the argument list
// that follows the program path, in order (never one shell string), the voice-answer
// instruction, Claude Code's permission settings, the MCP configuration that points Claude Code at
// this application's approval server, the continue arguments of the remembered session, and the
// user's own command template (`quick_ask_command`).
//
//   agent_cli::RunFolder folder;                      // private, removed when the run ends
//   auto args = agent_cli::claude_stream_args(program, /*continue*/ true, request, /*strict*/ false, folder);
//   auto custom = agent_cli::parse_custom_command(template_text, request);
//
// The MCP configuration carries the approval listener's token, so it never rides on the command
// line itself (any local user can read another's): it is written to a 0600 file in a 0700 folder
// of this run under core::runtime_dir(), and "--mcp-config" names that file; the folder goes with
// the RunFolder. Without a listener the strict form keeps the inline `{"mcpServers":{}}`.
// The builders read the remembered session afresh on each call; the prompt-snapshot probe runs
// once per process (concurrent first callers wait for it). Safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_cli/approvals.h"
#include "agent_cli/session.h"
#include "core/private_temp_folder.h"

namespace orvalo::agent_cli {

using Args = std::vector<std::string>;

// Exactly 533 bytes, one line.
extern const std::string_view VOICE_ANSWER_PROMPT;
// VOICE_ANSWER_PROMPT + "\n\nThe user said: " + request.
std::string voiced_request(std::string_view request);

inline constexpr std::string_view kEmptyMcpConfig = R"({"mcpServers":{}})";
static_assert(kEmptyMcpConfig.size() == 17);
inline constexpr std::string_view kApprovalServerName = "orvalo_approval";
inline constexpr std::string_view kApprovalTool = "mcp__orvalo_approval__approve";

// The 29 read patterns Claude Code is denied.
extern const std::vector<std::string_view> PROTECTED_READ_PATHS;
// The permission settings JSON (compact, keys in byte order: permissions.ask, permissions.deny).
// After the protected reads and the three password tools, the deny list keeps the application's
// own folders (data with its logs, configuration with deployment.json, cache, the runs' folders
// under core::runtime_dir()) from the file tools, as configured now and as resolved on disk, in
// the "~/", "//" and plain absolute forms, and from the shell by any command naming "orvalo".
std::string claude_settings_json();
// "--settings", claude_settings_json().
Args claude_settings_args();

// The MCP configuration for the approval server at `executable` and the listener endpoint.
std::string approval_mcp_config_json(const std::filesystem::path& executable, const ApprovalServerEndpoint& endpoint);

// A private folder for one run's files (0700, under core::runtime_dir()), made on first use and
// removed with everything in it when the RunFolder goes (unless kept).
class RunFolder {
 public:
  RunFolder() = default;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder();
  // The folder, made on the first call; the reason when it cannot be made.
  std::expected<std::filesystem::path, std::string> path();
  // Creates `name` in the folder, new (O_EXCL) and 0600, with `content`; its path.
  std::expected<std::filesystem::path, std::string> create_file(std::string_view name, std::string_view content);
  // Leaves the folder in place for whoever was handed its files (a terminal conversation).
  void keep() { kept_ = true; }

 private:
  std::mutex mutex_;
  std::optional<core::PrivateTempFolder> folder_;
  bool kept_ = false;
};

// "--strict-mcp-config" (strict only), "--mcp-config", <file with the configuration>,
// "--permission-prompt-tool", kApprovalTool when the listener is up and the executable known (and
// the file could be written); else, when strict, "--strict-mcp-config", "--mcp-config",
// kEmptyMcpConfig; else nothing.
Args approval_mcp_args(bool strict, RunFolder& folder);

// The continue arguments for `agent` from the remembered session (read once).
Args session_args(AgentCli agent);

// Whether `program --help` mentions "--system-prompt-snapshot": asked once per probe, for the
// program of the first call.
class PromptSnapshotProbe {
 public:
  bool supported(const std::filesystem::path& program);

 private:
  std::once_flag once_;
  bool supported_ = false;
};
// "--system-prompt-snapshot", "off" when the process's probe says supported; else nothing.
Args prompt_snapshot_args(const std::filesystem::path& program);
Args prompt_snapshot_args(const std::filesystem::path& program, PromptSnapshotProbe& probe);

Args claude_stream_args(const std::filesystem::path& program, bool continue_session, std::string_view request,
                        bool strict_mcp, RunFolder& folder);
Args claude_print_args(const std::filesystem::path& program, bool continue_session, std::string_view prompt,
                       std::string_view permission_mode, RunFolder& folder);
Args codex_stream_args(const std::filesystem::path& answer_file, std::string_view request, bool continue_session);
Args gemini_args(std::string_view prompt, bool continue_session, std::string_view approval_option);
Args opencode_args(std::string_view prompt, bool continue_session);
Args hermes_args(std::string_view prompt);
Args openclaw_args(std::string_view prompt);
Args grok_args(std::string_view prompt, bool continue_session, bool always_approve);
Args muse_approval_args();
Args muse_exec_args(std::string_view request, bool continue_session);
inline constexpr std::string_view kMuseJudgeEnv = "MUSE_DISABLE_APPROVAL_JUDGE";

struct CustomCommand {
  std::string name;
  std::string path;
  Args args;
  bool operator==(const CustomCommand&) const = default;
};
// The template's words (a small shell's quoting rules).
std::vector<std::string> split_command_words(std::string_view text);
std::expected<CustomCommand, std::string> parse_custom_command(std::string_view command_template,
                                                               std::string_view request);
// Runs the custom command (agent PATH, output collected): the trimmed standard output, or an error.
std::expected<std::string, std::string> run_custom_command(std::string_view command_template, std::string_view request);

}  // namespace orvalo::agent_cli
