#include "ax_probe/probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ax_probe/report.h"
#include "ax_probe/sampler.h"
#include "ax_probe/text.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "meeting_apps/classify.h"
#include "meeting_apps/probe.h"

namespace orvalo::ax_probe {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kPrefix = "orvalo ax-probe: ";
// Longer time limits are taken as none (the deadline would not be representable).
constexpr std::uint64_t kLongestLimitSeconds = 100ull * 365 * 24 * 3600;

constexpr const char* kUsageLines[] = {
    "Usage: orvalo ax-probe [options]",
    "",
    "Watch a call app's Accessibility tree and print what changes between samples.",
    "Run it from a terminal that has Accessibility enabled while you are on a call,",
    "then talk: the nodes that track who is speaking print themselves.",
    "",
    "Target (default: the app Orvalo currently judges to be in a call):",
    "  --pid N            Process id to watch",
    "  --app NAME         Process name, e.g. \"zoom.us\", \"Microsoft Teams\", \"Google Chrome\"",
    "  --window TEXT      Only windows whose title contains TEXT (case-insensitive).",
    "                     Browser calls: the call tab must be the ACTIVE tab of its window.",
    "  (no target)        Follow whatever app Orvalo detects in a call; stop when the call ends",
    "",
    "Sampling:",
    "  --interval MS      Time between samples (default 500; cost scales with tree size)",
    "  --seconds N        Stop after N seconds; 0 = until Ctrl-C (default 60)",
    "  --max-nodes N      Nodes visited per sample before truncating (default 6000)",
    "",
    "Output:",
    "  --dump             Print the complete first snapshot before diffing",
    "  --no-filter        Do not suppress chatty nodes (timers, level meters)",
    "  --out FILE         Also append every line to FILE",
    "  --enhance          Set AXEnhancedUserInterface + AXManualAccessibility on the app,",
    "                     which makes Chromium/Electron expose the full tree (may resize windows)",
    "  -h, --help         This text",
};

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void write_all(int fd, std::string_view bytes, bool must) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (must) std::_Exit(1);  // standard output is gone: nothing more can be reported
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Standard output plus the "--out" file, every line to both.
class ProbeSink {
 public:
  explicit ProbeSink(int out_fd) : out_fd_(out_fd) {}
  ~ProbeSink() {
    if (file_ >= 0) ::close(file_);
  }
  ProbeSink(const ProbeSink&) = delete;
  ProbeSink& operator=(const ProbeSink&) = delete;

