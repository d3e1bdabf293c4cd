#include "platform/chinese_converter.h"

#include <opencc/opencc.h>

namespace orvalo::platform {

struct ChineseConverter::Handle {
  explicit Handle(opencc_t v) : value(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { opencc_close(value); }
  opencc_t value;
};

ChineseConverter::ChineseConverter(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ChineseConverter::~ChineseConverter() = default;

std::expected<ChineseConverter, std::string> ChineseConverter::open(std::string_view config) {
  const std::string name(config);
  opencc_t opened = opencc_open(name.c_str());
  if (opened == reinterpret_cast<opencc_t>(-1)) {
    const char* why = opencc_error();
    return std::unexpected(std::string(why ? why : "OpenCC could not open the configuration"));
  }
  return ChineseConverter(std::make_unique<Handle>(opened));
}

std::string ChineseConverter::convert(std::string_view text) const {
  char* converted = opencc_convert_utf8(handle_->value, text.data(), text.size());
  if (!converted) return std::string(text);
  std::string out(converted);
  opencc_convert_utf8_free(converted);
  return out;
}

}  // namespace orvalo::platform
