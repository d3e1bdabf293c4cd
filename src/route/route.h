// Quick Ask's routing before the coding agent's chat turn: take the chat turn at once, skip it by
// rule (TASK: the question obviously needs the computer), or ask the on-device model for a
// one-word verdict. It reads the question text only, with eight fixed patterns, the open
// sessions' project names and whether the calendar is offered.
//
//   if (route::route_question(question, project_names, calendar_offered) == route::RouteDecision::Task)
//     call_agent(question);        // no chat turn
//   else
//     run_chat_turn(question);
//
// The patterns are compiled once per process (on first use) and shared; every function is safe
// from any thread. prefers_chat_turn and maybe_answerable are pure. on_device_verdict and
// route_question may call the on-device model (blocking, at most 1.2 s): run them on the blocking
// pool. Log lines go to the target "orvalo_app_lib::route" at debug level and never carry the
// question.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "local_llm/chat.h"
#include "local_llm/error.h"

namespace orvalo::route {

inline constexpr std::string_view kTarget = "orvalo_app_lib::route";

// The eight patterns (PCRE2 with UTF and UCP: "\b", "\s" and "\w" are Unicode-aware).
inline constexpr std::string_view KNOWLEDGE_PATTERN =
    R"((?i)^\s*(so |ok |okay |hey )*(what('s| is| are| does| do| was| were)?\b|why\b|how (do(es)? (you|i|it|they)|long|many|much|should|would|come)\b|explain\b|who\b|when (did|was|is)\b|where (is|was|did)\b|tell me (a|about|the difference)|is it\b|are there\b|should i\b|which is\b|define\b|compare\b|give me\b|summarize the\b))";
inline constexpr std::string_view CODEBASE_PATTERN =
    R"((?i)\b(git|commit|branch|merge|rebase|pull request|repo|deploy|dependencies|npm|cargo|docker|terminal|changelog)\b)";
inline constexpr std::string_view ACTION_PATTERN =
    R"((?i)^\s*(please |can you |could you |now )*(add|fix|run|open|close|commit|push|pull|install|uninstall|rename|move|copy|delete|remove|create|update|upgrade|refactor|deploy|build|compile|start|stop|restart|launch|check|find|search|look up|set|change|turn (on|off)|enable|disable|send|reply|schedule|book|cancel|revert|undo|implement|migrate)\b)";
inline constexpr std::string_view DEICTIC_PATTERN =
    R"((?i)\b(this|these|that)\s+(file|files|function|variable|test|tests|project|repo|branch|commit|line|lines|error|bug|folder|directory|component|page|screen|code)\b)";
inline constexpr std::string_view LIVE_PATTERN =
    R"((?i)\b(weather (in|for|today|tomorrow|tonight|outside|right now|like)|forecast|headlines|stock price|share price|price of|exchange rate|what time is it|traffic)\b)";
inline constexpr std::string_view PERSONAL_OTHER_PATTERN =
    R"((?i)\b(do i have|have i got|am i free|unread (emails?|messages?))\b)";
inline constexpr std::string_view PERSONAL_PATTERN =
    R"((?i)\b(my|our)\s+(?:\w+\s+){0,2}?(calendar|schedule|email|emails|inbox|mail|message|messages|dm|dms|slack|files?|folders?|downloads?|desktop|documents?|notes?|tasks?|todos?|meetings?|calls?|project|projects|repo|code|screen|bluetooth|wifi)\b)";
inline constexpr std::string_view SCHEDULE_PATTERN =
    R"((?i)\b(calendar|schedule|meeting|meetings|appointment|agenda|free|busy|standup|invite|call)\b)";

// The system prompt of the on-device verdict (511 bytes).
inline constexpr std::string_view ROUTE_VERDICT_PROMPT =
    "Decide what a spoken request needs. Answer with ONE word.\n\nTASK - it needs this computer, the user's own "
    "accounts, or live information: reading or changing files, running commands, code, git, apps, settings, their "
    "calendar, email, messages, contacts, notes, spending, or anything current such as weather, news or prices.\n\n"
    "ANSWER - it is general knowledge, an explanation, advice, wording help, or conversation, and can be answered "
    "from what you already know.\n\nReply with exactly TASK or ANSWER and nothing else.";

// The verdict request's bounds: temperature 0, at most 3 tokens, 1.2 s for the whole exchange.
inline constexpr std::chrono::milliseconds kVerdictTimeout{1200};
inline constexpr std::uint32_t kVerdictMaxTokens = 3;

// True when the question should go to the chat turn whatever the rules say: the calendar is
// offered and SCHEDULE_PATTERN matches the question as given, or the lower-cased question
// contains one of the (non-empty, lower-cased) project names.
bool prefers_chat_turn(std::string_view question, const std::vector<std::string>& project_names, bool calendar_offered);

// False when a rule says the question needs the computer (personal data, live information, a
// pointed-at file or function, an action, the codebase); true when it may be answered from
// general knowledge.
bool maybe_answerable(std::string_view question);

enum class Verdict { Task, Answer };
// The on-device model's verdict, or no verdict with the model's error text.
using VerdictResult = std::expected<Verdict, std::string>;

// One request to the on-device model; the default is gemma::generate without waiting for a load
// (a model still loading is no verdict).
using ModelCall = std::function<std::expected<std::string, local_llm::Error>(const local_llm::ChatParams&)>;

// The verdict request: {system ROUTE_VERDICT_PROMPT, user the question as given}, temperature 0,
// 3 tokens, 1.2 s.
local_llm::ChatParams verdict_request(std::string_view question);
// TASK when the reply, trimmed and with ASCII letters upper-cased, is at least 4 bytes and starts
// with "TASK" ("task.", "Tasks"); ANSWER for anything else (also "TAS" and an empty reply).
Verdict verdict_of_reply(std::string_view reply);
// Asks the model (`model`, or gemma::generate when empty). A failure of the model (pack missing,
// still loading, too little memory, the time limit, a request error) is no verdict with its text.
VerdictResult on_device_verdict(std::string_view question, const ModelCall& model = {});

enum class RouteDecision { ChatTurn, Task };

// The verdict step of the route; the default asks on_device_verdict with gemma::generate.
using VerdictFunction = std::function<VerdictResult(std::string_view question)>;

// The route: an empty question or prefers_chat_turn → ChatTurn; !maybe_answerable → Task ("route:
// TASK by rule, skipping the chat turn"); KNOWLEDGE_PATTERN on the trimmed question → ChatTurn
// without a model call; otherwise the verdict: TASK → Task ("route: TASK on-device, skipping the
// chat turn"), ANSWER → ChatTurn, no verdict → ChatTurn ("route: no on-device verdict ({});
// using the chat turn"). Never fails.
RouteDecision route_question(std::string_view question, const std::vector<std::string>& project_names,
                             bool calendar_offered, const VerdictFunction& verdict = {});

}  // namespace orvalo::route
