#include "agent_cli/runner.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "agent_cli/approvals.h"
#include "agent_cli/search_path.h"
#include "agent_cli/working_directory.h"
#include "audio_toolkit/text/unicode.h"
#include "core/channel.h"
#include "core/strings.h"
#include "core/unicode.h"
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

// Whether byte `c` continues a UTF-8 character (10xxxxxx).
bool continues_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `text` was cut before the byte `next`: when that byte continues a character, the start of the
// character goes too.
void cut_before_char(std::string& text, char next) {
  if (!continues_char(next)) return;
  std::size_t end = text.size();
  while (end > 0 && continues_char(text[end - 1])) --end;
  text.resize(end > 0 ? end - 1 : 0);
}

std::unique_ptr<PipeReader> collector(UniqueFd fd, BoundedText& into) {
  return std::make_unique<PipeReader>(std::move(fd), [&into](std::string_view piece) {
    into.add(piece);
    return true;
  });
}
// Cuts standard output into lines and sends them; stops at a line that is not valid UTF-8 or when
// nobody receives any more. The last line needs no line feed. A line longer than `cap` bytes is
// sent cut to its first `cap` bytes (between characters); the rest of it is read and dropped.
class LineCutter {
 public:
  LineCutter(core::Sender<std::string> tx, std::size_t cap) : tx_(std::move(tx)), cap_(cap) {}

  bool feed(std::string_view piece) {
    std::size_t from = 0;
    for (std::size_t nl; (nl = piece.find('\n', from)) != std::string_view::npos; from = nl + 1) {
      take(piece.substr(from, nl - from));
      if (!send_partial()) return false;
    }
    take(piece.substr(from));
    return true;
  }
  void end(bool at_end_of_stream) {
    if (at_end_of_stream && (!partial_.empty() || dropping_)) (void)send_partial();
    tx_.reset();
  }

 private:
  void take(std::string_view part) {
    if (dropping_ || part.empty()) return;
    if (partial_.size() + part.size() <= cap_) {
      partial_.append(part);
      return;
    }
    const std::size_t room = cap_ - partial_.size();
    partial_.append(part.substr(0, room));
    cut_before_char(partial_, part[room]);
    dropping_ = true;
    logging::warn(kTarget, "agent_cli: an output line was longer than {} bytes; the rest of it was dropped", cap_);
  }
  bool send_partial() {
    // A line ending in CR LF loses its CR (not a cut line, whose end is not the line's).
    if (!dropping_ && !partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    dropping_ = false;
    if (!core::is_valid_utf8(partial_)) return false;
    const bool sent = tx_.send(std::move(partial_));
    partial_.clear();
    return sent;
  }
  core::Sender<std::string> tx_;
  std::size_t cap_;
  std::string partial_;
  bool dropping_ = false;  // the line under way was cut: the rest of it is skipped
};

}  // namespace

void BoundedText::add(std::string_view piece) {
  if (keep_ == Keep::Tail) {
    bytes_.append(piece);
    // Dropped in steps of at least `cap`, so the copying stays linear in what is read.
    if (bytes_.size() <= 2 * cap_) return;
    std::size_t from = bytes_.size() - cap_;
    while (from < bytes_.size() && continues_char(bytes_[from])) ++from;
    if (!core::is_valid_utf8(std::string_view(bytes_).substr(0, from))) invalid_ = true;
    bytes_.erase(0, from);
    cut_ = true;
    return;
  }
  if (cut_) return;
  if (bytes_.size() + piece.size() <= cap_) {
    bytes_.append(piece);
    return;
  }
  const std::size_t take = cap_ - bytes_.size();
  bytes_.append(piece.substr(0, take));
  cut_before_char(bytes_, piece[take]);
  cut_ = true;
}

std::string BoundedText::text() const { return !invalid_ && core::is_valid_utf8(bytes_) ? bytes_ : std::string(); }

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

