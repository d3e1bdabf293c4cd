// A record of the start-up steps in the order they ran, for diagnostics and tests: each step of
// the setup and the core initialisation marks itself here. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalo::app {

void mark_startup_step(std::string_view step);
std::vector<std::string> startup_steps();
void clear_startup_steps();

}  // namespace orvalo::app
