/*
 * Builds the support archive: a gzip-compressed tar that holds a JSON record of system and
 * settings data, followed by files from the log folder. Bytes flow one way: TarStream lays out
 * headers, bodies and padding, and GzipFile compresses them and writes to a descriptor it does not
 * own. A tar header states its member's size and goes out before the body, so the size has to be
 * known first, from fstat or from a filtered copy held in memory. A log file that cannot be read
 * is passed over with a warning, while a failed write of the stream ends the export.
 */
#include "commands/support/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/files.h"
#include "core/strings.h"
#include "log_privacy/filter.h"
#include "logging/log.h"
#include "settings/settings_store.h"

namespace orvalo::commands::support {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::commands::support";
// The tar unit: a header fills one block, bodies are padded to a multiple of it, and two zero
// blocks end the archive.
constexpr std::size_t kBlock = 512;
// Size of the read buffer for log files and of the output buffer for compressed bytes.
constexpr std::size_t kChunk = 64 * 1024;

std::string errno_text(int code) { return std::strerror(code); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same number twice, and by then the number may belong to another open
  // file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// ---- variant names of the enumerated settings ----

std::string_view variant(settings::KeyboardImplementation v) {
  // The names go into the JSON record as text. There is no default case, so a compiler that checks
  // switches can point out a new enumerator; the return after the switch covers a value that
  // matches none.
  switch (v) {
    case settings::KeyboardImplementation::Shell: return "Shell";
    case settings::KeyboardImplementation::NimboKeys: return "NimboKeys";
    case settings::KeyboardImplementation::Evdev: return "Evdev";
  }
  return "NimboKeys";
}

std::string_view variant(settings::OverlayPosition v) {
  switch (v) {
    case settings::OverlayPosition::None: return "None";
    case settings::OverlayPosition::Top: return "Top";
    case settings::OverlayPosition::Bottom: return "Bottom";
  }
  return "Bottom";
}

std::string_view variant(settings::PasteMethod v) {
  switch (v) {
    case settings::PasteMethod::CtrlV: return "CtrlV";
    case settings::PasteMethod::Direct: return "Direct";
    case settings::PasteMethod::None: return "None";
    case settings::PasteMethod::ShiftInsert: return "ShiftInsert";
    case settings::PasteMethod::CtrlShiftV: return "CtrlShiftV";
    case settings::PasteMethod::ExternalScript: return "ExternalScript";
  }
  return "CtrlV";
}

std::string_view variant(settings::TranscriptionMode v) {
  // Two-way choice: a value other than Local is written as the cloud name, so a third mode would
  // need its own case here. The TtsProvider overload below works the same way around None.
  return v == settings::TranscriptionMode::Local ? "Local" : "Cloud";
}

std::string_view variant(settings::TtsProvider v) { return v == settings::TtsProvider::None ? "None" : "Speechify"; }

std::string_view variant(settings::TypingTool v) {
  switch (v) {
    case settings::TypingTool::Auto: return "Auto";
    case settings::TypingTool::Wtype: return "Wtype";
    case settings::TypingTool::Kwtype: return "Kwtype";
    case settings::TypingTool::Dotool: return "Dotool";
    case settings::TypingTool::Ydotool: return "Ydotool";
    case settings::TypingTool::Xdotool: return "Xdotool";
  }
  return "Auto";
}

// A missing value becomes JSON null, so the key still appears in the record and shows that nothing
// was chosen.
nlohmann::json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// ---- gzip around the tar stream ----

class GzipFile {
 public:
  explicit GzipFile(int fd) : fd_(fd) {
    // zlib reads the allocator fields during deflateInit2; null there selects its default
    // allocators. The zeroed header likewise leaves out the optional name, comment and extra
    // field.
    std::memset(&stream_, 0, sizeof stream_);
    std::memset(&header_, 0, sizeof header_);
    // Window bits of 31 are 15 for the largest window plus 16, which asks zlib for a gzip wrapper
    // in place of its own.
    if (deflateInit2(&stream_, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      error_ = "cannot start the gzip stream";
      return;
    }
    // Marks that the destructor has a stream to release; after a failed init it must not call
    // deflateEnd.
    ready_ = true;
    // Time 0 means no timestamp and system 255 means unknown, so the gzip header does not vary
    // with the moment or the machine.
    header_.time = 0;
    header_.os = 255;
    // zlib keeps this pointer and reads the header during a later deflate call, so header_ has to
    // stay where it is. That is one reason why the class cannot be copied.
    if (deflateSetHeader(&stream_, &header_) != Z_OK) error_ = "cannot set the gzip header";
  }
  ~GzipFile() {
    if (ready_) deflateEnd(&stream_);
  }
  GzipFile(const GzipFile&) = delete;
  GzipFile& operator=(const GzipFile&) = delete;

  bool write(std::string_view bytes) { return pump(bytes, Z_NO_FLUSH); }
  // Call it once and last: it flushes what zlib still holds and writes the gzip trailer with the
  // checksum and length.
  bool finish() { return pump({}, Z_FINISH); }
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

 private:
  bool pump(std::string_view bytes, int flush) {
    // The first error sticks: later calls write nothing more and return false, and the text stays
    // for error().
    if (failed()) return false;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<uInt>(out_.size());
      const int rc = deflate(&stream_, flush);
      // The one result treated as a failure. Z_BUF_ERROR just means that no progress was possible,
      // as when the previous round exactly filled the buffer and nothing is left; the exit test
      // below then ends the loop.
      if (rc == Z_STREAM_ERROR) {
        error_ = "gzip stream error";
        return false;
      }
      const std::size_t produced = out_.size() - stream_.avail_out;
      if (!write_out(produced)) return false;
      // When finishing, the loop runs until zlib reports the end of the stream. Otherwise the
      // input must be used up and the output buffer not full, since a full buffer may mean that
      // more output is waiting.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0)) return true;
    }
  }

  bool write_out(std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      // write may take fewer bytes than offered, so the rest is sent in further rounds. A return
      // of 0 counts as EIO, because retrying it could loop for ever.
      const ssize_t w = ::write(fd_, out_.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error_ = errno_text(w < 0 ? errno : EIO);
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    return true;
  }

  int fd_;
  bool ready_ = false;
  z_stream stream_;
  gz_header header_;
  std::array<Bytef, kChunk> out_{};
  std::string error_;
};

// ---- GNU tar ----

struct TarFields {
  std::uint64_t size = 0;
  std::uint32_t mode = 0644;
  std::uint64_t mtime = 0;
  std::optional<std::uint64_t> uid;  // nullopt: the field stays zero bytes
  std::optional<std::uint64_t> gid;
  // A zero byte is the old tar mark for a regular file, used for members made from memory. Copied
  // files set '0' and long-name records 'L'.
  char type = '\0';
};

void put_octal(char* field, std::size_t width, std::uint64_t value) {
  // width - 1 zero-padded octal digits and a NUL.
  const std::string digits = fmt::format("{:0{}o}", value, width - 1);
  // Copies the last width - 1 digits. With width 8, mode 0644 becomes "0000644" and the NUL below
  // fills the eighth byte.
  std::memcpy(field, digits.data() + (digits.size() - (width - 1)), width - 1);
  field[width - 1] = '\0';
}

std::array<char, kBlock> tar_header(std::string_view name, const TarFields& f) {
  std::array<char, kBlock> h{};
  // A name of exactly 100 bytes fills the field with no NUL, which tar allows. Of a longer name
  // the first 100 bytes go here, and TarStream::begin has already sent the full one.
  std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  put_octal(h.data() + 100, 8, f.mode);
  if (f.uid) put_octal(h.data() + 108, 8, *f.uid);
  if (f.gid) put_octal(h.data() + 116, 8, *f.gid);
  put_octal(h.data() + 124, 12, f.size);
  put_octal(h.data() + 136, 12, f.mtime);
  h[156] = f.type;
  std::memcpy(h.data() + 257, "ustar  ", 8);  // GNU magic "ustar " and version " \0"
  // The checksum is defined as the sum of the header with its own field read as eight spaces. The
  // other fields must therefore be in place before this point, and a field changed later would
  // invalidate the sum.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  // The bytes are summed as unsigned: a UTF-8 name has bytes above 127, which a signed char would
  // subtract.
  for (char c : h) sum += static_cast<unsigned char>(c);
  put_octal(h.data() + 148, 8, sum);
  return h;
}

class TarStream {
 public:
  explicit TarStream(GzipFile& out) : out_(out) {}

  // The member's header (with a GNU long-name record first when the path needs one).
  bool begin(std::string_view path, const TarFields& fields) {
    if (path.size() > 100) {
      // The record's data is the path with its NUL, and the size counts both. A path of 120 bytes
      // gives 121 bytes of data and 391 of padding, so with its header the record takes 1024 bytes
      // before the member's real header.
      const std::string data = std::string(path) + '\0';
      TarFields link{.size = data.size(), .mode = 0644, .mtime = 0, .uid = 0, .gid = 0, .type = 'L'};
      const auto h = tar_header("././@LongLink", link);
      if (!out_.write({h.data(), h.size()}) || !out_.write(data) || !pad(data.size())) return false;
    }
    const auto h = tar_header(path, fields);
    return out_.write({h.data(), h.size()});
  }
  bool body(std::string_view bytes) { return out_.write(bytes); }
  // Fills the last block of a body. A size of 700 leaves 188 bytes in the second block and gets
  // 324 zeros; an empty body or an exact multiple gets none. Without it the next header would not
  // start on a block boundary.
  bool pad(std::uint64_t size) {
    const std::size_t rest = static_cast<std::size_t>(size % kBlock);
    if (rest == 0) return true;
    static const std::array<char, kBlock> zeros{};
    return out_.write({zeros.data(), kBlock - rest});
  }
  // Writes a whole member from memory. It keeps the TarFields defaults: mode 0644, time 0 and no
  // owner.
  bool add(std::string_view path, std::string_view bytes) {
    TarFields f{.size = bytes.size()};
    return begin(path, f) && body(bytes) && pad(bytes.size());
  }
  // The two zero blocks tell a reader that no further member follows, so this comes after the last
  // one and before GzipFile::finish.
  bool end() {
    static const std::array<char, 2 * kBlock> zeros{};
    return out_.write({zeros.data(), zeros.size()});
  }

 private:
  GzipFile& out_;
};

// A read-only descriptor of a regular file (links followed) and its metadata.
std::expected<int, std::string> open_regular(const std::filesystem::path& path, struct stat& st) {
  // On success the open descriptor passes to the caller, who has to close it.
  auto fd = core::open_regular_file(path);
  if (!fd) return fd;
  // fstat asks about the descriptor and not the path, so the metadata belongs to the file that was
  // really opened, even if the name has since been given to another.
  if (::fstat(*fd, &st) != 0) {
    // errno is saved first because close may overwrite it.
    const int code = errno;
    ::close(*fd);
    return std::unexpected(errno_text(code));
  }
  return fd;
}

// Outcome of copying one file: ok, a problem with that file only, or the archive itself failed.
enum class Copy { Ok, Skip, Fatal };

// Streams exactly st.st_size bytes from `fd`, the descriptor the header was taken from, so a
// logger appending meanwhile cannot make the member longer than its header says. A file that
// shrank meanwhile is padded with zeros to keep the stream whole.
Copy copy_unscrubbed(TarStream& tar, int fd, const struct stat& st, const std::string& member, std::string& problem) {
  // This one size governs the header, the number of bytes copied and the padding. The caller must
  // pass an empty problem, since the result at the end is read from it.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  TarFields f{.size = size,
              .mode = static_cast<std::uint32_t>(st.st_mode & 07777),
              .mtime = static_cast<std::uint64_t>(std::max<time_t>(st.st_mtime, 0)),
              .uid = st.st_uid,
              .gid = st.st_gid,
              .type = '0'};
  if (!tar.begin(member, f)) return Copy::Fatal;
  std::string buf(kChunk, '\0');
  std::uint64_t left = size;
  while (left > 0) {
    // Never asks for more than is left. If the header says 100000 and the file is cut to 70000,
    // the reads give 65536 and 4464 bytes, the next gives 0, and 30000 zeros make up the member.
    const ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The header is out: fill the member so the archive stays readable, and say so.
      problem = n < 0 ? errno_text(errno) : "file shrank while it was copied";
      std::fill(buf.begin(), buf.end(), '\0');
      while (left > 0) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        if (!tar.body({buf.data(), k})) return Copy::Fatal;
        left -= k;
      }
      break;
    }
    if (!tar.body({buf.data(), static_cast<std::size_t>(n)})) return Copy::Fatal;
    left -= static_cast<std::uint64_t>(n);
  }
  // Pads by the size in the header, which is also what went out when zeros were filled in. Skip
  // then tells the caller that the member is present but incomplete.
  if (!tar.pad(size)) return Copy::Fatal;
  return problem.empty() ? Copy::Ok : Copy::Skip;
}

