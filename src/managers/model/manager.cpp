/*
 * Keeps an in-memory catalogue of speech models in step with the files in one folder, and tells
 * listeners when the two change. create() builds the catalogue in a fixed order: built-in entries,
 * custom finds, the bundled copy, disk status, then settings repair, which relies on that status.
 * After that, changes come from two sides: calls that cancel, delete or install, and the folder
 * watch, whose callback runs sync_with_folder. Both sides meet in available_models_ under
 * models_mutex_, while installing_names_ and active_downloads_ mark names and ids the sync must
 * leave alone. Events go out after that mutex is released.
 */
#include "managers/model/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

#include "core/files.h"
#include "core/paths.h"
#include "core/strings.h"
#include "logging/log.h"

namespace orvalo::managers::model {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kResourceCopy = "ggml-small.bin";

// Uses status rather than symlink_status, so a link to a real file counts and a dangling link
// reads as absent. The error code is dropped on purpose: a path whose type cannot be determined
// gives false instead of throwing.
bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

std::string_view engine_name(EngineType engine) {
  switch (engine) {
    case EngineType::Parakeet:
      return "Parakeet";
    case EngineType::MoonshineStreaming:
      return "Moonshine";
    case EngineType::Whisper:
      // Leaves the switch for the return below it, so a value outside the enumerators also gets a
      // name instead of running off the end of the function.
      break;
  }
  return "Whisper";
}

// The name a copied model starts from: its own, without control characters or leading dots, at
// most 100 bytes, and with the suffixes the folder keeps for downloads taken off.
std::string install_stem(const ModelSource& source) {
  std::string stem;
  for (char c : source.name) {
    // Plain char may be signed; without the cast, bytes of 0x80 and above would compare as
    // negative, fall under 0x20, and turn each non-ASCII letter of a UTF-8 name into underscores.
    const auto u = static_cast<unsigned char>(c);
    stem.push_back(u < 0x20 || u == 0x7f || c == '/' || c == '\\' ? '_' : c);
  }
  while (stem.starts_with('.')) stem.erase(0, 1);
  // Repeats until a whole pass removes nothing, because taking one suffix off can expose another
  // that was already tested. "a.bin.partial" loses ".partial" in the first pass, ".bin" in the
  // second, and the third pass ends the loop with "a".
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view suffix : {".bin", ".partial", ".extracting"}) {
      if (stem.ends_with(suffix)) {
        stem.resize(stem.size() - suffix.size());
        trimmed = true;
      }
    }
  }
  // The cut is by bytes and may land inside a multi-byte character, so the loop after it drops
  // bytes from the end until the text is valid UTF-8 again. The result can therefore be a little
  // shorter than 100.
  if (stem.size() > 100) {
    stem.resize(100);
    while (!stem.empty() && !core::is_valid_utf8(stem)) stem.pop_back();
  }
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  // ".tmp." marks the temporaries of atomic writes, which the folder watch never reports.
  for (auto at = stem.find(".tmp."); at != std::string::npos; at = stem.find(".tmp.")) stem[at] = '-';
  // Reached for a name such as "...", which the steps above strip to nothing.
  if (stem.empty()) stem = "custom-model";
  return stem;
}

// The highest number tried, not a count of extra names: for the stem "foo" the candidates are foo,
// foo-2 and so on up to foo-100.
constexpr int kMaxNameSuffix = 100;
// Counts copies, the first included. A further one is made only when the name was taken during the
// copy; other failures end the install at once.
constexpr int kMaxInstallAttempts = 3;

// Gives 0 both for a missing file and for one whose size cannot be read, so a partial_size of 0
// means there is no partial data to show.
std::uint64_t file_length(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return 0;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

}  // namespace

