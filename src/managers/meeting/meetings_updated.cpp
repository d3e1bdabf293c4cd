#include "managers/meeting/meetings_updated.h"

#include <exception>
#include <nlohmann/json.hpp>

namespace orvalo::managers::meeting {

void emit_meetings_updated(shell::Emitter* emitter) {
  if (!emitter) return;
  try {
    emitter->emit_to("main", kMeetingsUpdated, nlohmann::json());
  } catch (const std::exception&) {
    // A failed send is not the caller's error.
  }
}

}  // namespace orvalo::managers::meeting
