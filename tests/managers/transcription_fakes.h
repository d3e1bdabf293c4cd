// Test doubles for the transcription manager: an emitter that records model-state events, an in-memory catalogue over a
// temporary models folder, and scripted engines with a loader that counts and can hold loads.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "managers/transcription/manager.h"
#include "support/temp_env.h"
#include "support/wait_deadline.h"

namespace orvalo::testing {

namespace tx = orvalo::managers::transcription;

// Records every event; named apart from support/recording_emitter.h, which other suites of this
// binary use.
class ModelStateEmitter final : public shell::Emitter {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    changed_.notify_all();
  }
  void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override { emit(event, payload); }

  std::vector<nlohmann::json> payloads(std::string_view event = tx::kModelStateChanged) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : events_)
      if (name == event) out.push_back(payload);
    return out;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& p : payloads()) out.push_back(p["event_type"].get<std::string>());
    return out;
  }
  // Waits (up to 20 s) until `count` model-state events were sent.
  bool wait_for(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.first == tx::kModelStateChanged;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

class FakeCatalog final : public tx::ModelCatalog {
 public:
  explicit FakeCatalog(std::filesystem::path dir) : dir_(std::move(dir)) { std::filesystem::create_directories(dir_); }

  // Adds a downloaded model with its file (or folder) on disk.
  void add(tx::CatalogModel model, bool create_on_disk = true) {
    if (create_on_disk && model.is_downloaded) {
      if (model.is_directory) std::filesystem::create_directories(dir_ / model.filename);
      else write_file(dir_ / model.filename, "model");
    }
    std::lock_guard lock(mutex_);
    models_[model.id] = std::move(model);
  }
  std::optional<tx::CatalogModel> get_model_info(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    auto it = models_.find(std::string(id));
    if (it == models_.end()) return std::nullopt;
    return it->second;
  }
  std::filesystem::path models_dir() const override { return dir_; }

 private:
  std::filesystem::path dir_;
  mutable std::mutex mutex_;
  std::map<std::string, tx::CatalogModel> models_;
};

// What a scripted engine does on one call: return text, return an error, or throw.
struct Reply {
  enum class Kind { Text, Error, Throw } kind = Kind::Text;
  std::string value;
  static Reply text(std::string t) { return {Kind::Text, std::move(t)}; }
  static Reply fail(std::string e) { return {Kind::Error, std::move(e)}; }
  static Reply panic(std::string message) { return {Kind::Throw, std::move(message)}; }
};

// Shared by an engine and its test: the replies, the calls seen, an optional gate that holds runs.
struct EngineScript {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Reply> replies;
  std::vector<std::size_t> sample_counts;
  std::vector<std::vector<float>> inputs;
  std::vector<speech_engines::WhisperRunParameters> whisper_params;
  bool hold = false;     // while true, a run waits inside the engine
  bool running = false;  // a run is inside the engine
  int released = 0;      // engines destroyed

  // Until a run is inside the engine; fails the test after the wait deadline.
  void wait_running() {
    std::unique_lock lock(mutex);
    const WaitDeadline deadline("the wait for a run inside the scripted engine");
    changed.wait(lock, [&] { return running; });
  }
  void open() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
};

class ScriptedEngine final : public tx::SpeechEngine {
 public:
  ScriptedEngine(tx::EngineType type, std::shared_ptr<EngineScript> script, std::string label)
      : type_(type), script_(std::move(script)), label_(std::move(label)) {}
  ~ScriptedEngine() override {
    std::lock_guard lock(script_->mutex);
    ++script_->released;
  }
  tx::EngineType type() const override { return type_; }
  const std::string& label() const { return label_; }

  std::expected<std::string, std::string> transcribe(std::span<const float> samples,
                                                     const speech_engines::WhisperRunParameters& whisper) override {
    std::unique_lock lock(script_->mutex);
    script_->sample_counts.push_back(samples.size());
    script_->inputs.emplace_back(samples.begin(), samples.end());
    script_->whisper_params.push_back(whisper);
    script_->running = true;
    script_->changed.notify_all();
    script_->changed.wait(lock, [&] { return !script_->hold; });
    script_->running = false;
    Reply reply = script_->replies.empty() ? Reply::text(label_) : script_->replies.front();
    if (!script_->replies.empty()) script_->replies.pop_front();
    lock.unlock();
    if (reply.kind == Reply::Kind::Throw) throw std::runtime_error(reply.value);
    if (reply.kind == Reply::Kind::Error) return std::unexpected(reply.value);
    return reply.value;
  }

 private:
  tx::EngineType type_;
  std::shared_ptr<EngineScript> script_;
  std::string label_;
};

// Builds ScriptedEngines labelled with the model path's file name; counts loads; can hold a load
// until released and can fail.
struct FakeLoader {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
  int loads = 0;
  bool hold = false;
  bool loading = false;
  std::optional<std::string> fail_with;

  tx::EngineLoader loader() {
    return [this](tx::EngineType type, const std::filesystem::path& path)
               -> std::expected<std::unique_ptr<tx::SpeechEngine>, std::string> {
      std::unique_lock lock(mutex);
      ++loads;
      loading = true;
      changed.notify_all();
      changed.wait(lock, [&] { return !hold; });
      loading = false;
      if (fail_with) return std::unexpected(*fail_with);
      return std::make_unique<ScriptedEngine>(type, script, path.filename().string());
    };
  }
  // Until a load is inside the loader; fails the test after the wait deadline.
  void wait_loading() {
    std::unique_lock lock(mutex);
    const WaitDeadline deadline("the wait for a load inside the scripted loader");
    changed.wait(lock, [&] { return loading; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  int load_count() {
    std::lock_guard lock(mutex);
    return loads;
  }
};

// A catalogue in `models` with one downloaded model, "tiny".
inline std::shared_ptr<FakeCatalog> tiny_catalog(const std::filesystem::path& models) {
  auto catalog = std::make_shared<FakeCatalog>(models);
  catalog->add({.id = "tiny", .name = "Tiny", .filename = "tiny.bin", .is_downloaded = true});
  return catalog;
}

// A transcription manager on `catalog` whose engines are `loader`'s scripted ones, reading the
// settings from `settings`; its model-state events go to a ModelStateEmitter.
inline std::shared_ptr<tx::TranscriptionManager> scripted_transcription_manager(
    std::shared_ptr<tx::ModelCatalog> catalog, FakeLoader& loader, std::function<settings::AppSettings()> settings) {
  tx::TranscriptionManagerDeps deps;
  deps.emitter = std::make_shared<ModelStateEmitter>();
  deps.catalog = std::move(catalog);
  deps.settings = std::move(settings);
  deps.loader = loader.loader();
  return std::make_shared<tx::TranscriptionManager>(std::move(deps));
}

}  // namespace orvalo::testing