std::optional<fs::path> default_resource_dir() {
  auto dir = core::resource_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

// Only stores the options and does no disk work, because a constructor could not return the error
// text that create() hands back.
ModelManager::ModelManager(ModelManagerOptions options, fs::path models_dir)
    : emitter_(std::move(options.emitter)),
      settings_(std::move(options.settings)),
      resource_dir_(std::move(options.resource_dir)),
      download_base_url_(std::move(options.download_base_url)),
      file_digests_(std::move(options.file_digests)),
      tuning_(std::move(options.download)),
      free_space_(options.free_space ? std::move(options.free_space) : free_bytes),
      watch_options_(options.folder_watch),
      models_dir_(std::move(models_dir)) {}

// The watch callback holds a raw pointer to this object, so the watch has to end before the
// members it uses are destroyed.
ModelManager::~ModelManager() { stop_folder_watch(); }

std::expected<std::shared_ptr<ModelManager>, std::string> ModelManager::create(ModelManagerOptions options) {
  if (!options.settings) return std::unexpected("Failed to get settings store: none supplied");
  std::optional<fs::path> data_dir = options.app_data_dir ? options.app_data_dir : core::app_support_dir();
  if (!data_dir) return std::unexpected("Failed to get app data dir: no home folder");
  fs::path models_dir = *data_dir / "models";
  std::error_code ec;
  (void)fs::status(models_dir, ec);
  // A folder that is missing or cannot be examined goes to creation, and failure there ends
  // start-up. One that exists only has its permissions tightened, and failure there is just
  // logged.
  if (ec || !fs::exists(models_dir, ec)) {
    if (auto made = core::create_private_folders(models_dir); !made) return std::unexpected(made.error());
  } else if (!core::tighten_folder(models_dir)) {
    logging::warn(kLogTarget, "Could not make {} private", models_dir.string());
  }
  if (!options.resource_dir) options.resource_dir = default_resource_dir();

  // The constructor is private, so std::make_shared could not call it. No other thread can see the
  // manager yet, which is why the steps below may fill the catalogue without taking models_mutex_.
  std::shared_ptr<ModelManager> manager(new ModelManager(std::move(options), std::move(models_dir)));
  // Has to come before discover_custom_models, which skips the names collected in
  // builtin_filenames_; otherwise a built-in file on disk could be listed a second time as a
  // custom one.
  for (auto& entry : builtin_models(manager->download_base_url_)) {
    // Copied first because the entry that owns the string is moved into the map by the same call
    // that needs it as the key. The same pattern recurs wherever entries are added from a list.
    auto id = entry.id;
    manager->builtin_filenames_.insert(entry.filename);
    manager->available_models_.emplace(std::move(id), std::move(entry));
  }
  manager->discover_custom_models();
  if (auto migrated = manager->migrate_resource_copy(); !migrated) return std::unexpected(migrated.error());
  // Runs after the migration so that a file just copied counts as downloaded, and before
  // repair_settings, which picks a default among the downloaded models.
  manager->update_download_status();
  manager->repair_settings();
  return manager;
}

void ModelManager::discover_custom_models() {
  for (auto& entry : find_new_custom_models({})) {
    auto id = entry.id;
    available_models_.emplace(std::move(id), std::move(entry));
  }
}

// Reads available_models_ without locking, and models_mutex_ is not recursive, so nothing called
// from here may take it again. The result is a list for the caller to add; the catalogue itself is
// not changed.
std::vector<ModelInfo> ModelManager::find_new_custom_models(const NameSet& unsettled) const {
  std::vector<ModelInfo> found;
  std::error_code ec;
  (void)fs::status(models_dir_, ec);
  if (ec) return found;
  fs::directory_iterator it(models_dir_, ec);
  if (ec) {
    logging::warn(kLogTarget, "Failed to discover custom models: {}", ec.message());
    return found;
  }
  NameSet ids;  // ids found in this pass (a.bin and a.bin.bin give one)
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      logging::warn(kLogTarget, "Failed to read directory entry: {}", ec.message());
      break;
    }
    const fs::path path = models_dir_ / it->path().filename();
    const std::string name = path.filename().string();
    // These name checks come before the file is looked at. Ids are built from the name and later
    // travel as JSON strings in events, which must be valid UTF-8.
    if (!core::is_valid_utf8(name) || unsettled.contains(name) || builtin_filenames_.contains(name)) continue;
    std::error_code st_ec;
    // Follows links, so a link to a model file or folder kept elsewhere is listed like the real
    // thing.
    const auto st = fs::status(path, st_ec);
    if (st_ec) continue;
    if (fs::is_regular_file(st)) {
      if (name.empty() || name.starts_with('.') || name.size() < 4 || !name.ends_with(".bin")) continue;
      std::string id = custom_model_id(name);
      if (available_models_.contains(id) || ids.contains(id)) continue;
      // Stays 0 when the size cannot be read: the model is still listed, with a warning in the
      // log.
      std::uint64_t size_mb = 0;
      std::error_code size_ec;
      const auto bytes = fs::file_size(path, size_ec);
      if (size_ec) {
        logging::warn(kLogTarget, "Failed to get metadata for {}: {}", name, size_ec.message());
      } else {
        // Whole units of 1,048,576 bytes, rounded down: 150,000,000 bytes show as 143, and a file
        // under one unit shows as 0.
        size_mb = bytes / 1'048'576;
      }
      logging::info(kLogTarget, "Discovered custom Whisper model: {} ({}, {} MB)", id, name, size_mb);
      ids.insert(id);
      found.push_back(custom_model(std::move(id), name, size_mb));
    } else if (fs::is_directory(st)) {
      // A Parakeet or Moonshine folder the user put here: its name is its id.
      if (is_temporary_model_name(name) || !is_safe_model_id(name) || available_models_.contains(name) ||
          ids.contains(name)) {
        continue;
      }
      // Looks inside the folder only once its name has passed; a folder that matches no known
      // engine is passed over without a log line.
      auto engine = folder_model_engine(path);
      if (!engine) continue;
      // Adds up the regular files directly inside the folder. Subfolders are not entered, and an
      // entry whose size cannot be read adds nothing, so this is a display figure.
      std::uint64_t bytes = 0;
      std::error_code inner_ec;
      for (fs::directory_iterator f(path, inner_ec); !inner_ec && f != fs::directory_iterator(); f.increment(inner_ec)) {
        std::error_code size_ec;
        const auto size = f->is_regular_file(size_ec) ? f->file_size(size_ec) : 0;
        if (!size_ec) bytes += size;
      }
      auto entry = custom_model(name, name, bytes / 1'048'576);
      entry.engine_type = *engine;
      entry.is_directory = true;
      logging::info(kLogTarget, "Discovered custom {} model folder: {} ({} MB)", engine_name(entry.engine_type),
                    name, entry.size_mb);
      ids.insert(name);
      found.push_back(std::move(entry));
    }
  }
  return found;
}

