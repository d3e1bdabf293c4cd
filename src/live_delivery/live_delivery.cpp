#include "live_delivery/live_delivery.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fmt/format.h>
#include <unordered_map>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "platform/pasteboard.h"
#include "platform/x11_windows.h"
#include "shell/state.h"
#include "transforms/selection_capture.h"

namespace orvalo::live_delivery {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::live_delivery";
constexpr int kMaxParents = 32;
constexpr int kFrontLooks = 20;
constexpr auto kLookInterval = std::chrono::milliseconds(60);
constexpr auto kBeforeReturn = std::chrono::milliseconds(60);

bool token_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

struct Host {
  std::int32_t pid = 0;
  bool terminal = false;
  std::vector<platform::ActiveWindow> windows;
};

struct Chosen {
  std::size_t index = 0;
  std::optional<std::string> program;  // the rule the window's title is checked by later
};

std::expected<Host, std::string> find_host(DeliveryEnvironment& env, std::uint32_t agent_pid) {
  constexpr std::string_view kNoHost = "no app window owns this session";
  std::unordered_map<std::uint32_t, std::uint32_t> parent;
  for (const auto& p : env.processes()) parent.emplace(p.pid, p.ppid);
  const std::int32_t own = env.own_pid();
  std::uint32_t current = agent_pid;
  for (int step = 0; step < kMaxParents; ++step) {
    auto it = parent.find(current);
    if (it == parent.end()) return std::unexpected(std::string(kNoHost));
    current = it->second;
    if (current <= 1) return std::unexpected(std::string(kNoHost));
    const auto pid = static_cast<std::int32_t>(current);
    if (pid == own) continue;
    auto windows = env.windows_of_pid(pid);
    if (windows.empty()) continue;
    Host host{pid, is_terminal_host(windows.front().wm_class), std::move(windows)};
    return host;
  }
  return std::unexpected(std::string(kNoHost));
}

bool names(const platform::ActiveWindow& window, std::string_view project, std::optional<std::string_view> program) {
  return title_names_session(window.title.value_or(""), project, program);
}

std::expected<Chosen, std::string> choose_window(const Host& host, std::string_view project, const std::string& program) {
  std::vector<std::size_t> with_program;
  for (std::size_t i = 0; i < host.windows.size(); ++i)
    if (names(host.windows[i], project, program)) with_program.push_back(i);
  if (host.terminal) {
    if (with_program.size() == 1) return Chosen{with_program.front(), program};
    return std::unexpected(fmt::format("no single terminal window names both {} and {}", project, program));
  }
  std::vector<std::size_t> with_project;
  for (std::size_t i = 0; i < host.windows.size(); ++i)
    if (names(host.windows[i], project, std::nullopt)) with_project.push_back(i);
  if (with_project.size() == 1) return Chosen{with_project.front(), std::nullopt};
  if (with_project.size() > 1 && with_program.size() == 1) return Chosen{with_program.front(), program};
  return std::unexpected(fmt::format("{} window(s), none clearly {}", host.windows.size(), project));
}

std::expected<void, std::string> raise_app_window(DeliveryEnvironment& env, const Host& host, const Chosen& chosen,
                                                  std::string_view project) {
  constexpr std::string_view kNoRaise = "the app would not raise the window";
  const auto windows = env.windows_of_pid(host.pid);
  if (chosen.index >= windows.size()) return std::unexpected(std::string(kNoRaise));
  const auto& window = windows[chosen.index];
  if (!names(window, project, chosen.program)) {
    logging::debug(kTarget, "raise_app_window: pid={} window {} no longer matches", host.pid, chosen.index);
    return std::unexpected(std::string(kNoRaise));
  }
  auto activated = env.activate_window(window.id);
  logging::debug(kTarget, "raise_app_window: pid={} window={} activate={}", host.pid, chosen.index, activated.has_value());
  if (!activated) return std::unexpected(std::string(kNoRaise));
  return {};
}

bool front_is(DeliveryEnvironment& env, std::int32_t host_pid, std::string_view project,
              std::optional<std::string_view> program) {
  auto front = env.frontmost();
  return front && front->pid == host_pid && front->window_title &&
         title_names_session(*front->window_title, project, program);
}

LiveSendOutcome copied(DeliveryEnvironment& env, const std::string& text, LiveSendKind kind) {
  if (auto copy = copy_text_to_clipboard(env, text); !copy) return {LiveSendKind::Failed, copy.error()};
  return {kind, {}};
}

}  // namespace

std::optional<std::string> program_for_display_name(std::string_view display_name) {
  for (int k = 0; k <= static_cast<int>(live_agent::AgentCli::Muse); ++k) {
    const auto& info = live_agent::agent_info(static_cast<live_agent::AgentCli>(k));
    if (display_name == info.display_name) return std::string(info.program);
  }
  return std::nullopt;
}

std::vector<std::string> title_tokens(std::string_view title) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < title.size()) {
    // Multi-byte characters count as token characters only when they are letters or numbers.
    const auto width = [&](std::size_t at) -> std::size_t {
      const auto c = static_cast<unsigned char>(title[at]);
      if (c < 0x80) return token_char(c) ? 1 : 0;
      const auto piece = audio_toolkit::text::decode_at(title, at);
      return audio_toolkit::text::is_alphanumeric(piece.value) ? piece.length : 0;
    };
    std::size_t n = width(i);
    if (!n) {
      const auto c = static_cast<unsigned char>(title[i]);
      i += c < 0x80 ? 1 : std::max<std::size_t>(1, audio_toolkit::text::decode_at(title, i).length);
      continue;
    }
    const std::size_t start = i;
    while (i < title.size() && (n = width(i))) i += n;
    std::string_view run = title.substr(start, i - start);
    while (!run.empty() && run.front() == '.') run.remove_prefix(1);
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    if (!run.empty()) out.push_back(core::unicode_lower(run));
  }
  return out;
}

