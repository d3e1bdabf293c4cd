#include "managers/model/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <fmt/format.h>

#include "core/files.h"
#include "core/strings.h"

namespace orvalo::managers::model {
namespace fs = std::filesystem;

namespace {

// whisper.cpp's file magic, "ggml" read as a little-endian 32-bit number.
constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
// Magic, eleven hyper-parameters, then the mel filter bank's two dimensions.
constexpr std::size_t kWhisperHeaderBytes = 4 + 11 * 4 + 2 * 4;
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;

std::string errno_text(int error) { return std::strerror(error); }

std::string shown(const fs::path& p) { return core::lossy_utf8(p.string()); }

std::int32_t read_i32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(v);
}

// Every name of `alternatives` ("a|b").
std::vector<std::string> split_alternatives(std::string_view alternatives) {
  std::vector<std::string> out;
  while (true) {
    const auto bar = alternatives.find('|');
    out.emplace_back(alternatives.substr(0, bar));
    if (bar == std::string_view::npos) break;
    alternatives.remove_prefix(bar + 1);
  }
  return out;
}

std::string_view engine_label(EngineType engine) {
  switch (engine) {
    case EngineType::Parakeet:
      return "Parakeet";
    case EngineType::MoonshineStreaming:
      return "Moonshine";
    case EngineType::Whisper:
      break;
  }
  return "whisper.cpp";
}

void close_all(std::vector<SourceFile>& files) {
  for (auto& f : files) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
  }
}

// Copies exactly `size` bytes of `from` (from its start) to `to`; the source must end there.
std::expected<void, std::string> copy_exactly(int from, int to, std::uint64_t size, std::string_view name) {
  std::vector<char> buffer(kCopyBuffer);
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    const ssize_t got = ::pread(from, buffer.data(), want, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Couldn't read {}: {}", name, errno_text(errno)));
    }
    if (got == 0) return std::unexpected(fmt::format("{} became shorter while it was being copied", name));
    if (!core::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))))
      return std::unexpected(fmt::format("Couldn't write {}: {}", name, errno_text(errno)));
    done += static_cast<std::uint64_t>(got);
  }
  char extra = 0;
  ssize_t more = 0;
  do {
    more = ::pread(from, &extra, 1, static_cast<off_t>(size));
  } while (more < 0 && errno == EINTR);
  if (more > 0) return std::unexpected(fmt::format("{} grew while it was being copied", name));
  return {};
}

std::expected<ModelSource, std::string> open_whisper_file(const fs::path& path) {
  int os_error = 0;
  auto fd = core::open_regular_file(path, &os_error);
  if (!fd) {
    if (os_error == 0) return std::unexpected(fmt::format("{} is not a regular file or folder", shown(path)));
    return std::unexpected(fmt::format("Couldn't open {}: {}", shown(path), fd.error()));
  }
  ModelSource source;
  source.name = core::lossy_utf8(path.filename().string());
  source.files.push_back({source.name, *fd, 0});
  struct stat st {};
  if (::fstat(*fd, &st) != 0) return std::unexpected(fmt::format("Couldn't read {}: {}", shown(path), errno_text(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  source.files[0].size = size;
  source.total_bytes = size;
  if (size > kMaxInstallBytes)
    return std::unexpected(fmt::format("{} is larger than 8 GiB, more than any speech model this application loads",
                                       shown(path)));
  std::string header(kWhisperHeaderBytes, '\0');
  std::size_t have = 0;
  while (have < header.size()) {
    const ssize_t got = ::pread(*fd, header.data() + have, header.size() - have, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(fmt::format("Couldn't read {}: {}", shown(path), errno_text(errno)));
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  header.resize(have);
  if (auto problem = whisper_header_problem(header, size))
    return std::unexpected(fmt::format("{} is not a whisper.cpp model: {}", shown(path), *problem));
  return source;
}

std::expected<ModelSource, std::string> open_model_folder(const fs::path& path) {
  const int dir_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::unexpected(fmt::format("Couldn't open {}: {}", shown(path), errno_text(errno)));
  struct DirCloser {
    int fd;
    ~DirCloser() { ::close(fd); }
  } dir_closer{dir_fd};

  const int list_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0) return std::unexpected(fmt::format("Couldn't list {}: {}", shown(path), errno_text(errno)));
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return std::unexpected(fmt::format("Couldn't list {}: {}", shown(path), errno_text(errno)));
  }
  std::set<std::string> regular, other;
  std::size_t entries = 0;
  bool too_many = false;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (++entries > kMaxFolderEntries) {
      too_many = true;
      break;
    }
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) regular.insert(name);
    else other.insert(name);
  }
  ::closedir(dir);
  if (too_many)
    return std::unexpected(fmt::format("{} holds more than {} entries, too many for a speech model folder", shown(path),
                                       kMaxFolderEntries));

  const auto has = [&](const std::set<std::string>& in, const std::vector<std::string>& alternatives) {
    for (const auto& a : alternatives)
      if (in.contains(a)) return true;
    return false;
  };
  EngineType engine;
  std::vector<std::string> required;
  if (regular.contains("streaming_config.json") || other.contains("streaming_config.json")) {
    engine = EngineType::MoonshineStreaming;
    required = required_moonshine_files();
  } else {
    engine = EngineType::Parakeet;
    required = required_parakeet_files();
    bool any = false;
    for (const auto& r : required) any = any || has(regular, split_alternatives(r)) || has(other, split_alternatives(r));
    if (!any)
      return std::unexpected(fmt::format(
          "{} is not a Parakeet or Moonshine model folder: it holds none of the files those engines open", shown(path)));
  }
  for (const auto& r : required) {
    const auto alternatives = split_alternatives(r);
    if (has(regular, alternatives)) continue;
    for (const auto& a : alternatives) {
      if (other.contains(a))
        return std::unexpected(fmt::format("{} is not a usable {} model folder: {} is a link or not a regular file",
                                           shown(path), engine_label(engine), a));
    }
    return std::unexpected(
        fmt::format("{} is not a {} model folder: {} is missing", shown(path), engine_label(engine), alternatives[0]));
  }

  ModelSource source;
  source.engine = engine;
  source.is_directory = true;
  source.name = core::lossy_utf8(path.filename().string());
  for (const auto& name : regular) {
    // Opened without following a link and without waiting on a FIFO swapped in meanwhile.
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("Couldn't open {}: {}", shown(path / name), errno_text(errno)));
    source.files.push_back({name, fd, 0});
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return std::unexpected(fmt::format("{} is not a regular file", shown(path / name)));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    source.files.back().size = static_cast<std::uint64_t>(st.st_size);
    source.total_bytes += source.files.back().size;
    if (source.total_bytes > kMaxInstallBytes)
      return std::unexpected(fmt::format(
          "{} holds more than 8 GiB, more than any speech model this application loads", shown(path)));
  }
  for (const auto& r : required) {
    for (const auto& f : source.files) {
      for (const auto& a : split_alternatives(r)) {
        if (f.name == a && f.size == 0)
          return std::unexpected(
              fmt::format("{} is not a usable {} model folder: {} is empty", shown(path), engine_label(engine), a));
      }
    }
  }
  return source;
}

