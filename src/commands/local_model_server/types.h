// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::commands::local_model_server {

namespace json = ::orvalo::core::json;

struct LocalModelServerTest {
  std::string text;
  std::uint32_t took_ms = 0;

  bool operator==(const LocalModelServerTest&) const = default;
};
ORVALO_RECORD(LocalModelServerTest, "",
              ORVALO_FIELD(text, " The sample after polish."),
              ORVALO_FIELD(took_ms, " How long the app took to answer."));

}  // namespace orvalo::commands::local_model_server