// Returns success when there is nothing to do: no resource folder, no bundled file, or a file of
// that name already in the models folder, which is kept. Only a failed copy is an error, and it
// makes create() fail.
std::expected<void, std::string> ModelManager::migrate_resource_copy() {
  if (!resource_dir_) return {};
  const fs::path source = *resource_dir_ / "resources" / "models" / kResourceCopy;
  const fs::path target = models_dir_ / kResourceCopy;
  if (!exists_following_links(source) || exists_following_links(target)) return {};
  logging::info(kLogTarget, "Migrating bundled model {} to user directory", kResourceCopy);
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec.message());
  logging::info(kLogTarget, "Successfully migrated {}", kResourceCopy);
  return {};
}

// Takes models_mutex_ itself, so callers must not hold it. Inside the loop it takes the extraction
// lock as well, which is the permitted order of the two.
void ModelManager::update_download_status() {
  std::lock_guard lock(models_mutex_);
  for (auto& [id, info] : available_models_) {
    const fs::path model_path = models_dir_ / info.filename;
    const fs::path partial_path = models_dir_ / (info.filename + ".partial");
    if (info.is_directory) {
      const fs::path extracting_path = models_dir_ / (info.filename + ".extracting");
      bool extracting = false;
      {
        std::lock_guard ex_lock(*extracting_mutex_);
        extracting = extracting_models_->contains(id);
      }
      // With no extraction running for this id, the folder is what an interrupted one left behind.
      // The check against the running set keeps a live extraction from losing its files.
      if (exists_following_links(extracting_path) && !extracting) {
        logging::warn(kLogTarget, "Cleaning up interrupted extraction for model: {}", id);
        std::error_code ec;
        fs::remove_all(extracting_path, ec);  // unlinks a symbolic link, never follows it
      }
      info.is_downloaded = is_folder(model_path);
    } else {
      info.is_downloaded = exists_following_links(model_path);
    }
    // Cleared for each entry, even one whose download is still running. Code that must know
    // whether a download is active therefore asks active_downloads_, as sync_with_folder does.
    info.is_downloading = false;
    info.partial_size = file_length(partial_path);
  }
}

