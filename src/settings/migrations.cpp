/*
 * Carries stored settings forward to the form the program now expects and rewrites or copies the
 * files they came from. Drift is measured against a default record turned into JSON, and salvage
 * tests each stored key by decoding the whole record again. Reconciliation and migration then edit
 * the decoded record in place and return whether anything changed; the markers that make a
 * migration run once live in the Store objects, not in the record. The sweep comes last and
 * rewrites backup files one by one through a temporary file. Two process-wide atomic flags hold
 * back repeated snapshots and sweeps.
 */
#include "settings/migrations.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "core/files.h"
#include "logging/log.h"
#include "settings/store.h"

namespace orvalo::settings {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace secrets = settings_secrets;

namespace {
// Set by the first snapshot_settings call, whether or not that call manages to write its file.
std::atomic<bool> g_snapshot_taken{false};
// Consulted by seal_settings_backups only while the sealing marker is missing and no clear
// credential was flagged.
std::atomic<bool> g_sweep_ran{false};

// The known keys come from serializing a default record, so a new field joins the set without a
// list to maintain. The static is built once, on first use, and C++ makes that initialization
// thread-safe.
const std::set<std::string>& default_keys() {
  static const std::set<std::string> keys = [] {
    std::set<std::string> out;
    if (auto value = settings_to_value(AppSettings::defaults()); value && value->is_object())
      for (const auto& [k, v] : value->items()) out.insert(k);
    return out;
  }();
  return keys;
}

std::string pretty(const Json& value) { return store_layout_text(value); }
}  // namespace

// Exceptions thrown during conversion become the error string, so callers test the result instead
// of catching.
std::expected<Json, std::string> settings_to_value(const AppSettings& settings) {
  try {
    Json out;
    to_store_value(settings, out);
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<AppSettings, std::string> settings_from_value(const Json& value) {
  auto read = core::json::decode<AppSettings>(value);
  if (!read) return std::unexpected(read.error().message);
  // The explicit move is needed because *read is an lvalue; without it the whole record would be
  // copied into the result.
  return std::move(*read);
}

// Looks at member names only, at the top level. With stored {"audio_feedback": 3, "zzz": 1}, "zzz"
// is reported, while the odd value of audio_feedback is left for decoding to judge.
std::vector<std::string> settings_key_drift(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  const auto& known = default_keys();
  for (const auto& [k, v] : value.items())
    if (!known.contains(k)) out.push_back(k);
  return out;  // nlohmann objects iterate in ascending byte order
}

std::string key_list_text(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    // Dumping each key as a JSON string adds the quotes and escapes, so a key containing a quote
    // or newline still gives readable, unambiguous log text.
    out += Json(keys[i]).dump();
  }
  return out + "]";
}

void snapshot_settings(const Json& value, std::string_view reason) {
  // The exchange tests and sets in one step, so of several threads arriving together just one goes
  // on. The allowance is spent here, before the steps that can fail, so a failed snapshot is not
  // tried again.
  if (g_snapshot_taken.exchange(true)) return;
  auto dir = app_data_dir();
  if (!dir) {
    logging::warn(kSettingsTarget, "Could not resolve app_data_dir; skipping settings snapshot");
    return;
  }
  // The "settings_store" prefix matters: seal_settings_backups picks its files by it, so a rename
  // here would take snapshots out of its reach.
  const fs::path path = *dir / ("settings_store.corrupted-" + local_timestamp() + "-" + std::string(reason) + ".json");
  std::string text;
  try {
    // Blanking edits the JSON in place, so it works on a copy and the caller's value keeps its
    // credentials.
    Json copy = value;
    if (copy.is_object()) secrets::blank_secret_fields(copy);
    text = pretty(copy);
  } catch (const std::exception& e) {
    logging::warn(kSettingsTarget, "Failed to serialize settings snapshot: {}", e.what());
    return;
  }
  if (auto made = create_private_folders(*dir); !made) {
    logging::warn(kSettingsTarget, "Failed to write settings snapshot to {}: {}", path.string(), made.error());
    return;
  }
  if (auto written = write_private_file(path, text); !written) {
    logging::warn(kSettingsTarget, "Failed to write settings snapshot to {}: {}", path.string(), written.error());
    return;
  }
  logging::warn(kSettingsTarget, "Snapshotted prior settings to {} (reason: {})", path.string(), reason);
}

void snapshot_unreadable_settings(std::string_view bytes, std::optional<fs::path> folder) {
  if (!folder) {
    auto dir = app_data_dir();
    if (!dir) return;
    folder = *dir;
  }
  const fs::path path = *folder / ("settings_store.corrupted-" + local_timestamp() + "-unreadable.json");
  // A file that still parses as an object (only its "settings" member was missing or wrong) keeps
  // its layout but loses any credential written in clear; other bytes are kept exactly.
  std::string content(bytes);
  // The last argument turns exceptions off: malformed bytes give a discarded value, which the next
  // test catches, and the raw bytes are then what gets written.
  Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!value.is_discarded() && value.is_object()) {
    // The text before and after blanking is compared to learn whether a credential was removed. If
    // the two are equal, content stays the original bytes, with their own spacing and member
    // order.
    const std::string before = pretty(value);
    secrets::blank_secret_fields(value);
    // Credentials can sit at the top level, when the object is a bare record, or under "settings",
    // when it is a whole store file, so both places are blanked.
    if (auto s = value.find("settings"); s != value.end() && s->is_object()) secrets::blank_secret_fields(*s);
    if (pretty(value) != before) content = pretty(value);
  }
  if (auto written = write_private_file(path, content); !written) {
    logging::warn(kSettingsTarget, "Failed to snapshot unreadable settings store: {}", written.error());
    return;
  }
  logging::warn(kSettingsTarget, "Snapshotted unreadable settings store to {}", path.string());
}

// Starts from a complete default record and lays the stored values over it one at a time, decoding
// after each. Since d decodes before each trial, a failure can be blamed on the key just added.
// The cost is one full decode per known stored key.
Salvaged salvage_settings(const Json& stored) {
  auto defaults = settings_to_value(AppSettings::defaults());
  if (!defaults || !defaults->is_object() || !stored.is_object()) return {AppSettings::defaults(), {}};
  Json d = std::move(*defaults);
  std::vector<std::string> reset;
  for (const auto& [key, value] : stored.items()) {
    auto slot = d.find(key);
    // Keys the default record lacks are dropped without being listed in reset.
    if (slot == d.end()) continue;
    Json remembered = std::move(*slot);
    *slot = value;
    if (!settings_from_value(d)) {
      // Putting the default back restores a decodable record for the next key. If audio_feedback
      // held text the decoder rejects, it would return to its default and be listed in reset,
      // while keys accepted earlier keep their stored values.
      d[key] = std::move(remembered);
      reset.push_back(key);
    }
  }
  auto parsed = settings_from_value(d);
  return {parsed ? std::move(*parsed) : AppSettings::defaults(), std::move(reset)};
}

// Entries are matched by id. Existing ones are corrected field by field, absent ones appended, and
// ids outside the built-in list removed. A second call right after the first finds nothing to
// change, so the result can decide whether to save.
bool reconcile_post_process_providers(AppSettings& s) {
  bool changed = false;
  const auto builtin = default_post_process_providers();
  const auto default_models = default_post_process_models();
  std::set<std::string> ids;
  for (const auto& b : builtin) {
    ids.insert(b.id);
    auto it = std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                           [&](const PostProcessProvider& p) { return p.id == b.id; });
    if (it != s.post_process_providers.end()) {
      if (it->supports_structured_output != b.supports_structured_output) {
        it->supports_structured_output = b.supports_structured_output;
        changed = true;
      }
      // The stored entry's own flag decides here: an address the user may edit is kept, any other
      // follows the built-in value.
      if (!it->allow_base_url_edit && it->base_url != b.base_url) {
        it->base_url = b.base_url;
        changed = true;
      }
      if (it->label != b.label) {
        it->label = b.label;
        changed = true;
      }
    } else {
      s.post_process_providers.push_back(b);
      changed = true;
    }
    // Only a missing entry is filled in, so a key or model the user already has is never
    // overwritten.
    if (!s.post_process_api_keys.contains(b.id)) {
      s.post_process_api_keys[b.id] = "";
      changed = true;
    }
    if (!s.post_process_models.contains(b.id)) {
      auto m = default_models.find(b.id);
      s.post_process_models[b.id] = m != default_models.end() ? m->second : "";
      changed = true;
    }
  }
  const auto before = s.post_process_providers.size();
  // Runs after the loop because ids is complete only then; erasing earlier would drop providers
  // not yet visited.
  std::erase_if(s.post_process_providers, [&](const PostProcessProvider& p) { return !ids.contains(p.id); });
  if (s.post_process_providers.size() != before) changed = true;
  if (s.post_process_provider_id != kBuiltInProviderId) {
    s.post_process_provider_id = std::string(kBuiltInProviderId);
    changed = true;
  }
  // Only an unset selection is filled, with the first prompt. An id that is already set is not
  // checked against the list.
  if (!s.post_process_selected_prompt_id && !s.post_process_prompts.empty()) {
    s.post_process_selected_prompt_id = s.post_process_prompts.front().id;
    changed = true;
  }
  return changed;
}

