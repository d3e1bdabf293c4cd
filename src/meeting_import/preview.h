// What the import window shows before anything is written: how many meetings an export holds,
// how many carry a transcript, and the first three of them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "meeting_import/types.h"

namespace orvalo::meeting_import {

// Counts one more meeting into `preview`, and samples it while there are fewer than three (notes
// counted in Unicode scalar values; headings not counted).
void add_to_preview(ImportPreview& preview, const ImportedMeeting& meeting);

// The preview of meetings already parsed.
ImportPreview summarize_import(const std::vector<ImportedMeeting>& meetings);

// "2 parts of the export could not be read (line 3: ...; line 5: ...)": positions and reasons only.
std::string unreadable_summary(const UnreadableParts& unreadable);

// Reads the export as the import would, one meeting at a time (none is kept but the three
// samples), and summarizes it; the parser's error text otherwise. Parts that could not be read are
// logged as a warning. Blocking; reads only the export.
std::expected<ImportPreview, std::string> preview_meeting_import(ImportSource source, const std::string& path,
                                                                 const std::optional<std::string>& self_name,
                                                                 const core::Clock& clock = core::Clock::system());

}  // namespace orvalo::meeting_import