namespace {
// A read-change-write of the settings that keeps concurrent changes; failures are logged.
void persist(settings::SettingsAccess& store, const std::function<void(settings::AppSettings&)>& change) {
  if (auto saved = store.update_settings(change); !saved)
    logging::error(kLogTarget, "Failed to persist settings: {}", saved.error());
}
}  // namespace

// Works on a snapshot of the settings: drops a chosen model that the catalogue does not know, then
// the same for meetings, then fills an empty main choice. The meetings choice is only reset and
// gets no automatic replacement.
void ModelManager::repair_settings() {
  auto current = settings_->get_settings();
  if (!current.selected_model.empty() && !get_model_info(current.selected_model)) {
    logging::info(kLogTarget, "Selected model '{}' not found in available models, clearing selection",
                  current.selected_model);
    // The stored value is compared again inside the update, because it may have changed since the
    // snapshot was read; a newer choice is then left as it is.
    persist(*settings_, [id = current.selected_model](settings::AppSettings& s) {
      if (s.selected_model == id) s.selected_model.clear();
    });
    // Clears the snapshot too, so that the empty check further down lets the automatic choice run
    // in the same call.
    current.selected_model.clear();
  }
  if (current.meetings_model && !current.meetings_model->empty() && !get_model_info(*current.meetings_model)) {
    logging::info(kLogTarget, "Meetings model '{}' not found in available models, clearing it",
                  *current.meetings_model);
    persist(*settings_, [id = *current.meetings_model](settings::AppSettings& s) {
      if (s.meetings_model == id) s.meetings_model.reset();
    });
    current.meetings_model.reset();
  }
  if (!current.selected_model.empty()) return;
  std::optional<ModelInfo> best;
  // Pairs compare from the left, so a recommended model beats any other whatever its accuracy:
  // {true, 60} is greater than {false, 90}. Scores are cut to whole hundredths, so 0.754 and 0.75
  // both give 75 and tie.
  auto key = [](const ModelInfo& m) {
    return std::pair{m.is_recommended, static_cast<std::uint32_t>(m.accuracy_score * 100.0f)};
  };
  {
    std::lock_guard lock(models_mutex_);
    for (const auto& [id, info] : available_models_) {
      if (!info.is_downloaded) continue;
      // The strict comparison keeps the earlier entry on a tie, and the map runs in id order, so
      // the result is the same on each start. The winner is copied, since it is used after the
      // lock is released.
      if (!best || key(info) > key(*best)) best = info;
    }
  }
  // With nothing downloaded the selection simply stays empty.
  if (!best) return;
  logging::info(kLogTarget, "Auto-selecting model: {} ({})", best->id, best->name);
  persist(*settings_, [id = best->id](settings::AppSettings& s) {
    if (s.selected_model.empty()) s.selected_model = id;
  });
  logging::info(kLogTarget, "Successfully auto-selected model: {}", best->id);
}

// Returns a copy because a reference into the map could change or disappear once the lock is
// released. The map's transparent comparator allows the lookup without building a std::string.
std::optional<ModelInfo> ModelManager::get_model_info(std::string_view model_id) const {
  std::lock_guard lock(models_mutex_);
  auto it = available_models_.find(model_id);
  if (it == available_models_.end()) return std::nullopt;
  return it->second;
}

std::vector<ModelInfo> ModelManager::get_available_models() const {
  std::lock_guard lock(models_mutex_);
  std::vector<ModelInfo> out;
  for (const auto& [id, info] : available_models_) {
    // An entry of the hidden kind is shown as soon as there is any trace of it: the model itself,
    // a running download, or a partial file of at least one byte.
    if (is_hidden_unless_present(id) && !info.is_downloaded && !info.is_downloading && info.partial_size == 0) {
      continue;
    }
    out.push_back(info);
  }
  return out;
}

void ModelManager::emit(std::string_view event, const nlohmann::json& payload) const {
  if (emitter_) emitter_->emit(event, payload);
}

