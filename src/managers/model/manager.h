// The model manager: the catalogue of speech models (nine built-in entries and the custom Whisper
// files found in the models folder), what of each is on disk, being downloaded or partly
// downloaded, and the operations that change that: download (with extraction of folder models),
// cancel and delete; adding a model file or folder the user already has; and a watch on the
// models folder that lists what is put there (or removed) while the application runs.
//
//   auto manager = ModelManager::create({.emitter = e, .settings = s});   // folder, migration, repair
//   manager.value()->get_available_models();      // copies; the listing hides five entries until present
//   manager.value()->download_model("small");     // blocks until done, cancelled or failed
//   manager.value()->cancel_download("small");    // from another thread
//   manager.value()->install_model_from_path("/home/me/ggml-base.en.bin");  // checked, copied, listed
//   manager.value()->start_folder_watch();        // until stop_folder_watch() or the manager's end
//
// Threading: every method is safe from any thread. The catalogue, the cancel flags and the set of
// models being extracted each have their own mutex, held only for one short pass and never across
// a network wait; the catalogue lock may be held while taking the extraction lock, never the other
// way round, and the cancel-flag lock is never held together with either.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cloud_auth/endpoints.h"
#include "core/clock.h"
#include "core/http.h"
#include "managers/model/archive.h"
#include "managers/model/catalogue.h"
#include "managers/model/folder_watch.h"
#include "managers/model/install.h"
#include "managers/model/model_info.h"
#include "settings/default_bindings.h"
#include "shell/emitter.h"

