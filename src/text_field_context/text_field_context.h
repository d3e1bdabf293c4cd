// The text of the focused field around the caret, read through the frontmost_app readers: the
// dictation start records it for polish, the correction tracker reads it after a paste.
//
//   if (auto field = text_field_context::read_text_field_context())
//     polish_with(field->before_cursor, field->after_cursor, field->selected_text);
//
// The caret is the start of the selection (or the caret itself), counted in UTF-16 code units;
// the value is split before the first character at which that count is reached. A field that
// shows only its placeholder gives three empty strings; a field without text or without a
// readable caret gives none. Blocking (each read bounded by the 400 ms messaging timeout); safe
// from any thread; never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::text_field_context {

// What the focused text field held when a dictation started: the text before and after the caret
// and the selected text. Captured at the dictation start; read by polish and the cloud upload.
struct TextFieldContext {
  std::string before_cursor;
  std::string after_cursor;
  std::string selected_text;

  bool operator==(const TextFieldContext&) const = default;
};

std::optional<TextFieldContext> read_text_field_context();

// The byte offset in UTF-8 `value` of UTF-16 location `location` (whole characters only; at or
// past the end: the value's length).
std::size_t byte_offset_of_utf16(std::string_view value, std::int64_t location);

}  // namespace orvalo::text_field_context