bool title_names_session(std::string_view title, std::string_view project, std::optional<std::string_view> program) {
  const auto tokens = title_tokens(title);
  const std::string wanted = core::unicode_lower(project);
  if (std::find(tokens.begin(), tokens.end(), wanted) == tokens.end()) return false;
  if (!program) return true;
  const std::string exe = std::string(*program) + ".exe";
  return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return t == *program || t == exe; });
}

bool is_terminal_host(const std::optional<std::string>& window_class) {
  return window_class && !window_class->empty() && transforms::is_terminal_emulator(*window_class);
}

std::expected<void, std::string> copy_text_to_clipboard(DeliveryEnvironment& env, const std::string& text) {
  if (auto written = env.write_clipboard(text); !written)
    return std::unexpected(fmt::format("Failed to write to clipboard: {}", written.error()));
  return {};
}

std::expected<void, std::string> type_into_session(DeliveryEnvironment& env, std::string_view text,
                                                   const std::function<bool()>& still_in_front) {
  std::string typed(text);
  std::replace_if(typed.begin(), typed.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  if (core::unicode_trim(typed).empty()) return std::unexpected(std::string("nothing to send"));
  auto state = env.synthesizer ? env.synthesizer() : nullptr;
  if (!state || !state->synthesizer) return std::unexpected(std::string("the keyboard state is not initialised"));
  std::lock_guard lock(state->mutex);
  if (!still_in_front()) return std::unexpected(std::string("the session's window is no longer in front"));
  text_output::SyntheticInputScope active;
  auto& synth = *state->synthesizer;
  auto done = text_output::type_text_directly(synth, typed);
  // The typing lowers the flag on its way out; the stretch lasts until Return is up.
  text_output::SYNTHETIC_INPUT_ACTIVE.store(true, std::memory_order_relaxed);
  if (!done) return std::unexpected(done.error());
  if (!still_in_front()) return std::unexpected(std::string("focus moved while typing; Return not pressed"));
  if (env.sleeper) env.sleeper->sleep_for(kBeforeReturn);
  if (auto pressed = synth.key(platform::NamedKey::Return, platform::KeyDirection::Click); !pressed)
    return std::unexpected(fmt::format("could not press Return: {}", pressed.error()));
  return {};
}

bool session_still_in_front(DeliveryEnvironment& env, std::int32_t host_pid, const live_agent::LiveSession& session,
                            std::string_view program) {
  auto stat = env.process_stat(static_cast<std::int32_t>(session.pid));
  if (!stat || stat->tty_pgrp <= 0 || stat->pgrp != stat->tty_pgrp) return false;
  return front_is(env, host_pid, session.project, program);
}

LiveSendOutcome send_to_live_session(DeliveryEnvironment& env, const live_agent::LiveSession& session,
                                     const std::string& text) {
  auto brought = [&]() -> std::expected<std::pair<Host, Chosen>, std::string> {
    auto program = program_for_display_name(session.display_name);
    if (!program) return std::unexpected(std::string("unknown agent"));
    auto host = find_host(env, session.pid);
    if (!host) return std::unexpected(host.error());
    auto chosen = choose_window(*host, session.project, *program);
    if (!chosen) return std::unexpected(chosen.error());
    if (auto raised = raise_app_window(env, *host, *chosen, session.project); !raised)
      return std::unexpected(raised.error());
    for (int look = 0; look < kFrontLooks; ++look) {
      if (front_is(env, host->pid, session.project, chosen->program)) return std::pair{std::move(*host), *chosen};
      if (look + 1 < kFrontLooks && env.sleeper) env.sleeper->sleep_for(kLookInterval);
    }
    return std::unexpected(std::string("the window never came to the front"));
  }();
  if (!brought) {
    logging::info(kTarget, "Ask Agent: could not bring the {} session forward: {}", session.display_name, brought.error());
    return copied(env, text, LiveSendKind::Copied);
  }
  const auto& [host, chosen] = *brought;
  if (!host.terminal) return copied(env, text, LiveSendKind::CopiedWindowUp);
  const std::string program = *program_for_display_name(session.display_name);
  auto typed = type_into_session(env, text, [&] { return session_still_in_front(env, host.pid, session, program); });
  if (typed) return {LiveSendKind::Sent, {}};
  logging::warn(kTarget, "Ask Agent: {} is in front but was not typed into: {}", session.display_name, typed.error());
  return copied(env, text, LiveSendKind::CopiedWindowUp);
}

DeliveryEnvironment app_delivery_environment(shell::StateMap& state) {
  static core::RealSleeper sleeper;
  DeliveryEnvironment env;
  env.processes = [] { return live_agent::list_processes(); };
  env.own_pid = [] { return static_cast<std::int32_t>(::getpid()); };
  env.windows_of_pid = [](std::int32_t pid) { return platform::x11::windows_of_pid(pid); };
  env.activate_window = [](std::uint64_t window) { return platform::x11::activate_window(window); };
  env.frontmost = [] { return frontmost_app::detect_frontmost_app(); };
  env.process_stat = [](std::int32_t pid) { return platform::process_stat(pid); };
  env.synthesizer = [&state] { return state.try_get<text_output::InputSynthState>(); };
  env.write_clipboard = [](const std::string& text) {
    text_output::Environment out;
    out.pasteboard = [] { return platform::shared_pasteboard(); };
    out.clock = &core::Clock::system();
    out.sleeper = &sleeper;
    return text_output::copy_text_confirmed(out, text);
  };
  env.sleeper = &sleeper;
  return env;
}

}  // namespace orvalo::live_delivery
