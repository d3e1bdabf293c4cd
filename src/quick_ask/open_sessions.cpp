/*
 * Finds the open agent sessions a question may belong to, offers them as choices and sends the
 * question on once one is picked. Matching tries project names first, then a project shared by all
 * sessions, and last the words of recent transcripts. The offer is stored as pending before
 * recording restarts, and the next turn resolves the reply against labels rebuilt from the stored
 * sessions. Session discovery and delivery go through replaceable hooks.
 */
#include "quick_ask/open_sessions.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "agent_cli/search_path.h"
#include "audio_toolkit/text/unicode.h"
#include "live_agent/spoken_names.h"
#include "logging/log.h"
#include "managers/coordinator/coordinator.h"
#include "quick_ask/agent_panel.h"
#include "quick_ask/voice.h"
#include "runtime/await_blocking.h"
#include "runtime/runtime.h"
#include "shell/app.h"

namespace orvalo::quick_ask {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";
using live_agent::LiveSession;
using live_delivery::LiveSendKind;
using live_delivery::LiveSendOutcome;
namespace fs = std::filesystem;

// HOME is preferred over USERPROFILE, and a variable set to nothing counts as unset.
std::optional<fs::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return fs::path(value);
  }
  return std::nullopt;
}

// The entry of `folder` named "*.jsonl" that was modified last.
std::optional<fs::path> newest_transcript(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that is missing or cannot be read gives none, which later counts as a transcript
  // without words.
  if (ec) return std::nullopt;
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // Compares what follows the last dot, so "a.jsonl" matches and "a.jsonl.bak" does not.
    if (dot == std::string::npos || name.compare(dot + 1, std::string::npos, "jsonl") != 0) continue;
    std::error_code time_ec;
    const auto time = it->last_write_time(time_ec);
    // An entry whose time cannot be read is skipped instead of ending the search.
    if (time_ec) continue;
    if (!newest || time > newest_time) {
      newest = it->path();
      newest_time = time;
    }
  }
  return newest;
}

// The last kTranscriptTailBytes bytes of the file (the whole file when it is smaller).
std::string read_tail(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Covers both an empty file and a failed position query, which returns -1.
  if (size <= 0) return {};
  const auto tail = static_cast<std::streamoff>(kTranscriptTailBytes);
  // The cut can fall inside a line. That first fragment normally does not parse as a JSON object,
  // and add_user_words then drops it.
  const std::streamoff start = size > tail ? size - tail : 0;
  in.seekg(start, std::ios::beg);
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Shrinks the buffer to what was really read, so a short read leaves no zero bytes at the end.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// The user's words of one transcript line, appended to `out`.
void add_user_words(std::string_view line, std::vector<std::string>& out) {
  // Parses without exceptions: a broken line is marked as discarded and adds nothing.
  auto parsed = nlohmann::json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return;
  const auto message = parsed.find("message");
  if (message == parsed.end() || !message->is_object()) return;
  const auto role = message->find("role");
  if (role == message->end() || !role->is_string() || role->get<std::string>() != "user") return;
  const auto content = message->find("content");
  if (content == message->end()) return;
  // Content is either one string or an array of parts; of the parts, just those with a string
  // "text" add words.
  if (content->is_string()) {
    out.push_back(content->get<std::string>());
  } else if (content->is_array()) {
    for (const auto& part : *content) {
      if (!part.is_object()) continue;
      const auto text = part.find("text");
      if (text != part.end() && text->is_string()) out.push_back(text->get<std::string>());
    }
  }
}

std::uint32_t transcript_score(const std::set<std::string>& question_words, const LiveSession& session) {
  const auto home = home_folder();
  // Without a home folder or question words the score is 0 and no file is read.
  if (!home || question_words.empty()) return 0;
  const auto words = live_agent::significant_words(transcript_user_text(transcript_folder(*home, session.dir)));
  std::uint32_t score = 0;
  // Counts distinct question words found in the transcript, however often they occur there: with
  // "deploy" and "staging" asked for and only "staging" present, the score is 1.
  for (const auto& w : question_words) score += words.contains(w) ? 1 : 0;
  return score;
}

std::string outcome_for_log(const LiveSendOutcome& outcome) {
  switch (outcome.kind) {
    case LiveSendKind::Sent: return "Sent";
    case LiveSendKind::CopiedWindowUp: return "CopiedWindowUp";
    case LiveSendKind::Copied: return "Copied";
    case LiveSendKind::Failed: return fmt::format("Failed({})", outcome.message);
  }
  return "Failed";
}

// The choice to ask Orvalo comes last, behind the sessions. With two valid sessions it has index
// 2, which is how take_live_session_offer recognises a refusal.
std::vector<std::string> offer_labels(const std::vector<LiveSession>& sessions, const std::vector<std::size_t>& indices) {
  auto labels = live_session_labels(sessions, indices);
  labels.emplace_back(kAskOrvaloInstead);
  return labels;
}

}  // namespace

