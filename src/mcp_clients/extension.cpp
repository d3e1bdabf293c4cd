/*
 * Builds a zip bundle that describes this program as an MCP server and hands it to the desktop to
 * open. install_claude_desktop_extension collects the executable path, the manifest text and the
 * icon bytes first, then prepares the private folder, writes the archive and calls the opener, so
 * an unreadable icon ends the run before an earlier bundle is removed. Failures travel up as text,
 * with the failed step named on the way. libarchive writes into a descriptor opened here, which
 * stays open until the archive object is gone.
 */
#include "mcp_clients/extension.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "cloud_auth/endpoints.h"
#include "core/paths.h"
#include "core/strings.h"
#include "mcp_clients/registration.h"
#include "platform/opener.h"
#include "settings/store.h"

namespace orvalo::mcp_clients {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBundleFolder = "mcpb";

// The earliest time a zip entry can carry. The zip writer turns the time into local date fields,
// so the stamp is taken in local time.
time_t zip_epoch() {
  // tm_year counts from 1900, so 80 means 1980, and month 0 is January; tm_isdst -1 leaves it to
  // mktime to work out whether summer time applied.
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// For archives made by archive_write_new; freeing one that is still open also closes it, which can
// write to its descriptor.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive gives a null text when it has recorded no error, and a std::string must not be built
// from null.
std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// Writes one file entry, header first and then the bytes. The size has to be set before the header
// is written; empty content gives an entry with a header and no data call.
std::expected<void, std::string> add_entry(archive* a, const char* name, std::string_view bytes, time_t stamp) {
  std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
  if (!entry) return std::unexpected(std::string("out of memory"));
  archive_entry_set_pathname(entry.get(), name);
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  // Readable by whoever unpacks it: an unpacking tool applies the recorded mode as it is, and a
  // bundle without permission bits unpacked into files nobody could read.
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
  archive_entry_set_mtime(entry.get(), stamp, 0);
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return std::unexpected(archive_error(a));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const la_ssize_t n = archive_write_data(a, bytes.data() + done, bytes.size() - done);
    // Zero is treated as a failure too: it would leave done unchanged and the loop would never
    // end.
    if (n <= 0) return std::unexpected(archive_error(a));
    done += static_cast<std::size_t>(n);
  }
  return {};
}


// The bundle's private folder: created 0700, or an existing real folder of ours narrowed to 0700.
std::expected<fs::path, std::string> bundle_folder() {
  auto runtime = core::runtime_dir();
  if (!runtime) return std::unexpected(runtime.error());
  const fs::path folder = *runtime / kBundleFolder;
  // EEXIST says only that something has the name; the checks below decide whether it is a folder
  // that can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link at this path fails the folder test below
  // instead of being followed.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(fmt::format("{} is not a folder of this user", folder.string()));
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  return folder;
}

}  // namespace

// Cuts the text down in steps: the scheme goes first, then the path, the user part and the port,
// so user@host:8080/a@b ends as host. The path must go before the @ is looked for, since a path
// may hold an @ of its own.
std::string host_of(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  if (auto at = address.rfind('@'); at != std::string_view::npos) address.remove_prefix(at + 1);
  // A bracketed IPv6 host has colons of its own, so the cut at the first colon is skipped for it.
  if (!address.starts_with('[')) address = address.substr(0, address.find(':'));
  return std::string(address);
}

ExtensionIdentity extension_identity() {
  const std::string address = cloud_auth::cloud_config().project_web_address;
  return {.author_name = "Orvalo", .author_url = address, .homepage = address};
}

