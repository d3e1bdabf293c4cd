// Ids for imported meetings whose export gives none (a CSV row without an id column, an Otter
// transcript): a digest of what tells one meeting apart from another, so that a second export
// with new meetings imports them, and only the same meeting again is found present.
//
//   meeting.id = content_id("row", {title, date_text, summary, notes, transcript});  // "row-<16 hex>"
//
// Pure; safe from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvalo::meeting_import {

// `prefix` + "-" + the first 16 hexadecimal digits of the SHA-256 of `parts` (each part preceded
// by its length, so that no two lists of parts give the same bytes).
std::string content_id(std::string_view prefix, std::initializer_list<std::string_view> parts);

}  // namespace orvalo::meeting_import