// The filtered copy of a whole file: CRLF and LF lines end in one LF, a last line gains one, a
// line that is not UTF-8 is left out. A read error gives the error text.
std::expected<std::string, std::string> scrubbed_copy(int fd, std::string_view home) {
  // The copy is built whole in memory because scrubbing can change a line's length, and the tar
  // header needs the final size before the first byte of the body.
  std::string copy;
  auto read = read_lines(fd, kChunk, [&](std::string& line) {
    // Returning true asks read_lines to go on, so just this line is dropped and the rest of the
    // file is still read.
    if (!core::is_valid_utf8(line)) return true;
    log_privacy::scrub_line(line, home);
    copy += line;
    copy += '\n';
    return true;
  });
  if (!read) return std::unexpected(read.error());
  return copy;
}

}  // namespace

std::expected<LineRead, std::string> read_lines(int fd, std::size_t buffer,
                                                const std::function<bool(std::string& line)>& on_line) {
  // Holds the start of a line until its newline arrives, so a line may span any number of reads.
  // The buffer size must be at least 1, as a read of 0 bytes would look like the end of the file.
  std::string pending;
  std::string buf(buffer, '\0');
  auto emit = [&] {
    // The carriage return is removed here, when the line is complete, so a CRLF split over two
    // reads works too: "ab\r" followed by "\ncd" gives "ab" and then "cd". One carriage return is
    // removed at most.
    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
    const bool go_on = on_line(pending);
    pending.clear();
    return go_on;
  };
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    for (;;) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, nl));
      if (!emit()) return LineRead::Stopped;
      chunk.remove_prefix(nl + 1);
    }
  }
  // Delivers a last line that has no newline. A file that ends in a newline leaves pending empty,
  // so no extra blank line is reported.
  if (!pending.empty() && !emit()) return LineRead::Stopped;
  return LineRead::End;
}

