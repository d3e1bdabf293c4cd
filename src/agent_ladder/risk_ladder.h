// Whether a shell command an agent asks to run may be remembered once the user allows it: a
// purely textual test with fixed word lists that calls "risky" what sends, pays, publishes,
// uploads, deploys or deletes for good (network clients with write methods or data, mail, remote
// shells and file transfer, publishing subcommands, destructive tools and disk wipers, scripts
// named after such verbs), what runs code it fetched (piped into a shell, or read by one through a
// process substitution such as "bash <(curl ...)"), what writes into a start-up or login file
// ("> ~/.bashrc", "tee -a ~/.profile", "cp x ~/.bashrc", ~/.ssh/authorized_keys, autostart
// entries) and what sets a set-user-ID or set-group-ID mode. Nothing is run, no variable is
// expanded, and quotes neither group nor split words.
//
//   if (!agent_ladder::is_risky_command(command)) key = "command:" + trimmed(command);
//
// A command is split into simple commands at "\n & ( ) ; ` |" (redirection operators such as
// "&>" and ">|" stay whole) and into words at white space; each simple command is judged on its
// own (leading NAME=value assignments skipped, the program's base name lower-cased without
// ".exe"). The text is read twice when it holds a backslash: with backslashes as characters and
// as a shell reads them ("r\m" is rm), and it is risky when either reading is. Wrappers (sudo,
// env, npx, xargs, ...) are judged by every tail of their arguments; each tail of a simple
// command is judged at most once, so long wrapper chains stay cheap. Stateless; safe from any
// thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::agent_ladder {

bool is_risky_command(std::string_view command);

// The simple commands of `command` and their words, as is_risky_command's first reading splits
// them (backslashes as characters).
std::vector<std::vector<std::string>> split_simple_commands(std::string_view command);

// One simple command's words.
bool command_segment_is_risky(std::span<const std::string> words);

// Program rules: `args` are the words after the program, `positionals` those of them that do not
// start with "-".
bool curl_is_risky(std::span<const std::string> args);
bool wget_is_risky(std::span<const std::string> args);
bool httpie_is_risky(std::span<const std::string> args);
bool powershell_web_is_risky(std::span<const std::string> args);
bool git_is_risky(std::span<const std::string> args);
bool gh_is_risky(std::span<const std::string_view> positionals, std::span<const std::string> args);
bool aws_is_risky(std::span<const std::string_view> positionals);
bool rsync_is_remote(std::span<const std::string_view> positionals);
bool vercel_is_risky(std::span<const std::string_view> positionals);

// Word tests.
bool has_risky_verb(std::string_view word);
bool is_safe_http_method(std::string_view method);
bool has_local_flag(std::span<const std::string> args);
std::optional<std::size_t> position_of_word(std::span<const std::string> args, std::string_view word);

}  // namespace orvalo::agent_ladder
