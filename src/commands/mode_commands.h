// The transcription-mode choices (the default mode, read-aloud, dictation, meetings and single
// meetings, the meetings model, the onboarding flag) and the five notice and banner flags: each
// body changes one or two fields in one update of the store and answers null. The default and
// read-aloud modes may start the on-device voice preload (not while onboarding); the default and
// dictation modes rebuild the tray menu and may start the speech model preload. Preloads are
// started, never awaited.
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
