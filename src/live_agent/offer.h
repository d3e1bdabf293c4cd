// A finished dictation held back while the person decides whether it goes to the coding-agent
// session in the window in front: at most one offer is open at a time, and each offer is settled
// exactly once, by a send, a decline or its deadline, so its text is either typed into the
// session or pasted as usual, never both and never neither.
//
//   auto id = offers.open(text);                        // the dictation's delivery (none: paste)
//   // the overlay: Send -> begin_send(text) ... end_send(id, typed); Paste instead -> decline(id)
//   switch (offers.wait(*id)) { case OfferOutcome::Declined: case OfferOutcome::TimedOut: paste(); ... }
//
// Thread-safe: open and wait on the dictation's side, the rest from command and event threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::live_agent {

enum class OfferOutcome : std::uint8_t {
  Sent,        // typed into the session and Return pressed
  SendFailed,  // the send was begun but typing failed (or never reported back in time)
  Declined,    // the person chose the usual paste
  TimedOut,    // nobody answered within the decision time
};

class LiveAgentOffers {
 public:
  // How long a person has to decide, and how long a begun send may take to report back.
  static constexpr std::chrono::seconds kDecisionTime{10};
  static constexpr std::chrono::seconds kSendTime{30};

  explicit LiveAgentOffers(std::chrono::milliseconds decide_within = kDecisionTime,
                           std::chrono::milliseconds send_within = kSendTime);

  std::chrono::milliseconds decision_time() const { return decide_within_; }

  // Opens an offer of `text` and returns its id. An offer still open is declined first, so its
  // own waiter pastes it. None while an earlier offer is being sent: that text is being typed
  // into the session now, so the new one goes the usual way.
  std::optional<std::uint64_t> open(std::string text);
  // The open offer whose text is exactly `text` becomes a send in progress: its id, or none when
  // no open offer has that text.
  std::optional<std::uint64_t> begin_send(std::string_view text);
  // Settles a send in progress: Sent when typed, SendFailed otherwise.
  void end_send(std::uint64_t id, bool typed);
  // The open offer `id` is declined; false when it was settled or is being sent already.
  bool decline(std::uint64_t id);
  // Whether the last offer of exactly this text was settled by a paste (declined or timed out),
  // so that a late Send would type it a second time.
  bool pasted_already(std::string_view text) const;
  // Blocks until offer `id` is settled: the decision time counts from `open`, the send time from
  // `begin_send`. A deadline that passes settles the offer (TimedOut, SendFailed) so that no later
  // answer can change it. An id that is not the current offer gives Declined.
  OfferOutcome wait(std::uint64_t id);

 private:
  enum class Phase : std::uint8_t { Open, Sending, Settled };
  std::chrono::milliseconds decide_within_;
  std::chrono::milliseconds send_within_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_id_ = 1;
  std::uint64_t id_ = 0;  // the current (last opened) offer, 0 before any
  std::string text_;
  Phase phase_ = Phase::Settled;
  OfferOutcome outcome_ = OfferOutcome::Declined;
  std::chrono::steady_clock::time_point opened_at_{};
  std::chrono::steady_clock::time_point sending_since_{};
};

}  // namespace orvalo::live_agent
