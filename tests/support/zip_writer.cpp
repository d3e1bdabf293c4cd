/*
 * Builds a zip file from a list of entries with libarchive, writing a header for each and a body
 * for plain files. Type and size are set before the header is written, since it records them.
 * Closing the archive writes the directory at its end.
 */
#include "support/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace orvalo::testing {

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries, bool store) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (store) archive_write_set_options(a, "zip:compression=store");
  // A failed ASSERT returns from this function alone; the calling test runs on.
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0644);
    if (e.kind == ZipEntry::Folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_size(entry, 0);
    } else if (e.kind == ZipEntry::Link) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      // A link's target travels with its header, so the size is 0 and no data follows.
      archive_entry_set_symlink(entry, e.content.c_str());
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name;
    if (e.kind == ZipEntry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace orvalo::testing