  std::expected<void, std::string> open(const std::string& path) {
    file_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (file_ < 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
  }
  void emit_line(const std::string& line) {
    const std::string bytes = line + "\n";
    write_all(out_fd_, bytes, true);
    if (file_ >= 0) write_all(file_, bytes, false);
  }

 private:
  int out_fd_;
  int file_ = -1;
};

std::string decoded_trimmed(const std::string& bytes) {
  return std::string(core::unicode_trim(core::lossy_utf8(bytes)));
}

// The lines of ps's process list as (pid, name), the header and other lines without a number
// left out.
std::vector<std::pair<std::int32_t, std::string>> process_lines(const std::string& out) {
  std::vector<std::pair<std::int32_t, std::string>> rows;
  const std::string text = core::lossy_utf8(out);
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::unicode_trim(line);
    if (line.empty()) continue;
    const std::size_t split = line.find_first_of(" \t");
    const std::string_view first = core::unicode_trim(line.substr(0, split));
    const std::string_view rest = split == std::string_view::npos ? std::string_view() : line.substr(split + 1);
    if (auto pid = parse_i32(first)) rows.emplace_back(*pid, std::string(core::unicode_trim(rest)));
  }
  return rows;
}

struct TargetError {
  std::string message;
};

std::expected<ProbeTarget, TargetError> select_target(const ProbeOptions& options, ProbeHost& host) {
  if (options.pid) {
    std::string label;
    if (auto ran = host.ps({"ps", "-p", std::to_string(*options.pid), "-o", "comm="})) label = decoded_trimmed(ran->out);
    if (label.empty()) label = "?";
    return ProbeTarget{*options.pid, label, options.window};
  }
  if (options.app) {
    auto ran = host.ps({"ps", "-axco", "pid,comm"});
    if (!ran) return std::unexpected(TargetError{fmt::format("ps failed: {}", ran.error())});
    const std::string wanted = core::unicode_lower(*options.app);
    std::optional<std::pair<std::int32_t, std::string>> exact, partial;
    for (auto& row : process_lines(ran->out)) {
      const std::string name = core::unicode_lower(row.second);
      if (!exact && name == wanted) exact = row;
      if (!partial && name.find(wanted) != std::string::npos) partial = row;
    }
    auto chosen = exact ? exact : partial;
    if (!chosen)
      return std::unexpected(TargetError{fmt::format("no running process named like {}", quoted_form(*options.app))});
    return ProbeTarget{chosen->first, chosen->second, options.window};
  }
  auto detected = host.detect ? host.detect() : std::nullopt;
  if (!detected)
    return std::unexpected(TargetError{"no call app detected right now — join a call first, or pass --pid / --app"});
  if (options.window) detected->window_filter = options.window;
  return *detected;
}

std::optional<std::string> filter_for(meeting_apps::MeetingAppKind kind) {
  using meeting_apps::MeetingAppKind;
  switch (kind) {
    case MeetingAppKind::Zoom: return "zoom";
    case MeetingAppKind::Teams: return "teams";
    case MeetingAppKind::GoogleMeet: return "meet";
    case MeetingAppKind::Webex: return "webex";
    case MeetingAppKind::Riverside: return "riverside";
    default: return std::nullopt;
  }
}

extern "C" void on_sigint(int) { probe_stop_flag().store(true); }

// SIGINT only sets the stop flag while the mode runs; the previous action comes back after it.
class InterruptHandler {
 public:
  InterruptHandler() {
    probe_stop_flag().store(false);
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptHandler() { ::sigaction(SIGINT, &previous_, nullptr); }
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  struct sigaction previous_ {};
};

void print_error(int fd, std::string_view text) { write_all(fd, std::string(text) + "\n", false); }

std::int64_t whole_ms(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::atomic<bool>& probe_stop_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::string usage_text() {
  std::string out;
  for (const char* line : kUsageLines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::expected<ProbeOptions, UsageError> parse_probe_options(const std::vector<std::string>& args) {
  ProbeOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    auto value = [&]() -> std::expected<std::string, UsageError> {
      if (i + 1 >= args.size()) return std::unexpected(UsageError{fmt::format("{} needs a value", word)});
      return args[++i];
    };
    auto number = [&](std::string_view option) -> std::expected<std::uint64_t, UsageError> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto n = parse_u64(*v);
      if (!n) return std::unexpected(UsageError{fmt::format("{}: not a number: {}", option, *v)});
      return *n;
    };
    if (word == "-h" || word == "--help") {
      o.help = true;
      return o;
    }
    if (word == "--pid") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto pid = parse_i32(*v);
      if (!pid) return std::unexpected(UsageError{fmt::format("--pid: not a number: {}", *v)});
      o.pid = *pid;
    } else if (word == "--app") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.app = *v;
    } else if (word == "--window") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.window = core::unicode_lower(*v);
    } else if (word == "--interval") {
      auto n = number("--interval");
      if (!n) return std::unexpected(n.error());
      const auto ms = std::min<std::uint64_t>(*n, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
      o.interval = std::max(std::chrono::milliseconds(static_cast<std::int64_t>(ms)), kMinInterval);
    } else if (word == "--seconds") {
      auto n = number("--seconds");
      if (!n) return std::unexpected(n.error());
      o.seconds = *n;
    } else if (word == "--max-nodes") {
      auto n = number("--max-nodes");
      if (!n) return std::unexpected(n.error());
      o.max_nodes = std::max(*n, kMinNodes);
    } else if (word == "--dump") {
      o.dump = true;
    } else if (word == "--no-filter") {
      o.filter = false;
    } else if (word == "--out") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.out = *v;
    } else if (word == "--enhance") {
      o.enhance = true;
    } else {
      return std::unexpected(UsageError{fmt::format("unknown option: {}\n\n{}", word, usage_text())});
    }
  }
  return o;
}

