/*
 * Builds the ordered list of folders in which agent programs are looked for, finds a program in
 * it, and probes a program's help text for an option. The folders come from three sources in
 * falling priority: this process's PATH, the PATH a login shell prints between two markers, and a
 * list of known install folders. LoginShellPath::refresh() locks, then lets attempt() run the
 * shell; a good answer is kept for good, while a failure yields an empty list and the search goes
 * on with the other two sources. Missing folders and repeats are dropped last.
 */
#include "agent_cli/search_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "agent_cli/process.h"
#include "agent_cli/runner.h"
#include "core/channel.h"
#include "core/strings.h"
#include "logging/log.h"

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "orvalo_app_lib::agent_cli";
constexpr std::size_t kShellReadPiece = 4096;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows links
}

// SHELL when it names an existing regular file (links followed), else /bin/sh.
std::string login_shell() {
  if (auto shell = env("SHELL")) {
    std::error_code ec;
    if (!shell->empty() && fs::is_regular_file(*shell, ec)) return *shell;
  }
  return "/bin/sh";
}

// The text between the markers, when both are there in that order.
std::optional<std::string> between_markers(const std::string& text) {
  const auto begin = text.find(kPathBeginMarker);
  if (begin == std::string::npos) return std::nullopt;
  const auto from = begin + kPathBeginMarker.size();
  // Searching from behind the begin marker means that an end marker printed earlier cannot cut the
  // text short or give a negative length.
  const auto end = text.find(kPathEndMarker, from);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(from, end - from);
}

// The version key of a folder name: "v20.11.1" -> {20, 11, 1}; a part that is not all digits
// (or overflows) counts as 0; a name that is not valid UTF-8 has the empty key.
std::vector<std::uint64_t> version_sort_key(const std::string& name) {
  // Comparing numbers part by part ranks v20.11.1 above v20.9.0 and v9.1.0, which a text
  // comparison would not. "v20.1-rc" gives {20, 0} and "latest" gives {0}, so such names still
  // sort.
  std::vector<std::uint64_t> key;
  if (!core::is_valid_utf8(name)) return key;
  std::string_view rest(name);
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  for (;;) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    key.push_back(digits && ec == std::errc() && end == part.data() + part.size() ? value : 0);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return key;
}

// The path by its components, so that "/usr/bin/" and "/usr/bin" compare equal.
std::string component_key(const fs::path& p) {
  std::string key;
  bool first = true;
  for (const auto& part : p) {
    const auto s = part.string();
    // "/usr/bin/" iterates as "/", "usr", "bin" and an empty last part, which is skipped to give
    // "/usr/bin". A leading "." is kept, so "./bin" and "bin" stay different keys. Links are not
    // resolved.
    if (s.empty() || (s == "." && !first)) continue;
    if (!key.empty() && key.back() != '/') key += '/';
    key += s;
    first = false;
  }
  return key;
}

}  // namespace

std::vector<std::string> split_path_list(std::string_view text) {
  // Gives one entry more than there are colons: "a::b" becomes "a", "", "b", and an empty text
  // becomes one empty entry, so the result is never empty.
  std::vector<std::string> out;
  for (;;) {
    const auto colon = text.find(':');
    out.emplace_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return out;
}

LoginShellPath::LoginShellPath(LoginShellOptions options) : options_(options) {}

std::vector<std::string> LoginShellPath::refresh() {
  // Held through attempt(), which reads and writes the members without locking; a caller that
  // waited then finds the first one's result or its time stamp.
  std::lock_guard lock(mutex_);
  if (cached_) return *cached_;
  const auto now = options_.clock->monotonic();
  // The cast drops fractions: 59.9 s counts as 59 and is refused, 60 s is let through.
  if (last_attempt_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_attempt_).count() <= 59) return {};
  // Set before the attempt, so a failed one starts the pause too.
  last_attempt_ = now;
  return attempt();
}

