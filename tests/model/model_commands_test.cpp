/*
 * Runs the model commands by name through a real Dispatcher, ModelManager and
 * TranscriptionManager, while settings, events and the speech engine loader are test doubles. A
 * test puts model files into a temporary data folder, calls start() to build the managers over it,
 * then uses call() to send a command and get its JSON answer. Besides the answer, the tests check
 * what the command left behind: the stored selection, files on disk, recorded events and the
 * loader's list of requests. Files written after start() are followed by update_download_status()
 * before a command relies on them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "commands/models.h"
#include "managers/transcription/model_catalog.h"
#include "model/model_fakes.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
namespace tx = managers::transcription;
using managers::model::ModelManager;
using nlohmann::json;

// Runs the task on the calling thread before execute() returns, so work handed to it is finished
// by the time call() looks at its answer.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Stands in for a loaded engine: it reports the type the loader was asked for and gives a fixed
// text, whatever the audio.
class NamedEngine final : public tx::SpeechEngine {
 public:
  explicit NamedEngine(tx::EngineType type) : type_(type) {}
  tx::EngineType type() const override { return type_; }
  std::expected<std::string, std::string> transcribe(std::span<const float>,
                                                     const speech_engines::WhisperRunParameters&) override {
    return "text";
  }

 private:
  tx::EngineType type_;
};

// The managers are not built in SetUp(), because most tests must place files first and one needs
// the state to stay empty.
class ModelCommandsTest : public ::testing::Test {
 protected:
  fs::path models() const { return env.data_home() / "models"; }

  // Builds both managers over the same emitter and settings and registers them in the state the
  // dispatcher is given. It returns void because ASSERT_TRUE can only be used in such a function.
  void start() {
    auto m = ModelManager::create({.emitter = emitter, .settings = settings, .app_data_dir = env.data_home()});
    ASSERT_TRUE(m.has_value());
    models_ = *m;
    tx::TranscriptionManagerDeps deps;
    deps.emitter = emitter;
    deps.catalog = managers::transcription::as_transcription_catalog(models_);
    // Reads the store on every call instead of keeping a copy, so a selection written after
    // start() is seen.
    deps.settings = [this] { return settings->get_settings(); };
    // Captures the fixture, so a test can switch fail_load on after start(). The file name is
    // recorded before that check, so failed attempts appear in loads too.
    deps.loader = [this](tx::EngineType type, const fs::path& path)
        -> std::expected<std::unique_ptr<tx::SpeechEngine>, std::string> {
      loads.push_back(path.filename().string());
      if (fail_load) return std::unexpected("Failed to load model: broken");
      return std::make_unique<NamedEngine>(type);
    };
    transcription = std::make_shared<tx::TranscriptionManager>(std::move(deps));
    state.manage(models_);
    state.manage(transcription);
    state.manage(std::make_shared<TrayMenuRefresh>(TrayMenuRefresh{[this] { ++tray_rebuilds; }}));
  }

  // Sends one command and returns its answer. The callback writes to a local by reference, which
  // relies on the answer arriving before handle() returns. If none arrives, the test is marked as
  // failed and a default result is returned.
  shell::InvokeResult call(const std::string& name, const json& args = json::object()) {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), state, executor, emitter.get());
    EXPECT_TRUE(dispatcher.handle(Call{name, args.dump(), "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  // The event_type values in the order they were emitted, so tests can check a sequence and not
  // just a count.
  std::vector<std::string> state_events() const {
    std::vector<std::string> out;
    for (const auto& e : emitter->named(tx::kModelStateChanged)) out.push_back(e.payload["event_type"]);
    return out;
  }

  // Declared first and so destroyed last: the temporary folder outlives the managers that work in
  // it.
  testing::TempEnv env;
  std::shared_ptr<testing::RecordingEmitter> emitter = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<testing::MemorySettings> settings = std::make_shared<testing::MemorySettings>();
  std::shared_ptr<ModelManager> models_;
  std::shared_ptr<tx::TranscriptionManager> transcription;
  shell::StateMap state;
  InlineExecutor executor;
  std::vector<std::string> loads;
  bool fail_load = false;
  int tray_rebuilds = 0;
};

TEST_F(ModelCommandsTest, SelectUnloadsThenLoadsAndWritesTheSetting) {
  testing::write_file(models() / "ggml-small.bin", "w");
  testing::write_file(models() / "whisper-medium-q4_1.bin", "w");
  start();  // auto-selects "medium"
  // Taken after start(), so anything written while auto-selecting is left out of the one write
  // expected below.
  const int writes = settings->writes();
  auto r = call("set_active_model", {{"modelId", "small"}});
  ASSERT_TRUE(r.ok) << r.json;
  // The json field holds JSON text: a command with no value answers null, and a string answer
  // carries its own quotes.
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(settings->get_settings().selected_model, "small");
  EXPECT_EQ(settings->writes(), writes + 1);
  EXPECT_EQ(tray_rebuilds, 1);
  EXPECT_EQ(call("get_transcription_model_status").json, "\"small\"");
  EXPECT_EQ(call("is_model_loading").json, "false");

  // The same model again: unloaded, then loaded afresh.
  const auto before = state_events().size();
  ASSERT_TRUE(call("set_active_model", {{"modelId", "small"}}).ok);
  // Only the two selections of "small" are here. The medium file is absent, so the auto-selection
  // in start() loaded nothing.
  EXPECT_EQ(loads, (std::vector<std::string>{"ggml-small.bin", "ggml-small.bin"}));
  const auto events = state_events();
  // Guards the indexing below; events from before the second selection are skipped by starting at
  // the old size.
  ASSERT_GE(events.size(), before + 3);
  EXPECT_EQ(events[before], "unloaded");
  EXPECT_EQ(events[before + 1], "loading_started");
  EXPECT_EQ(events[before + 2], "loading_completed");
}

TEST_F(ModelCommandsTest, SelectRefusalsAndAFailedLoad) {
  testing::write_file(models() / "ggml-small.bin", "w");
  start();
  EXPECT_EQ(call("set_active_model", {{"modelId", "nope"}}).json, "\"Model not found: nope\"");
  ASSERT_TRUE(call("set_active_model", {{"modelId", "small"}}).ok);
  // "medium" is a known id without a file, so it gets a different refusal from the unknown "nope",
  // and the loaded model stays.
  EXPECT_EQ(call("set_active_model", {{"modelId", "medium"}}).json, "\"Model not downloaded: medium\"");
  EXPECT_EQ(call("get_transcription_model_status").json, "\"small\"");  // nothing unloaded

  testing::write_file(models() / "whisper-medium-q4_1.bin", "w");
  models_->update_download_status();
  fail_load = true;
  auto r = call("set_active_model", {{"modelId", "medium"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("broken"), std::string::npos) << r.json;
  EXPECT_EQ(call("get_transcription_model_status").json, "null");  // unloaded and not replaced
  // The failed load did not change the setting: "small" is still selected although no engine is
  // loaded.
  EXPECT_EQ(call("get_current_model").json, "\"small\"");
}

TEST_F(ModelCommandsTest, InstallFromPathAnswersTheNewEntryOrTheRefusal) {
  start();
  const fs::path folder = env.root() / "mine" / "parakeet-mine";
  testing::write_file(folder / "encoder-model.onnx", "e");
  testing::write_file(folder / "decoder_joint-model.onnx", "d");
  testing::write_file(folder / "nemo128.onnx", "n");
  testing::write_file(folder / "vocab.txt", "<blk> 0\n");
  testing::write_file(env.root() / "mine" / "notes.txt", "shopping list");

  auto r = call("install_model_from_path", {{"path", folder.string()}});
  ASSERT_TRUE(r.ok) << r.json;
  const json entry = json::parse(r.json);
  EXPECT_EQ(entry["id"], "parakeet-mine");
  EXPECT_EQ(entry["engine_type"], "Parakeet");
  EXPECT_EQ(entry["is_directory"], true);
  EXPECT_EQ(entry["is_custom"], true);
  EXPECT_EQ(entry["is_downloaded"], true);
  EXPECT_NE(call("get_available_models").json.find("\"parakeet-mine\""), std::string::npos);

  // Chosen like any other model: the engine is loaded from the copy.
  ASSERT_TRUE(call("set_active_model", {{"modelId", "parakeet-mine"}}).ok);
  EXPECT_EQ(loads, std::vector<std::string>{"parakeet-mine"});
  EXPECT_EQ(call("get_current_model").json, "\"parakeet-mine\"");

  const std::string notes = (env.root() / "mine" / "notes.txt").string();
  struct Case {
    json args;
    // The expected JSON text. When empty, only the failure is checked, not its wording.
    std::string answer;
  };
  const Case cases[] = {
      {{{"path", notes}}, json(notes + " is not a whisper.cpp model: it does not start with the ggml magic").dump()},
      {{{"path", ""}}, json("No model file or folder was given").dump()},
      {json::object(), ""},  // no path at all: the dispatcher's refusal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto refused = call("install_model_from_path", c.args);
    EXPECT_FALSE(refused.ok);
    if (!c.answer.empty()) {
      EXPECT_EQ(refused.json, c.answer);
    }
  }
}

TEST_F(ModelCommandsTest, DeletingTheSelectedModelClearsTheSelectionFirst) {
  testing::write_file(models() / "ggml-small.bin", "w");
  start();
  ASSERT_TRUE(call("set_active_model", {{"modelId", "small"}}).ok);
  ASSERT_TRUE(call("delete_model", {{"modelId", "small"}}).ok);
  EXPECT_EQ(call("get_current_model").json, "\"\"");
  EXPECT_EQ(call("get_transcription_model_status").json, "null");
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin"));
  // at(0) throws when no event was recorded, which fails the test instead of reading past the end.
  EXPECT_EQ(emitter->named(managers::model::kModelDeleted).at(0).payload, "small");
  EXPECT_EQ(call("has_any_models_available").json, "false");

  // Selected again by hand, then a failing delete: the selection stays cleared.
  settings::AppSettings s = settings->get_settings();
  s.selected_model = "small";
  // Goes straight to the store, because the file is gone and set_active_model refuses a model that
  // is not downloaded.
  settings->set(s);
  // The delete fails and yet the selection is cleared, which shows that clearing comes before the
  // files are looked for.
  EXPECT_EQ(call("delete_model", {{"modelId", "small"}}).json, "\"No model files found to delete\"");
  EXPECT_EQ(settings->get_settings().selected_model, "");
}

TEST_F(ModelCommandsTest, DeleteCases) {
  testing::write_file(models() / "mine.bin", "w");
  testing::write_file(models() / "ggml-large-v3-q5_0.bin.partial", "half");
  testing::write_file(models() / "parakeet-tdt-0.6b-v3-int8", "a file, not a folder");
  start();
  // A custom model leaves the catalogue.
  ASSERT_TRUE(call("delete_model", {{"modelId", "mine"}}).ok);
  EXPECT_EQ(call("get_model_info", {{"modelId", "mine"}}).json, "null");
  for (const auto& m : json::parse(call("get_available_models").json)) EXPECT_NE(m["id"], "mine");
  // Only a partial file.
  ASSERT_TRUE(call("delete_model", {{"modelId", "large"}}).ok);
  EXPECT_FALSE(fs::exists(models() / "ggml-large-v3-q5_0.bin.partial"));
  // Unlike the custom model above, a built-in one keeps its entry after deletion; only its partial
  // size returns to zero.
  EXPECT_EQ(models_->get_model_info("large")->partial_size, 0u);
  // A folder model whose path is a plain file: nothing to delete, and the file is left alone.
  EXPECT_EQ(call("delete_model", {{"modelId", "parakeet-tdt-0.6b-v3"}}).json, "\"No model files found to delete\"");
  EXPECT_TRUE(fs::exists(models() / "parakeet-tdt-0.6b-v3-int8"));
  EXPECT_EQ(call("delete_model", {{"modelId", "nope"}}).json, "\"Model not found: nope\"");
  // A folder model with its folder.
  fs::remove(models() / "parakeet-tdt-0.6b-v3-int8");
  testing::write_file(models() / "parakeet-tdt-0.6b-v3-int8" / "vocab.txt", "v");
  models_->update_download_status();
  ASSERT_TRUE(call("delete_model", {{"modelId", "parakeet-tdt-0.6b-v3"}}).ok);
  EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-0.6b-v3-int8"));
}

TEST_F(ModelCommandsTest, QueriesBeforeAnythingIsLoaded) {
  start();
  EXPECT_EQ(call("get_current_model").json, "\"\"");
  EXPECT_EQ(call("get_transcription_model_status").json, "null");
  // True although no load was started; it turns false once a model is loaded, as the first test
  // shows.
  EXPECT_EQ(call("is_model_loading").json, "true");
  EXPECT_EQ(call("has_any_models_available").json, "false");
  EXPECT_EQ(call("has_any_models_or_downloads").json, "false");
  const auto list = json::parse(call("get_available_models").json);
  EXPECT_EQ(list.size(), 4u);
  const auto info = json::parse(call("get_model_info", {{"modelId", "turbo"}}).json);
  EXPECT_EQ(info["filename"], "ggml-large-v3-turbo.bin");
  // An id shaped like a path is treated as any unknown id: null from the query, a refusal from the
  // download.
  EXPECT_EQ(call("get_model_info", {{"modelId", "../x"}}).json, "null");
  EXPECT_EQ(call("download_model", {{"modelId", "../x"}}).json, "\"Model not found: ../x\"");
}

TEST_F(ModelCommandsTest, CancelWithoutADownloadAnswersNullAndAnnounces) {
  start();
  auto r = call("cancel_download", {{"modelId", "small"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  // The event is emitted even though there was no download to stop.
  EXPECT_EQ(emitter->named(managers::model::kDownloadCancelled).size(), 1u);
}

// start() is left out on purpose, so no manager is registered and the command must answer with an
// error.
TEST_F(ModelCommandsTest, MissingManagerIsReportedByName) {
  auto r = call("get_available_models");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("modelManager"), std::string::npos) << r.json;
}

}  // namespace
}  // namespace orvalo::commands
