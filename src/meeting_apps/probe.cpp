#include "meeting_apps/probe.h"

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <map>

#include "core/program.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "meeting_apps/classify.h"

namespace orvalo::meeting_apps {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::meeting_apps";

constexpr std::string_view kCallWords[] = {"audio", "video", "call",       "meeting", "conference", "voice",
                                           "huddle", "facetime", "microphone", "camera", "webrtc"};

bool names_call_word(std::string_view lower) {
  for (auto word : kCallWords)
    if (lower.find(word) != std::string_view::npos) return true;
  return false;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string_view> whitespace_tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) tokens.push_back(line.substr(start, at - start));
  }
  return tokens;
}

std::string joined(const std::vector<std::string_view>& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty()) out += ' ';
    out += tokens[i];
  }
  return out;
}

// Linux browsers: the executable's name prefix and the application it is.
struct BrowserRow {
  std::string_view prefix;
  std::string_view application;
};
constexpr BrowserRow kBrowsers[] = {
    {"chrome", "Google Chrome"}, {"chromium", "Chromium"}, {"msedge", "Microsoft Edge"}, {"brave", "Brave Browser"},
    {"firefox", "Firefox"},      {"vivaldi-bin", "Vivaldi"}, {"opera", "Opera"},
};

// A browser's own executable ("firefox", "firefox-esr"), not one of its helpers
// ("chrome_crashpad_handler").
bool is_browser_executable(std::string_view lower, std::string_view prefix) {
  return lower == prefix || (lower.starts_with(prefix) && lower.size() > prefix.size() && lower[prefix.size()] == '-');
}

// The process's name by pid, for the parent test.
std::map<std::int32_t, std::string> names_by_pid(const std::vector<platform::RunningProcess>& processes) {
  std::map<std::int32_t, std::string> names;
  for (const auto& p : processes) names.emplace(p.pid, p.name);
  return names;
}

bool is_main_process(const platform::RunningProcess& p, const std::map<std::int32_t, std::string>& names) {
  auto parent = names.find(p.ppid);
  return parent == names.end() || parent->second != p.name;
}

std::string lower(std::string_view text) { return core::unicode_lower(core::lossy_utf8(text)); }

std::string join_lines(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += '\n';
    out += items[i];
  }
  return out;
}

std::optional<std::string> call_id_from_text(MeetingAppKind kind, std::string_view text) {
  for (auto item : title_items(text))
    if (auto id = call_id_from_item(kind, item)) return id;
  return std::nullopt;
}

}  // namespace

std::set<std::int32_t> inhibitor_pids(std::string_view listing) {
  std::set<std::int32_t> pids;
  std::size_t start = 0;
  while (start <= listing.size()) {
    auto end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    const auto tokens = whitespace_tokens(listing.substr(start, end - start));
    start = end + 1;
    // WHO (words) UID USER PID COMM WHAT WHY (words) MODE
    for (std::size_t i = 1; i + 5 < tokens.size(); ++i) {
      if (!all_digits(tokens[i]) || !all_digits(tokens[i + 2])) continue;
      const std::string who = lower(joined(tokens, 0, i));
      const std::string why = lower(joined(tokens, i + 5, tokens.size() - 1));
      std::uint32_t pid = 0;
      auto [p, ec] = std::from_chars(tokens[i + 2].data(), tokens[i + 2].data() + tokens[i + 2].size(), pid);
      if (ec == std::errc() && pid > 0 && pid <= INT32_MAX && (names_call_word(who) || names_call_word(why)))
        pids.insert(static_cast<std::int32_t>(pid));
      break;
    }
    if (end == listing.size()) break;
  }
  return pids;
}

EvidenceSets evidence_sets(const std::optional<std::string>& inhibitors,
                           const std::optional<platform::AudioClients>& audio, std::int32_t own_pid) {
  EvidenceSets sets;
  if (inhibitors) sets.assertion_pids = inhibitor_pids(*inhibitors);
  if (audio) {
    for (auto pid : audio->recording_pids) {
      if (pid == own_pid) continue;
      sets.mic_pids.insert(pid);
      sets.audio_pids.insert(pid);
    }
    for (auto pid : audio->playback_pids)
      if (pid != own_pid) sets.audio_pids.insert(pid);
    sets.anonymous_mic = audio->anonymous_recording;
  }
  return sets;
}

std::vector<std::string> ax_window_titles(platform::CallEvidenceSource& source, std::int32_t pid) {
  std::vector<std::string> titles;
  for (auto& title : source.window_titles(pid))
    if (!core::unicode_trim(title).empty()) titles.push_back(std::move(title));
  return titles;
}

std::string run_osascript(platform::CallEvidenceSource& source, const std::string& script) {
  return lower(source.browser_script(script));
}

std::vector<BrowserCandidate> browsers_with_pids(const std::vector<platform::RunningProcess>& processes,
                                                 const std::set<std::int32_t>& pids) {
  const auto names = names_by_pid(processes);
  std::vector<std::string_view> found;
  std::map<std::string_view, std::int32_t> main_pid;
  for (const auto& p : processes) {
    const std::string name = lower(p.name);
    for (const auto& row : kBrowsers) {
      if (!name.starts_with(row.prefix)) continue;
      if (is_browser_executable(name, row.prefix) && is_main_process(p, names)) main_pid[row.application] = p.pid;
      if (pids.contains(p.pid) && std::find(found.begin(), found.end(), row.application) == found.end())
        found.push_back(row.application);
    }
  }
  std::vector<BrowserCandidate> out;
  for (auto application : found)
    if (auto it = main_pid.find(application); it != main_pid.end()) out.push_back({it->second, std::string(application)});
  return out;
}