std::vector<std::string> LoginShellPath::attempt() {
  const std::string shell = login_shell();
  // printf itself turns the \n into line breaks. PATH is passed as an argument rather than pasted
  // into the format, so a percent sign in it is printed as it is.
  const std::string script = std::string("printf '\\n") + std::string(kPathBeginMarker) + "%s" +
                             std::string(kPathEndMarker) + "\\n' \"$PATH\"";
  // -i and -l make the shell read its interactive and login start-up files. With a null input, a
  // profile that asks a question does not wait for an answer.
  auto child = ChildProcess::spawn({.program = shell,
                                    .args = {"-ilc", script},
                                    .environment = {{"HERMES_SESSION_SOURCE", std::nullopt}},
                                    .stdin_mode = Stdio::Null,
                                    .stdout_mode = Stdio::Pipe,
                                    .stderr_mode = Stdio::Null});
  if (!child) {
    logging::debug(kTarget, "agent_cli: login shell {} could not start: {}", shell, child.error());
    return {};
  }

  // The reader hands its buffer over once: at the end marker, the end of the stream or an error.
  auto [tx, rx] = core::make_channel<std::string>();
  auto buffer = std::make_shared<std::string>();
  PipeReader reader(
      child->take_stdout(),
      [buffer](std::string_view piece) {
        buffer->append(piece);
        // The whole buffer is searched, not just the new piece, because a marker can be split
        // across two reads. False tells the reader to stop.
        return !(buffer->size() >= kPathEndMarker.size() && buffer->find(kPathEndMarker) != std::string::npos);
      },
      [buffer, tx](bool) { tx.send(std::move(*buffer)); }, kShellReadPiece);

  // Real time bounds the wait, while options_.clock decides only the once-a-minute rule, so a test
  // clock that stands still cannot make this loop endless.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + options_.deadline;
  std::optional<std::string> output;
  bool exited = false;
  // Each round waits up to one step for the text, then checks for the shell's exit, then the
  // deadline, so text that has arrived wins over both. The defaults give about 5000 / 25 = 200
  // rounds.
  while (!output) {
    const auto r = rx.recv_for(options_.step);
    if (r.status == core::RecvStatus::Value) {
      output = std::move(*r.value);
      break;
    }
    if (!exited) {
      auto status = child->try_wait();
      exited = !status || status->has_value();
    }
    if (exited) {
      // What a process the profile left behind keeps open is not waited for without a bound.
      reader.finish(options_.drain);
      // finish() has to come first: this receive has no time limit and relies on the reader's
      // final callback to send the buffer.
      output = rx.recv().value_or(std::string());
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      logging::warn(kTarget, "agent_cli: {} did not report its PATH within {}s; using the app's own for now", shell,
                    std::chrono::duration<double>(options_.deadline).count());
      break;
    }
  }
  child->kill_and_reap();  // a shell still running (it printed the markers, or hangs) is stopped
  reader.abandon();
  if (!output) return {};

  const auto text = between_markers(core::lossy_utf8(*output));
  if (!text) return {};
  logging::info(kTarget, "agent_cli: login shell {} PATH resolved ({} entries)", shell,
                std::count(text->begin(), text->end(), ':') + 1);
  // Reached only with both markers present. An empty PATH is an answer too: it is cached as one
  // empty entry, which search_dirs_with() drops.
  cached_ = split_path_list(*text);
  return *cached_;
}

std::vector<std::string> refresh_login_shell_path() {
  static auto* cache = new LoginShellPath();  // never destroyed: a start-up thread may still use it at exit
  return cache->refresh();
}

std::vector<fs::path> version_bin_dirs(const fs::path& folder, std::string_view suffix) {
  std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code st;
    if (!fs::is_directory(it->path(), st) || st) continue;  // follows links; unreadable entries skipped
    found.emplace_back(version_sort_key(it->path().filename().string()), it->path());
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  // Joining with an empty suffix would add a trailing separator, hence the case of its own.
  for (auto& [key, path] : found) out.push_back(suffix.empty() ? path : path / suffix);
  return out;
}

