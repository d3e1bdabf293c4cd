/*
 * Tracks a single current offer that goes from Open to Settled, directly or by way of Sending,
 * with all changing state behind one mutex. The calls that answer an offer wake the waiter through
 * a condition variable. Deadlines are applied inside wait() itself, so an offer nobody waits for
 * does not time out.
 */
#include "live_agent/offer.h"

namespace orvalo::live_agent {

LiveAgentOffers::LiveAgentOffers(std::chrono::milliseconds decide_within, std::chrono::milliseconds send_within)
    : decide_within_(decide_within), send_within_(send_within) {}

std::optional<std::uint64_t> LiveAgentOffers::open(std::string text) {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::Sending) return std::nullopt;
  // An offer still open is declined: its waiter sees the id change and pastes it.
  id_ = next_id_++;
  text_ = std::move(text);
  phase_ = Phase::Open;
  outcome_ = OfferOutcome::Declined;
  opened_at_ = std::chrono::steady_clock::now();
  changed_.notify_all();
  return id_;
}

std::optional<std::uint64_t> LiveAgentOffers::begin_send(std::string_view text) {
  std::lock_guard lock(mutex_);
  // From here on decline() and the decision deadline no longer apply to the offer; only end_send()
  // or the send deadline settles it.
  if (phase_ != Phase::Open || text_ != text) return std::nullopt;
  phase_ = Phase::Sending;
  sending_since_ = std::chrono::steady_clock::now();
  changed_.notify_all();
  return id_;
}

void LiveAgentOffers::end_send(std::uint64_t id, bool typed) {
  std::lock_guard lock(mutex_);
  // A report that comes after the send deadline finds the offer Settled and is dropped, so
  // SendFailed stands.
  if (id != id_ || phase_ != Phase::Sending) return;
  phase_ = Phase::Settled;
  outcome_ = typed ? OfferOutcome::Sent : OfferOutcome::SendFailed;
  changed_.notify_all();
}

bool LiveAgentOffers::decline(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (id != id_ || phase_ != Phase::Open) return false;
  phase_ = Phase::Settled;
  outcome_ = OfferOutcome::Declined;
  changed_.notify_all();
  return true;
}

bool LiveAgentOffers::pasted_already(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return id_ != 0 && phase_ == Phase::Settled && text_ == text &&
         (outcome_ == OfferOutcome::Declined || outcome_ == OfferOutcome::TimedOut);
}

OfferOutcome LiveAgentOffers::wait(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  // Only the current offer is tracked: an offer replaced while open was declined by `open`.
  while (id == id_ && phase_ != Phase::Settled) {
    if (phase_ == Phase::Open) {
      // Counted from a stored time, so a wake-up that changes nothing does not extend it. With the
      // default times, an offer opened at 0 s and sent at 9 s has until 39 s.
      const auto deadline = opened_at_ + decide_within_;
      // The state is checked again after a timeout because another thread may take the mutex
      // first: if begin_send() got in, the loop goes on with the send deadline.
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && id == id_ && phase_ == Phase::Open) {
        phase_ = Phase::Settled;
        outcome_ = OfferOutcome::TimedOut;
      }
    } else {
      const auto deadline = sending_since_ + send_within_;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && id == id_ && phase_ == Phase::Sending) {
        phase_ = Phase::Settled;
        outcome_ = OfferOutcome::SendFailed;
      }
    }
  }
  if (id != id_) return OfferOutcome::Declined;
  return outcome_;
}

}  // namespace orvalo::live_agent
