// The Voice Lab's kept takes: one audio file per take and the list "history.json" of all takes,
// newest first, both in the "voice_lab" folder of the account's data folder.
//
//   const auto folder = ORVALO_TRY(voice_lab::voice_lab_dir());
//   auto takes = voice_lab::load_voice_lab_takes(folder);       // a damaged list reads as empty
//   ORVALO_TRY_VOID(voice_lab::add_voice_lab_take(folder, take)); // newest first, at most 200
//
// The list is written whole through "history.json.tmp" and a rename (two-space indentation, the
// writer's number forms), so a reader never sees half a list. "path" is never trusted on reading:
// it is rebuilt from the folder and "file_name". Files are only touched for a name of the form
// "take-<digits>-<digits>.<mp3|wav|flac>", so a planted "../x" or absolute name reaches nothing
// outside the folder. The load-change-save of add and delete runs under one process-wide lock,
// so two changes at once both land. Safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "voice_lab/types.h"

namespace orvalo::voice_lab {

inline constexpr std::string_view kVoiceLabFolderName = "voice_lab";
inline constexpr std::string_view kTakesFileName = "history.json";
inline constexpr std::size_t kMaxTakes = 200;

// <account data folder>/voice_lab (not created), or the data folder's error text.
std::expected<std::filesystem::path, std::string> voice_lab_dir();

// The takes of `folder`'s list, each "path" rebuilt; empty for a missing or unreadable list.
std::vector<VoiceLabTake> load_voice_lab_takes(const std::filesystem::path& folder);

// Writes the whole list (the folder must exist); the system's error text on failure.
std::expected<void, std::string> save_voice_lab_takes(const std::filesystem::path& folder,
                                                      const std::vector<VoiceLabTake>& takes);

// Puts `take` first, drops (and deletes the files of) the takes after the 200th, saves.
std::expected<void, std::string> add_voice_lab_take(const std::filesystem::path& folder, const VoiceLabTake& take);

// 1 to 64 bytes of a-z, 0-9 and "-".
bool is_valid_take_id(std::string_view id);
// "take-<digits>-<digits>.mp3" (or .wav, .flac): the only names whose files are touched.
bool is_take_file_name(std::string_view name);

// Removes the first take with `id` and deletes its file. "bad_request" for a malformed id (the
// list is not read then); the save's error text; nothing to do for an unknown id.
std::expected<void, std::string> delete_voice_lab_take(const std::filesystem::path& folder, std::string_view id);

// The longest name a take may be given, in characters.
inline constexpr std::size_t kMaxTakeNameCharacters = 120;

// Gives the first take with `id` the name `name`, trimmed; a blank name takes the name away.
// "bad_request" for a malformed id or a name longer than kMaxTakeNameCharacters or holding a
// control character (the list is not changed then), "missing" for an unknown id, or the save's
// error text.
std::expected<void, std::string> rename_voice_lab_take(const std::filesystem::path& folder, std::string_view id,
                                                       std::string_view name);

// Copies the take's file to `destination` through a temporary file beside it and a rename,
// replacing a file there. "bad_request" (malformed id, or a destination that is not absolute
// once the take is found), "missing" (no such take), "failed" (no file, a file name of another
// form, a destination that is a folder or a symbolic link, or the copy failed).
std::expected<void, std::string> export_voice_lab_take(const std::filesystem::path& folder, std::string_view id,
                                                       std::string_view destination);

}  // namespace orvalo::voice_lab
