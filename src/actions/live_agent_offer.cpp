/*
 * Puts a dictation before a live agent session and finishes it according to the answer.
 * offer_to_live_agent opens the offer, announces it and starts a thread that blocks in wait;
 * settle then takes the card down and ends, copies or pastes the text. A refusal from the
 * overlay's page comes in through the registered listener, which declines the offer by its id.
 */
#include "actions/live_agent_offer.h"

#include <memory>

#include "live_agent/offer.h"
#include "logging/log.h"
#include "shell/app.h"

namespace orvalo::actions {
namespace {

using live_agent::OfferOutcome;

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// After the offer is settled: the card down, then the text's one way out.
void settle(const PasteRequest& request, std::uint64_t id, OfferOutcome outcome) {
  const auto& out = request.outputs;
  out->emit_all(kLiveAgentOfferCloseEvent, nlohmann::json{{"id", id}});
  if (out->hold_overlay_for_offer) out->hold_overlay_for_offer(false);
  switch (outcome) {
    case OfferOutcome::Sent:
      logging::info(kLogTarget, "Dictation sent to the live agent session ({} bytes)", request.text.size());
      out->hide_overlay();
      out->set_tray_idle();
      return;
    case OfferOutcome::SendFailed: {
      // Some of it may be typed already: nothing is typed again, the whole text goes to the clipboard.
      logging::warn(kLogTarget, "Dictation was not typed into the live agent session; copying it instead");
      const bool copied = paste_fallback_to_clipboard(*out, request.text);
      show_copy_notice(out, copied, kPasteFailedKey);
      return;
    }
    case OfferOutcome::Declined:
    case OfferOutcome::TimedOut:
      logging::info(kLogTarget, "Dictation not sent to the live agent session ({}); pasting as usual",
                    outcome == OfferOutcome::Declined ? "declined" : "no answer in time");
      // The job owns a copy of the request because it runs later, on the main thread. When it
      // cannot be queued, no paste will follow, so the text is copied and the overlay and tray are
      // reset here.
      if (auto posted = out->post_to_main([request] { paste_transcription(request); }); !posted) {
        logging::error(kLogTarget, "Failed to run paste on main thread: {}", posted.error());
        paste_fallback_to_clipboard(*out, request.text);
        out->hide_overlay();
        out->set_tray_idle();
      }
      return;
  }
}

}  // namespace

bool offer_to_live_agent(const PasteRequest& request, const std::optional<frontmost_app::FrontmostApp>& current) {
  const auto& out = request.outputs;
  // The optional seams are tested before use, because calling an empty std::function throws. These
  // checks also come before live_agent_in_front, which in app_outputs lists the processes.
  if (!out->live_agent_in_front || !out->live_agent_offers || !current || current->pid <= 0) return false;
  if (!same_target(request.start_app, current) || blank(request.text)) return false;
  auto offers = out->live_agent_offers();
  if (!offers) return false;
  const auto agent = out->live_agent_in_front(current->pid);
  if (!agent) return false;
  // Without an id nothing has been shown yet, so the caller can simply paste.
  const auto id = offers->open(request.text);
  if (!id) {
    logging::info(kLogTarget, "A dictation is being sent to the {} session; pasting this one as usual", agent->display_name);
    return false;
  }
  logging::info(kLogTarget, "Dictation offered to the {} session in front (agent pid {}, {} bytes)", agent->display_name,
                agent->pid, request.text.size());
  if (out->hold_overlay_for_offer) out->hold_overlay_for_offer(true);
  // duration_cast drops the fraction: 7500 ms would be sent as 7.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(offers->decision_time()).count();
  out->emit_all(kLiveAgentOfferEvent, nlohmann::json{{"id", *id},
                                                     {"text", request.text},
                                                     {"target", agent->target},
                                                     {"displayName", agent->display_name},
                                                     {"seconds", seconds}});
  // Started after the offer event, so the close event cannot be emitted ahead of it. From here the
  // thread settles the text; a caller that pasted as well could deliver it twice.
  out->spawn([request, offers, id = *id] { settle(request, id, offers->wait(id)); });
  return true;
}

std::optional<std::uint64_t> declined_offer(std::string_view payload) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // gives none as well.
  auto value = nlohmann::json::parse(payload, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  auto send = value.find("send");
  // {"id": 7, "send": false} gives 7; an id of -7 or 7.0, or a send of true, gives none. The end
  // checks must come first, since the later ones dereference the iterators.
  if (id == value.end() || send == value.end() || !id->is_number_unsigned() || !send->is_boolean() || send->get<bool>())
    return std::nullopt;
  return id->get<std::uint64_t>();
}

void register_live_agent_offers(shell::App& app) {
  auto offers = std::make_shared<live_agent::LiveAgentOffers>();
  app.state().manage(offers);
  // The weak pointer keeps the listener from extending the slot's life; an answer that arrives
  // after the slot is gone is dropped.
  std::weak_ptr<live_agent::LiveAgentOffers> weak = offers;
  app.listen_event(std::string(kLiveAgentOfferResponseEvent), [weak](const std::string& payload, const std::string& source) {
    // Only the overlay's own page answers an offer.
    if (source != kLiveAgentOfferWindow) return;
    const auto id = declined_offer(payload);
    auto slot = weak.lock();
    if (!id || !slot) return;
    if (!slot->decline(*id)) logging::info(kLogTarget, "live agent offer {}: already settled", *id);
  });
}

}  // namespace orvalo::actions