std::optional<ProbeTarget> detect_call_target(platform::CallEvidenceSource& source, std::int32_t own_pid) {
  const auto calls = meeting_apps::probe_meeting_apps(source, own_pid);
  if (calls.empty()) return std::nullopt;
  const auto& call = calls.front();
  if (auto pid = meeting_apps::meeting_app_pid(source, meeting_apps::slug(call.kind)))
    return ProbeTarget{*pid, call.display_name, std::nullopt};

  const auto processes = source.processes();
  if (!processes) return std::nullopt;
  const auto browsers = meeting_apps::running_browsers(*processes);
  if (browsers.empty()) return std::nullopt;
  const meeting_apps::BrowserCandidate* chosen = nullptr;
  for (const auto& browser : browsers) {
    std::string joined;
    for (const auto& title : meeting_apps::ax_window_titles(source, browser.pid)) {
      if (!joined.empty()) joined += '\n';
      joined += title;
    }
    const std::string text = core::unicode_lower(joined);
    if (meeting_apps::classify_title_list(text) == call.kind || meeting_apps::classify_window_titles(text) == call.kind) {
      chosen = &browser;
      break;
    }
  }
  if (!chosen) chosen = &browsers.front();
  return ProbeTarget{chosen->pid, fmt::format("{} in {}", call.display_name, chosen->application), filter_for(call.kind)};
}

std::optional<ProbeTarget> detect_call_target() {
  return detect_call_target(meeting_apps::default_call_evidence(), static_cast<std::int32_t>(::getpid()));
}