void ModelManager::cancel_download(const std::string& model_id) {
  logging::debug(kLogTarget, "ModelManager: cancel_download called for: {}", model_id);
  {
    // The scope ends before set_downloading and update_download_status take the catalogue lock, so
    // the two are never nested here.
    std::lock_guard lock(*cancel_mutex_);
    if (auto it = cancel_flags_->find(model_id); it != cancel_flags_->end()) {
      // Only asks the download to stop; this method does not wait for it. The steps after the
      // block run even when no flag was found, so the displayed state is refreshed and the event
      // sent either way.
      it->second->store(true);
      logging::info(kLogTarget, "Cancellation flag set for: {}", model_id);
    } else {
      logging::warn(kLogTarget, "No active download found for: {}", model_id);
    }
  }
  set_downloading(model_id, false);
  update_download_status();
  emit(kDownloadCancelled, model_id);
  logging::info(kLogTarget, "Download cancellation initiated for: {}", model_id);
}

// Works from a copy of the entry, so models_mutex_ is not held while files are removed, which can
// take long for a large folder.
std::expected<void, std::string> ModelManager::delete_model(const std::string& model_id) {
  logging::debug(kLogTarget, "ModelManager: delete_model called for: {}", model_id);
  auto info = get_model_info(model_id);
  if (!info) return std::unexpected("Model not found: " + model_id);
  const fs::path model_path = models_dir_ / info->filename;
  const fs::path partial_path = models_dir_ / (info->filename + ".partial");
  logging::debug(kLogTarget, "ModelManager: Found model info: {}", core::json::encode(*info));
  logging::debug(kLogTarget, "ModelManager: Model path: {}", model_path.string());
  logging::debug(kLogTarget, "ModelManager: Partial path: {}", partial_path.string());

  // Records whether the model itself was removed. A leftover partial file alone is enough for
  // success; the call fails with "No model files found to delete" only when neither was there.
  bool deleted = false;
  std::error_code ec;
  if (info->is_directory) {
    if (is_folder(model_path)) {
      logging::info(kLogTarget, "Deleting model directory at: {}", model_path.string());
      // The check above follows links but remove_all does not, so for a linked folder the link
      // goes and its target stays.
      fs::remove_all(model_path, ec);
      if (ec) return std::unexpected(ec.message());
      logging::info(kLogTarget, "Model directory deleted successfully");
      deleted = true;
    }
  } else if (exists_following_links(model_path)) {
    logging::info(kLogTarget, "Deleting model file at: {}", model_path.string());
    fs::remove(model_path, ec);
    if (ec) return std::unexpected(ec.message());
    logging::info(kLogTarget, "Model file deleted successfully");
    deleted = true;
  }
  if (exists_following_links(partial_path)) {
    logging::info(kLogTarget, "Deleting partial file at: {}", partial_path.string());
    fs::remove(partial_path, ec);
    if (ec) return std::unexpected(ec.message());
    logging::info(kLogTarget, "Partial file deleted successfully");
  } else if (!deleted) {
    return std::unexpected("No model files found to delete");
  }
  // A custom entry exists only because of its files, so it leaves the catalogue. A built-in one
  // stays available for download and just has its status re-read; that call takes models_mutex_
  // itself, so this branch must not hold it.
  if (info->is_custom) {
    std::lock_guard lock(models_mutex_);
    available_models_.erase(model_id);
    logging::debug(kLogTarget, "ModelManager: removed custom model from available models");
  } else {
    update_download_status();
    logging::debug(kLogTarget, "ModelManager: download status updated");
  }
  emit(kModelDeleted, model_id);
  return {};
}

// An id that is not in the catalogue is ignored, which lets cancel_download pass on whatever it
// was given.
void ModelManager::set_downloading(const std::string& model_id, bool downloading) {
  std::lock_guard lock(models_mutex_);
  if (auto it = available_models_.find(model_id); it != available_models_.end()) it->second.is_downloading = downloading;
}

