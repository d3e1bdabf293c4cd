// The rule-based e-mail layout of an accepted polish whose destination is an e-mail: the greeting
// on its own line, the body, and a dictated sign-off with the name on the line after it.
//
//   format_email_layout("Hey John, thanks for the update. Best, Sarah")
//   // "Hey John,\n\nThanks for the update.\n\nBest,\nSarah"
//
// Pure and safe from any thread; the three patterns are built once per process on first use.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::prompts {

// The laid-out text. A text that already holds a line break comes back unchanged, so a layout is
// never applied twice; a text that fits none of the patterns comes back trimmed. Never fails.
std::string format_email_layout(std::string_view text);

}  // namespace orvalo::prompts