std::vector<BrowserCandidate> running_browsers(const std::vector<platform::RunningProcess>& processes) {
  const auto names = names_by_pid(processes);
  std::vector<BrowserCandidate> out;
  for (const auto& p : processes) {
    const std::string name = lower(p.name);
    for (const auto& row : kBrowsers)
      if (is_browser_executable(name, row.prefix) && is_main_process(p, names))
        out.push_back({p.pid, std::string(row.application)});
  }
  return out;
}

std::vector<MeetingAppDetection> probe_meeting_apps(platform::CallEvidenceSource& source, std::int32_t own_pid) {
  const auto processes = source.processes();
  if (!processes) return {};
  const EvidenceSets sets = evidence_sets(source.inhibitor_listing(), source.audio_clients(), own_pid);
  if (sets.assertion_pids.empty() && sets.mic_pids.empty() && sets.audio_pids.empty() && !sets.anonymous_mic) return {};

  std::vector<MeetingAppDetection> records;
  std::set<MeetingAppKind> reported;
  for (const auto& p : *processes) {
    std::optional<MeetingAppKind> kind = meeting_app_kind_from_name(p.name);
    if (!kind && lower(p.name) == "avconferenced") kind = MeetingAppKind::FaceTime;
    if (!kind) continue;
    if (!sets.assertion_pids.contains(p.pid) && !sets.audio_pids.contains(p.pid)) continue;
    const CallEvidence evidence = sets.assertion_pids.contains(p.pid) ? CallEvidence::Assertion
                                  : sets.mic_pids.contains(p.pid)     ? CallEvidence::Mic
                                                                      : CallEvidence::AudioDevice;
    if (reported.contains(*kind)) continue;
    std::optional<std::string> call_id;
    if (*kind == MeetingAppKind::Zoom || *kind == MeetingAppKind::Teams || *kind == MeetingAppKind::Riverside) {
      for (const auto& title : ax_window_titles(source, p.pid)) {
        const std::string t = lower(title);
        call_id = *kind == MeetingAppKind::Riverside ? riverside_call_id(t) : call_id_from_title(*kind, t);
        if (call_id) break;
      }
    }
    reported.insert(*kind);
    records.push_back(detection(*kind, evidence, std::move(call_id)));
  }

  std::vector<BrowserCandidate> l1 = browsers_with_pids(*processes, sets.assertion_pids);
  std::vector<BrowserCandidate> l2;
  if (sets.anonymous_mic) l2 = running_browsers(*processes);
  else if (!sets.mic_pids.empty()) l2 = browsers_with_pids(*processes, sets.mic_pids);
  if (!sets.anonymous_mic) {
    std::erase_if(l1, [&](const BrowserCandidate& c) {
      return std::none_of(l2.begin(), l2.end(), [&](const BrowserCandidate& o) { return o.pid == c.pid; });
    });
  }

  auto scan = [&](const BrowserCandidate& candidate, bool strict) {
    const auto classify = strict ? classify_title_list : classify_window_titles;
    const auto titles = ax_window_titles(source, candidate.pid);
    std::string text = lower(join_lines(titles));
    std::optional<MeetingAppKind> kind = classify(text);
    bool used_script = false;
    std::size_t script_len = 0;
    if (!kind) {
      used_script = true;
      const std::string property = candidate.application == "Safari" ? "name" : "title";
      text = run_osascript(source, fmt::format("tell application \"{}\" to get {} of every tab of every window",
                                               candidate.application, property));
      script_len = text.size();
      kind = classify(text);
      if (!kind && !text.empty()) {
        const std::string urls = run_osascript(
            source, fmt::format("tell application \"{}\" to get URL of every tab of every window", candidate.application));
        if (is_riverside_studio_url(urls)) kind = MeetingAppKind::Riverside;
      }
    }
    logging::debug(kTarget,
                   "browser-scan {}: strict={} ax_windows={} used_script={} script_len={} matched={} mic_clients={}",
                   candidate.application, strict, titles.size(), used_script, script_len,
                   kind ? std::string(slug(*kind)) : std::string("none"), fmt::join(sets.mic_pids, ", "));
    if (!kind || reported.contains(*kind)) return;
    reported.insert(*kind);
    records.push_back(detection(*kind, strict ? CallEvidence::Mic : CallEvidence::Assertion, call_id_from_text(*kind, text)));
  };
  for (const auto& c : l1) scan(c, false);
  for (const auto& c : l2) scan(c, true);
  return records;
}

std::vector<MeetingAppDetection> probe_meeting_apps() {
  return probe_meeting_apps(default_call_evidence(), static_cast<std::int32_t>(::getpid()));
}

std::optional<std::int32_t> meeting_app_pid(platform::CallEvidenceSource& source, std::string_view wanted) {
  const auto kind = kind_from_slug(wanted);
  if (!kind) return std::nullopt;
  const auto processes = source.processes();
  if (!processes) return std::nullopt;
  for (const auto& p : *processes)
    if (meeting_app_kind_from_name(p.name) == kind) return p.pid;
  return std::nullopt;
}

platform::CallEvidenceSource& default_call_evidence() {
  static const std::shared_ptr<platform::CallEvidenceSource> source = platform::make_call_evidence_source(
      [](const std::vector<std::string>& argv, std::chrono::milliseconds limit) -> std::optional<std::string> {
        auto ran = core::run_program_within(argv, limit);
        if (!ran || ran->timed_out) return std::nullopt;
        return std::move(ran->out);
      });
  return *source;
}

}  // namespace orvalo::meeting_apps
