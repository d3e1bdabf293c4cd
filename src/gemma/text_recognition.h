// What text recognition in an image answers: one record per recognised line, its box given as
// fractions of the image's width and height from the top-left corner. The screenshot reader and
// the meeting image analysis lay these lines out again as rows and columns.
// Plain data; safe to copy between threads.
#pragma once

#include <string>

namespace orvalo::gemma {

struct RecognizedLine {
  std::string text;  // as recognised, not trimmed
  double x = 0;      // left edge
  double y = 0;      // top edge
  double width = 0;
  double height = 0;

  bool operator==(const RecognizedLine&) const = default;
};

}  // namespace orvalo::gemma
