// Zip archives for import tests, written with libarchive's writer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvalo::testing {

struct ZipEntry {
  std::string name;
  std::string content;  // the file's bytes, or a link's target
  enum Kind { File, Folder, Link } kind = File;
};

// Writes `entries` in order (deflate, or stored when `store`); fails the current test on an error.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries, bool store = false);

}  // namespace orvalo::testing
