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

// The preview of meetings already parsed (counts in Unicode scalar values; headings not counted).
ImportPreview summarize_import(const std::vector<ImportedMeeting>& meetings);

// Parses the export as the import would and summarizes it; the parser's error text otherwise.
// Blocking; reads only the export.
std::expected<ImportPreview, std::string> preview_meeting_import(ImportSource source, const std::string& path,
                                                                 const std::optional<std::string>& self_name,
                                                                 const core::Clock& clock = core::Clock::system());

}  // namespace orvalo::meeting_import