// Dots, both slashes and underscores become dashes, so "/home/me/my_app.v2" is looked up as
// "-home-me-my-app-v2".
fs::path transcript_folder(const fs::path& home, std::string_view working_folder) {
  std::string mangled(working_folder);
  for (auto& c : mangled)
    if (c == '.' || c == '/' || c == '\\' || c == '_') c = '-';
  return home / ".claude" / "projects" / mangled;
}

std::string transcript_user_text(const fs::path& folder) {
  const auto file = newest_transcript(folder);
  if (!file) return {};
  const auto bytes = read_tail(*file);
  std::vector<std::string> parts;
  // The views point into bytes, which must stay alive and unchanged until the loop ends.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // On a last line without a line break, end is npos and the call takes the whole rest.
    add_user_words(rest.substr(0, end), parts);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string joined;
  for (const auto& p : parts) {
    // The space keeps the last word of one message from running into the first word of the next.
    if (!joined.empty()) joined += ' ';
    joined += p;
  }
  return joined;
}

// Returns indices into sessions, so the result is valid only for that list in that order.
LiveSessionPick pick_live_sessions(std::string_view question, const std::vector<LiveSession>& sessions) {
  if (sessions.empty()) return LiveSessionPick::none();
  const auto spoken = live_agent::humanize_slug(audio_toolkit::text::to_lower(question));

  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const auto project = live_agent::humanize_slug(sessions[i].project);
    // An empty project name is skipped because an empty string is found in any text.
    if (!project.empty() && spoken.find(project) != std::string::npos) candidates.push_back(i);
  }
  if (!candidates.empty()) {
    std::vector<std::size_t> survivors;
    // cursor carries the search position from one call to the next, and the loop ends when no
    // further session is found.
    std::size_t cursor = 0;
    while (auto at = live_agent::find_unshadowed_session(sessions, candidates, cursor)) survivors.push_back(*at);
    if (survivors.size() == 1) return LiveSessionPick::one(survivors.front());
    // If no candidate survives, the named-project step decides nothing and the tests below go on.
    if (!survivors.empty()) return LiveSessionPick::ranked(std::move(survivors));
  }

  std::set<std::string> projects;
  for (const auto& s : sessions) projects.insert(s.project);
  // When all sessions share one project, the focused one is taken, or the first if none has focus.
  // No transcript is read for this: with three sessions and the second focused, the pick is index
  // 1.
  if (projects.size() == 1) {
    const auto focused = std::find_if(sessions.begin(), sessions.end(), [](const LiveSession& s) { return s.focused; });
    return LiveSessionPick::one(focused == sessions.end() ? 0 : static_cast<std::size_t>(focused - sessions.begin()));
  }

  const auto question_words = live_agent::significant_words(question);
  // Scores are stored in session order, so each score has the same index as its session.
  std::vector<std::uint32_t> scores;
  scores.reserve(sessions.size());
  for (const auto& s : sessions) scores.push_back(transcript_score(question_words, s));
  return LiveSessionPick::ranked(live_agent::rank_live_sessions(sessions, scores));
}