bool run_migrations(AppSettings& s, Store& top, Store& active, secrets::SealFlags flags, std::string_view slot) {
  bool changed = false;
  // Despite the name, a marker in either store is enough to count the migration as done. mark_both
  // then writes to both, so whichever store is consulted later shows it.
  auto in_both = [&](std::string_view m) { return top.has(m) || active.has(m); };
  auto mark_both = [&](std::string_view m) {
    top.set(std::string(m), true);
    active.set(std::string(m), true);
    changed = true;
  };

  if (!in_both(kAudioFeedbackMigrated)) {
    s.audio_feedback = true;
    logging::info(kSettingsTarget, "Migrated audio_feedback to enabled");
    mark_both(kAudioFeedbackMigrated);
  }
  if (!in_both(kReadAloudShortcutMigrated)) {
    constexpr std::string_view kOld = "option+command+l", kNew = "ctrl+command+r";
    // Both bindings must still be the old default. A user who chose other keys fails the test and
    // keeps them, with no notice raised.
    if (auto it = s.bindings.find("read_aloud");
        it != s.bindings.end() && it->second.current_binding == kOld && it->second.default_binding == kOld) {
      it->second.current_binding = std::string(kNew);
      it->second.default_binding = std::string(kNew);
      s.read_aloud_shortcut_notice = true;
      logging::info(kSettingsTarget, "Migrated read_aloud shortcut {} -> {}", kOld, kNew);
    }
    // Set even when nothing was replaced, so a user who later picks the old combination on purpose
    // is not migrated.
    mark_both(kReadAloudShortcutMigrated);
  }
  // Checks and marks the active store alone, unlike its neighbours: a marker in top does not
  // count, so another active store without one gets its own pass.
  if (!active.has(kQuickAskCalendarDirectDefaultOn)) {
    s.quick_ask_calendar_direct = true;
    logging::info(kSettingsTarget, "Migrated quick_ask_calendar_direct to enabled");
    active.set(std::string(kQuickAskCalendarDirectDefaultOn), true);
    changed = true;
  }
  // Must stay ahead of the next migration, which clears the pin this one reads. With neither
  // marker present, a Local pin on a Cloud app first raises the notice here and is then reset
  // below; in the opposite order the notice would never appear.
  if (!in_both(kMeetingsOverrideRetired)) {
    if (s.meetings_transcription_mode == TranscriptionMode::Local && s.transcription_mode == TranscriptionMode::Cloud) {
      s.meetings_override_retired_notice = true;
      logging::info(kSettingsTarget,
                    "Meetings override retired: user was pinned On-device on a Cloud app — notifying");
    }
    mark_both(kMeetingsOverrideRetired);
  }
  if (!in_both(kMeetingsOverrideReintroduced)) {
    if (s.meetings_transcription_mode) {
      logging::info(kSettingsTarget, "Meetings override re-introduced: clearing stale pre-retirement pin {}",
                    *s.meetings_transcription_mode == TranscriptionMode::Local ? "Some(Local)" : "Some(Cloud)");
      s.meetings_transcription_mode.reset();
    }
    mark_both(kMeetingsOverrideReintroduced);
  }
  // Edits neither the record nor a marker; it only turns the result true, so the caller learns
  // there is something to save while clear credentials exist and the store can take them.
  if (flags.unprotected && secrets::credential_store_usable(slot)) {
    logging::info(kSettingsTarget, "Moving saved credentials into the system credential store");
    changed = true;
  }
  return changed;
}