std::string support_os() { return "linux"; }

std::string support_arch() {
  // The machine name comes from the running kernel and not from the build, for example "x86_64".
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

std::string local_rfc3339(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds down before 1970 as well, so the fraction is never negative: a quarter second
  // before the epoch becomes second -1 plus 750000000 nanoseconds.
  const auto secs = floor<seconds>(when);
  const auto nanos = duration_cast<nanoseconds>(when - secs).count();
  const std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The fraction takes the shortest of three, six or nine digits that loses nothing: 500000000
  // gives ".500" and 1500000 gives ".001500". A whole second gets no fraction.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
    else out += fmt::format(".{:09}", nanos);
  }
  const long offset = tm.tm_gmtoff;
  // The sign is taken off first so that hours and minutes are split from a positive number. An
  // offset of -12600 seconds gives 3 hours and 30 minutes, written "-03:30".
  const long mag = offset < 0 ? -offset : offset;
  out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', mag / 3600, mag % 3600 / 60);
  return out;
}

std::string support_base_name(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The text has 17 characters for a four-digit year, well within the array. It holds no colon or
  // slash, so it can serve as part of a file name, and its whole-second precision gives two calls
  // within one second the same name.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &tm);
  return std::string("orvalo-support-") + text;
}

SystemInfo collect_system_info(const core::Clock& clock) {
  // The fields below are read from this one copy, so they belong to the same state of the
  // settings.
  const settings::AppSettings s = settings::get_settings();
  SystemInfo info;
  info.exported_at = local_rfc3339(clock.now());
  info.app_version = ORVALO_VERSION;
  info.os = support_os();
  info.arch = support_arch();
  nlohmann::json snapshot = nlohmann::json::object();  // sorted by key (byte order)
  // The settings are picked by name, so a newly added one stays out of the record until it gets a
  // line here.
  snapshot["always_on_microphone"] = s.always_on_microphone;
  snapshot["audio_feedback"] = s.audio_feedback;
  snapshot["keyboard_implementation"] = variant(s.keyboard_implementation);
  snapshot["overlay_position"] = variant(s.overlay_position);
  snapshot["paste_method"] = variant(s.paste_method);
  snapshot["push_to_talk"] = s.push_to_talk;
  // JSON has no NaN or infinity, so such a speed is written as null.
  snapshot["read_aloud_speed"] =
      std::isfinite(s.read_aloud_speed) ? nlohmann::json(s.read_aloud_speed) : nlohmann::json(nullptr);
  snapshot["selected_language"] = s.selected_language;
  snapshot["selected_microphone"] = optional_text(s.selected_microphone);
  snapshot["selected_model"] = s.selected_model;
  snapshot["selected_output_device"] = optional_text(s.selected_output_device);
  snapshot["transcription_mode"] = variant(s.transcription_mode);
  snapshot["translate_to_english"] = s.translate_to_english;
  snapshot["tts_provider"] = variant(s.tts_provider);
  snapshot["tts_voice"] = s.tts_voice;
  snapshot["typing_tool"] = variant(s.typing_tool);
  info.settings = std::move(snapshot);
  return info;
}