std::optional<LiveSessionMatch> match_live_sessions(std::string_view question, std::vector<LiveSession> sessions) {
  // The pick is made before the list is moved into the result; the list moves as a whole, so the
  // indices still fit.
  auto pick = pick_live_sessions(question, sessions);
  if (pick.kind == LiveSessionPick::Kind::None || pick.indices.empty()) return std::nullopt;
  return LiveSessionMatch{std::move(sessions), std::move(pick.indices)};
}

// Indices outside the list are skipped, so a label's position follows the valid indices rather
// than the given ones.
std::vector<std::string> live_session_labels(const std::vector<LiveSession>& sessions,
                                             const std::vector<std::size_t>& indices) {
  std::vector<std::string> labels;
  for (auto i : indices)
    if (i < sessions.size()) labels.push_back(fmt::format("{} · {}", sessions[i].display_name, sessions[i].project));
  return labels;
}

void offer_live_sessions(shell::App& app, const std::string& question, const std::vector<LiveSession>& sessions,
                         const std::vector<std::size_t>& candidates, const std::string& binding_id,
                         const std::string& hotkey) {
  // Applies the same range check as the labels, so the stored sessions and the shown labels keep
  // the same order.
  std::vector<LiveSession> offered;
  for (auto i : candidates)
    if (i < sessions.size()) offered.push_back(sessions[i]);
  const auto labels = offer_labels(sessions, candidates);
  logging::info(kTarget, "Ask Agent: offering {} open sessions", offered.size());

  show_agent_panel(app);
  emit_agent_panel(app, {{"type", "question"}, {"text", question}});
  // Label and value are the same text, so choosing an item yields the words that a spoken reply
  // would be matched with.
  auto items = nlohmann::json::array();
  for (const auto& label : labels) items.push_back({{"label", label}, {"value", label}});
  emit_agent_panel(app, {{"type", "options"}, {"options", {{"kind", "session"}, {"items", std::move(items)}}}});
  emit_agent_panel(app, {{"type", "phase"}, {"phase", "waiting"}});

  // Must come before auto_start, so that the recorded reply finds the offer. The original question
  // is kept because the next turn hears only the choice.
  set_pending_quick_ask(PendingQuickAsk{LiveSessionOffer{question, std::move(offered)}});

  app.emit("read-aloud-finished", nullptr);
  actions::environment().set_tray(app, tray::TrayState::Idle);
  // Processing is reported as finished before the follow-up recording starts, in the same order as
  // deliver_answer.
  if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(app))
    coordinator->notify_processing_finished();
  turn_steps().auto_start(app, binding_id, hotkey);
}

// question holds the reply on entry. An unclear reply leaves it unchanged with a default outcome,
// a refusal replaces it with the question first asked, and a chosen session ends the turn.
PendingOutcome take_live_session_offer(shell::App& app, const LiveSessionOffer& offer, std::string& question) {
  std::vector<std::size_t> all(offer.sessions.size());
  // The stored sessions are already in offer order, so plain ascending indices rebuild the labels
  // that were shown.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const auto choice = choose_option(question, offer_labels(offer.sessions, all));
  if (!choice) {
    logging::info(kTarget, "Ask Agent: live-session offer superseded by a new question");
    return {};
  }
  // Indices below the session count are sessions; the one after them is the choice to ask Orvalo.
  if (*choice >= offer.sessions.size()) {
    logging::info(kTarget, "Ask Agent: live session declined, asking Orvalo");
    question = offer.question;
    return PendingOutcome{.declined_offer = true};
  }

  const auto& session = offer.sessions[*choice];
  auto send = open_session_seams().send;
  auto runtime = app.state().try_get<runtime::Runtime>();
  // Sends the stored question, not the spoken choice. The hook and the text are copied into the
  // task, while app and session are references that must outlive it.
  auto sent = runtime::await_blocking(runtime.get(), [send, &app, session, text = offer.question] {
    if (!send) throw std::runtime_error("no delivery");
    return send(app, session, text);
  });
  // An error from the task is turned into a Failed outcome, so logging and speech handle it like
  // any other failed delivery.
  const LiveSendOutcome outcome = sent ? *sent : LiveSendOutcome{LiveSendKind::Failed, sent.error()};
  logging::info(kTarget, "Ask Agent: {} session → {}", session.project, outcome_for_log(outcome));
  speak_quick_ask_line(app, live_send_sentence(outcome, session));
  actions::environment().overlay_hide(app, "live_session_sent");
  return PendingOutcome{.ended = true};
}

