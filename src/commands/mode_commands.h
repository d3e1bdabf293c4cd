// The transcription-mode choices (read-aloud, dictation, single meetings) and the five notice and
// banner flags: each body loads the settings, changes one or two fields, stores them and answers
// null. The read-aloud mode may start the on-device voice preload (not while onboarding), the
// dictation mode rebuilds the tray menu and may start the speech model preload.
//
// The on-device voice lives with the speech module; it registers its preload here as VoicePreload
// (absent: nothing is preloaded).
#pragma once

#include <functional>

namespace orvalo::commands {

class CommandBodies;

struct VoicePreload {
  std::function<void()> preload_if_installed;
};

void register_mode_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
