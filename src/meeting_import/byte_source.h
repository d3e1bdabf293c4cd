// Where an export's bytes come from: a file on disk or an entry of a zip archive being read.
// Single-threaded; one reader at a time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <string>

namespace orvalo::meeting_import {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `buffer`; 0 at the end; an error text when reading failed.
  virtual std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) = 0;
};

// An open file read through stdio; the caller keeps the FILE.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override;

 private:
  std::FILE* file_;
};

// The operating system's text for `error` (an errno value), e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error);

}  // namespace orvalo::meeting_import
