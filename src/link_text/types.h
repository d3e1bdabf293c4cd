// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::link_text {

namespace json = ::orvalo::core::json;

struct LinkText {
  std::string title;
  std::string text;

  bool operator==(const LinkText&) const = default;
};
ORVALO_RECORD(LinkText, "",
              ORVALO_FIELD(title),
              ORVALO_FIELD(text, " Extracted text, headline first — ready for the reader."));

}  // namespace orvalo::link_text
