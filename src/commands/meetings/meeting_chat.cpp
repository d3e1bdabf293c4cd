/*
 * Answers a question about one meeting, either through the cloud worker or with the model on this
 * computer. meeting_chat reads the meeting's privacy mark first and picks the route from it; a
 * failure on one route never leads to the other. Both routes build the labelled transcript and
 * refuse a blank one. The cloud route sends it whole, while the on-device route may cut it to an
 * excerpt that fits a byte budget shared with the question.
 */
#include "commands/meetings/meeting_chat.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "audio_toolkit/text/unicode.h"
#include "commands/meetings/corpus_chat.h"
#include "core/unicode.h"
#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/labelled_transcript.h"
#include "managers/meeting/live_transcription.h"
#include "managers/meeting/on_device_notes.h"
#include "managers/transcription/manager.h"
#include "prompts/polish_checks.h"

namespace orvalo::commands::meetings {
namespace {

namespace text = audio_toolkit::text;
using Answer = std::expected<std::string, std::string>;

constexpr std::string_view kTarget = "orvalo_app_lib::commands::meetings";
constexpr std::string_view kMeetingChatLabel = "meeting-chat";

// A transcript of nothing but white space counts as blank, so it is refused just like an empty
// one.
bool blank(std::string_view s) { return core::unicode_trim(s).empty(); }

// The lines of `s`: each ends at a line feed (a carriage return before it dropped); the text after
// the last line feed is a line when it is not empty.
std::vector<std::string_view> transcript_lines(std::string_view s) {
  // The views point into `s`, which must outlive them. "a\r\nb" gives "a" and "b", "a\n" gives
  // only "a", and "\n" gives one empty line.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto end = s.find('\n', pos);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(pos));
      break;
    }
    std::string_view line = s.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    pos = end + 1;
  }
  return out;
}

// The id is bound as a parameter and never becomes part of the SQL text. Either failure, opening
// or querying, is reduced to its message.
std::expected<std::string, std::string> meeting_title(const std::filesystem::path& db_path, std::string_view id) {
  auto db = managers::history::open_connection(db_path);
  if (!db) return std::unexpected(std::move(db).error().message);
  auto title = db->query_value<std::string>("SELECT title FROM meetings WHERE id = ?1", id);
  if (!title) return std::unexpected(std::move(title).error().message);
  return std::move(*title);
}

// The whole transcript and every turn to the worker.
Answer cloud_answer(const AskContext& context, std::string_view id, std::string_view question,
                    const std::vector<MeetingChatTurn>& history) {
  auto title = meeting_title(context.db_path, id);
  if (!title) return title;
  auto transcript = managers::meeting::build_labelled_transcript(context.db_path, id);
  if (!transcript) return transcript;
  // Checked before the body is built, so a meeting without a transcript costs no request.
  if (blank(*transcript)) return std::unexpected(std::string(kNoTranscriptToAsk));
  nlohmann::json body = nlohmann::json::object();  // keys in byte order
  body["history"] = turns_json(history);
  body["question"] = std::string(question);
  body["title"] = std::move(*title);
  body["transcript"] = std::move(*transcript);
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would make dump throw instead.
  auto answer = post_to_meeting_worker(ask_auth(context), "/meeting-chat", kMeetingChatLabel,
                                       body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!answer) return answer;
  return decode_chat_answer(*answer);
}

