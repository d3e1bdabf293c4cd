#include "agent_cli/agent_turn.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "agent_cli/command_lines.h"
#include "agent_cli/muse/client.h"
#include "agent_cli/runner.h"
#include "agent_cli/search_path.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "logging/log.h"

namespace orvalo::agent_cli {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::agent_cli";
constexpr std::string_view kMuseTarget = "orvalo_app_lib::agent_cli::muse";
constexpr std::string_view kLostSessionWarning =
    "agent_cli: Claude Code no longer has the remembered session; continuing the most recent one";

std::string display(AgentCli agent) { return live_agent::agent_info(agent).display_name; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool blank(std::string_view s) { return core::unicode_trim(s).empty(); }

RunOptions run_options(const TurnLimits& limits) {
  return RunOptions{.time_limit = limits.run_limit, .drain = limits.drain};
}

void emit(const EventSink& sink, AgentStreamEvent event) {
  if (sink) sink(event);
}

// One streamed Claude Code run with its own reader state.
struct ClaudeOutcome {
  std::expected<StreamedExit, std::string> ended;
  ClaudeStreamState state;
};

std::expected<std::string, std::string> claude_answer(const ClaudeStreamState& state) {
  if (state.result && !blank(*state.result)) return require_answer(*state.result, AgentCli::ClaudeCode);
  return require_answer(std::string(core::unicode_trim(state.spoken)), AgentCli::ClaudeCode);
}

std::expected<std::string, std::string> claude_turn(const fs::path& program, const AgentTurnRequest& request,
                                                    const TurnLimits& limits) {
  RunFolder folder;
  const auto run = [&](bool strict) {
    ClaudeOutcome o{.ended = std::unexpected(std::string())};
    const auto args = claude_stream_args(program, request.continue_session, request.prompt, strict, folder);
    o.ended = run_agent_streamed(
        program.string(), args,
        [&](const std::string& line) { parse_claude_stream_line(o.state, line, request.on_event); },
        run_options(limits));
    return o;
  };
  ClaudeOutcome o = run(false);
  if (request.continue_session && current_agent_session()) {
    std::optional<std::string> failure;
    if (!o.ended) failure = o.ended.error();
    else if (!o.ended->success) failure = o.ended->stderr_tail;
    if (failure && is_lost_session_error(*failure)) {
      logging::warn(kTarget, "{}", kLostSessionWarning);
      clear_agent_session();
      o = run(false);
    }
  }
  if (o.state.result && o.state.is_error && ascii_lower(*o.state.result).find("too long") != std::string::npos) {
    logging::warn(kTarget, "agent_cli: Claude Code refused the request as too long (MCP servers); retrying without them");
    emit(request.on_event, StatusLine{"Too much loaded — trying again without connectors", std::string(kStatusThought)});
    o = run(true);
  }
  const bool nothing = o.state.spoken.empty() && !o.state.result;
  if (!o.ended) {
    if (o.ended.error() == kCancelled) return std::unexpected(o.ended.error());
    if (!nothing) return claude_answer(o.state);
  } else if (o.ended->success) {
    return claude_answer(o.state);
  } else if (!nothing) {
    if (!o.state.result || o.state.is_error)
      return std::unexpected("the agent failed: " + agent_failure_detail(o.state, o.ended->stderr_tail));
    return claude_answer(o.state);
  }
  logging::warn(kTarget, "agent_cli: Claude Code streaming turn failed; retrying as one piece");
  auto answer = run_agent_one_shot(AgentCli::ClaudeCode, program, voiced_request(request.prompt),
                                   request.continue_session, limits);
  if (answer) emit(request.on_event, TextDelta{*answer});
  return answer;
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::expected<std::string, std::string> codex_turn(const fs::path& program, const AgentTurnRequest& request,
                                                   const TurnLimits& limits) {
  RunFolder folder;
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto file = folder.create_file("orvalo-codex-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) + ".txt", "");
  if (!file) return std::unexpected("could not create the answer file: " + file.error());
  CodexStreamState state;
  const auto run = [&](bool resume) {
    return run_agent_streamed(
        program.string(), codex_stream_args(*file, request.prompt, resume),
        [&](const std::string& line) { parse_codex_json_line(state, line, request.on_event); }, run_options(limits));
  };
  auto ended = run(request.continue_session);
  if (ended && !ended->success && request.continue_session && state.answer.empty()) ended = run(false);
  const std::string file_text = read_whole(*file);
  std::error_code ec;
  fs::remove(*file, ec);
  if (!ended) return std::unexpected(ended.error());
  if (!ended->success && !state.last_message && blank(file_text))
    return std::unexpected("the agent failed: " + state.error.value_or(ended->stderr_tail));
  std::string answer;
  if (!blank(file_text)) answer = std::string(core::unicode_trim(file_text));
  else if (state.last_message) answer = *state.last_message;
  return require_answer(std::move(answer), AgentCli::Codex);
}

// The muse serve session; Unavailable leads to the exec run.
muse::MuseServeOutcome muse_serve(const fs::path& program, const std::string& voiced, const AgentTurnRequest& request,
                                  const TurnLimits& limits) {
  using muse::MuseServeOutcome;
  AGENT_CANCEL_REQUESTED.store(false);
  RunOptions options = run_options(limits);
  options.stdin_pipe = true;
  options.environment.emplace_back(std::string(kMuseJudgeEnv), "1");
  auto child = spawn_agent(program.string(), {"serve"}, options);
  if (!child) {
    const std::string prefix = "could not start " + program.string() + ": ";
    std::string why = child.error().starts_with(prefix) ? child.error().substr(prefix.size()) : child.error();
    return MuseServeOutcome::unavailable("could not start muse serve: " + why);
  }
  UniqueFd in = child->take_stdin();
  UniqueFd out = child->take_stdout();
  if (!in || !out) {
    child->kill_and_reap();
    return MuseServeOutcome::unavailable("muse serve has no pipes");
  }
  auto [tx, rx] = core::make_channel<std::string>();
  auto lines = start_line_reader(std::move(out), std::move(tx));
  auto err = std::make_shared<std::string>();
  PipeReader err_reader(child->take_stderr(), [err](std::string_view piece) {
    err->append(piece);
    return true;
  });
  const auto start = Steady::now();
  muse::MuseServeClient client(std::move(in), muse::MuseServeOptions{.response_wait = limits.serve_response_wait,
                                                                      .turn_limit = limits.run_limit});
  auto outcome = muse::run_muse_serve_turn(client, rx, voiced, request.continue_session, request.on_event, start);
  client.close();
  const auto exit_by = Steady::now() + limits.serve_exit_wait;
  for (;;) {
    auto status = child->try_wait();
    if (!status || status->has_value()) break;
    if (Steady::now() >= exit_by) break;
    std::this_thread::sleep_for(50ms);
  }
  child->kill_and_reap();
  lines->abandon();
  err_reader.finish(limits.drain);
  err_reader.join();
  logging::info(kTarget, "agent_cli: muse serve turn finished after {}ms",
                std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
  if (outcome.kind == MuseServeOutcome::Kind::Unavailable) {
    std::string tail = core::is_valid_utf8(*err) ? stderr_tail(*err) : std::string();
    outcome.text = std::string(core::unicode_trim(outcome.text + " " + tail));
  }
  return outcome;
}

std::expected<std::string, std::string> muse_turn(const fs::path& program, const AgentTurnRequest& request,
                                                  const TurnLimits& limits) {
  const std::string voiced = voiced_request(request.prompt);
  auto serve = muse_serve(program, voiced, request, limits);
  using Kind = muse::MuseServeOutcome::Kind;
  if (serve.kind == Kind::Answer) return require_answer(std::move(serve.text), AgentCli::Muse);
  if (serve.kind == Kind::Failed) return std::unexpected(std::move(serve.text));
  logging::warn(kMuseTarget, "agent_cli: muse serve unavailable ({}); using muse exec", serve.text);
  MuseExecStreamState state;
  auto ended = run_agent_streamed(
      program.string(), muse_exec_args(request.prompt, request.continue_session),
      [&](const std::string& line) { parse_muse_exec_line(state, line, request.on_event); }, run_options(limits));
  if (!ended) return std::unexpected(ended.error());
  std::string answer = state.completed_text && !blank(*state.completed_text) ? *state.completed_text
                                                                            : std::string(core::unicode_trim(state.output));
  if (!blank(answer)) return answer;
  if (state.failure) return std::unexpected("the agent failed: " + *state.failure);
  if (ended->success) return std::unexpected(display(AgentCli::Muse) + " returned no answer");
  return std::unexpected("the agent failed: " + ended->stderr_tail);
}

std::expected<std::string, std::string> plain_answer(std::expected<std::string, std::string> out, AgentCli agent) {
  if (!out) return out;
  return require_answer(std::string(core::unicode_trim(*out)), agent);
}

}  // namespace

bool is_lost_session_error(std::string_view message) {
  const std::string t = ascii_lower(message);
  return t.find("no conversation found") != std::string::npos ||
         (t.find("session") != std::string::npos && t.find("not found") != std::string::npos);
}

std::string agent_failure_detail(const ClaudeStreamState& state, std::string_view fallback) {
  if (state.result && state.is_error && !blank(*state.result)) return std::string(core::unicode_trim(*state.result));
  return std::string(fallback);
}

std::expected<std::string, std::string> require_answer(std::string answer, AgentCli agent) {
  if (blank(answer)) return std::unexpected(display(agent) + " returned no answer");
  return answer;
}

std::expected<std::string, std::string> run_agent_one_shot(AgentCli agent, const fs::path& program,
                                                           std::string_view prompt, bool continue_session,
                                                           const TurnLimits& limits) {
  const std::string path = program.string();
  const RunOptions options = run_options(limits);
  const auto fails_with = [](const std::expected<std::string, std::string>& r, std::string_view what) {
    return !r && r.error().find(what) != std::string::npos;
  };
  switch (agent) {
    case AgentCli::ClaudeCode: {
      RunFolder folder;
      const auto attempt = [&](std::string_view mode) {
        return run_agent_plain(path, claude_print_args(program, continue_session, prompt, mode, folder), options);
      };
      auto out = attempt("auto");
      if (!out) {
        if (fails_with(out, "permission-mode")) {
          out = attempt("acceptEdits");
        } else if (continue_session && current_agent_session() && is_lost_session_error(out.error())) {
          logging::warn(kTarget, "{}", kLostSessionWarning);
          clear_agent_session();
          out = attempt("auto");
        }
      }
      if (!out) return out;
      std::string answer(core::unicode_trim(*out));
      auto doc = nlohmann::json::parse(answer, nullptr, false);
      if (doc.is_object() && doc.contains("result") && doc["result"].is_string())
        answer = doc["result"].get<std::string>();
      return require_answer(std::move(answer), agent);
    }
    case AgentCli::Gemini: {
      auto out = run_agent_plain(path, gemini_args(prompt, continue_session, "--approval-mode=yolo"), options);
      if (fails_with(out, "approval-mode")) out = run_agent_plain(path, gemini_args(prompt, continue_session, "--yolo"), options);
      return plain_answer(std::move(out), agent);
    }
    case AgentCli::Grok: {
      auto out = run_agent_plain(path, grok_args(prompt, continue_session, true), options);
      if (fails_with(out, "always-approve")) out = run_agent_plain(path, grok_args(prompt, continue_session, false), options);
      return plain_answer(std::move(out), agent);
    }
    case AgentCli::OpenCode:
      return plain_answer(run_agent_plain(path, opencode_args(prompt, continue_session), options), agent);
    case AgentCli::Hermes:
      return plain_answer(run_agent_plain(path, hermes_args(prompt), options), agent);
    case AgentCli::OpenClaw:
      return plain_answer(run_agent_plain(path, openclaw_args(prompt), options), agent);
    default:
      return std::unexpected(display(agent) + " has no one-piece command line");
  }
}

std::expected<std::string, std::string> run_agent_turn(AgentTurnRequest request, const TurnLimits& limits) {
  if (!request.on_event) request.on_event = [](const AgentStreamEvent&) {};  // the readers always call it
  const auto& info = live_agent::agent_info(request.agent);
  const auto program = find_binary_in_dirs(agent_search_dirs(), info.program);
  if (!program) return std::unexpected(std::string(info.display_name) + " is not installed on this computer");
  switch (request.agent) {
    case AgentCli::ClaudeCode:
      return claude_turn(*program, request, limits);
    case AgentCli::Codex:
      return codex_turn(*program, request, limits);
    case AgentCli::Muse:
      return muse_turn(*program, request, limits);
    default: {
      auto answer = run_agent_one_shot(request.agent, *program, voiced_request(request.prompt),
                                       request.continue_session, limits);
      if (answer) emit(request.on_event, TextDelta{*answer});
      return answer;
    }
  }
}

}  // namespace orvalo::agent_cli