std::optional<float> process_cpu_percent(const core::ProgramRunner& ps, std::int32_t pid) {
  auto ran = ps({"ps", "-o", "%cpu=", "-p", std::to_string(pid)});
  if (!ran) return std::nullopt;
  std::string text = decoded_trimmed(ran->out);
  if (text.starts_with('+')) text.erase(0, 1);
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int run_ax_probe(const std::vector<std::string>& args, ProbeHost& host) {
  auto parsed = parse_probe_options(args);
  if (!parsed) {
    print_error(host.err_fd, fmt::format("{}{}", kPrefix, parsed.error().message));
    return 2;
  }
  const ProbeOptions& options = *parsed;
  if (options.help) {
    write_all(host.out_fd, usage_text() + "\n", true);
    return 0;
  }

  InterruptHandler interrupt;
  auto target = select_target(options, host);
  if (!target) {
    print_error(host.err_fd, fmt::format("{}{}", kPrefix, target.error().message));
    return 1;
  }
  const bool follow = !options.pid && !options.app;

  ProbeSink sink(host.out_fd);
  if (options.out) {
    if (auto opened = sink.open(*options.out); !opened) {
      print_error(host.err_fd, fmt::format("orvalo ax-probe: cannot open {}: {}", *options.out, opened.error()));
      return 2;
    }
  }
  auto emit = [&](const std::string& line) { sink.emit_line(line); };

  const bool trusted = host.tree->trusted();
  emit(fmt::format("ax-probe: pid {} ({}) · trusted={} · interval {} ms · {} · max {} nodes/sample", target->pid,
                   target->label, trusted ? "true" : "false", options.interval.count(),
                   options.seconds == 0 ? std::string("until Ctrl-C") : fmt::format("{} s", options.seconds),
                   options.max_nodes));
  if (!trusted)
    emit("ax-probe: this process is NOT trusted for Accessibility. Run it from a terminal app that has "
         "Accessibility enabled (System Settings → Privacy & Security → Accessibility, or Device Control and "
         "Data Access on newer macOS). Trying anyway.");
  if (follow) emit("ax-probe: no target given — following the detected call; stops when it ends.");
  if (target->window_filter) emit(fmt::format("ax-probe: windows whose title contains {}", quoted_form(*target->window_filter)));
  {
    std::string names;
    for (std::size_t i = 0; i < 10; ++i) names += (i ? ", " : "") + std::string(kProbeAttributes[i]);
    emit(fmt::format("ax-probe: attributes {}", names));
  }

  auto app = host.tree->application(target->pid);
  if (!app) {
    print_error(host.err_fd, fmt::format("orvalo ax-probe: could not create an AX element for pid {}", target->pid));
    return 1;
  }
  if (options.enhance) {
    for (const char* name : {"AXEnhancedUserInterface", "AXManualAccessibility"}) {
      const std::int32_t rc = app->set_switch(name, true);
      emit(fmt::format("ax-probe: set {} = true → {}", name, rc == 0 ? std::string("ok") : fmt::format("AXError {}", rc)));
    }
  }
  if (auto cpu = process_cpu_percent(host.ps, target->pid))
    emit(fmt::format("ax-probe: {} CPU before polling: {:.1f}%", target->label, *cpu));
  emit("ax-probe: talk now. Lines: + appeared, - disappeared, · stats. Ctrl-C for the summary.");
  emit("");

  const core::Clock& clock = *host.clock;
  const auto start = clock.monotonic();
  std::optional<Clock::time_point> deadline;
  if (options.seconds != 0 && options.seconds <= kLongestLimitSeconds)
    deadline = start + std::chrono::seconds(static_cast<std::int64_t>(options.seconds));
  const StampSource stamp = [&] { return elapsed_stamp(start, clock); };

  std::uint64_t samples = 0, truncated = 0;
  std::chrono::nanoseconds total_walk{0}, longest_walk{0};
  std::uint32_t empty_streak = 0;
  auto last_check = start;
  bool missed_once = false;
  Facts previous;
  bool have_previous = false;
  ChangeTotals totals;
  ChatterFilter chatter;

  if (!probe_stop_flag().load()) {
    for (;;) {
      if (deadline && clock.monotonic() >= *deadline) break;
      const auto iteration_start = clock.monotonic();
      TreeSample sample = take_sample(*app, target->window_filter, options.max_nodes, clock);
      ++samples;
      total_walk += sample.walk_time;
      longest_walk = std::max(longest_walk, sample.walk_time);
      if (sample.truncated) ++truncated;

      bool stop = false;
      if (sample.selected_titles.empty()) {
        if (empty_streak == 0) {
          emit(fmt::format("{} · no windows matched (app has {} window(s): {})", stamp(), sample.all_titles.size(),
                           quoted_title_list(sample.all_titles)));
          empty_streak = 1;
        } else {
          ++empty_streak;
          if (empty_streak >= kLivenessFromStreak) {
            auto ran = host.ps({"ps", "-p", std::to_string(target->pid), "-o", "pid="});
            if (!ran || decoded_trimmed(ran->out).empty()) {
              emit(fmt::format("{} · pid {} is gone, stopping", stamp(), target->pid));
              stop = true;
            }
          }
        }
      } else {
        empty_streak = 0;
      }
      if (stop) break;

      if (samples == 1) report_first_sample(sample, options.dump, stamp, emit);
      if (have_previous)
        report_changes(diff_samples(previous, sample.facts), samples, options.filter, totals, chatter, stamp, emit);
      if (samples % kStatsEvery == 0)
        emit(stats_line(stamp(), samples, sample, process_cpu_percent(host.ps, target->pid)));

      if (follow && clock.monotonic() - last_check >= kDetectionEvery) {
        last_check = clock.monotonic();
        if (host.detect && host.detect()) {
          missed_once = false;
        } else if (missed_once) {
          emit(fmt::format("{} · call ended (no call app detected for {} s), stopping", stamp(),
                           2 * kDetectionEvery.count()));
          break;
        } else {
          missed_once = true;
        }
      }

      previous = std::move(sample.facts);
      have_previous = true;
      const auto spent = clock.monotonic() - iteration_start;
      if (spent < options.interval) host.sleeper->sleep_for(options.interval - spent);
      if (probe_stop_flag().load()) break;
    }
  }

  emit("");
  const float elapsed = std::chrono::duration<float>(clock.monotonic() - start).count();
  emit(fmt::format("ax-probe: {} samples in {:.1f} s · walk avg {} ms, max {} ms · {} truncated", samples, elapsed,
                   samples ? whole_ms(total_walk) / static_cast<std::int64_t>(samples) : 0, whole_ms(longest_walk),
                   truncated));
  if (auto cpu = process_cpu_percent(host.ps, target->pid))
    emit(fmt::format("ax-probe: {} CPU after polling: {:.1f}%", target->label, *cpu));
  report_top_list(totals, previous, emit);
  return 0;
}

int run_ax_probe(const std::vector<std::string>& args) {
  static const std::shared_ptr<platform::AxTree> tree = platform::make_atspi_ax_tree();
  core::RealSleeper sleeper;
  ProbeHost host;
  host.tree = tree.get();
  host.ps = core::run_program;
  host.clock = &core::Clock::system();
  host.sleeper = &sleeper;
  host.detect = [] { return detect_call_target(); };
  return run_ax_probe(args, host);
}

}  // namespace orvalo::ax_probe
