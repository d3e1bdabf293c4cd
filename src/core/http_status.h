// The standard reason phrases of HTTP status codes, for error texts that name a status.
#pragma once

#include <string>

namespace orvalo::core::http {

// A status with its standard reason phrase: "500 Internal Server Error"; an unknown code reads
// "599 <unknown status code>".
std::string status_text(long status);

}  // namespace orvalo::core::http
