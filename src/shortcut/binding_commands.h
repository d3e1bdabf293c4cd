// The two commands that change one action's key combination: change_binding (a new combination)
// and reset_binding (back to the binding's default). A combination is checked by the active
// keyboard backend's validator, the old one is released and the new one registered before
// anything is stored; a combination only the own key hook can take moves the application to that
// hook first. Some are stored without any registration: the cancel binding (registered only
// while a recording runs), and a binding whose feature is off (binding_feature_on: the transform
// slots while transforms are off, Quick Ask while the experimental or the agent switch is off),
// which its feature's switch registers once it is turned on.
//
//   auto r = shortcut::change_binding("transcribe", "ctrl+alt+k", backends, state, emitter);
//   if (!r) ... r.error() ...                 // the validator's refusal, or the failed switch
//   else if (!r->success) ... r->error ...    // unknown id, or the backend refused the registration
//
// The settings are read through backend_environment().settings; nothing holds its lock across a
// backend call or the switch of backend. The final write replaces only bindings[id] in the record
// as it is then, so the switch's own write and other keys changed meanwhile survive. Log lines use
// the shortcut module's target. Runs on the caller's thread (a task); the backends wait for their
// own threads.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shortcut/implementation_switch.h"
#include "shortcut/types.h"

namespace orvalo::shell {
class Emitter;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::shortcut {

using BindingAnswer = std::expected<BindingResponse, std::string>;

// Sets the combination of binding `id` to `binding` (stored as received, or "" when blank). An id
// the stored settings lack is taken from the built-in table; one that table lacks too answers
// {false, null, "Binding with id '{}' not found in defaults"}. A failed registration answers
// {false, null, "Failed to register shortcut: {}"}, stores nothing and registers the previous
// combination again. `state` and `emitter` go to the switch of backend (emitter may be null).
BindingAnswer change_binding(std::string_view id, std::string_view binding, const SwitchBackends& backends,
                             shell::StateMap& state, shell::Emitter* emitter);

// change_binding with the stored binding's default combination; "Binding '{}' not found" when the
// stored settings have no binding `id` (the built-in table is not consulted).
BindingAnswer reset_binding(std::string_view id, const SwitchBackends& backends, shell::StateMap& state,
                            shell::Emitter* emitter);

}  // namespace orvalo::shortcut
