// What the settings page shows of the Zoom connection (ZoomStatus) and the in-memory cache of the
// last lease check it is built from. The cache holds one entry {credentials path, generation,
// value}; zoom_connection_status reads it only for the current account folder and generation, so
// a switch of account, a sign-in, a disconnect or a cloud sign-out makes older entries invisible,
// and an operation that is no longer current cannot write one.
//
// Threading: safe from any thread; the cache's mutex is held only to copy or assign.
#pragma once

#include <expected>
#include <string>

#include "zoom/operation.h"
#include "zoom/types.h"

namespace orvalo::zoom_broker {

enum class CachedStatus { Unverified = 0, Active = 1, NeedsReconnect = 2 };

// Replaces the entry with {op's path, op's generation, value} when op is still current;
// otherwise that check's sentence and the entry stays.
std::expected<void, std::string> set_zoom_status_cache(const zoom::ZoomOperation& op, CachedStatus value);
// Empties the entry.
void clear_zoom_status_cache();

// Whether the built-in Zoom client id is set (not blank).
bool zoom_connect_configured();
// The built-in Zoom client id as configured (untrimmed), or kNotConfigured when it is blank.
std::expected<std::string, std::string> zoom_app_client_id();
// configured, saved (configured and the credentials file exists), connected / needs_reconnect
// (saved and the cache says so for this account, generation and a present cloud session).
zoom::ZoomStatus zoom_connection_status();

// On cloud sign-out: increments the Zoom generation and empties the cache.
void reset_zoom_session();

}  // namespace orvalo::zoom_broker