std::atomic<unsigned> temporary_counter{0};

}  // namespace

std::vector<std::string> required_parakeet_files() {
  return {"encoder-model.int8.onnx|encoder-model.onnx", "decoder_joint-model.int8.onnx|decoder_joint-model.onnx",
          "nemo128.onnx", "vocab.txt"};
}

std::vector<std::string> required_moonshine_files() {
  return {"streaming_config.json", "frontend.ort|frontend.onnx", "encoder.ort|encoder.onnx",
          "adapter.ort|adapter.onnx", "cross_kv.ort|cross_kv.onnx", "decoder_kv.ort|decoder_kv.onnx",
          "tokenizer.bin"};
}

std::optional<EngineType> folder_model_engine(const fs::path& folder) {
  const auto complete = [&](const std::vector<std::string>& required) {
    for (const auto& r : required) {
      bool found = false;
      for (const auto& a : split_alternatives(r)) {
        std::error_code ec;
        if (fs::is_regular_file(fs::status(folder / a, ec))) found = true;
      }
      if (!found) return false;
    }
    return true;
  };
  if (complete(required_moonshine_files())) return EngineType::MoonshineStreaming;
  if (complete(required_parakeet_files())) return EngineType::Parakeet;
  return std::nullopt;
}

ModelSource::ModelSource(ModelSource&& other) noexcept { *this = std::move(other); }

ModelSource& ModelSource::operator=(ModelSource&& other) noexcept {
  if (this == &other) return *this;
  close_all(files);
  engine = other.engine;
  is_directory = other.is_directory;
  name = std::move(other.name);
  files = std::move(other.files);
  total_bytes = other.total_bytes;
  other.files.clear();
  return *this;
}

ModelSource::~ModelSource() { close_all(files); }

