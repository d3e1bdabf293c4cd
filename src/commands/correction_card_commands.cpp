/*
 * Turns a word correction shown on a card into a dictionary entry, and takes the card away again.
 * Confirming runs learning, saving, the event and the clearing in that order; the pending pair
 * lives in CorrectionState and is read and reset under its mutex.
 */
#include "commands/correction_card_commands.h"

#include <nlohmann/json.hpp>

#include "audio_toolkit/text/unicode.h"
#include "commands/dispatch/dispatcher.h"
#include "correction_tracker/types.h"
#include "correction_watcher/correction_card.h"
#include "logging/log.h"
#include "overlay/correction_card.h"
#include "overlay/types.h"
#include "settings/settings_store.h"

namespace orvalo::commands {
namespace {

namespace text = audio_toolkit::text;

constexpr std::string_view kTarget = "orvalo_app_lib::correction_tracker";

// Log text carries only a word's length, so the user's words stay out of the log.
std::string chars(std::string_view word) { return fmt::format("<{} chars>", text::char_count(word)); }

// Prefers the registered clearer and resets the pending pair directly only when there is none.
// With neither in the state map it does nothing.
void clear_card(CommandContext& ctx) {
  if (auto card = ctx.state.try_get<correction_watcher::CorrectionCardClearer>(); card && card->clear) {
    card->clear();
  } else if (auto state = ctx.state.try_get<correction_tracker::CorrectionState>()) {
    std::lock_guard lock(state->mutex);
    state->value.pending.reset();
  }
}

void confirm_correction(CommandContext& ctx, std::string from, std::string to) {
  auto saved = settings::update_settings([&](settings::AppSettings& s) { learn_correction(s, from, to); });
  // A failed save is only logged: the event still goes out and the card still closes.
  if (!saved) logging::error(kTarget, "Failed to persist settings: {}", saved.error());
  if (ctx.emitter) ctx.emitter->emit("dictionary-updated", nullptr);
  clear_card(ctx);
}

// The pair is accepted but unused, because clearing does not depend on which words are pending.
void dismiss_correction(CommandContext& ctx, std::string, std::string) { clear_card(ctx); }

std::optional<overlay::CorrectionCardData> get_active_correction(CommandContext& ctx) {
  auto state = ctx.state.try_get<correction_tracker::CorrectionState>();
  if (!state) return std::nullopt;
  // Held until the return value is built, so both words are copied from the same pending pair.
  std::lock_guard lock(state->mutex);
  if (!state->value.pending) return std::nullopt;
  return overlay::CorrectionCardData{state->value.pending->from, state->value.pending->to};
}

}  // namespace

void learn_correction(settings::AppSettings& s, const std::string& from, const std::string& to) {
  const std::string key = text::to_lower(from);
  for (auto& entry : s.dictionary) {
    // Both sides are lowercased, so "Teh" finds an entry stored as "teh".
    if (text::to_lower(entry.from) != key) continue;
    if (entry.to != to) {
      logging::info(kTarget, "correction_tracker: updating dictionary {}: {} \u2192 {}", chars(entry.from), chars(entry.to),
                    chars(to));
      entry.to = to;
    }
    // Stops at the first match even when nothing changed, so a known word is never appended again
    // and later duplicates stay untouched.
    return;
  }
  logging::info(kTarget, "correction_tracker: adding to dictionary {} \u2192 {}", chars(from), chars(to));
  s.dictionary.push_back(settings::DictionaryEntry{from, to, true});
}

void register_correction_card_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::confirm_correction>(&confirm_correction);
  bodies.bind<CommandId::dismiss_correction>(&dismiss_correction);
  bodies.bind<CommandId::get_active_correction>(&get_active_correction);
}

}  // namespace orvalo::commands
