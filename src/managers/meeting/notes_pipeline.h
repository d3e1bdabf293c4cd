// The step around the two notes writers: whether a finished meeting's notes may go to the cloud
// (the cloud summary) or must be written on this computer (the on-device notes), the writer run as
// a background task, its outcome recorded on the row (status "ready" and summary_error), the
// meeting's history entry kept in step, and the change announced to the main window. Notes that
// could not reach the cloud are held, and the sweep writes them once the cloud is back.
//
//   start_notes(notes_pipeline_context(manager), id);     // returns at once; the task does the rest
//   retry_held_meeting_notes(manager);                     // on its own thread: each held meeting once
//
// Outcomes: summary_error NULL (written), kHeldNotesMarker (held), or the failure's text. Nothing
// keeps two steps of one meeting apart: the last to finish decides. Every database step opens
// its own connection; no lock of the meeting manager is taken.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "managers/meeting/meeting_summary.h"
#include "managers/meeting/on_device_notes.h"
#include "settings/app_settings.h"

namespace orvalo::shell {
class Emitter;
}
namespace orvalo::managers::history {
class HistoryManager;
}

namespace orvalo::managers::meeting {

class MeetingManager;

// The summary_error of held notes, and what the sweep selects on.
inline constexpr std::string_view kHeldNotesMarker = "not sent: waiting for a connection";

struct NotesPipelineContext {
  std::filesystem::path db_path;
  shell::Emitter* emitter = nullptr;                 // "meeting-state", "meetings-updated"; none: not sent
  std::function<settings::AppSettings()> settings;  // default: the stored settings
  MeetingSummaryContext cloud;
  OnDeviceNotesContext device;
  std::function<std::shared_ptr<history::HistoryManager>()> history;  // none: no history entry
  std::function<void(std::function<void()>)> spawn;  // the task's runner; none: runs on the caller's thread
};
// The manager's database, application handle (and the runtime, history and transcription
// managers registered in it), cloud routine and settings.
NotesPipelineContext notes_pipeline_context(const MeetingManager& manager);

// Whether the notes of `meeting_id` go to the cloud: the meeting may use it and the meetings
// mode is "cloud".
bool notes_use_cloud(const NotesPipelineContext& context, std::string_view meeting_id);
// Decides the choice and starts write_meeting_notes with it; returns at once.
void start_notes(const NotesPipelineContext& context, const std::string& meeting_id);
// The notes step: the writer, then the row, the history entry and both events. Never fails.
void write_meeting_notes(const NotesPipelineContext& context, const std::string& meeting_id, bool cloud);

// The sweep: every "ready" meeting holding the marker is claimed (its marker cleared, only by the
// sweep whose update changed the row) and handed to `start`.
void retry_held_meeting_notes(const std::filesystem::path& db_path,
                              const std::function<void(const std::string&)>& start);
// The same, starting each claimed meeting's notes through the manager.
void retry_held_meeting_notes(MeetingManager& manager);

}  // namespace orvalo::managers::meeting
