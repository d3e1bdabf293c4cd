#include "quick_ask/turn.h"

#include <fmt/format.h>

#include "audio_toolkit/text/unicode.h"
#include "logging/log.h"

namespace orvalo::quick_ask {

void run_quick_ask(shell::App&, managers::coordinator::ProcessingGuard guard, std::string question, std::string binding_id,
                   std::string hotkey) {
  logging::info("orvalo_app_lib::quick_ask", "Quick Ask turn for {} ({} {}): answering is not available on this build",
                text_len_for_log(question), binding_id, hotkey);
  // The guard goes out of scope here and tells the coordinator that processing has finished.
  (void)guard;
}

}  // namespace orvalo::quick_ask
