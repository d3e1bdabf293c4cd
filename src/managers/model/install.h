// Speech models the user already has: recognising a whisper.cpp file or a Parakeet or Moonshine
// model folder from what the engines read, and copying one into the models folder so that it
// appears there whole or not at all.
//
//   auto source = open_model_source("/home/me/ggml-base.en.bin");   // checked, kept open
//   if (!source) show(source.error());                               // "… is not a whisper.cpp model …"
//   auto copied = copy_model_source(*source, models_dir, "ggml-base.en.bin");
//
// The checks read the descriptors the copy then reads, so a file swapped after the check is not
// what gets copied. Entries of a model folder are never followed through a symbolic link, and
// only its regular files are copied. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managers/model/model_info.h"

namespace orvalo::managers::model {

// The largest model this application copies in: more is no speech model it can load.
inline constexpr std::uint64_t kMaxInstallBytes = std::uint64_t{8} << 30;  // 8 GiB
// The smallest whisper.cpp file taken for a model (the header and mel filters alone are ~64 KB).
inline constexpr std::uint64_t kMinWhisperBytes = std::uint64_t{1} << 20;  // 1 MiB
// A model folder holds a handful of files; a folder with more entries than this is not one.
inline constexpr std::size_t kMaxFolderEntries = 256;
// Free space kept beyond the model's own size when copying.
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{64} << 20;  // 64 MiB

// The files each folder engine opens ("a|b": either name serves).
std::vector<std::string> required_parakeet_files();
std::vector<std::string> required_moonshine_files();

// Which folder engine a model folder in the models folder is for, from the names of its regular
// files (links followed, as the engines follow them); none when it is neither.
std::optional<EngineType> folder_model_engine(const std::filesystem::path& folder);

// One file of an opened source: its name and an open read descriptor (closed with the source).
struct SourceFile {
  std::string name;
  int fd = -1;
  std::uint64_t size = 0;
};

// A checked model the user picked, with its files open.
class ModelSource {
 public:
  ModelSource() = default;
  ModelSource(ModelSource&&) noexcept;
  ModelSource& operator=(ModelSource&&) noexcept;
  ~ModelSource();

  EngineType engine = EngineType::Whisper;
  bool is_directory = false;
  std::string name;                // the file's or folder's own name
  std::vector<SourceFile> files;   // one for a Whisper file
  std::uint64_t total_bytes = 0;
};

// Opens and checks `path`: a regular file must be a whisper.cpp model (the ggml magic and a
// header whisper.cpp can load, 1 MiB to 8 GiB); a folder must hold the files Parakeet or Moonshine
// open, as regular files (not links), 8 GiB at most in all. Anything else (missing, FIFO, device,
// socket, a link inside a folder standing for a needed file) is refused with a sentence for the
// user. Nothing is written.
std::expected<ModelSource, std::string> open_model_source(const std::filesystem::path& path);

// Why a whisper.cpp header is refused, or none when whisper.cpp can load it. `header` holds the
// first bytes of the file (at least 56 are read), `file_size` its length.
std::optional<std::string> whisper_header_problem(std::string_view header, std::uint64_t file_size);

// Copies `source` into `models_dir` under `target_name`: into a hidden temporary beside it,
// flushed, then moved in only while the name is free (EEXIST-style failure otherwise, with
// `name_taken` set). A failure removes the temporary; the folder never shows a half-copied model.
struct CopyFailure {
  std::string message;
  bool name_taken = false;
};
std::expected<void, CopyFailure> copy_model_source(const ModelSource& source, const std::filesystem::path& models_dir,
                                                   const std::string& target_name);

// Bytes free for this user on the file system of `folder`, or none when it cannot be read.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);

}  // namespace orvalo::managers::model
