// Unpacking a model archive (gzip-compressed tar) into a folder, refusing anything that could
// land outside it or change more than file contents: absolute paths, ".." components, writing
// through a symbolic link, links that point out of the folder, device nodes, FIFOs and sockets.
// Ownership, set-user-id and set-group-id bits are never restored.
//
//   if (auto r = extract_tar_gz(archive, dest); !r) fail("Failed to extract archive: " + r.error());
//
// Stateless; safe from any thread (no change of the working folder).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvalo::managers::model {

// Unpacks `archive` into the existing folder `dest`. On failure returns the reader's error text
// (or why an entry was refused); what was written before stays for the caller to remove.
std::expected<void, std::string> extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace orvalo::managers::model