std::string system_info_json(const SystemInfo& info) {
  try {
    // The ordered type keeps the order of insertion: the four fixed fields come first and the
    // settings follow in their sorted order.
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["exported_at"] = info.exported_at;
    record["app_version"] = info.app_version;
    record["os"] = info.os;
    record["arch"] = info.arch;
    // Indexing by key replaces an existing entry, so a setting named like one of the fixed fields
    // would overwrite its value. Settings that are not an object add nothing.
    if (info.settings.is_object()) {
      for (const auto& [key, value] : info.settings.items()) record[key] = value;
    }
    // dump throws on a string that is not valid UTF-8, which a device name could be. The catch
    // then returns the fixed text in place of the record.
    return record.dump(2);
  } catch (const nlohmann::json::exception&) {
    return kSystemInfoSerializeFailed;
  }
}

namespace {

// The gzip-compressed tar stream into `fd`: the record, then the log folder's files.
std::expected<void, std::string> write_archive_stream(int fd, const ArchiveOptions& o) {
  GzipFile gz(fd);
  TarStream tar(gz);
  auto write_failed = [&] {
    // A failed write of ours leaves errno for the caller; a stream error is its own text.
    return std::unexpected(gz.error().empty() ? std::string() : gz.error());
  };

  // The record goes first, so it is in the stream whatever the log folder holds.
  if (!tar.add(o.base_name + "/" + kSystemInfoName, system_info_json(o.info))) return write_failed();

  std::error_code ec;
  // An error while looking counts as no folder. That is logged and the archive still gets its
  // record, whereas a folder that exists but cannot be opened ends the export.
  const bool folder = std::filesystem::is_directory(o.log_folder, ec);
  if (!folder) {
    logging::warn(kTarget, "export_logs: log dir {} does not exist", o.log_folder.string());
  } else {
    std::filesystem::directory_iterator it(o.log_folder, ec);
    if (ec) return std::unexpected(ec.message());
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(ec.message());
      const auto path = it->path();
      const std::string name = path.filename().string();
      // Only regular files that are in the log folder themselves: a symbolic link there (to a key
      // in ~/.ssh, say) is not followed, nor is a file swapped for one after this look.
      struct stat st {};
      // lstat describes a link itself, so a link fails the regular-file test, as do subfolders and
      // sockets. Among those left out here just links are logged; names that are not UTF-8 are
      // passed over without a message.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !core::is_valid_utf8(name)) {
        if (S_ISLNK(st.st_mode)) logging::warn(kTarget, "export_logs: skipping {}: a link is not followed", path.string());
        continue;
      }
      const std::string member = o.base_name + "/" + name;
      // Kept because open_regular overwrites st with the data of the file it opened, and the two
      // have to be compared.
      const struct stat looked = st;
      auto opened = open_regular(path, st);
      // Device and inode together identify a file. If a log was rotated between the look and the
      // open, the name now leads to another inode and the file is skipped. No Fd owns the
      // descriptor yet, so this path closes it by hand.
      if (opened && (st.st_dev != looked.st_dev || st.st_ino != looked.st_ino)) {
        ::close(*opened);
        logging::warn(kTarget, "export_logs: skipping {}: it changed while it was read", path.string());
        continue;
      }
      if (!o.scrub) {
        if (!opened) {
          logging::warn(kTarget, "export_logs: skipping {}: {}", path.string(), opened.error());
          continue;
        }
        // Takes over the descriptor, so the paths out of this block below close it.
        Fd in(*opened);
        std::string problem;
        const Copy copied = copy_unscrubbed(tar, in.fd, st, member, problem);
        // The stream itself is broken, so the export ends here. A Skip leaves a complete member
        // padded with zeros, and the loop goes on after a warning.
        if (copied == Copy::Fatal) return write_failed();
        if (copied == Copy::Skip)
          logging::warn(kTarget, "export_logs: {} was cut short in the archive: {}", path.string(), problem);
        continue;
      }
      if (!opened) {
        logging::warn(kTarget, "export_logs: could not scrub {}, omitting: {}", path.string(), opened.error());
        continue;
      }
      Fd in(*opened);
      // Nothing of this file has been written at this point, so if the filtering fails it can be
      // left out whole. Its unfiltered text does not take its place.
      auto copy = scrubbed_copy(in.fd, o.home_text);
      if (!copy) {
        logging::warn(kTarget, "export_logs: could not scrub {}, omitting: {}", path.string(), copy.error());
        continue;
      }
      if (!tar.add(member, *copy)) return write_failed();
    }
  }

  // The order matters: the end blocks are part of the compressed data, and finish then closes the
  // gzip stream. Without finish, unpacking would report a truncated file.
  if (!tar.end() || !gz.finish()) return write_failed();
  return {};
}

}  // namespace

