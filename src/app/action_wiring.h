// The dictation road's neighbours above the actions module, put into actions::environment() at
// start-up: the cancel binding's backends and the dictation language (shortcut), Quick Ask, the
// recovery recording and the cancel of the current operation. The actions module reaches them
// only through these members, so that no module below includes a module above it.
//
//   app::wire_action_environment();   // once, before the first shortcut can fire
#pragma once

#include "actions/action_environment.h"

namespace orvalo::app {

// Sets those members of `env` to the real operations; leaves every other member as it is.
void wire_action_environment(actions::Environment& env = actions::environment());

// The same for a reading's start (read_aloud::start_neighbours()): the Quick Ask flag and close,
// and the cancel binding.
void wire_read_aloud_start();

}  // namespace orvalo::app