std::vector<fs::path> candidate_bin_dirs() {
  std::vector<fs::path> out;
  std::optional<std::string> home = env("HOME");
  if (!home) home = env("USERPROFILE");
  if (home) {
    const fs::path h(*home);
    static constexpr const char* kHomeDirs[] = {
        ".local/bin",       ".claude/local", ".claude/bin",  ".bun/bin",
        ".npm-global/bin",  ".volta/bin",    ".cargo/bin",   ".opencode/bin",
        ".grok/bin",        ".local/share/mise/shims",        ".asdf/shims",
        ".hermes/bin",      ".openclaw/bin", ".local/share/pnpm", "Library/pnpm",
        ".yarn/bin",        ".config/yarn/global/node_modules/.bin", "AppData/Roaming/npm",
        "AppData/Local/pnpm", "scoop/shims"};
    for (const char* d : kHomeDirs) out.push_back(h / d);
    // NVM_DIR replaces the default ~/.nvm, whereas FNM_DIR below is searched ahead of the default
    // roots, which stay in the list.
    const fs::path nvm = env("NVM_DIR") ? fs::path(*env("NVM_DIR")) : h / ".nvm";
    for (auto& d : version_bin_dirs(nvm / "versions/node", "bin")) out.push_back(std::move(d));
    std::vector<fs::path> fnm_roots;
    if (auto fnm = env("FNM_DIR")) fnm_roots.emplace_back(*fnm);
    for (const char* r : {".local/share/fnm", "Library/Application Support/fnm", ".fnm", "AppData/Roaming/fnm"})
      fnm_roots.push_back(h / r);
    for (const auto& root : fnm_roots)
      for (auto& d : version_bin_dirs(root / "node-versions", "installation/bin")) out.push_back(std::move(d));
    for (auto& d : version_bin_dirs(h / ".n/n/versions/node", "bin")) out.push_back(std::move(d));
  }
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/usr/local/n/versions/node",
                            "C:\\Program Files\\nodejs"}) {
    if (std::string_view(fixed).ends_with("versions/node")) {
      for (auto& d : version_bin_dirs(fixed, "bin")) out.push_back(std::move(d));
    } else {
      out.emplace_back(fixed);
    }
  }
  return out;
}

namespace {
std::vector<fs::path> search_dirs_with(const std::vector<std::string>& login_path) {
  std::vector<fs::path> all;
  if (auto path = env("PATH"))
    for (auto& p : split_path_list(*path)) all.emplace_back(p);
  for (auto& p : login_path) all.emplace_back(p);
  for (auto& p : candidate_bin_dirs()) all.push_back(std::move(p));
  std::vector<fs::path> kept;
  std::vector<std::string> keys;
  for (auto& p : all) {
    if (p.empty() || !is_dir(p)) continue;
    // keys runs parallel to kept. "/usr/bin/" in PATH followed by "/usr/bin" from the shell leaves
    // one folder, in the first spelling.
    auto key = component_key(p);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    kept.push_back(std::move(p));
  }
  return kept;
}
}  // namespace

std::vector<fs::path> agent_search_dirs() { return search_dirs_with(refresh_login_shell_path()); }

std::vector<fs::path> agent_search_dirs(LoginShellPath& login_shell) { return search_dirs_with(login_shell.refresh()); }

std::optional<fs::path> find_binary_in_dirs(const std::vector<fs::path>& dirs, std::string_view name) {
  for (const auto& dir : dirs) {
    const fs::path candidate = dir / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

bool cli_help_mentions(const fs::path& program, std::string_view option, std::chrono::milliseconds limit) {
  auto child = ChildProcess::spawn({.program = program.string(),
                                    .args = {"--help"},
                                    .environment = {{"PATH", agent_child_path(program.string())}},
                                    .stdin_mode = Stdio::Null});
  if (!child) return false;
  std::string out, err;
  // Both pipes are read while the program runs; a help text larger than a pipe's buffer would
  // otherwise block it until the limit.
  PipeReader out_reader(child->take_stdout(), [&out](std::string_view p) { out.append(p); return true; });
  PipeReader err_reader(child->take_stderr(), [&err](std::string_view p) { err.append(p); return true; });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto status = child->try_wait();
    if (!status) return false;
    // The exit code is not looked at, since the text alone decides the answer.
    if (status->has_value()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      logging::warn(kTarget, "agent_cli: {} --help did not end within {}s; taking {} as unsupported", program.string(),
                    std::chrono::duration<double>(limit).count(), option);
      child->kill_and_reap();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  out_reader.finish(std::chrono::milliseconds(500));
  err_reader.finish(std::chrono::milliseconds(500));
  // The strings are read only after both joins, when no reader thread can be appending to them.
  out_reader.join();
  err_reader.join();
  // A plain substring test: "--auto" would also be found in "--automatic", so the caller chooses a
  // text that is exact enough.
  if (core::lossy_utf8(out).find(option) != std::string::npos) return true;
  return core::lossy_utf8(err).find(option) != std::string::npos;
}

}  // namespace orvalo::agent_cli
