// Meeting ids as folder names. A meeting id is also the name of its folder under the account's
// meetings folder (and under the Recently-deleted folder); every use of an id as a folder name goes
// through meeting_dir, which refuses an id that is not exactly one plain folder name.
//
//   auto dir = ORVALO_TRY(meeting_dir(meetings_dir, id));       // <meetings_dir>/<id>
//   ORVALO_TRY_VOID(create_meeting_dir(dir));                    // 0700: meeting audio is private
//
// Pure functions apart from create_meeting_dir; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalo::managers::meeting {

// Nothing when `id` can name one folder; otherwise "not a meeting id: \"...\"" with the id written
// as a JSON string. Refused: the empty text, "." and "..", and any id holding "/", "\" or NUL.
std::expected<void, std::string> check_meeting_id(std::string_view id);

// <dir>/<id> for an id that passes check_meeting_id, else that check's error.
std::expected<std::filesystem::path, std::string> meeting_dir(const std::filesystem::path& dir, std::string_view id);

// Creates `folder` (and missing parents) readable by the owner only (0700); an existing folder is
// left as it is. Returns the file system's error text on failure.
std::expected<void, std::string> create_meeting_dir(const std::filesystem::path& folder);

// Creates `folder` (0700) only when nothing has that name yet, making missing parents first. True
// when this call created it, false when something of that name already exists; otherwise the file
// system's error text. A caller that gets true owns the folder and may remove it again.
std::expected<bool, std::string> create_new_meeting_dir(const std::filesystem::path& folder);

// True when something of that name is there: a folder, a file or a link, even a dangling one.
bool entry_present(const std::filesystem::path& path);
// True for a folder itself, not a link to one.
bool is_real_folder(const std::filesystem::path& path);

}  // namespace orvalo::managers::meeting
