#include "agent_cli/runner.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "agent_cli/search_path.h"
#include "agent_cli/working_directory.h"
#include "audio_toolkit/text/unicode.h"
#include "core/channel.h"
#include "core/strings.h"
#include "logging/log.h"

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;
namespace text = audio_toolkit::text;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kTarget = "orvalo_app_lib::agent_cli";
constexpr std::size_t kTailChars = 400;

std::optional<std::string> own_path() {
  const char* p = std::getenv("PATH");
  if (!p) return std::nullopt;
  return std::string(p);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// The program's file name for the exit lines ("?" when it has none or it is not UTF-8).
std::string program_name(const std::string& program) {
  const auto name = fs::path(program).filename().string();
  return name.empty() || !core::is_valid_utf8(name) ? "?" : name;
}

long long elapsed_ms(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

// Collects a whole stream; valid UTF-8 or nothing.
struct Collected {
  std::string bytes;
  std::string text() const { return core::is_valid_utf8(bytes) ? bytes : std::string(); }
};

std::unique_ptr<PipeReader> collector(UniqueFd fd, Collected& into) {
  return std::make_unique<PipeReader>(std::move(fd), [&into](std::string_view piece) {
    into.bytes.append(piece);
    return true;
  });
}

// Cuts standard output into lines and sends them; stops at a line that is not valid UTF-8 or when
// nobody receives any more. The last line needs no line feed.
class LineCutter {
 public:
  explicit LineCutter(core::Sender<std::string> tx) : tx_(std::move(tx)) {}

  bool feed(std::string_view piece) {
    std::size_t from = 0;
    for (std::size_t nl; (nl = piece.find('\n', from)) != std::string_view::npos; from = nl + 1) {
      partial_.append(piece.substr(from, nl - from));
      if (!send_partial()) return false;
    }
    partial_.append(piece.substr(from));
    return true;
  }
  void end(bool at_end_of_stream) {
    if (at_end_of_stream && !partial_.empty()) (void)send_partial();
    tx_.reset();
  }

 private:
  bool send_partial() {
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    if (!core::is_valid_utf8(partial_)) return false;
    const bool sent = tx_.send(std::move(partial_));
    partial_.clear();
    return sent;
  }
  core::Sender<std::string> tx_;
  std::string partial_;
};

}  // namespace

std::string compose_child_path(const std::string& program, const std::vector<std::string>& login_shell,
                               const std::vector<fs::path>& candidates, const std::optional<std::string>& own) {
  std::vector<std::string> all;
  const fs::path p(program);
  if (p.has_filename() && p.has_parent_path()) all.push_back(p.parent_path().string());
  for (const auto& d : login_shell) all.push_back(d);
  for (const auto& d : candidates) all.push_back(d.string());
  if (own)
    for (auto& d : split_path_list(*own)) all.push_back(std::move(d));
  std::vector<std::string> kept;
  for (auto& d : all) {
    if (!is_dir(d) || std::find(kept.begin(), kept.end(), d) != kept.end()) continue;
    if (d.find(':') != std::string::npos) return own.value_or(std::string());
    kept.push_back(std::move(d));
  }
  std::string joined;
  for (const auto& d : kept) {
    if (!joined.empty()) joined += ':';
    joined += d;
  }
  return joined;
}

std::unique_ptr<PipeReader> start_line_reader(UniqueFd fd, core::Sender<std::string> tx) {
  auto cutter = std::make_shared<LineCutter>(std::move(tx));
  return std::make_unique<PipeReader>(
      std::move(fd), [cutter](std::string_view piece) { return cutter->feed(piece); },
      [cutter](bool at_end) { cutter->end(at_end); });
}

std::string agent_child_path(const std::string& program) {
  return compose_child_path(program, refresh_login_shell_path(), candidate_bin_dirs(), own_path());
}

std::vector<std::string> prepare_agent_args(const std::string& program, std::vector<std::string> args) {
  const std::string name = fs::path(program).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return args;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!core::eq_ignore_ascii_case(ext, "bat") && !core::eq_ignore_ascii_case(ext, "cmd")) return args;
  for (auto& a : args) std::replace_if(a.begin(), a.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return args;
}

std::string stderr_tail(std::string_view all) {
  const auto n = text::char_count(all);
  std::string_view tail = all;
  if (n > kTailChars) {
    std::size_t skip = n - kTailChars, at = 0;
    while (skip > 0 && at < all.size()) {
      at += text::decode_at(all, at).length;
      --skip;
    }
    tail = all.substr(at);
  }
  return std::string(text::trim(tail));
}

std::expected<ChildProcess, std::string> spawn_agent(const std::string& program, const std::vector<std::string>& args,
                                                     const RunOptions& options) {
  SpawnOptions spawn{.program = program,
                     .args = prepare_agent_args(program, args),
                     .working_directory = options.working_directory ? *options.working_directory
                                                                    : agent_working_directory(),
                     .environment = {{"PATH", agent_child_path(program)}},
                     .stdin_mode = options.stdin_pipe ? Stdio::Pipe : Stdio::Null};
  for (const auto& change : options.environment) spawn.environment.push_back(change);
  auto child = ChildProcess::spawn(spawn);
  if (!child) return std::unexpected("could not start " + program + ": " + child.error());
  return child;
}

namespace {

std::expected<StreamedExit, std::string> watch_streamed(const std::string& program, ChildProcess* child,
                                                        const LineHandler& on_line, const RunOptions& options) {
  auto [tx, rx] = core::make_channel<std::string>();
  auto line_reader = start_line_reader(child->take_stdout(), std::move(tx));
  PipeReader& lines = *line_reader;
  Collected err;
  auto err_reader = collector(child->take_stderr(), err);
  // On every way out the readers are ended and joined before `err` goes (their destructors).

  const auto start = Steady::now();
  for (;;) {
    if (auto waiting = rx.recv_for(0ms); waiting.status == core::RecvStatus::Value) {
      on_line(*waiting.value);
      continue;
    }
    if (options.stop->load()) {
      child->kill_and_reap();
      return std::unexpected(std::string(kCancelled));
    }
    auto status = child->try_wait();
    if (!status) {
      child->kill_and_reap();
      return std::unexpected("waiting on the agent failed: " + status.error());
    }
    if (status->has_value()) {
      // The last lines: each further line within the drain time of the one before (bounded by
      // the run's limit, should something the agent left behind keep printing).
      while (Steady::now() - start <= options.time_limit) {
        auto more = rx.recv_for(options.drain);
        if (more.status != core::RecvStatus::Value) break;
        on_line(*more.value);
      }
      lines.abandon();
      err_reader->finish(options.drain);
      err_reader->join();
      const auto& exit = **status;
      logging::info(kTarget, "agent_cli: {} (streamed) exited {} after {}ms", program_name(program), exit.to_string(),
                    elapsed_ms(start));
      return StreamedExit{.success = exit.success(), .stderr_tail = stderr_tail(err.text())};
    }
    if (Steady::now() - start > options.time_limit) {
      child->kill_and_reap();
      return std::unexpected(std::string(kTimedOut));
    }
    auto next = rx.recv_for(100ms);
    if (next.status == core::RecvStatus::Value) on_line(*next.value);
    else if (next.status == core::RecvStatus::Closed) std::this_thread::sleep_for(50ms);
  }
}

std::expected<std::string, std::string> watch_plain(const std::string& program, ChildProcess* child,
                                                    const RunOptions& options) {
  Collected out, err;
  auto out_reader = collector(child->take_stdout(), out);
  auto err_reader = collector(child->take_stderr(), err);
  const auto start = Steady::now();
  if (options.stop->load()) {
    child->kill_and_reap();
    return std::unexpected(std::string(kCancelled));
  }
  std::optional<ExitStatus> exit;
  for (;;) {
    auto status = child->try_wait();
    if (!status) {
      child->kill_and_reap();
      return std::unexpected("waiting on the agent failed: " + status.error());
    }
    if (status->has_value()) {
      exit = **status;
      break;
    }
    if (Steady::now() - start > options.time_limit) {
      child->kill_and_reap();
      return std::unexpected(std::string(kTimedOut));
    }
    std::this_thread::sleep_for(200ms);
    if (options.stop->load()) {
      child->kill_and_reap();
      return std::unexpected(std::string(kCancelled));
    }
  }
  out_reader->finish(options.drain);
  err_reader->finish(options.drain);
  out_reader->join();
  err_reader->join();
  const std::string stdout_text = out.text();
  logging::info(kTarget, "agent_cli: {} exited {} after {}ms ({} bytes out)", program_name(program), exit->to_string(),
                elapsed_ms(start), stdout_text.size());
  if (exit->success() || !text::trim(stdout_text).empty()) return stdout_text;
  return std::unexpected("the agent failed: " + stderr_tail(err.text()));
}

// A reader thread that cannot be started ends the run; the agent is killed and reaped.
std::string reader_failure(ChildProcess& child, const std::system_error& e) {
  child.kill_and_reap();
  return "could not read from the agent: " + std::string(e.what());
}

}  // namespace

std::expected<StreamedExit, std::string> run_agent_streamed(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            const LineHandler& on_line, const RunOptions& options) {
  options.stop->store(false);
  auto child = spawn_agent(program, args, options);
  if (!child) return std::unexpected(child.error());
  try {
    return watch_streamed(program, &*child, on_line, options);
  } catch (const std::system_error& e) {
    return std::unexpected(reader_failure(*child, e));
  }
}

std::expected<std::string, std::string> run_agent_plain(const std::string& program, const std::vector<std::string>& args,
                                                        const RunOptions& options) {
  auto child = spawn_agent(program, args, options);
  if (!child) return std::unexpected(child.error());
  try {
    return watch_plain(program, &*child, options);
  } catch (const std::system_error& e) {
    return std::unexpected(reader_failure(*child, e));
  }
}

}  // namespace orvalo::agent_cli
