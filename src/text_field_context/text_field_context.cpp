#include "text_field_context/text_field_context.h"

#include "frontmost_app/frontmost_app.h"
#include "logging/log.h"

namespace orvalo::text_field_context {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::text_field_context";
constexpr std::chrono::milliseconds kMessagingTimeout{400};
// Reads of a focused element whose text could not be read at all, the first included.
constexpr int kValueAttempts = 4;

}  // namespace

std::size_t byte_offset_of_utf16(std::string_view value, std::int64_t location) {
  std::int64_t units = 0;
  std::size_t i = 0;
  while (i < value.size() && units < location) {
    const auto lead = static_cast<unsigned char>(value[i]);
    const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units += width == 4 ? 2 : 1;
    i += width;
  }
  return std::min(i, value.size());
}

std::optional<TextFieldContext> read_text_field_context() {
  std::unique_ptr<platform::AccessibleElement> element;
  std::optional<std::string> value;
  std::optional<platform::TextRange> range;
  // A focused element without readable text or caret (as opposed to an empty field) is most often a
  // moment of a focus change, or the application too busy to answer within the timeout: the
  // focus is looked up and read again, a few times 100 ms apart.
  for (int attempt = 1; attempt <= kValueAttempts; ++attempt) {
    if (attempt > 1) {
      logging::debug(kTarget, "text_field_context: reading the focused field again (attempt {})", attempt);
      frontmost_app::wait_before_focus_retry();
    }
    element = frontmost_app::focused_ui_element();
    if (!element) return std::nullopt;
    element->set_messaging_timeout(kMessagingTimeout);
    value = frontmost_app::ax_string_attribute(*element, platform::kAttrValue);
    range = value && !value->empty() ? element->selected_text_range() : std::nullopt;
    if (value && (value->empty() || range)) break;
  }
  if (!value || value->empty()) {
    logging::debug(kTarget, "text_field_context: focused element has no AXValue");
    return std::nullopt;
  }
  if (auto placeholder = frontmost_app::ax_string_attribute(*element, platform::kAttrPlaceholderValue);
      placeholder && *placeholder == *value) {
    logging::debug(kTarget, "text_field_context: AXValue matches AXPlaceholderValue ({} chars) — treating field as empty",
                   value->size());
    return TextFieldContext{};
  }
  if (!range) {
    logging::debug(kTarget, "text_field_context: could not read AXSelectedTextRange");
    return std::nullopt;
  }
  auto selected = frontmost_app::ax_string_attribute(*element, platform::kAttrSelectedText).value_or("");

  const std::size_t split = byte_offset_of_utf16(*value, range->location);
  text_field_context::TextFieldContext context;
  context.before_cursor = value->substr(0, split);
  context.after_cursor = value->substr(split);
  context.selected_text = std::move(selected);
  logging::debug(kTarget, "text_field_context: captured {} chars before cursor, {} chars after, {} selected",
                 context.before_cursor.size(), context.after_cursor.size(), context.selected_text.size());
  return context;
}

}  // namespace orvalo::text_field_context
