// The two transform settings: change_transforms_setting replaces the user's transforms after
// checking their limits (at most 20; an id that is not blank and not repeated; a name of 1 to 40
// and an instruction of 1 to 2000 characters, counted as Unicode scalar values after trimming
// Unicode white space; the list is stored exactly as sent), and change_transforms_enabled_setting
// stores the switch and, only when it changed, registers or releases the five transform
// shortcuts with the active keyboard backend. Both are task commands.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "settings/records.h"

namespace orvalo::commands {

class CommandBodies;

inline constexpr std::size_t kMaxTransforms = 20;
inline constexpr std::size_t kMaxTransformName = 40;
inline constexpr std::size_t kMaxTransformInstruction = 2000;

// The first limit the list breaks, in list order, as the command's error text; nothing when none.
std::expected<void, std::string> check_transforms(const std::vector<settings::CustomTransform>& transforms);

void register_transform_settings_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
