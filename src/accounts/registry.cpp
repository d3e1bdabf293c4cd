/*
 * Reads, checks, rebuilds and writes accounts.json, the list of account slots, and deletes the
 * folders of slots queued for removal. lock_accounts gives an exclusive file lock, but the other
 * functions do not take it themselves, so a caller that changes the file has to hold it from the
 * read to the write. load_registry_for_update reads through read_registry and parse_registry; if
 * the file is damaged, it keeps a copy and rebuilds the list from the folders.
 * write_json_atomically replaces the file as a whole by a rename. slot_dir turns a slot id into a
 * path and refuses an id that is not a single path component.
 */
#include "accounts/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/expected.h"
#include "core/files.h"
#include "logging/log.h"

namespace orvalo::accounts {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::accounts";
// A sealed value is this prefix, a key id, a colon and the rest; sealing_key_ids cuts out the id.
constexpr std::string_view kSecretPrefix = "orvalo-secrets-v1:";

std::string errno_text(int err) { return std::strerror(err); }

// Guards default_remover. Both are built on first use, so a remover can be set before the static
// objects of this unit would have been initialised.
std::mutex& remover_mutex() {
  static std::mutex m;
  return m;
}
SealingKeyRemover& default_remover() {
  static SealingKeyRemover r;
  return r;
}

// Line and column (1-based) of a byte offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// The three readers here share one error string: a wrong type fills it and gives an empty value,
// so parse_registry can read a whole entry and test once. If several fields are wrong, the last
// one read is reported. An absent key and null both mean nullopt.
std::optional<std::string> optional_text(const json& object, const char* key, std::string& error) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    error = fmt::format("invalid type for `{}`: expected a string or null", key);
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Null is a wrong type here, unlike in optional_text; only an absent key gives false.
bool boolean(const json& object, const char* key, std::string& error) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (!it->is_boolean()) {
    error = fmt::format("invalid type for `{}`: expected a boolean", key);
    return false;
  }
  return it->get<bool>();
}

// An absent key gives the empty text, but null is an error.
std::string text_or_empty(const json& object, const char* key, std::string& error) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_string()) {
    error = fmt::format("invalid type for `{}`: expected a string", key);
    return {};
  }
  return it->get<std::string>();
}

// Writes null and does not leave the key out, so entries all have the same keys; optional_text
// reads null back as nullopt.
ordered_json opt(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

std::string utc_compact_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  // The text above stops at the second. The nanoseconds, padded to nine digits, keep the names of
  // two copies made within one second apart, and in order of time.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1'000'000'000;
  return fmt::format("{}-{:09}", buf, ns);
}

}  // namespace

// The pointer leads into the accounts list and must not be used after an entry is added or
// removed. If a slot is listed twice, the first entry is found.
AccountEntry* Registry::find(std::string_view slot) {
  for (auto& e : accounts)
    if (e.slot == slot) return &e;
  return nullptr;
}
const AccountEntry* Registry::find(std::string_view slot) const {
  for (const auto& e : accounts)
    if (e.slot == slot) return &e;
  return nullptr;
}

