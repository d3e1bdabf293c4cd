// A finished dictation offered to the coding-agent session in the window it goes to. When a live
// session runs under the application in front (the one the dictation started in), the text is
// not pasted at once: the overlay shows "live-agent-offer" {id, text, target, displayName,
// seconds} and the person sends it (the send_to_live_agent command, which types it into the
// session and presses Return) or takes the usual paste (the overlay's "live-agent-offer-response"
// {id, send: false}). Nobody answering within the offer's time also gives the usual paste; a
// send whose typing fails leaves the text on the clipboard. Either way "live-agent-offer-close"
// {id} takes the card down, and the text is typed or pasted exactly once.
//
//   register_live_agent_offers(app);                       // start-up: the slot and the listener
//   if (!offer_to_live_agent(request, frontmost_now)) post(paste_transcription(request));
//
// Threads: offer_to_live_agent from the dictation task (it starts one waiting thread through
// `Outputs::spawn`); the listener on the core's event thread.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "actions/paste.h"
#include "frontmost_app/frontmost_app.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::actions {

inline constexpr std::string_view kLiveAgentOfferEvent = "live-agent-offer";
inline constexpr std::string_view kLiveAgentOfferCloseEvent = "live-agent-offer-close";
inline constexpr std::string_view kLiveAgentOfferResponseEvent = "live-agent-offer-response";
inline constexpr std::string_view kLiveAgentOfferWindow = "recording_overlay";
// The card's size on the overlay.
inline constexpr double kLiveAgentOfferWidth = 344;
inline constexpr double kLiveAgentOfferHeight = 176;

// Offers the request's text to the agent session under `current` when there is one and
// `current` is still the application the dictation started in; true when offered (the waiting
// thread then pastes, copies or ends the dictation), false when the caller pastes as usual.
bool offer_to_live_agent(const PasteRequest& request, const std::optional<frontmost_app::FrontmostApp>& current);

// The offer id of a "live-agent-offer-response" payload that declines ({id, send: false}), or
// none for any other payload.
std::optional<std::uint64_t> declined_offer(std::string_view payload);

// Registers the offers' slot in the application's state and listens for the overlay's answers.
void register_live_agent_offers(shell::App& app);

}  // namespace orvalo::actions