// Testing a name and reserving it must be one step under the caller's lock, or two installs could
// pick the same one. For a file with the stem "foo" it tries foo.bin, then foo-2.bin; a folder
// gets no suffix. None is returned once the numbers run out.
std::optional<std::string> ModelManager::reserve_install_name(const ModelSource& source) {
  const std::string stem = install_stem(source);
  for (int n = 1; n <= kMaxNameSuffix; ++n) {
    const std::string base = n == 1 ? stem : fmt::format("{}-{}", stem, n);
    const std::string name = source.is_directory ? base : base + ".bin";
    const std::string id = source.is_directory ? name : custom_model_id(name);
    if (!is_safe_model_id(id) || available_models_.contains(id) || builtin_filenames_.contains(name) ||
        installing_names_.contains(name) || is_temporary_model_name(name)) {
      continue;
    }
    // Different names can lead to the same id, as a.bin and a.bin.bin do. A pending install is not
    // in the catalogue yet, so its id has to be worked out from its reserved name and compared
    // here.
    bool id_reserved = false;
    for (const auto& reserved : installing_names_) id_reserved = id_reserved || custom_model_id(reserved) == id;
    if (id_reserved) continue;
    struct stat st {};
    // Only a definite "no such entry" makes the name free; any other error, such as denied access,
    // counts as taken. The result is tested before errno because a successful call does not reset
    // errno.
    if (::lstat((models_dir_ / name).c_str(), &st) == 0 || errno != ENOENT) continue;  // a dangling link counts
    installing_names_.insert(name);
    return name;
  }
  return std::nullopt;
}

// Goes through checks, name reservation, copy and listing. models_mutex_ is taken briefly for the
// reservation and the listing but not during the copy, so the catalogue stays usable while a large
// model is written.
std::expected<ModelInfo, std::string> ModelManager::install_model_from_path(const fs::path& path) {
  auto source = open_model_source(path);
  if (!source) {
    logging::warn(kLogTarget, "Refused to add a model from {}: {}", core::lossy_utf8(path.string()), source.error());
    return std::unexpected(source.error());
  }
  {
    std::error_code ec;
    // Resolving both sides lets links and ".." in the path be seen through. Only direct children
    // of the models folder match, and if either path cannot be resolved the check is skipped.
    const auto own_folder = fs::weakly_canonical(path, ec).parent_path();
    std::error_code models_ec;
    if (!ec && own_folder == fs::weakly_canonical(models_dir_, models_ec) && !models_ec)
      return std::unexpected(fmt::format("{} is in the models folder already", core::lossy_utf8(path.string())));
  }
  // An unknown amount of free space does not block the install. The margin is part of both the
  // test and the figure in the message.
  if (auto free = free_space_(models_dir_); free && *free < source->total_bytes + kFreeSpaceMargin) {
    return std::unexpected(fmt::format("Not enough free disk space to add {}: it needs {} MB and {} MB are free",
                                       source->name, (source->total_bytes + kFreeSpaceMargin) / 1'048'576,
                                       *free / 1'048'576));
  }
  std::string name;
  // The exits are the break after a successful copy and the error returns. When foo.bin was taken
  // during the copy, the next round finds it on disk and moves on to foo-2.bin.
  for (int attempt = 1;; ++attempt) {
    {
      std::lock_guard lock(models_mutex_);
      auto reserved = reserve_install_name(*source);
      if (!reserved)
        return std::unexpected(fmt::format("There are too many models named like {} already", source->name));
      name = std::move(*reserved);
    }
    logging::info(kLogTarget, "Adding {} model {} as {}", engine_name(source->engine), core::lossy_utf8(path.string()),
                  name);
    auto copied = copy_model_source(*source, models_dir_, name);
    // Leaves the name reserved, so sync_with_folder keeps passing over the finished copy until it
    // is listed below.
    if (copied) break;
    {
      // Gives the reservation back on failure; otherwise the name would stay blocked, and ignored
      // by the sync, for as long as the manager lives.
      std::lock_guard lock(models_mutex_);
      installing_names_.erase(name);
    }
    // Another program took the name while we copied: choose again, leaving its file alone.
    if (copied.error().name_taken && attempt < kMaxInstallAttempts) continue;
    logging::warn(kLogTarget, "Failed to add {}: {}", name, copied.error().message);
    return std::unexpected(copied.error().message);
  }

  const std::string id = source->is_directory ? name : custom_model_id(name);
  ModelInfo entry;
  bool added = false;
  {
    std::lock_guard lock(models_mutex_);
    // Dropped under the same lock that adds the entry, so no sync can find the file neither
    // reserved nor listed and announce it as well.
    installing_names_.erase(name);
    auto it = available_models_.find(id);
    if (it == available_models_.end()) {
      entry = custom_model(id, name, source->total_bytes / 1'048'576);
      entry.engine_type = source->engine;
      entry.is_directory = source->is_directory;
      available_models_.emplace(id, entry);
      added = true;
    } else {
      entry = it->second;  // the folder watch listed it first
    }
  }
  logging::info(kLogTarget, "Added custom {} model: {} ({}, {} MB)", engine_name(entry.engine_type), id, name,
                entry.size_mb);
  // Sent only when this call added the entry, so that one model does not produce two events.
  if (added) emit(kDownloadComplete, id);
  return entry;
}