// The order of agent name and project differs between the sentences, so the arguments must follow
// each text. The failure message is not spoken; it goes only to the log.
std::string live_send_sentence(const LiveSendOutcome& outcome, const LiveSession& session) {
  const auto& d = session.display_name;
  const auto& p = session.project;
  switch (outcome.kind) {
    case LiveSendKind::Sent: return fmt::format("Got it. I sent that to your {} session in {}.", d, p);
    case LiveSendKind::CopiedWindowUp:
      return fmt::format("Your {} window is up, but I can't type into {} there. It's on your clipboard, so paste it in.", p, d);
    case LiveSendKind::Copied:
      return fmt::format("I couldn't find your {} window. It's on your clipboard, so paste it into {}.", p, d);
    case LiveSendKind::Failed: break;
  }
  return fmt::format("I couldn't get that to your {} session.", p);
}

std::optional<live_agent::AgentCli> agent_kind_from_slug(std::optional<std::string_view> slug) {
  using live_agent::AgentCli;
  // Slugs are compared exactly, including case: "codex" is known, "Codex" gives none.
  if (!slug) return std::nullopt;
  static constexpr std::pair<std::string_view, AgentCli> kSlugs[] = {
      {"claude", AgentCli::ClaudeCode}, {"codex", AgentCli::Codex}, {"opencode", AgentCli::OpenCode},
      {"hermes", AgentCli::Hermes},     {"openclaw", AgentCli::OpenClaw}, {"grok", AgentCli::Grok},
      {"muse", AgentCli::Muse}};
  for (const auto& [name, kind] : kSlugs)
    if (*slug == name) return kind;
  return std::nullopt;
}

std::optional<fs::path> find_agent_binary(std::string_view name) {
  return agent_cli::find_binary_in_dirs(agent_cli::agent_search_dirs(), name);
}

std::string agent_display_name(const std::optional<std::string>& given, live_agent::AgentCli kind) {
  // A given name wins even when it is empty; the built-in name is used only when there is none.
  if (given) return *given;
  return live_agent::agent_info(kind).display_name;
}

std::vector<LiveSession> open_live_sessions(std::int32_t frontmost_pid) {
  const auto& find = open_session_seams().find_live_sessions;
  // A removed hook gives an empty list, which pick_live_sessions turns into no match.
  return find ? find(frontmost_pid) : std::vector<LiveSession>{};
}

OpenSessionSeams default_open_session_seams() {
  OpenSessionSeams seams;
  seams.find_live_sessions = [](std::int32_t frontmost_pid) { return live_agent::find_live_sessions(frontmost_pid); };
  seams.send = [](shell::App& app, const LiveSession& session, const std::string& text) {
    // The delivery environment is built anew for each send from the app's current state.
    auto env = live_delivery::app_delivery_environment(app.state());
    return live_delivery::send_to_live_session(env, session, text);
  };
  return seams;
}

// Filled with the defaults on first use and then shared by the process. A hook cleared later is
// not replaced by its default: finding returns no sessions and sending fails.
OpenSessionSeams& open_session_seams() {
  static OpenSessionSeams seams = default_open_session_seams();
  return seams;
}

}  // namespace orvalo::quick_ask