// Closing the descriptor gives up the lock this object held. The self test keeps a self-move from
// closing its own descriptor, and the -1 left in the source makes its destructor close nothing.
AccountsLock& AccountsLock::operator=(AccountsLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
AccountsLock::~AccountsLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<AccountsLock, std::string> lock_accounts(const fs::path& data_dir) {
  fs::path path = data_dir / "accounts.lock";
  // O_NOFOLLOW makes the open fail if the name is a symbolic link. O_CLOEXEC keeps the descriptor,
  // and the lock with it, out of programs this process starts.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, core::kPrivateFileMode);
  if (fd < 0) return std::unexpected(fmt::format("accounts.lock: {}", errno_text(errno)));
  // One left by an earlier version may be readable by others; it holds nothing, but is ours.
  if (struct stat st {}; ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    (void)::fchmod(fd, core::kPrivateFileMode);
  // Owns the descriptor from here on, so the error return below closes it too.
  AccountsLock lock(fd);
  // Waits as long as another holder has the lock; a signal that interrupts the wait only starts it
  // again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return std::unexpected(fmt::format("accounts.lock: {}", errno_text(errno)));
  }
  return lock;
}

std::expected<Registry, std::string> parse_registry(std::string_view text) {
  // A key given twice within one object is an error: track the keys of each open object.
  std::vector<std::set<std::string>> open_objects;
  // The parser accepts a repeated key without an error, so the callback looks for them. The first
  // one found is kept for the message.
  std::optional<std::string> duplicate;
  // An object's start pushes an empty key set and its end pops it, so "slot" in two accounts goes
  // into two sets and is no duplicate, while "slot" twice in one account is.
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == json::parse_event_t::key && !open_objects.empty()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second && !duplicate)
        duplicate = parsed.get<std::string>();
    }
    // Keeps the value; the callback only watches and filters nothing.
    return true;
  };
  json root;
  try {
    root = json::parse(text.begin(), text.end(), callback);
  } catch (const json::parse_error& e) {
    // The parser counts bytes from 1, and line_column wants an offset from 0: byte 3 becomes
    // offset 2. A 0 stays 0, as the subtraction would wrap around.
    auto [line, column] = line_column(text, e.byte > 0 ? e.byte - 1 : 0);
    return std::unexpected(fmt::format("{} at line {} column {}", e.what(), line, column));
  }
  // The parsed tree holds no positions, so these errors carry a fixed one and keep the form of a
  // syntax error's message.
  auto fail = [](std::string message) {
    return std::unexpected(fmt::format("{} at line 1 column 1", message));
  };
  if (duplicate) return fail(fmt::format("duplicate field `{}`", *duplicate));
  if (!root.is_object()) return fail("invalid type: expected an object");

  Registry reg;
  std::string error;
  auto version = root.find("version");
  if (version == root.end()) return fail("missing field `version`");
  // The unsigned test turns away -1 and 1.0. The range test has to come before the cast, which
  // would turn 4294967296 into 0.
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() > 0xFFFFFFFFull)
    return fail("invalid value for `version`: expected an unsigned 32-bit integer");
  reg.version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  auto active = root.find("active");
  if (active == root.end()) return fail("missing field `active`");
  if (!active->is_string()) return fail("invalid type for `active`: expected a string");
  reg.active = active->get<std::string>();

  // An absent list is allowed and leaves no accounts, but a list of the wrong type is an error.
  if (auto it = root.find("accounts"); it != root.end()) {
    if (!it->is_array()) return fail("invalid type for `accounts`: expected an array");
    for (const auto& item : *it) {
      if (!item.is_object()) return fail("invalid type for an account: expected an object");
      AccountEntry e;
      auto slot = item.find("slot");
      if (slot == item.end()) return fail("missing field `slot`");
      if (!slot->is_string()) return fail("invalid type for `slot`: expected a string");
      e.slot = slot->get<std::string>();
      e.user_id = optional_text(item, "user_id", error);
      e.email = optional_text(item, "email", error);
      e.display_name = optional_text(item, "display_name", error);
      e.avatar_url = optional_text(item, "avatar_url", error);
      e.plan_label = optional_text(item, "plan_label", error);
      e.workspace_name = optional_text(item, "workspace_name", error);
      e.signed_in = boolean(item, "signed_in", error);
      e.legacy_owner = boolean(item, "legacy_owner", error);
      e.pending = boolean(item, "pending", error);
      e.created_at = text_or_empty(item, "created_at", error);
      e.last_used_at = text_or_empty(item, "last_used_at", error);
      // One faulty entry rejects the whole text; no partly read registry is handed out.
      if (!error.empty()) return fail(error);
      reg.accounts.push_back(std::move(e));
    }
  }
  if (auto it = root.find("pending_deletions"); it != root.end()) {
    if (!it->is_array()) return fail("invalid type for `pending_deletions`: expected an array");
    for (const auto& item : *it) {
      if (!item.is_string()) return fail("invalid type in `pending_deletions`: expected a string");
      reg.pending_deletions.push_back(item.get<std::string>());
    }
  }
  if (auto it = root.find("migration"); it != root.end()) {
    if (!it->is_object()) return fail("invalid type for `migration`: expected an object");
    reg.migration.state = text_or_empty(*it, "state", error);
    reg.migration.from_version = optional_text(*it, "from_version", error);
    if (!error.empty()) return fail(error);
  }
  return reg;
}

