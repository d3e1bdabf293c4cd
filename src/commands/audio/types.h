// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::commands::audio {

namespace json = ::orvalo::core::json;

struct CustomSounds {
  bool start = false;
  bool stop = false;

  bool operator==(const CustomSounds&) const = default;
};
ORVALO_RECORD(CustomSounds, "",
              ORVALO_FIELD(start),
              ORVALO_FIELD(stop));

struct AudioDevice {
  std::string index;
  std::string name;
  bool is_default = false;

  bool operator==(const AudioDevice&) const = default;
};
ORVALO_RECORD(AudioDevice, "",
              ORVALO_FIELD(index),
              ORVALO_FIELD(name),
              ORVALO_FIELD(is_default));

}  // namespace orvalo::commands::audio
