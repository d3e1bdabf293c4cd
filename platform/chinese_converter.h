// Conversion between Simplified and Traditional Chinese script with OpenCC's published
// conversion configurations ("s2twp.json": Simplified to Traditional with Taiwan phrasing;
// "tw2sp.json": the reverse), read from the system's OpenCC data folder.
//
//   auto converter = platform::ChineseConverter::open("s2twp.json");
//   if (converter) text = converter->convert(text);       // else converter.error() says why
//
// A converter is used by one thread at a time; opening one reads its dictionaries, so build it
// where a short delay is acceptable.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvalo::platform {

class ChineseConverter {
 public:
  // The converter of configuration `config`, or OpenCC's reason ("x.json not found or not
  // accessible.").
  static std::expected<ChineseConverter, std::string> open(std::string_view config);
  ChineseConverter(ChineseConverter&&) noexcept = default;
  ChineseConverter& operator=(ChineseConverter&&) noexcept = default;
  ~ChineseConverter();

  // The converted text (the input unchanged when OpenCC refuses it).
  std::string convert(std::string_view text) const;

 private:
  struct Handle;
  explicit ChineseConverter(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace orvalo::platform