// ordered_json keeps the order of insertion, so the keys are written in this sequence.
// parse_registry reads the same names and ignores others: a field added here needs a reader there,
// or the next rewrite drops it.
std::string serialize_registry(const Registry& registry) {
  ordered_json root;
  root["version"] = registry.version;
  root["active"] = registry.active;
  ordered_json accounts = ordered_json::array();
  for (const auto& e : registry.accounts) {
    ordered_json o;
    o["slot"] = e.slot;
    o["user_id"] = opt(e.user_id);
    o["email"] = opt(e.email);
    o["display_name"] = opt(e.display_name);
    o["avatar_url"] = opt(e.avatar_url);
    o["plan_label"] = opt(e.plan_label);
    o["workspace_name"] = opt(e.workspace_name);
    o["signed_in"] = e.signed_in;
    o["legacy_owner"] = e.legacy_owner;
    o["pending"] = e.pending;
    o["created_at"] = e.created_at;
    o["last_used_at"] = e.last_used_at;
    accounts.push_back(std::move(o));
  }
  root["accounts"] = std::move(accounts);
  root["pending_deletions"] = registry.pending_deletions;
  ordered_json migration;
  migration["state"] = registry.migration.state;
  migration["from_version"] = opt(registry.migration.from_version);
  root["migration"] = std::move(migration);
  return root.dump(2);
}

std::expected<Registry, ReadError> read_registry(const fs::path& data_dir) {
  fs::path path = data_dir / "accounts.json";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // Only ENOENT counts as missing. A refused permission must not, because
    // load_registry_for_update answers a missing file with an empty registry.
    return std::unexpected(ReadError{err == ENOENT ? ReadError::Kind::Missing : ReadError::Kind::Unreadable,
                                     errno_text(err)});
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself.
      int err = errno;
      ::close(fd);
      return std::unexpected(ReadError{ReadError::Kind::Unreadable, errno_text(err)});
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto parsed = parse_registry(text);
  if (!parsed) return std::unexpected(ReadError{ReadError::Kind::Unreadable, parsed.error()});
  return *parsed;
}

std::expected<Registry, std::string> load_registry_for_update(const fs::path& data_dir) {
  auto read = read_registry(data_dir);
  if (read) return *read;
  // No file is the normal state of a first start: no copy, no rebuild, no warning.
  if (read.error().missing()) return Registry{};
  fs::path source = data_dir / "accounts.json";
  fs::path copy = data_dir / fmt::format("accounts.json.corrupt-{}", utc_compact_now());
  std::error_code ec;
  // With the option none an existing target is an error, so a copy kept before is not overwritten.
  fs::copy_file(source, copy, fs::copy_options::none, ec);
  // Stops here if the copy failed: the rebuilt list would otherwise replace the only record of
  // e-mails and names, which the folders cannot give back.
  if (ec) {
    return std::unexpected(fmt::format("accounts.json is unreadable ({}) and could not be kept: {}",
                                       read.error().message, ec.message()));
  }
  logging::warn(kTarget, "accounts.json is unreadable ({}); kept a copy at {}", read.error().message,
                copy.string());
  // The account folders are still there: an empty registry would leave them unlisted for good and
  // open a new, empty account in their place.
  Registry rebuilt = rebuild_registry(data_dir);
  // No folders were found, so nothing is written here and the damaged file stays in place for now.
  if (rebuilt.accounts.empty()) return rebuilt;
  logging::warn(kTarget, "accounts.json rebuilt from {} account folder(s); {} is active", rebuilt.accounts.size(),
                rebuilt.active);
  // A failed write is only logged; the caller goes on with the rebuilt list in memory.
  if (auto written = write_registry(data_dir, rebuilt); !written)
    logging::warn(kTarget, "Could not write the rebuilt accounts.json: {}", written.error());
  return rebuilt;
}

