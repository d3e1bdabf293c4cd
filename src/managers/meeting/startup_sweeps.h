// The two start-up sweeps of the meeting tables, run before the meeting manager is built:
// uploads interrupted before their audio was saved are removed (rows, segments, folder), then
// every meeting still "recording" or "processing" is marked "interrupted". A database that cannot
// be opened skips a sweep silently. Main thread, once per process.
#pragma once

#include <filesystem>

namespace orvalo::managers::meeting {

// Deletes upload rows in "processing" whose meetings/<id>/meeting.wav is missing, with their
// segments and folder; returns how many were removed. An id that is not one folder name
// (meeting_dir refuses it) is left alone.
int remove_interrupted_uploads(const std::filesystem::path& db_path, const std::filesystem::path& meetings_dir);

// Marks rows "recording"/"processing" as "interrupted"; returns the count (0 on failure).
int mark_interrupted_meetings(const std::filesystem::path& db_path);

}  // namespace orvalo::managers::meeting