namespace orvalo::managers::model {

inline constexpr std::string_view kLogTarget = "orvalo_app_lib::managers::model";

// Event names.
inline constexpr std::string_view kDownloadProgress = "model-download-progress";
inline constexpr std::string_view kDownloadComplete = "model-download-complete";
inline constexpr std::string_view kDownloadCancelled = "model-download-cancelled";
inline constexpr std::string_view kExtractionStarted = "model-extraction-started";
inline constexpr std::string_view kExtractionCompleted = "model-extraction-completed";
inline constexpr std::string_view kExtractionFailed = "model-extraction-failed";
inline constexpr std::string_view kModelDeleted = "model-deleted";

// How downloads talk to the server; the defaults are the product's, tests shorten some.
struct DownloadTuning {
  // Files of this many bytes and more are fetched as 8 ranges at once.
  std::uint64_t parallel_threshold = 52'428'800;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds probe_timeout{30'000};   // whole size probe
  std::chrono::seconds read_timeout{30};             // longest wait for more data in a transfer
  // A transfer that moves fewer than this many bytes a second over a whole window counts as
  // stalled (a trickle that never pauses long enough for the read timeout).
  std::uint64_t min_bytes_per_second = core::http::kDownloadMinBytesPerSecond;
  std::chrono::seconds min_speed_window = core::http::kDownloadMinSpeedWindow;
  std::chrono::milliseconds head_timeout{35'000};    // sending a request and receiving its head
  std::chrono::milliseconds progress_interval{100};  // at most one progress event per interval
  // Waits between attempts (1 s, then 2 s); a RealSleeper when null.
  std::shared_ptr<core::Sleeper> retry_sleeper;
  // Paces the single-stream progress events.
  const core::Clock* clock = &core::Clock::system();
  // Bounds on unpacking a folder model's archive; by default from the catalogue entry's size.
  std::optional<ExtractLimits> extract_limits;
};

struct ModelManagerOptions {
  std::shared_ptr<shell::Emitter> emitter;               // events to every window; may be null
  std::shared_ptr<settings::SettingsAccess> settings;   // required
  // The application data folder; core::app_support_dir() when unset.
  std::optional<std::filesystem::path> app_data_dir;
  // The application's resource folder; default_resource_dir() when unset.
  std::optional<std::filesystem::path> resource_dir;
  std::string download_base_url = std::string(kModelDownloadBaseUrl);
  // The size and SHA-256 a downloaded file must have, keyed by its download file's name (the last
  // segment of its url); a file without an entry is checked by its announced length alone.
  std::map<std::string, cloud_auth::ModelFileDigest> file_digests;
  DownloadTuning download;
  // Bytes free for this user where the models folder is; free_bytes() when unset.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
  FolderWatchOptions folder_watch;
};

// $ORVALO_RESOURCE_DIR when set, else the "resources" folder beside the executable; none when
// neither can be found.
std::optional<std::filesystem::path> default_resource_dir();

// The byte range [first, last] of chunk `index` (0..7) of a file of `total` bytes.
struct ChunkRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
std::vector<ChunkRange> chunk_plan(std::uint64_t total);
inline constexpr int kChunkCount = 8;

// Reads a Content-Length value: visible ASCII and tabs only, an unsigned decimal with an optional
// leading "+"; anything else (and overflow) gives 0.
std::uint64_t parse_content_length(std::string_view value);

class ModelManager {
 public:
  // Creates the models folder, finds custom files, migrates the resource copy of Whisper Small,
  // refreshes the status and repairs the stored model choices. The error text is shown at start-up.
  static std::expected<std::shared_ptr<ModelManager>, std::string> create(ModelManagerOptions options);
  ~ModelManager();
  ModelManager(const ModelManager&) = delete;
  ModelManager& operator=(const ModelManager&) = delete;

  // A copy of the entry, or none.
  std::optional<ModelInfo> get_model_info(std::string_view model_id) const;
  // Copies of the listed entries (five are listed only while present), in no particular order.
  std::vector<ModelInfo> get_available_models() const;
  // Re-reads is_downloaded and partial_size from the folder, clears is_downloading, and removes
  // `.extracting` folders of models not being extracted right now.
  void update_download_status();

  // Brings the model into the folder. Success also when it was already there or the download was
  // cancelled; otherwise the message for the user. Refused while the same model is downloading.
  // A file with a configured digest is placed only when its size and SHA-256 match ("{file}:
  // checksum mismatch" otherwise; the ".partial" is deleted).
  std::expected<void, std::string> download_model(const std::string& model_id);
  // Sets the running download's cancel flag (a warning when there is none), clears is_downloading,
  // refreshes the status and sends "model-download-cancelled". Never fails.
  void cancel_download(const std::string& model_id);
  // Deletes the model's file or folder and its `.partial` file; a custom entry leaves the catalogue.
  // Sends "model-deleted". Does not touch the settings (the command does).
  std::expected<void, std::string> delete_model(const std::string& model_id);

  // Checks the whisper.cpp file or the Parakeet or Moonshine folder at `path` and copies it into
  // the models folder as a custom model (under its own name, or the first free "<name>-N" when
  // that is taken: an existing file is never replaced), then sends "model-download-complete" with
  // the new id. Returns the new entry, or a sentence for the user; a refusal copies nothing.
  std::expected<ModelInfo, std::string> install_model_from_path(const std::filesystem::path& path);

  // Brings the catalogue in line with the folder: custom models that arrived are added, removed
  // ones leave; built-in ones that appeared or went away change is_downloaded. Names in
  // `unsettled` (still being written) are not added yet. Models being downloaded or extracted are
  // left to their download. Sends "model-download-complete" for each model that arrived and
  // "model-deleted" for each that went away.
  void sync_with_folder(const NameSet& unsettled = {});
  // Watches the models folder and calls sync_with_folder once changes settle. Fails with the
  // system's text when the folder cannot be watched; a running watch is kept.
  std::expected<void, std::string> start_folder_watch();
  // Ends the watch and waits for its thread; nothing when none runs.
  void stop_folder_watch();

  const std::filesystem::path& models_dir() const { return models_dir_; }
  settings::SettingsAccess& settings() const { return *settings_; }
  shell::Emitter* emitter() const { return emitter_.get(); }

 private:
  explicit ModelManager(ModelManagerOptions options, std::filesystem::path models_dir);
  void discover_custom_models();
  // The custom entries of the folder that the catalogue does not hold yet, skipping `unsettled`
  // names; models_mutex_ held.
  std::vector<ModelInfo> find_new_custom_models(const NameSet& unsettled) const;
  // A free name in the models folder for `source` (reserved in installing_names_); models_mutex_ held.
  std::optional<std::string> reserve_install_name(const ModelSource& source);
  std::expected<void, std::string> migrate_resource_copy();
  void repair_settings();
  void emit(std::string_view event, const nlohmann::json& payload) const;

  // Download steps (download.cpp).
  struct Download;
  std::expected<void, std::string> run_download(Download& d);
  std::expected<std::uint64_t, std::string> probe_size(Download& d);
  std::expected<bool, std::string> single_stream(Download& d);  // false = cancelled
  std::expected<bool, std::string> parallel(Download& d);        // false = cancelled
  std::expected<void, std::string> place(Download& d);
  void set_downloading(const std::string& model_id, bool downloading);

  std::shared_ptr<shell::Emitter> emitter_;
  std::shared_ptr<settings::SettingsAccess> settings_;
  std::optional<std::filesystem::path> resource_dir_;
  std::string download_base_url_;
  std::map<std::string, cloud_auth::ModelFileDigest> file_digests_;
  DownloadTuning tuning_;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space_;
  FolderWatchOptions watch_options_;
  std::filesystem::path models_dir_;

  mutable std::mutex models_mutex_;
  std::map<std::string, ModelInfo, std::less<>> available_models_;
  // Ids whose download_model call is running (is_downloading is display state that a cancel or a
  // status refresh clears at once; this set lasts until the call returns).
  std::set<std::string, std::less<>> active_downloads_;
  // Names chosen by running installs, not yet moved into the folder.
  NameSet installing_names_;
  // The built-in entries' file and folder names: never a custom model's.
  NameSet builtin_filenames_;

  std::mutex watch_mutex_;
  std::unique_ptr<FolderWatch> watch_;

  using CancelFlag = std::shared_ptr<std::atomic<bool>>;
  std::shared_ptr<std::mutex> cancel_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, CancelFlag, std::less<>>> cancel_flags_ =
      std::make_shared<std::map<std::string, CancelFlag, std::less<>>>();

  std::shared_ptr<std::mutex> extracting_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::set<std::string, std::less<>>> extracting_models_ =
      std::make_shared<std::set<std::string, std::less<>>>();
};

}  // namespace orvalo::managers::model