// Treats a damaged file like a missing one, so the result is for reading only. Writing an empty
// one back would drop the listed accounts.
Registry read_registry_or_empty(const fs::path& data_dir) {
  auto read = read_registry(data_dir);
  return read ? *read : Registry{};
}

std::expected<void, std::string> write_registry(const fs::path& data_dir, const Registry& registry) {
  return write_json_atomically(data_dir / "accounts.json", serialize_registry(registry));
}

// Writes a temporary file beside the target, syncs it and renames it over the target, so a reader
// sees either the old content or the new. On a failure before the rename the target is unchanged;
// a temporary file left behind is truncated by the next call.
std::expected<void, std::string> write_json_atomically(const fs::path& path, std::string_view bytes) {
  if (path.is_absolute() && path.has_parent_path()) ORVALO_TRY_VOID(core::create_private_folders(path.parent_path()));
  fs::path tmp = path;
  // accounts.json becomes accounts.json.tmp in the same folder, as a rename cannot cross file
  // systems. The name is fixed, so two writers of one path must not run at once.
  tmp.replace_extension("json.tmp");
  // Private: auth_store.json holds access and refresh tokens.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, core::kPrivateFileMode);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", tmp.string(), errno_text(errno)));
  ::fchmod(fd, core::kPrivateFileMode);
  std::size_t done = 0;
  // write may take fewer bytes than it was given; the next round goes on after those already
  // written.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The content has to reach the disk before the rename, or a power cut could leave the final name
  // on an empty or partial file.
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return std::unexpected(fmt::format("{}: {}", path.string(), errno_text(errno)));
  // The rename is a change to the folder, which needs its own sync to last through a crash. A bare
  // file name has no parent path and lies in the current folder.
  core::sync_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
  return {};
}

namespace {
std::string rfc3339(std::chrono::system_clock::time_point when) {
  auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  auto secs = ns_total / 1'000'000'000;
  auto frac = ns_total % 1'000'000'000;
  // Integer division rounds toward zero, so a time before the epoch leaves a negative rest: -1 ns
  // gives 0 s and -1, which becomes -1 s and 999999999 ns.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string fraction;
  if (frac != 0) {
    // Uses the fewest of 3, 6 or 9 digits that lose nothing: 500000000 ns is .500, 2000 ns is
    // .000002 and 1500 ns is .000001500. A whole second gets no fraction.
    if (frac % 1'000'000 == 0) fraction = fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0) fraction = fmt::format(".{:06}", frac / 1'000);
    else fraction = fmt::format(".{:09}", frac);
  }
  return fmt::format("{}{}+00:00", buf, fraction);
}
}  // namespace

std::string now_rfc3339() { return rfc3339(std::chrono::system_clock::now()); }

