// The notes of one finished meeting written on this computer: the on-device model turns the
// speaker-labelled transcript, chunk by chunk, into the sections Notes, Key decisions and Action
// items; a short second pass drops the decisions a later one overruled; the Action items section
// becomes the meeting's action-item list; both are written into the row. When that yields
// nothing, the system model's recap (on_device_recap.h) is tried instead.
//
//   OnDeviceNotesContext device{.transcription = manager.transcription(), .recap = system_recap_bridge()};
//   auto done = write_on_device_notes(device, db_path, id);   // blocks: up to 13 model calls
//   if (!done) store_failure(done.error());
//
// Nothing of the meeting leaves the computer. No event is sent and no status written: the notes
// pipeline records the outcome. The speech engine is unloaded before the model runs, so the two
// models never share the memory. Stateless; blocks its thread (run it on the blocking pool).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managers/meeting/on_device_recap.h"
#include "managers/meeting/types.h"

namespace orvalo::managers::transcription {
class TranscriptionManager;
}

namespace orvalo::managers::meeting {

inline constexpr std::size_t kNotesChunkBytes = 12'000;
inline constexpr std::size_t kNotesMaxChunks = 12;
inline constexpr std::string_view kNotesSectionsLine =
    "Sections to write, in this order: Notes, Key decisions, Action items.";
inline constexpr std::string_view kNoNotesWritten = "the on-device model wrote no notes";

// The closing paragraph of every prompt that has a model report on a meeting's people (the notes
// here, the meeting chat): report what was said, never judge the people.
extern const std::string_view kReportNotJudgeParagraph;
// The system prompt of each chunk's notes, and of the pass that finds overruled decisions.
extern const std::string_view kOnDeviceNotesPrompt;
extern const std::string_view kReconcilePrompt;

struct OnDeviceNotesContext {
  std::shared_ptr<transcription::TranscriptionManager> transcription;  // none: no engine to unload
  RecapBridge recap = system_recap_bridge();
};

// Writes the notes of meeting `meeting_id`, or the recap. Errors: the recap's, and, when the
// system model is not there and nothing was written although the transcript is not blank, why
// the notes wrote nothing ("the on-device intelligence pack is not installed", the memory
// message, the transcript's or database's error, or kNoNotesWritten).
std::expected<void, std::string> write_on_device_notes(const OnDeviceNotesContext& context,
                                                       const std::filesystem::path& db_path,
                                                       std::string_view meeting_id);

// ---- steps ----

// The user message of chunk `part` (from 1) of `parts`.
std::string notes_chunk_message(std::string_view chunk, std::size_t part, std::size_t parts);
// The "## " sections of the replies, in order of first appearance, lines of one heading from every
// reply joined; placeholders and blank lines dropped, empty sections left out.
std::vector<MeetingSection> merge_note_sections(const std::vector<std::string>& replies);
// The decision lines of a section body ("- " or "* " bullets).
std::vector<std::string> decision_texts(std::string_view body);
// The reconcile reply applied to the body: the new body and how many decisions were dropped, or
// nullopt when nothing changes.
struct ReconciledDecisions {
  std::string body;
  std::size_t dropped = 0;
};
std::optional<ReconciledDecisions> reconcile_decisions(std::string_view body, std::string_view reply);

}  // namespace orvalo::managers::meeting
