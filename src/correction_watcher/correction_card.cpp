/*
 * Drops the pending pair under the state's mutex and lets go of it before the card is hidden and
 * check_now is posted, so neither step runs with the lock held.
 */
#include "correction_watcher/correction_card.h"

#include <memory>
#include <mutex>

#include "correction_tracker/types.h"
#include "correction_watcher/correction_watcher.h"
#include "overlay/correction_card.h"
#include "shell/app.h"

namespace orvalo::correction_watcher {

void clear_correction_card(shell::App& app) {
  if (auto state = app.state().try_get<correction_tracker::CorrectionState>()) {
    std::lock_guard lock(state->mutex);
    state->value.pending.reset();
  }
  overlay::hide_correction_card(app);
  (void)app.post_to_main([&app] { check_now(app); });
}

void register_correction_card(shell::App& app) {
  // The lambda keeps a reference, so the App must outlive the clearer it manages.
  app.manage(std::make_shared<CorrectionCardClearer>(CorrectionCardClearer{[&app] { clear_correction_card(app); }}));
}

}  // namespace orvalo::correction_watcher
