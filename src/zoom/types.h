// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::zoom {

namespace json = ::orvalo::core::json;

struct ZoomInstance {
  std::string uuid;
  std::string start_time;

  bool operator==(const ZoomInstance&) const = default;
};
ORVALO_RECORD(ZoomInstance, "",
              ORVALO_FIELD(uuid),
              ORVALO_FIELD(start_time));

struct ZoomStatus {
  bool configured = false;
  bool connected = false;
  bool saved = false;
  bool needs_reconnect = false;

  bool operator==(const ZoomStatus&) const = default;
};
ORVALO_RECORD(ZoomStatus, "",
              ORVALO_FIELD(configured),
              ORVALO_FIELD(connected),
              ORVALO_FIELD(saved),
              ORVALO_FIELD(needs_reconnect));

}  // namespace orvalo::zoom
