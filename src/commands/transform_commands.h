// The interface's handles on the last transform: set_transform_view {view} (the overlay's result
// view: "panel", "button", anything else the pill), dismiss_transform_result (pill, then the
// overlay hidden), copy_transform_result (its `after` on the clipboard; "No transform to copy"
// before the first one, or the clipboard's own error text) and rate_transform {helpful}
// (`transform-feedback` {transform, helpful} to the main window; nothing is stored).
// All four are main-thread commands.
#pragma once

namespace orvalo::commands {

class CommandBodies;
void register_transform_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