std::unique_ptr<PipeReader> start_line_reader(UniqueFd fd, core::Sender<std::string> tx, std::size_t max_line_bytes) {
  auto cutter = std::make_shared<LineCutter>(std::move(tx), max_line_bytes == 0 ? 1 : max_line_bytes);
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
  return std::string(core::unicode_trim(tail));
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

// After the agent's exit: standard error is read until it pauses for the drain time or `until`,
// and whatever is left of the agent's process group is ended (SIGTERM, then SIGKILL after the
// grace time), so that nothing it started keeps writing to the pipes.
void end_leftovers(ChildProcess& child, PipeReader& err_reader, Steady::time_point until, const RunOptions& options) {
  err_reader.finish(options.drain);
  const auto now = Steady::now();
  if (now < until) (void)err_reader.wait_for(std::chrono::ceil<std::chrono::milliseconds>(until - now));
  err_reader.abandon();
  err_reader.join();
  if (!child.end_group(options.group_grace))
    logging::info(kTarget, "agent_cli: what the agent left running did not end on SIGTERM and was killed");
}

std::expected<StreamedExit, std::string> watch_streamed(const std::string& program, ChildProcess* child,
                                                        const LineHandler& on_line, const RunOptions& options) {
  auto [tx, rx] = core::make_channel<std::string>();
  auto line_reader = start_line_reader(child->take_stdout(), std::move(tx), options.max_line_bytes);
  PipeReader& lines = *line_reader;
  BoundedText err(BoundedText::Keep::Tail, kStderrKeptBytes);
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
      // The last lines: each further line within the drain time of the one before, all of them
      // within the exit drain (something the agent left behind may keep printing) and only until
      // a stop.
      const auto exited = Steady::now();
      const auto drain_end = exited + options.exit_drain;
      auto quiet_end = exited + options.drain;
      bool stopped = false;
      for (;;) {
        const auto now = Steady::now();
        if ((stopped = options.stop->load()) || now >= drain_end || now >= quiet_end) break;
        const auto slice = std::min({quiet_end, drain_end, now + 100ms}) - now;
        auto more = rx.recv_for(std::chrono::ceil<std::chrono::milliseconds>(slice));
        if (more.status == core::RecvStatus::Closed) break;
        if (more.status != core::RecvStatus::Value) continue;
        on_line(*more.value);
        quiet_end = Steady::now() + options.drain;
      }
      lines.abandon();
      end_leftovers(*child, *err_reader, stopped ? Steady::now() : drain_end, options);
      if (stopped) return std::unexpected(std::string(kCancelled));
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
  BoundedText out(BoundedText::Keep::Head, options.max_output_bytes);
  BoundedText err(BoundedText::Keep::Tail, kStderrKeptBytes);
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
  // What is still in the pipes, within the exit drain and until a stop.
  const auto drain_end = Steady::now() + options.exit_drain;
  out_reader->finish(options.drain);
  bool stopped = false;
  while (!(stopped = options.stop->load()) && !out_reader->ended()) {
    const auto now = Steady::now();
    if (now >= drain_end) break;
    (void)out_reader->wait_for(std::min<std::chrono::milliseconds>(
        100ms, std::chrono::ceil<std::chrono::milliseconds>(drain_end - now)));
  }
  out_reader->abandon();
  out_reader->join();
  end_leftovers(*child, *err_reader, stopped ? Steady::now() : drain_end, options);
  if (stopped) return std::unexpected(std::string(kCancelled));
  if (out.cut())
    logging::warn(kTarget, "agent_cli: the agent's output was longer than {} bytes; the rest was dropped",
                  options.max_output_bytes);
  const std::string stdout_text = out.text();
  logging::info(kTarget, "agent_cli: {} exited {} after {}ms ({} bytes out)", program_name(program), exit->to_string(),
                elapsed_ms(start), stdout_text.size());
  if (exit->success() || !core::unicode_trim(stdout_text).empty()) return stdout_text;
  return std::unexpected("the agent failed: " + stderr_tail(err.text()));
}

// On every way out of a run: the agent's approvals that still wait for the user are answered no
// (the agent is gone, so its permission card goes with it).
struct ApprovalsEndWithTheRun {
  ApprovalsEndWithTheRun() = default;
  ApprovalsEndWithTheRun(const ApprovalsEndWithTheRun&) = delete;
  ApprovalsEndWithTheRun& operator=(const ApprovalsEndWithTheRun&) = delete;
  ~ApprovalsEndWithTheRun() { withdraw_pending_approvals(); }
};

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
  const ApprovalsEndWithTheRun approvals_end;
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
  const ApprovalsEndWithTheRun approvals_end;
  try {
    return watch_plain(program, &*child, options);
  } catch (const std::system_error& e) {
    return std::unexpected(reader_failure(*child, e));
  }
}

}  // namespace orvalo::agent_cli
