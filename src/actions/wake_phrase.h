// The wake phrase: a dictation that starts with the product's name ("orvalo", or one of its
// usual mis-hearings), alone or after a greeting ("hey orvalo, ..."), is a question for Quick Ask.
//
//   if (auto question = match_wake_phrase(text)) start_quick_ask(*question);   // when enabled
//
// Words are runs of ASCII letters, compared without letter case; only the first two words count.
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "actions/shortcut_actions.h"

namespace orvalo::actions {

inline constexpr std::array<std::string_view, 6> kGreetingWords = {"hi", "ok", "yo", "hey", "okay", "hello"};
// The name and what recognisers commonly hear instead of it.
inline constexpr std::string_view kProductNameWord = "orvalo";
inline constexpr std::array<std::string_view, 11> kNameMishearings = {
    "orvallo", "orvello", "orvalu", "arvalo", "orbalo", "orvilo", "orvolo", "ervalo", "orvalow", "urvalo", "orwalo"};

// The question after the wake phrase (possibly empty), in its own letter case; none when the
// text does not start with the wake phrase.
std::optional<std::string> match_wake_phrase(std::string_view text);

// The action ACTION_MAP holds under "quick_ask" (its start takes the question), or null.
std::shared_ptr<ShortcutAction> quick_ask_action();

}  // namespace orvalo::actions