// The executable appears twice, as entry point and as command. The name is one that
// extension_installed_in looks for among installed extensions, so the two must change together.
nlohmann::json extension_manifest(const std::string& executable, const ExtensionIdentity& identity) {
  // nlohmann reads a brace list as an object when every element is a pair that starts with a
  // string; json::array states outright that a list is an array.
  return {
      {"manifest_version", "0.3"},
      {"name", "orvalo"},
      {"display_name", "Orvalo"},
      {"version", ORVALO_VERSION},
      {"description", "Search and read your recorded meetings \u2014 notes, action items, participants, transcripts."},
      {"author", {{"name", identity.author_name}, {"url", identity.author_url}}},
      {"homepage", identity.homepage},
      {"icon", "icon.png"},
      {"server",
       {{"type", "binary"},
        {"entry_point", executable},
        {"mcp_config", {{"command", executable}, {"args", nlohmann::json::array({"--mcp-serve"})}}}}},
      {"tools", nlohmann::json::array({
                    {{"name", "search_meetings"}, {"description", "Search across your recorded meetings by keyword"}},
                    {{"name", "get_meeting"},
                     {"description", "Read a meeting's notes, action items, participants, and transcript"}},
                    {{"name", "list_meetings"},
                     {"description", "Enumerate meetings as metadata (requires full archive access)"}},
                })},
      {"compatibility", {{"platforms", nlohmann::json::array({"darwin", "win32", "linux"})}}},
  };
}

std::expected<void, std::string> write_extension_bundle(const fs::path& bundle, std::string_view manifest,
                                                        std::string_view icon) {
  // A fresh file: whatever sits at the path (an earlier bundle, a planted link) is removed, and the
  // create refuses to follow or reuse anything that appears in between.
  if (::unlink(bundle.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(fmt::format("Could not create the bundle: {}", std::strerror(errno)));
  const int fd = ::open(bundle.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("Could not create the bundle: {}", std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // Declared after closer, so it is destroyed first: freeing the archive may still write, and the
  // descriptor must be open then.
  std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
  if (!a) return std::unexpected(std::string("zip: out of memory"));
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_set_options(a.get(), "zip:compression=deflate") != ARCHIVE_OK ||
      archive_write_open_fd(a.get(), fd) != ARCHIVE_OK)
    return std::unexpected("zip: " + archive_error(a.get()));
  const time_t stamp = zip_epoch();
  if (auto added = add_entry(a.get(), "manifest.json", manifest, stamp); !added)
    return std::unexpected("zip: " + added.error());
  if (auto added = add_entry(a.get(), "icon.png", icon, stamp); !added) return std::unexpected("zip: " + added.error());
  // Closing writes the zip's central directory, so it has to come before fsync and its result has
  // to be checked; without that directory the file is no complete zip.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return std::unexpected("zip: " + archive_error(a.get()));
  if (::fsync(fd) != 0) return std::unexpected(fmt::format("zip: {}", std::strerror(errno)));
  return {};
}

std::expected<std::string, std::string> install_claude_desktop_extension(platform::Opener& opener,
                                                                         const ExtensionIdentity& identity) {
  auto exe = running_executable();
  if (!exe) return std::unexpected(fmt::format("Could not locate the Orvalo binary: {}", exe.error()));
  const std::string executable = core::lossy_utf8(exe->native());

  std::string manifest;
  try {
    // dump throws when a string is not valid UTF-8; the catch turns that into an error text like
    // the others.
    manifest = extension_manifest(executable, identity).dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("manifest: {}", e.what()));
  }
  auto icon_path = core::resolve_resource(std::string(kIconResource));
  if (!icon_path) return std::unexpected(fmt::format("Could not locate the extension icon: {}", icon_path.error()));
  auto icon = settings::read_whole_file(*icon_path);
  if (!icon)
    return std::unexpected(fmt::format("Could not read the extension icon: {}: cannot read the file", icon_path->string()));

  auto folder = bundle_folder();
  if (!folder) return std::unexpected(fmt::format("Could not create the bundle: {}", folder.error()));
  const fs::path bundle = *folder / std::string(kBundleName);
  if (auto written = write_extension_bundle(bundle, manifest, *icon); !written) return std::unexpected(written.error());

  // The handler's own outcome is not ours to judge; only a handler that cannot be started is.
  if (auto opened = opener.open_path(bundle); !opened)
    return std::unexpected(fmt::format("Could not open the bundle: {}", opened.error()));
  return core::lossy_utf8(bundle.native());
}

}  // namespace orvalo::mcp_clients
