// Neighbours of the shortcut actions whose own modules are not built yet. Each stands where the
// neighbour's operation will be called and behaves as the rest of the dictation road expects of
// it: an operation that only starts something logs what it would do. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::shell {
class App;
}

namespace orvalo::actions::seams {

inline constexpr std::string_view kSeamTarget = "orvalo_app_lib::actions";


// Read Aloud's shortcut handling, on a new thread.
void read_aloud_start(shell::App& app, const std::string& binding_id, const std::string& shortcut);

}  // namespace orvalo::actions::seams
