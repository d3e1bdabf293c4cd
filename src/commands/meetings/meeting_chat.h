// Chat about one meeting: the interface sends the question with the conversation so far, and the
// answer comes from the cloud worker ("/meeting-chat", the whole labelled transcript and every
// turn) or, for a meeting captured on this computer, from the on-device model (the transcript, or
// an excerpt of it chosen for the question when it is long, and the last 12 turns).
//
//   auto answer = meeting_chat(ctx, id, "When do we ship?", history);   // blocks: up to 120 s on device
//
// The choice follows the meeting's privacy mark: a "device" meeting never leaves the computer,
// whatever fails; any other is answered in the cloud, and only while the meetings mode is "cloud".
// The core keeps no chat state; nothing is stored and no event is sent. A speech engine loaded
// when the on-device model is asked is unloaded first. Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/meetings/meeting_worker.h"

namespace orvalo::commands::meetings {

inline constexpr std::size_t kChatTranscriptBudget = 18'000;  // bytes, less the question's (at most 12,000)
inline constexpr std::size_t kChatQuestionAllowance = 12'000;
inline constexpr std::size_t kChatTurnsOnDevice = 12;
inline constexpr std::uint32_t kChatMaxTokens = 600;
inline constexpr std::chrono::seconds kChatOnDeviceTimeout{120};
inline constexpr float kChatTemperature = 0.3f;

inline constexpr std::string_view kNoTranscriptToAsk = "This meeting has no transcript to ask about";
inline constexpr std::string_view kModelReturnedNothing = "the on-device model returned nothing";
// The on-device failure, followed by why.
inline constexpr std::string_view kCouldNotAnswerHere =
    "Could not answer that on this computer. The meeting is still here \u2014 ";
// The line between two excerpt lines that are not neighbours.
inline constexpr std::string_view kExcerptGapLine = "[\u2026]";

// The system prompt of the on-device chat (four paragraphs, no line feed at the end).
extern const std::string_view kMeetingChatPrompt;

// B: 18,000 bytes less the question's length, the question counting at most 12,000.
std::size_t chat_transcript_budget(std::string_view question);

// The excerpt of a transcript longer than the budget: the tail (lines within budget / 4), the
// lines around the best matches of the question's search words (two of context each side), then as
// many lines from the start as still fit; "[…]" lines between lines that are not neighbours.
// Every line costs its bytes plus 1; the result stays within `budget` plus 6 bytes a gap line.
std::string select_transcript_excerpt(std::string_view transcript, std::string_view question, std::size_t budget);

// "{prompt}\n\nMeeting: {title}\n\nTranscript:\n{text}".
std::string chat_system_message(std::string_view title, std::string_view transcript);

// The command `meeting_chat`. Errors: the privacy test's database text ("Query returned no rows"),
// kChatNeedsCloud, the cloud path's (database, transcript, kNoTranscriptToAsk, the request's, the
// reader's), kContentsStayHere (no pack, too little memory), or kCouldNotAnswerHere + why.
std::expected<std::string, std::string> meeting_chat(const AskContext& context, std::string_view id,
                                                     std::string_view question,
                                                     const std::vector<MeetingChatTurn>& history);

}  // namespace orvalo::commands::meetings