void ModelManager::sync_with_folder(const NameSet& unsettled) {
  std::vector<std::string> arrived, gone;
  {
    std::lock_guard lock(models_mutex_);
    for (auto it = available_models_.begin(); it != available_models_.end();) {
      ModelInfo& info = it->second;
      // Downloads and extractions create and move these files themselves, so their entries are
      // skipped here.
      bool busy = active_downloads_.contains(it->first);
      if (!busy) {
        std::lock_guard ex_lock(*extracting_mutex_);
        busy = extracting_models_->contains(it->first);
      }
      const fs::path model_path = models_dir_ / info.filename;
      const bool present = info.is_directory ? is_folder(model_path) : exists_following_links(model_path);
      // Nothing changes for a busy model, one whose state already matches the disk, or one being
      // installed. An unsettled name holds back only an arrival; a disappearance is applied at
      // once.
      if (busy || present == info.is_downloaded || (present && unsettled.contains(info.filename)) ||
          installing_names_.contains(info.filename)) {
        ++it;
        continue;
      }
      if (present) {
        info.is_downloaded = true;
        logging::info(kLogTarget, "Model {} appeared in the models folder", it->first);
        arrived.push_back(it->first);
      } else if (info.is_custom) {
        logging::info(kLogTarget, "Custom model {} was removed from the models folder", it->first);
        gone.push_back(it->first);
        // erase returns the next position, so the continue is needed to avoid stepping past an
        // entry. The id was stored in gone first, because the key dies with the entry.
        it = available_models_.erase(it);
        continue;
      } else {
        info.is_downloaded = false;
        logging::info(kLogTarget, "Model {} was removed from the models folder", it->first);
        gone.push_back(it->first);
      }
      ++it;
    }
    // Files that running installs are writing are skipped too; install_model_from_path lists them
    // and sends their event when the copy is complete.
    NameSet skip = unsettled;
    skip.insert(installing_names_.begin(), installing_names_.end());
    for (auto& entry : find_new_custom_models(skip)) {
      arrived.push_back(entry.id);
      auto id = entry.id;
      available_models_.emplace(std::move(id), std::move(entry));
    }
  }
  // Sent after the lock is released, so a listener that calls back into the manager, for example
  // to fetch the list, does not block on models_mutex_.
  for (const auto& id : arrived) emit(kDownloadComplete, id);
  for (const auto& id : gone) emit(kModelDeleted, id);
}

std::expected<void, std::string> ModelManager::start_folder_watch() {
  std::lock_guard lock(watch_mutex_);
  if (watch_) return {};
  // Kept in a local until it has started, so a failed start leaves watch_ empty and a later call
  // can try again.
  auto watch = std::make_unique<FolderWatch>(models_dir_, watch_options_,
                                             [this](const NameSet& unsettled) { sync_with_folder(unsettled); });
  if (auto started = watch->start(); !started) {
    logging::warn(kLogTarget, "Could not watch {}: {}", models_dir_.string(), started.error());
    return started;
  }
  watch_ = std::move(watch);
  logging::info(kLogTarget, "Watching {} for models added or removed", models_dir_.string());
  return {};
}

void ModelManager::stop_folder_watch() {
  std::unique_ptr<FolderWatch> watch;
  {
    std::lock_guard lock(watch_mutex_);
    // Takes the watch out under the lock and stops it outside. stop() waits for the watch thread,
    // and an event listener on that thread that needed watch_mutex_ would otherwise hold up both.
    // A second call finds an empty pointer and does nothing.
    watch = std::move(watch_);
  }
  if (watch) watch->stop();
}

}  // namespace orvalo::managers::model
