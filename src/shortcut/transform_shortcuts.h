// Registering or releasing the five transform shortcuts ("transform_1" … "transform_5") with the
// active keyboard backend when the Transforms switch changes. Each slot takes the stored binding
// (else the built-in one); a slot without keys is skipped silently; a refusal is logged at warn
// level and the other slots go on. Settings come from backend_environment().settings; no lock is
// held across a backend call. Runs on the caller's thread.
#pragma once

#include "shortcut/implementation_switch.h"

namespace orvalo::shortcut {

// Registers (`enabled`) or releases the transform slots 1 to 5, in order.
void sync_transform_registration(bool enabled, const SwitchBackends& backends);

}  // namespace orvalo::shortcut
