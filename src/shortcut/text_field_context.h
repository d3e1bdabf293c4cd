// What the focused text field held when a dictation started: the text before and after the caret
// and the selected text. Captured by the shortcut handler; read by polish and the cloud upload.
#pragma once

#include <string>

namespace orvalo::shortcut {

struct TextFieldContext {
  std::string before_cursor;
  std::string after_cursor;
  std::string selected_text;

  bool operator==(const TextFieldContext&) const = default;
};

}  // namespace orvalo::shortcut