// Steps of the on-device answer after its preconditions; each failure's own text.
Answer model_answer(const AskContext& context, std::string_view id, std::string_view question,
                    const std::vector<MeetingChatTurn>& history) {
  auto transcript = managers::meeting::build_labelled_transcript(context.db_path, id);
  if (!transcript) return transcript;
  if (blank(*transcript)) return std::unexpected(std::string(kNoTranscriptToAsk));
  // Comes after the transcript checks, so a question that can't be asked leaves the speech engine
  // loaded.
  if (context.transcription && context.transcription->is_model_loaded()) context.transcription->unload_model();
  // A question of 200 bytes leaves 17,800 for the transcript; one of that size or less is moved in
  // whole, a longer one goes through the excerpt.
  const std::size_t budget = chat_transcript_budget(question);
  const std::string used =
      transcript->size() <= budget ? std::move(*transcript) : select_transcript_excerpt(*transcript, question, budget);
  auto title = meeting_title(context.db_path, id);
  if (!title) return title;

  local_llm::ChatParams params{.timeout = kChatOnDeviceTimeout, .temperature = kChatTemperature,
                               .max_tokens = kChatMaxTokens};
  params.messages.push_back(local_llm::ChatMessage::system(chat_system_message(*title, used)));
  // The comparison comes first because the sizes are unsigned and the subtraction would wrap. With
  // 15 turns the oldest 3 are skipped, with 5 none.
  const std::size_t skipped = history.size() > kChatTurnsOnDevice ? history.size() - kChatTurnsOnDevice : 0;
  for (auto turn = history.begin() + static_cast<std::ptrdiff_t>(skipped); turn != history.end(); ++turn)
    params.messages.push_back(local_llm::ChatMessage{turn->role, turn->content, {}});
  // The question follows the earlier turns, so it is the last message the model reads.
  params.messages.push_back(local_llm::ChatMessage::user(std::string(question)));

  auto reply = gemma::generate(params, /*wait_for_load=*/true);
  if (!reply) return std::unexpected(reply.error().text());
  std::string cleaned = prompts::strip_llm_preamble(*reply);
  // Tested after the preamble is stripped, so a reply that consisted of nothing else is an error
  // and not an empty answer.
  if (cleaned.empty()) return std::unexpected(std::string(kModelReturnedNothing));
  return cleaned;
}

// A meeting captured on this computer: answered here or not at all.
Answer on_device_answer(const AskContext& context, std::string_view id, std::string_view question,
                        const std::vector<MeetingChatTurn>& history) {
  // A missing pack and too little memory give the same refusal text; only the log line tells that
  // memory was the reason.
  if (!local_llm::pack_installed()) return std::unexpected(std::string(kContentsStayHere));
  if (auto low = gemma::memory_gate()) {
    logging::info(kTarget, "Meeting {}: on-device answer skipped ({})", id, *low);
    return std::unexpected(std::string(kContentsStayHere));
  }
  auto answer = model_answer(context, id, question, history);
  if (!answer) {
    logging::warn(kTarget, "Meeting {}: on-device answer failed: {}", id, answer.error());
    // The cause is appended to the fixed opening text, and the error ends the call here: the cloud
    // route is not tried.
    return std::unexpected(std::string(kCouldNotAnswerHere) + answer.error());
  }
  return answer;
}

std::string chat_prompt() {
  return std::string(
             "You answer questions about a meeting using ONLY the transcript given to you. The transcript labels "
             "each line with the speaker: [You] is the person asking, other participants appear as [Speaker N] or "
             "by name.\n\n"
             "If the transcript does not contain the answer, say so plainly \u2014 \"That did not come up in this "
             "meeting\" \u2014 and stop. Never fill a gap with something plausible. Never use knowledge from outside "
             "the transcript. Quote or paraphrase what was actually said, and attribute it to who said it.\n\n"
             "Answer in a few sentences, in plain prose. No headings, no bullet lists unless the question asks for a "
             "list, no preamble, no code fences.\n\n") +
         std::string(managers::meeting::kReportNotJudgeParagraph);
}
// Must stay above kMeetingChatPrompt, which is a view into this string: within one source file
// such objects are initialized in the order of their definitions.
const std::string kChatPromptText = chat_prompt();

}  // namespace

const std::string_view kMeetingChatPrompt = kChatPromptText;

// The cap keeps the unsigned subtraction from wrapping and leaves at least 6,000 bytes. A question
// of 500 bytes gives 17,500; one of 15,000 counts as 12,000 and gives 6,000.
std::size_t chat_transcript_budget(std::string_view question) {
  return kChatTranscriptBudget - std::min(question.size(), kChatQuestionAllowance);
}

