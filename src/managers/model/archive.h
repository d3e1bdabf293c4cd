// Unpacking a model archive (gzip-compressed tar) into a folder, refusing anything that could
// land outside it or change more than file contents: absolute paths, ".." components, writing
// through a symbolic link, links that point out of the folder, device nodes, FIFOs and sockets.
// Ownership, set-user-id and set-group-id bits are never restored. The unpacked size and the number
// of entries are bounded (ExtractLimits), so a small archive cannot fill the disk.
//
//   if (auto r = extract_tar_gz(archive, dest); !r) fail("Failed to extract archive: " + r.error());
//
// Stateless; safe from any thread (no change of the working folder).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orvalo::managers::model {

// Bounds on what one archive may unpack to; an archive past either is refused part-way.
struct ExtractLimits {
  std::uint64_t max_total_bytes = 8ull << 30;  // sum of the regular files' sizes
  std::uint64_t max_entries = 100'000;          // entries of any kind
};

// The limits for a catalogue entry of `size_mb` megabytes whose archive is `archive_bytes` long:
// twice the larger of the two, plus 64 MiB, and 100,000 entries.
ExtractLimits limits_for_model(std::uint64_t size_mb, std::uint64_t archive_bytes);

// Unpacks `archive` into the existing folder `dest`. Hard links are made only to a regular file
// the archive already put inside `dest`. On failure returns the reader's error text (or why an
// entry was refused, or which limit was passed); what was written before stays for the caller to
// remove.
std::expected<void, std::string> extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                                const ExtractLimits& limits = {});

}  // namespace orvalo::managers::model
