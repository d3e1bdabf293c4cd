// The speaker-labelled transcript of one meeting: the one text every meeting feature hands to a
// language model or to the cloud worker (summary, on-device notes and recap, chat, follow-up).
//
//   auto text = build_labelled_transcript(db_path, id);   // "[Ana] Hello\n[You] Hi", or the error
//
// One line per segment in `start_ms` order: "[label] text". The label is the segment's own name
// (unless it came from a Zoom roster: those stay sealed here), else the name or guess stored for
// the voice on the meeting, else the name of a calendar invite's single attendee for the remote
// voices, else "You", "Speaker N" or "Them". Nothing it infers is stored.
//
// Read-only and synchronous; it opens its own connection and closes it before returning, so any
// thread (also a task of the asynchronous runtime) may call it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalo::managers::meeting {

// The lines joined by "\n" (none after the last); "" for a meeting without segments. Errors: the
// database's message when it cannot be opened or the segment query cannot run. Unreadable
// names, guesses or attendees count as none; a segment row that cannot be read is left out.
std::expected<std::string, std::string> build_labelled_transcript(const std::filesystem::path& db_path,
                                                                  std::string_view meeting_id);

}  // namespace orvalo::managers::meeting
