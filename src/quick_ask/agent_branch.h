// The coding-agent answer of a Quick Ask turn: the agent's prompt (a resumed conversation's
// transcript goes in front of the first question after the resume), and for Claude Code first the
// route and a quick tool-less chat turn that may answer by itself, hand the question to the agent
// (TASK), to one of the open agent sessions the turn kept (SESSION) or to the calendar
// (CALENDAR). Every other agent is called straight away.
//
//   AgentBranchInput input{.question = q, .kind = 0, .kept = kept, .speech = speech.get(), .splitter = &splitter};
//   auto result = quick_ask::run_agent_branch(app, settings, std::move(input));
//   if (result.kind == AgentBranchResult::Kind::UseAssistant) answer_with_the_assistant();
//   else if (result.kind == AgentBranchResult::Kind::Answered) deliver(result.answer);
//   // Offered: the open sessions were offered; the turn ends there.
//
// Blocking (the chat turns and the agent call run on the runtime's blocking pool and are waited
// for; the calendar is gathered by a task of its own beside the chat turn): run it on the turn's
// task. The user's stop reaches a running chat turn or agent call through the agent-run cancel
// flag and ends the branch as Stopped. The process-wide steps below are replaced by tests only
// while no turn runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scoped_replacement.h"
#include "core/task.h"
#include "quick_ask/calendar_context.h"
#include "quick_ask/open_sessions.h"
#include "quick_ask/turn_steps.h"

namespace orvalo::shell {
class App;
}
namespace orvalo::settings {
struct AppSettings;
}
namespace orvalo::tts {
class QuickAskSpeech;
}

namespace orvalo::quick_ask {

class SegmenterSplitter;

// The chat turn's system prompt (1,281 bytes).
inline constexpr std::string_view CHAT_TURN_VOICE_PROMPT =
    "You are a voice assistant speaking through Orvalo: the user spoke to you and will hear your reply "
    "read aloud. Answer in spoken register — two to four short sentences, plain words, no markdown, no "
    "lists, no code, no preamble such as \"Great question\". In this turn you have NO tools and no access "
    "to anything outside this conversation, but the agent that takes over after you does: it can use this "
    "computer, the user's projects, and the user's connected accounts and services. So if the request "
    "needs anything done on this computer or in a project — reading or changing files, running commands, "
    "installing software, changing settings, opening apps, checking git, writing or fixing code, or "
    "looking at what is on screen — or needs the user's own information — their calendar, email, "
    "messages, contacts, documents, notes, tasks, or any other account or connected service — or needs "
    "live or current information such as news, weather, prices, or anything on the web, do not attempt it "
    "and do not explain that you cannot: reply with exactly the single word TASK and nothing else. Never "
    "tell the user you cannot access something or lack a tool; whenever you would, reply TASK instead. "
    "Everything else — general questions, explanations, advice, conversation — answer directly.";

// Appended when open sessions were kept ({} is their project names joined by ", ").
inline constexpr std::string_view CHAT_TURN_SESSION_SUFFIX =
    " The user also has coding agent sessions already open, in these projects: {}. If the request is to build, "
    "fix, test or change code, or to change how an app, website or project they are building looks or works, "
    "reply with exactly the single word SESSION instead of TASK, even when no project is named: Orvalo will ask "
    "which session. Using the computer is still TASK: opening or controlling apps, playing media, installing "
    "software, the user's accounts and messages, files outside a project, or settings on this computer.";

// Appended after one space when the calendar is offered.
inline constexpr std::string_view CHAT_TURN_CALENDAR_SUFFIX =
    "Orvalo itself can read the user's Google Calendar. If the request only needs their calendar — what is on "
    "it, when they are free or busy, when a meeting is or who is in it — reply with exactly the single word "
    "CALENDAR instead of TASK or SESSION.";

// The prompt in front of the first question after a resume.
inline constexpr std::string_view RESUMED_PROMPT_FORMAT =
    "Earlier in this conversation (transcript):\n{}\n\nNow the user says: {}";

// How the chat turn's hand-off words come back from the runner's chat turn.
inline constexpr std::string_view kHandOffTask = "TASK";
inline constexpr std::string_view kHandOffSession = "SESSION";
inline constexpr std::string_view kHandOffCalendar = "CALENDAR";

inline constexpr std::string_view kCalendarNotOffered = "calendar was not offered";
inline constexpr std::string_view kCalendarHandOff = "the calendar answer came back as a hand-off";

struct AgentBranchInput {
  std::string question;
  std::uint8_t kind = 0;  // 0 Claude Code ... 7 Muse Code
  std::optional<LiveSessionMatch> kept;
  tts::QuickAskSpeech* speech = nullptr;  // none without a speech provider
  SegmenterSplitter* splitter = nullptr;  // the turn's; fed with streamed answer text while speaking
  std::string binding_id;
  std::string hotkey;
  // Sends the turn's ProcessingFinished; called before the sessions are offered.
  std::function<void()> processing_finished;
};

struct AgentBranchResult {
  enum class Kind {
    Answered,      // `answer` holds the answer, the error or the stop
    UseAssistant,  // the agent is not installed: the application's own assistant answers
    Offered,       // the question was offered to the open sessions; the turn ends
  };
  Kind kind = Kind::Answered;
  TurnAnswer answer;
};

// What the branch reaches beyond the runner: the calendar and the open-session offer.
struct AgentBranchSteps {
  // Whether a calendar can be read (with quick_ask_calendar_direct on, the calendar is offered).
  std::function<bool(shell::App&, const settings::AppSettings&)> calendar_available;
  // Starts gathering the upcoming events beside the chat turn.
  std::function<core::TaskHandle<CalendarEvents>(shell::App&)> fetch_calendar;
  // Offers the question to the kept sessions' candidates; it tells the coordinator itself.
  std::function<void(shell::App&, const std::string& question, const LiveSessionMatch& kept,
                     const std::string& binding_id, const std::string& hotkey)>
      offer_sessions;
};

AgentBranchSteps& agent_branch_steps();
AgentBranchSteps default_agent_branch_steps();

class ScopedAgentBranchSteps : public core::ScopedReplacement<AgentBranchSteps> {
 public:
  explicit ScopedAgentBranchSteps(AgentBranchSteps replacement)
      : ScopedReplacement(agent_branch_steps(), std::move(replacement)) {}
};

// The chat turn's system prompt: the voice prompt, the session suffix when `session_names` is not
// empty, the calendar suffix when `calendar_offered`.
std::string chat_turn_system_prompt(const std::vector<std::string>& session_names, bool calendar_offered);

// The kept candidates' project names, each once, in candidate order (indices outside the list
// are skipped).
std::vector<std::string> kept_session_names(const LiveSessionMatch& kept);

// Runs the branch for the agent of kind `input.kind` (see the top of this file).
AgentBranchResult run_agent_branch(shell::App& app, const settings::AppSettings& settings, AgentBranchInput input);

}  // namespace orvalo::quick_ask
