#include "commands/recovery/recovery_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "recovery/retry.h"

namespace orvalo::commands {

template <>
inline constexpr std::string_view state_name<recovery::RecoveryRetry> = "recoveryRetry";

void register_recovery_commands(CommandBodies& bodies) {
  // A Task command: it runs on the blocking pool, where the on-device transcription may block.
  bodies.bind<CommandId::retry_recovery_transcription>(
      [](State<recovery::RecoveryRetry> retry) -> std::expected<std::string, std::string> {
        return recovery::retry_recovery_transcription(*retry);
      });
}

}  // namespace orvalo::commands
