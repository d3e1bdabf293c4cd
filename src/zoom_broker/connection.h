// Checking Zoom leases at the broker, and the commands built on them: validation of the saved
// connection and disconnect.
//
//   auto status = ORVALO_TRY(zoom_broker::validate_zoom_connection(emitter));   // ZoomStatus
//   ORVALO_TRY_VOID(zoom_broker::disconnect_zoom(emitter));
//
// A lease check asks `status` for each lease in order (the whole check within 35 s); a revoked
// lease marks and finishes the removal of all Zoom data of the account folder. Disconnect removes
// the local data first, announces it, releases the operation lock, and only then asks the broker
// to release each lease (at most 5 s each, results ignored).
//
// Threading: blocking (network and file work); run on the blocking pool. The commands take the
// Zoom operation lock themselves; verify_* run under the caller's hold.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "zoom/credentials.h"
#include "zoom/operation.h"
#include "zoom/types.h"

namespace orvalo::core {
class Clock;
}
namespace orvalo::shell {
class Emitter;
}

namespace orvalo::zoom_broker {

// The clock the 35 s limit is measured on (nullptr: the system clock).
void set_zoom_broker_clock(core::Clock* clock);

// Checks every lease with `status`; an empty list passes at once. The first failing lease's
// sentence decides the outcome (the cache then reads needs-reconnect for kNeedsAuthorization,
// unverified for any other); a revoked lease ends with the removal and kRevoked.
std::expected<void, std::string> verify_zoom_leases(const zoom::ZoomOperation& op, const std::vector<zoom::Lease>& leases,
                                                    shell::Emitter* emitter);
// Checks the saved connection's lease and the retained ones, and caches the result.
std::expected<void, std::string> verify_saved_zoom_connection(const zoom::ZoomOperation& op, shell::Emitter* emitter);

// The command validate_zoom_connection: the status after a check, or the first failure.
std::expected<zoom::ZoomStatus, std::string> validate_zoom_connection(shell::Emitter* emitter);
// The command disconnect_zoom.
std::expected<void, std::string> disconnect_zoom(shell::Emitter* emitter);

}  // namespace orvalo::zoom_broker
