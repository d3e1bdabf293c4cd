// The last text step of a dictation: fitting the text to the characters around the caret of the
// field it goes into, so that it joins the existing text cleanly (case after an open clause, a
// word repeated across the caret, the space in front and behind).
//
//   text = actions::fit_to_cursor_context(std::move(text), field_context);   // after clean-up
//
// White space is Unicode White_Space, a letter Unicode Alphabetic, a digit a Unicode numeric
// character (ASCII digits included); lower-casing uses the full Unicode mapping. Pure and safe from
// any thread.
#pragma once

#include <optional>
#include <string>

#include "text_field_context/text_field_context.h"

namespace orvalo::actions {

// The text fitted to `field` (the focused field as captured when the dictation started). A
// leading ", " is dropped with or without a field; every other rule needs the field. Never fails.
std::string fit_to_cursor_context(std::string text, const std::optional<text_field_context::TextFieldContext>& field);

}  // namespace orvalo::actions
