/*
 * Binds the questions about meetings to their bodies, which do the actual work elsewhere. Three of
 * them receive the meeting manager from the state map and get a context built from it for each
 * call; the team question takes its excerpts from the caller and an empty context instead.
 */
#include "commands/meetings/ask_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "commands/meetings/corpus_chat.h"
#include "commands/meetings/follow_up.h"
#include "commands/meetings/meeting_chat.h"
#include "managers/meeting/manager.h"

namespace orvalo::commands {

// The name of the manager's slot in the state map. The specialization must stand before the first
// use of `State` with this type, so it precedes the alias below.
template <>
inline constexpr std::string_view state_name<managers::meeting::MeetingManager> = "meetingManager";

namespace {
using Manager = State<managers::meeting::MeetingManager>;
using Turns = std::vector<meetings::MeetingChatTurn>;
using Text = std::expected<std::string, std::string>;
}  // namespace

// The context borrows from the manager: `auth` is a pointer into it and the settings closure holds
// a reference, so the context must not outlive it. Settings are read when the closure is called,
// not when the context is built.
meetings::AskContext ask_context(const managers::meeting::MeetingManager& manager) {
  return meetings::AskContext{.db_path = manager.db_path,
                              .auth = &manager.cloud(),
                              .settings = [&manager] { return manager.settings(); },
                              .transcription = manager.transcription()};
}

void register_meeting_ask_commands(CommandBodies& bodies) {
  // The manager outlives its commands' tasks: the bodies hold it by its state slot.
  bodies.bind<CommandId::corpus_chat>(
      [](Manager manager, std::string question, Turns history) -> std::expected<meetings::CorpusChatAnswer, std::string> {
        // The temporary context lives until the whole call has returned, which covers the blocking
        // work inside it.
        return meetings::corpus_chat(ask_context(*manager), question, history);
      });
  // No manager: the excerpts come from the interface; the stored settings and the process-wide routine.
  bodies.bind<CommandId::team_corpus_chat>([](std::string question, std::string excerpts, Turns history) -> Text {
    return meetings::team_corpus_chat({}, question, excerpts, history);
  });
  bodies.bind<CommandId::meeting_chat>([](Manager manager, std::string id, std::string question, Turns history) -> Text {
    return meetings::meeting_chat(ask_context(*manager), id, question, history);
  });
  bodies.bind<CommandId::draft_meeting_follow_up>(
      [](Manager manager, std::string id,
         std::vector<meetings::FollowUpRecipient> recipients) -> std::expected<meetings::FollowUpDraft, std::string> {
        return meetings::draft_meeting_follow_up(ask_context(*manager), id, recipients);
      });
}

}  // namespace orvalo::commands
