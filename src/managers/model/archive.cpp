#include "managers/model/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

namespace orvalo::managers::model {
namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

std::string error_of(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? std::string(text) : std::string("unknown archive error");
}

// A path inside the archive that stays inside the destination: relative, no ".." component.
bool is_contained(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// True when `path` (already inside the destination by name) is a regular file whose real
// location is below `root`: the only thing a hard link may be made to.
bool is_regular_file_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  auto r = root.begin();
  auto p = real.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == real.end() || *p != *r) return false;
  return p != real.end();
}

}  // namespace

ExtractLimits limits_for_model(std::uint64_t size_mb, std::uint64_t archive_bytes) {
  constexpr std::uint64_t kMiB = 1'048'576;
  const std::uint64_t basis = std::max(size_mb * kMiB, archive_bytes);
  return ExtractLimits{.max_total_bytes = basis * 2 + 64 * kMiB, .max_entries = 100'000};
}

std::expected<void, std::string> extract_tar_gz(const fs::path& archive, const fs::path& dest,
                                                const ExtractLimits& limits) {
  std::error_code ec;
  // Entries are written below the folder's real path, so the symbolic-link check covers only
  // what the archive itself creates.
  const fs::path root = fs::canonical(dest, ec);
  if (ec) return std::unexpected(ec.message());

  std::unique_ptr<struct archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<struct archive, WriteDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return std::unexpected("could not create the archive reader");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(reader.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK) {
    return std::unexpected(error_of(reader.get()));
  }

  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(error_of(reader.get()));
    if (++entries > limits.max_entries)
      return std::unexpected(fmt::format("the archive has more than {} entries", limits.max_entries));

    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    if (!is_contained(name)) return std::unexpected("refusing entry outside the destination: " + name);
    const auto type = archive_entry_filetype(entry);
    // A hard link carries no type of its own (or its target's): it is judged by its target.
    if (const char* hard = archive_entry_hardlink(entry)) {
      if (!is_contained(hard) || !is_regular_file_inside(root, root / hard))
        return std::unexpected("refusing link out of the destination: " + name);
      archive_entry_set_hardlink(entry, (root / hard).c_str());
    } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return std::unexpected("refusing special file: " + name);
    }
    if (type == AE_IFLNK && !archive_entry_hardlink(entry)) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !is_contained(target)) return std::unexpected("refusing link out of the destination: " + name);
    }
    archive_entry_set_pathname(entry, (root / name).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_uid(entry, 0);
    archive_entry_set_gid(entry, 0);

    // Each file counts with the size it unpacks to (a sparse file's holes included, which its data
    // blocks do not show), before anything of it is written; its data may not reach past that size.
    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    const std::uint64_t unpacked = declared > 0 && type == AE_IFREG ? static_cast<std::uint64_t>(declared) : 0;
    if (unpacked > limits.max_total_bytes - total)
      return std::unexpected(fmt::format("the archive unpacks to more than {} bytes", limits.max_total_bytes));
    total += unpacked;

    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return std::unexpected(error_of(writer.get()));
    if (unpacked > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int rb = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (rb == ARCHIVE_EOF) break;
        if (rb != ARCHIVE_OK && rb != ARCHIVE_WARN) return std::unexpected(error_of(reader.get()));
        if (offset < 0 || static_cast<std::uint64_t>(offset) > unpacked || size > unpacked - offset)
          return std::unexpected("refusing entry larger than its declared size: " + name);
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
          return std::unexpected(error_of(writer.get()));
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return std::unexpected(error_of(writer.get()));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return std::unexpected(error_of(writer.get()));
  return {};
}

}  // namespace orvalo::managers::model