// Lines are picked in order of worth but written in transcript order: `chosen` marks the picks,
// and `total` is the one running cost that the tail, the matches and the start all draw on.
std::string select_transcript_excerpt(std::string_view transcript, std::string_view question, std::size_t budget) {
  const auto words = corpus_search_terms(question);
  const auto lines = transcript_lines(transcript);
  if (lines.empty()) return {};
  auto cost = [&](std::size_t i) { return lines[i].size() + 1; };

  // The tail: the last lines within a quarter of the budget.
  std::size_t head = lines.size();
  // With a budget of 6,000 the tail may cost 1,500. If the last line alone costs more, the tail is
  // empty and `head` stays at the number of lines.
  std::size_t total = 0;
  while (head > 0 && total + cost(head - 1) <= budget / 4) total += cost(--head);
  std::vector<bool> chosen(head, false);
  // The caller has to check first that the line is not chosen yet and still fits; taking it twice
  // would count its cost twice.
  auto take = [&](std::size_t i) {
    chosen[i] = true;
    total += cost(i);
  };

  // The head lines holding search words, most words first (equal scores in transcript order).
  std::vector<std::pair<std::size_t, std::size_t>> scored;  // line, score
  if (!words.empty()) {
    for (std::size_t i = 0; i < head; ++i) {
      const std::string lower = text::to_lower(lines[i]);
      std::size_t score = 0;
      // A word adds one point however often it occurs in the line, and it also matches inside
      // longer words, as "ship" does in "shipping".
      for (const auto& word : words) score += lower.find(word) != std::string::npos ? 1 : 0;
      if (score > 0) scored.emplace_back(i, score);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  }
  // Their windows of two lines either side, while the budget lasts.
  for (const auto& [line, score] : scored) {
    const std::size_t last = std::min(line + 2, head - 1);
    for (std::size_t j = line >= 2 ? line - 2 : 0; j <= last; ++j) {
      if (chosen[j]) continue;
      // Ends this window only; the next match is still tried, as its lines may be shorter.
      if (total + cost(j) > budget) break;
      take(j);
    }
    if (total >= budget) break;
  }
  // Then the start of the meeting, as far as it fits.
  for (std::size_t j = 0; j < head; ++j) {
    if (chosen[j]) continue;
    // Stops at the first line that doesn't fit instead of looking for shorter ones, so the opening
    // isn't filled with scattered lines.
    if (total + cost(j) > budget) break;
    take(j);
  }

  std::string out;
  std::optional<std::size_t> previous;
  auto gap = [&] {
    out += kExcerptGapLine;
    out += '\n';
  };
  for (std::size_t j = 0; j < head; ++j) {
    if (!chosen[j]) continue;
    if (previous && *previous + 1 != j) gap();
    out += lines[j];
    out += '\n';
    previous = j;
  }
  if (head < lines.size()) {
    // `head` is the first line of the tail, so a gap line is needed unless the last chosen line
    // directly precedes it.
    if (previous && *previous + 1 != head) gap();
    for (std::size_t j = head; j < lines.size(); ++j) {
      out += lines[j];
      out += '\n';
    }
  }
  return out;
}

std::string chat_system_message(std::string_view title, std::string_view transcript) {
  std::string out(kMeetingChatPrompt);
  out += "\n\nMeeting: ";
  out += title;
  out += "\n\nTranscript:\n";
  out += transcript;
  return out;
}

std::expected<std::string, std::string> meeting_chat(const AskContext& context, std::string_view id,
                                                     std::string_view question,
                                                     const std::vector<MeetingChatTurn>& history) {
  // A mark that can't be read ends the call with its error, so it is never taken as leave to use
  // the cloud.
  auto allowed = managers::meeting::meeting_allows_cloud(context.db_path, id);
  if (!allowed) return std::unexpected(std::move(allowed).error());
  if (!*allowed) return on_device_answer(context, id, question, history);
  // Reached only by meetings whose mark allows the cloud; the meetings mode has no say in the
  // on-device route.
  if (!managers::meeting::meetings_use_cloud(ask_settings(context)))
    return std::unexpected(std::string(kChatNeedsCloud));
  return cloud_answer(context, id, question, history);
}

}  // namespace orvalo::commands::meetings