std::optional<std::string> whisper_header_problem(std::string_view header, std::uint64_t file_size) {
  if (header.size() < 4) return std::string("it is too short to hold a model header");
  if (static_cast<std::uint32_t>(read_i32(header, 0)) != kGgmlMagic)
    return std::string("it does not start with the ggml magic");
  if (header.size() < kWhisperHeaderBytes) return std::string("it ends inside its header");
  struct Field {
    const char* name;
    std::int32_t low, high;
  };
  // The eleven hyper-parameters in file order, each with the range a model whisper.cpp loads has.
  static constexpr Field kFields[] = {
      {"n_vocab", 1, 1 << 20},     {"n_audio_ctx", 1, 1 << 16},  {"n_audio_state", 1, 1 << 15},
      {"n_audio_head", 1, 1024},   {"n_audio_layer", 1, 1024},   {"n_text_ctx", 1, 1 << 16},
      {"n_text_state", 1, 1 << 15}, {"n_text_head", 1, 1024},    {"n_text_layer", 1, 1024},
      {"n_mels", 1, 1024},         {"ftype", 0, 100'000},
  };
  std::int32_t values[11];
  for (std::size_t i = 0; i < 11; ++i) {
    values[i] = read_i32(header, 4 + 4 * i);
    if (values[i] < kFields[i].low || values[i] > kFields[i].high)
      return fmt::format("its header is not one whisper.cpp can load ({} = {})", kFields[i].name, values[i]);
  }
  const std::int32_t n_mels = values[9];
  if (n_mels != 80 && n_mels != 128)
    return fmt::format("its header is not one whisper.cpp can load (n_mels = {})", n_mels);
  // ftype: the quantisation version times 1000 plus a ggml type.
  if (values[10] % 1000 > 40)
    return fmt::format("its header is not one whisper.cpp can load (ftype = {})", values[10]);
  const std::int32_t filter_mels = read_i32(header, 48);
  const std::int32_t filter_fft = read_i32(header, 52);
  if (filter_mels != n_mels || filter_fft < 1 || filter_fft > 4096)
    return fmt::format("its mel filter bank ({} x {}) does not match its header", filter_mels, filter_fft);
  const std::uint64_t filters_end =
      kWhisperHeaderBytes + static_cast<std::uint64_t>(filter_mels) * static_cast<std::uint64_t>(filter_fft) * 4;
  if (file_size < filters_end) return std::string("it ends inside its mel filter bank");
  if (file_size < kMinWhisperBytes)
    return fmt::format("at {} bytes it is too small to hold a model's weights", file_size);
  return std::nullopt;
}

std::expected<ModelSource, std::string> open_model_source(const fs::path& path) {
  if (path.empty()) return std::unexpected(std::string("No model file or folder was given"));
  if (!path.is_absolute()) return std::unexpected(fmt::format("The model path must be absolute: {}", shown(path)));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(fmt::format("There is no file or folder at {}", shown(path)));
    return std::unexpected(fmt::format("Couldn't read {}: {}", shown(path), errno_text(errno)));
  }
  if (S_ISDIR(st.st_mode)) return open_model_folder(path);
  if (S_ISREG(st.st_mode)) return open_whisper_file(path);
  return std::unexpected(fmt::format("{} is not a regular file or folder", shown(path)));
}

std::expected<void, CopyFailure> copy_model_source(const ModelSource& source, const fs::path& models_dir,
                                                   const std::string& target_name) {
  const fs::path target = models_dir / target_name;
  if (!source.is_directory) {
    const SourceFile& file = source.files.at(0);
    auto written = core::write_file_atomically(
        target, [&](int fd) { return copy_exactly(file.fd, fd, file.size, source.name); },
        {.replace = false, .hidden = true});
    if (written) return {};
    CopyFailure failure;
    failure.name_taken = written.error().step == core::WriteFailure::Step::Move && written.error().code == EEXIST;
    failure.message = written.error().code == 0
                          ? written.error().message
                          : fmt::format("Couldn't copy {}: {}", source.name, written.error().message);
    return std::unexpected(std::move(failure));
  }

  const fs::path temporary =
      models_dir / fmt::format(".{}.installing.{}.{}", target_name, ::getpid(), temporary_counter.fetch_add(1));
  if (::mkdir(temporary.c_str(), core::kPrivateFolderMode) != 0)
    return std::unexpected(CopyFailure{fmt::format("Couldn't create {}: {}", shown(temporary), errno_text(errno))});
  const auto fail = [&](std::string message, bool taken = false) -> std::expected<void, CopyFailure> {
    std::error_code ec;
    fs::remove_all(temporary, ec);
    return std::unexpected(CopyFailure{std::move(message), taken});
  };
  for (const auto& file : source.files) {
    const fs::path out_path = temporary / file.name;
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, core::kPrivateFileMode);
    if (out < 0) return fail(fmt::format("Couldn't create {}: {}", shown(out_path), errno_text(errno)));
    auto copied = copy_exactly(file.fd, out, file.size, file.name);
    const bool flushed = copied && ::fsync(out) == 0;
    const int flush_error = errno;
    ::close(out);
    if (!copied) return fail(copied.error());
    if (!flushed) return fail(fmt::format("Couldn't write {}: {}", file.name, errno_text(flush_error)));
  }
  core::sync_folder(temporary);
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    return fail(fmt::format("Couldn't move {} into place: {}", target_name, errno_text(error)), error == EEXIST);
  }
  core::sync_folder(models_dir);
  return {};
}

std::optional<std::uint64_t> free_bytes(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace orvalo::managers::model
