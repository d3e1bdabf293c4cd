// The past occurrences of a Zoom meeting: the meeting number read from what the user typed (a
// number, with or without separators, or a join link on Zoom's link domain), and the command
// zoom_meeting_instances that lists the occurrences Zoom reports for it.
//
//   auto number = ORVALO_TRY(zoom_api::parse_zoom_meeting_number(" 123 456 7890 "));   // "1234567890"
//   auto list = ORVALO_TRY(zoom_api::zoom_meeting_instances(text, emitter));
//
// Threading: parse_zoom_meeting_number is pure; zoom_meeting_instances blocks (network) and takes
// the Zoom operation lock itself, so run it on the blocking pool.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zoom/types.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::zoom_api {

// The meeting number (9 to 11 ASCII digits) in `text`, trimmed of Unicode white space. Text
// beginning "https://" is a join link: its host must be the link domain or a sub-domain of it
// (else kNumberOrLink) and its path exactly /j/<number> or /s/<number> (else kJoinLinkPath);
// query and fragment are ignored. Any other text loses its spaces, tabs, line breaks, form feeds
// and hyphens. A candidate that is not 9 to 11 ASCII digits is kDigits.
std::expected<std::string, std::string> parse_zoom_meeting_number(std::string_view text);

// The command zoom_meeting_instances: the past instances of the meeting in `meeting`, in Zoom's
// order. The parser's sentence comes before any Zoom operation begins; then the operation frame's,
// the client's and the readers' sentences.
std::expected<std::vector<zoom::ZoomInstance>, std::string> zoom_meeting_instances(std::string_view meeting,
                                                                                   shell::Emitter* emitter);

}  // namespace orvalo::zoom_api