namespace {

// Replaces `path` by `bytes` through ".<name>.<pid>.sealing" beside it.
std::expected<void, std::string> replace_sealed(const fs::path& path, const std::string& bytes) {
  // The temporary file sits in the same folder because rename cannot cross file systems. For
  // settings_store.json and process 412 it is .settings_store.json.412.sealing, and the leading
  // dot keeps it outside the sweep's prefix test.
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + ".sealing");
  // The error text is built before the call, so the unlink inside cannot disturb the errno it
  // describes.
  auto fail = [&](std::string error) {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(error));
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may accept only part of the buffer, so done advances by what was taken: of 1000 bytes,
    // a first call taking 600 leaves 400 for the next.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return fail(std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // pointing at an incomplete file.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return fail(std::strerror(err));
    }
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  // rename swaps the name atomically: a reader sees the old content or the new, never a mixture.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(std::strerror(errno));
  core::sync_folder(path.parent_path());
  return {};
}

// Collects all names before returning, so files renamed during the sweep do not disturb a
// directory walk in progress.
std::vector<std::string> list_folder(const fs::path& folder, bool& ok) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  ok = dir != nullptr;
  if (!dir) return names;
  while (auto* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

}  // namespace

// With the marker set, a sweep runs only when flags.unprotected reports clear credentials. Without
// it, one sweep per process runs unprompted, and further ones need that flag.
void seal_settings_backups(Store& active, std::string_view slot, secrets::SealFlags flags) {
  if (!secrets::credential_store_usable(slot)) return;
  const bool marker = active.has(kBackupsSealed);
  if (marker) {
    if (!flags.unprotected) return;
  } else if (!flags.unprotected && g_sweep_ran.exchange(true)) {
    return;
  }
  auto store_path = account_store_path();
  if (!store_path) return;
  std::vector<fs::path> folders{store_path->parent_path()};
  // The data folder is added only if it differs from the active store's folder, so no file is
  // handled twice.
  if (auto dir = app_data_dir(); dir && fs::path(*dir) != folders.front()) folders.push_back(*dir);

  int failures = 0;
  for (const auto& folder : folders) {
    bool listed = false;
    for (const auto& name : list_folder(folder, listed)) {
      if (!name.starts_with("settings_store") || name == kTopStoreName || name.find(".tmp.") != std::string::npos)
        continue;
      const fs::path path = folder / name;
      auto bytes = read_whole_file(path);
      if (!bytes) continue;
      Json object = Json::parse(*bytes, nullptr, false);
      if (object.is_discarded() || !object.is_object()) continue;

      // Two layouts occur: a store file with the record under "settings", and a bare record such
      // as snapshot_settings writes. Both are split into settings and rest, so one sealing path
      // serves them.
      const bool store_shape = object.contains("settings") && object["settings"].is_object();
      Json settings, rest;
      if (store_shape) {
        settings = std::move(object["settings"]);
        // Moving the value out leaves a null member behind, which has to be erased or it would end
        // up in rest.
        object.erase("settings");
        rest = std::move(object);
      } else {
        rest = Json::object();
        for (const char* key : {"secrets", "secrets_unreadable"})
          if (object.contains(key)) {
            rest[key] = std::move(object[key]);
            object.erase(key);
          }
        settings = std::move(object);
      }
      // Opening runs on a copy, so settings still holds the values as read when it is sealed
      // below. A file with nothing in clear is skipped and not rewritten.
      Json probe = settings;
      const Json* stored = rest.contains("secrets") ? &rest["secrets"] : nullptr;
      if (!secrets::open_secret_fields(probe, stored, slot).unprotected) continue;
      // A backup that cannot be sealed is left as it was.
      if (secrets::seal_secret_fields(settings, rest, slot, /*hold=*/false).unprotected) {
        // A failure leaves this file alone and lets the others go on, but withholds the marker, so
        // a later process sweeps again.
        ++failures;
        continue;
      }
      Json rebuilt;
      if (store_shape) {
        rebuilt = std::move(rest);
        rebuilt["settings"] = std::move(settings);
      } else {
        rebuilt = std::move(settings);
        // Puts the members of rest back beside the record's own, restoring the flat layout the
        // file had.
        for (auto& [k, v] : rest.items()) rebuilt[k] = std::move(v);
      }
      std::string text;
      try {
        text = store_layout_text(rebuilt);
      } catch (const std::exception&) {
        ++failures;
        continue;
      }
      if (auto replaced = replace_sealed(path, text); !replaced) {
        logging::warn(kSettingsTarget, "Couldn't seal credentials in {}: {}", path.string(), replaced.error());
        ++failures;
      }
    }
  }
  // Set only after a pass without counted failures. If saving it fails, the sealed files stay
  // sealed and only a warning is logged.
  if (!marker && failures == 0) {
    active.set(std::string(kBackupsSealed), true);
    if (auto written = write_store_file(active, *store_path); !written)
      logging::warn(kSettingsTarget, "Failed to save the backup-sealing marker: {}", written.error());
  }
}

// Clears the in-process flags only; markers already set in a Store remain.
void reset_migration_flags_for_tests() {
  g_snapshot_taken = false;
  g_sweep_ran = false;
}

}  // namespace orvalo::settings