std::expected<void, ArchiveError> build_support_archive(const ArchiveOptions& o) {
  // A taken name is answered before anything is built; one taken while building is kept too.
  if (struct stat st {}; ::lstat(o.archive_path.c_str(), &st) == 0)
    return std::unexpected(ArchiveError{errno_text(EEXIST), true});
  // Runs the stream writer on the descriptor it supplies. With replace off, a file that has
  // appeared under this name in the meantime is not overwritten.
  auto written = core::write_file_atomically(
      o.archive_path, [&o](int fd) { return write_archive_stream(fd, o); },
      {.mode = static_cast<unsigned>(o.mode), .replace = false, .hidden = true});
  if (written) return {};
  const auto& failure = written.error();
  // Just EEXIST from the move step means that the name was taken. The flag lets the caller tell
  // that case from other failures, for instance to try another name.
  const bool taken = failure.step == core::WriteFailure::Step::Move && failure.code == EEXIST;
  // The stream writer can return an empty text, so a failure with neither a code nor a message
  // gets a general one and the caller is not left with a blank error.
  if (failure.code == 0 && failure.message.empty()) return std::unexpected(ArchiveError{"write failed", taken});
  return std::unexpected(ArchiveError{failure.message, taken});
}

}  // namespace orvalo::commands::support