// Makes a registry from the folders under accounts/ alone. Names, e-mails and user ids are not
// filled in, times come from the file system, and the slot used last becomes the active one.
// Without a usable folder the list is empty and no slot is active.
Registry rebuild_registry(const fs::path& data_dir) {
  struct Found {
    std::string slot;
    std::chrono::system_clock::time_point created, used;
  };
  // Uses lstat, so a link gives its own time and not that of its target.
  auto modified = [](const fs::path& p) -> std::optional<std::chrono::system_clock::time_point> {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  };
  std::vector<Found> found;
  std::error_code ec;
  // Errors go into ec and do not throw. One that occurs during the walk ends it, and what was
  // found so far is used.
  for (fs::directory_iterator it(data_dir / "accounts", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string slot = it->path().filename().string();
    std::error_code type_ec;
    // is_directory follows links, so the test for a link is what keeps a linked folder out. Names
    // with a leading dot would pass is_valid_slot_id and are turned away here.
    if (!is_valid_slot_id(slot) || slot.front() == '.' || !it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    auto folder_time = modified(it->path());
    if (!folder_time) continue;
    // The last use starts as the folder's own time and rises to that of its newest direct child;
    // files further down are not looked at.
    Found f{slot, *folder_time, *folder_time};
    std::error_code inner;
    for (fs::directory_iterator c(it->path(), inner), cend; !inner && c != cend; c.increment(inner))
      if (auto t = modified(c->path()); t && *t > f.used) f.used = *t;
    found.push_back(std::move(f));
  }
  // File order: by slot id (a slot id is its creation time), so a rebuild is the same each time.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.slot < b.slot; });
  Registry registry;
  const Found* newest = nullptr;
  for (const auto& f : found) {
    AccountEntry e;
    e.slot = f.slot;
    e.created_at = rfc3339(f.created);
    e.last_used_at = rfc3339(f.used);
    registry.accounts.push_back(std::move(e));
    // The pointer stays valid because found no longer changes. With equal times the strict
    // comparison keeps the slot that sorts first.
    if (!newest || f.used > newest->used) newest = &f;
  }
  if (newest) {
    registry.active = newest->slot;
    registry.migration = {kMigrationDone, kMigrationFromVersion};  // the per-account layout is in place
  }
  return registry;
}

// The id is "s" and the nanoseconds since the epoch, so later ids differ as long as the clock
// moves on. A clock before the epoch gives s0.
std::string new_slot_id() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return fmt::format("s{}", ns < 0 ? 0 : ns);
}

// Asks only whether the id is one path component; ids of any other shape, such as ".x", pass. A
// slash would lead to another folder, and a NUL byte would cut the path short in a system call.
bool is_valid_slot_id(std::string_view slot) {
  return !slot.empty() && slot != "." && slot != ".." && slot.find('/') == std::string_view::npos &&
         slot.find('\0') == std::string_view::npos;
}

// Does not touch the disk: the folder may not exist, or may be a link, which
// process_pending_deletions checks for itself.
std::expected<fs::path, std::string> slot_dir(const fs::path& data_dir, std::string_view slot) {
  if (!is_valid_slot_id(slot)) return std::unexpected(fmt::format("invalid account slot \"{}\"", slot));
  return data_dir / "accounts" / std::string(slot);
}

// Sets the remover that process_pending_deletions falls back on when its caller passes an empty
// one.
void set_sealing_key_remover(SealingKeyRemover remover) {
  std::lock_guard lock(remover_mutex());
  default_remover() = std::move(remover);
}

// Collects the key ids named in the settings file and its .bak, each once and in the order found.
// A file that does not open or parse is passed over.
std::vector<std::string> sealing_key_ids(const fs::path& folder) {
  std::vector<std::string> ids;
  auto take = [&](const std::string& text) {
    if (!text.starts_with(kSecretPrefix)) return;
    auto rest = std::string_view(text).substr(kSecretPrefix.size());
    // "orvalo-secrets-v1:k1:abc" gives k1; without a second colon there is no id to take.
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return;
    std::string id(rest.substr(0, colon));
    for (const auto& known : ids)
      if (known == id) return;
    ids.push_back(std::move(id));
  };
  for (const char* name : {"settings_store.json", "settings_store.json.bak"}) {
    std::ifstream in(folder / name, std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    json doc = json::parse(ss.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) continue;
    if (auto it = doc.find("secrets"); it != doc.end() && it->is_string()) take(it->get<std::string>());
    if (auto it = doc.find("secrets_unreadable"); it != doc.end() && it->is_array())
      for (const auto& item : *it)
        if (item.is_string()) take(item.get<std::string>());
  }
  return ids;
}

namespace {

// Deletes `folder` after checking it resolves to a direct child of the canonical accounts folder.
// Answers true when the folder is gone afterwards.
bool delete_account_folder(const fs::path& data_dir, const fs::path& folder, std::string& why) {
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  // A folder that is already gone counts as deleted, so its slot can leave the list.
  if (!fs::exists(status)) return true;
  if (!fs::is_directory(status)) {
    // A link (or a file) in a slot's place: the entry itself goes, never what a link points at.
    fs::remove(folder, ec);
    if (ec) why = ec.message();
    return !fs::exists(fs::symlink_status(folder, ec));
  }
  // Both paths are made canonical, so links further up in the data folder's path do not matter to
  // the comparison. /d/accounts/s1 passes, as its parent is /d/accounts; anything deeper or
  // elsewhere is refused.
  fs::path root = fs::canonical(data_dir / "accounts", ec);
  if (ec) {
    why = ec.message();
    return false;
  }
  fs::path target = fs::canonical(folder, ec);
  if (ec || target.parent_path() != root) {
    why = "the folder is not inside the accounts folder";
    return false;
  }
  fs::remove_all(target, ec);
  if (ec) why = ec.message();
  // The answer comes from a new look at the disk, not from the error code.
  return !fs::exists(fs::symlink_status(folder, ec));
}

}  // namespace

void process_pending_deletions(const fs::path& data_dir, Registry& registry, const SealingKeyRemover& remover) {
  if (registry.pending_deletions.empty()) return;
  // Works on a copy, so the mutex is not held while the remover runs.
  SealingKeyRemover use = remover;
  if (!use) {
    std::lock_guard lock(remover_mutex());
    use = default_remover();
  }
  std::vector<std::string> kept;
  for (const auto& slot : registry.pending_deletions) {
    // The active slot is not deleted; it stays queued until another slot is active.
    if (slot == registry.active) {
      kept.push_back(slot);
      continue;
    }
    auto folder = slot_dir(data_dir, slot);
    if (!folder) {
      // Never used in a path: a stored id that is not one component is dropped from the list.
      logging::warn(kTarget, "Skipping a pending deletion with an invalid slot id: {}", folder.error());
      std::erase_if(registry.accounts, [&](const AccountEntry& e) { return e.slot == slot; });
      continue;
    }
    // Key ids only from the slot's own folder: through a link they would name another slot's keys.
    std::error_code link_ec;
    const bool own_folder = fs::is_directory(fs::symlink_status(*folder, link_ec));
    // The ids are stored in the folder, so they have to be read before it is deleted. The keys go
    // only after the folder has, so a failed deletion never leaves sealed settings without their
    // keys.
    auto key_ids = own_folder ? sealing_key_ids(*folder) : std::vector<std::string>{};
    std::string why;
    if (!delete_account_folder(data_dir, *folder, why)) {
      logging::warn(kTarget, "Could not delete account slot {}", slot);
      if (!why.empty()) logging::debug(kTarget, "account slot {} delete: {}", slot, why);
      kept.push_back(slot);
      continue;
    }
    for (const auto& key : key_ids) {
      // With no remover given or set, the keys are left where they are.
      if (!use) break;
      // Slot s5 and key k1 give the name s5.k1.
      if (auto err = use(fmt::format("{}.{}", slot, key)))
        logging::warn(kTarget, "Couldn't delete a removed account's key from the credential store: {}", *err);
    }
    std::erase_if(registry.accounts, [&](const AccountEntry& e) { return e.slot == slot; });
  }
  // Slots that are active or could not be deleted stay queued for the next start. If the write
  // fails, that start finds the other folders gone and just drops their entries.
  registry.pending_deletions = std::move(kept);
  (void)write_registry(data_dir, registry);
}

// Lists the other signed-in accounts with their folders. Entries that are pending, queued for
// deletion or have an unusable slot id are left out. Whether a folder exists is not checked.
std::vector<std::pair<std::string, fs::path>> other_account_dirs(const Registry& registry, const fs::path& data_dir,
                                                                 std::string_view current_slot) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& e : registry.accounts) {
    if (e.slot == current_slot || e.pending || !e.signed_in) continue;
    if (std::find(registry.pending_deletions.begin(), registry.pending_deletions.end(), e.slot) !=
        registry.pending_deletions.end())
      continue;
    auto dir = slot_dir(data_dir, e.slot);
    if (!dir) continue;
    out.emplace_back(e.slot, *dir);
  }
  return out;
}

}  // namespace orvalo::accounts
