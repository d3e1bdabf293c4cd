/*
 * Starts a ModelManager over a temporary data folder and checks what it makes of the state it
 * finds: built-in entries, custom .bin files, leftovers of interrupted work and the choices held
 * in settings. Files and settings are prepared before start(), because discovery, migration,
 * repair and auto-selection happen while the manager is created. Results are read from the
 * manager, the disk and the shared MemorySettings, whose write count shows how often a start
 * stored something. Nothing is downloaded here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "managers/model/catalogue.h"
#include "managers/model/manager.h"
#include "managers/transcription/model_catalog.h"
#include "managers/transcription/seams.h"
#include "model/model_fakes.h"

namespace orvalo::managers::model {
namespace {

namespace fs = std::filesystem;
using testing::MemorySettings;
using testing::TempEnv;
using testing::write_file;

class CatalogueTest : public ::testing::Test {
 protected:
  fs::path data() const { return env.data_home() / "com.tesk.orvalo"; }
  fs::path models() const { return data() / "models"; }
  fs::path resources() const { return env.root() / "bundle"; }

  // Runs the whole start-up over what the test has already put on disk and in settings. A failure
  // is reported through EXPECT, which does not stop the test, and gives a null pointer.
  std::shared_ptr<ModelManager> start() {
    auto m = ModelManager::create({.emitter = emitter,
                                   .settings = settings,
                                   .app_data_dir = data(),
                                   .resource_dir = resources(),
                                   .download_base_url = "http://127.0.0.1:9"});
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
    return m ? *m : nullptr;
  }

  static std::set<std::string> ids(const std::vector<ModelInfo>& list) {
    std::set<std::string> out;
    for (const auto& m : list) out.insert(m.id);
    return out;
  }

  TempEnv env;
  std::shared_ptr<testing::RecordingEmitter> emitter = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
};

TEST_F(CatalogueTest, FirstStartListsFourModelsSelectsNothingWritesNothing) {
  auto m = start();
  EXPECT_TRUE(fs::is_directory(models()));
  EXPECT_EQ(ids(m->get_available_models()),
            (std::set<std::string>{"small", "medium", "turbo", "parakeet-tdt-0.6b-v3"}));
  EXPECT_EQ(settings->writes(), 0);
  EXPECT_EQ(settings->get_settings().selected_model, "");
  // Hidden entries stay in the catalogue.
  ASSERT_TRUE(m->get_model_info("large"));
  EXPECT_EQ(*m->get_model_info("large")->url, "http://127.0.0.1:9/orvalo/models/ggml-large-v3-q5_0.bin");
}

// is_directory has to follow the engine: Whisper entries are single files, the others are folders.
// The recommended flags are added up, so a second recommended entry would show as 2.
TEST_F(CatalogueTest, BuiltInEntriesMatchTheCatalogue) {
  auto list = builtin_models("https://base");
  ASSERT_EQ(list.size(), 9u);
  int recommended = 0;
  for (const auto& m : list) {
    recommended += m.is_recommended;
    EXPECT_EQ(m.is_directory, m.engine_type != EngineType::Whisper) << m.id;
    if (m.engine_type == EngineType::Whisper) {
      EXPECT_EQ(m.supported_languages.size(), 102u);
      EXPECT_EQ(m.supports_translation, m.id != "turbo");
    }
  }
  EXPECT_EQ(recommended, 1);
  const auto v3 = *std::find_if(list.begin(), list.end(), [](auto& m) { return m.id == "parakeet-tdt-0.6b-v3"; });
  EXPECT_TRUE(v3.is_recommended);
  EXPECT_EQ(v3.supported_languages.size(), 25u);
  EXPECT_EQ(*v3.url, "https://base/orvalo/models/parakeet-v3-int8.tar.gz");
  EXPECT_EQ(v3.filename, "parakeet-tdt-0.6b-v3-int8");
  // The JSON form: declaration order, engine as its name, url null for a custom entry.
  const auto j = nlohmann::json::parse(core::json::encode(custom_model("x", "x.bin", 3)));
  EXPECT_TRUE(j["url"].is_null());
  EXPECT_EQ(j["engine_type"], "Whisper");
  // Key order is compared on the raw text, because nlohmann::json sorts the keys it parses and
  // would hide a wrong order.
  const std::string text = core::json::encode(list[0]);
  EXPECT_TRUE(text.starts_with("{\"id\":\"small\",\"name\":\"Whisper Small\",\"description\""));
  EXPECT_NE(text.find("\"accuracy_score\":0.6,\"speed_score\":0.85"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"is_custom\":false,\"maker\":\"OPENAI\"}"));
}

// The bundled file lies under resources/models inside the resource folder. It has to reach the
// models folder early enough in the start for the same start to find it downloaded and select it;
// that selection is the one write.
TEST_F(CatalogueTest, ResourceCopyIsMigratedAndSelected) {
  write_file(resources() / "resources" / "models" / "ggml-small.bin", "weights");
  auto m = start();
  EXPECT_EQ(testing::read_file(models() / "ggml-small.bin"), "weights");
  EXPECT_TRUE(m->get_model_info("small")->is_downloaded);
  EXPECT_EQ(settings->get_settings().selected_model, "small");
  EXPECT_EQ(settings->writes(), 1);
}

TEST_F(CatalogueTest, ExistingModelFileIsNotOverwrittenByResourceCopy) {
  write_file(resources() / "resources" / "models" / "ggml-small.bin", "bundled");
  write_file(models() / "ggml-small.bin", "mine");
  start();
  EXPECT_EQ(testing::read_file(models() / "ggml-small.bin"), "mine");
}

TEST_F(CatalogueTest, AutoSelectionPrefersRecommendedThenAccuracy) {
  write_file(models() / "ggml-small.bin", "w");
  // An empty folder is enough: a folder model counts as downloaded by the presence of its folder,
  // whatever it contains.
  fs::create_directories(models() / "parakeet-tdt-0.6b-v3-int8");
  write_file(models() / "ggml-large-v3-q5_0.bin", "w");  // accuracy 0.85 but not recommended
  start();
  EXPECT_EQ(settings->get_settings().selected_model, "parakeet-tdt-0.6b-v3");
  EXPECT_EQ(settings->writes(), 1);
}

TEST_F(CatalogueTest, AutoSelectionByAccuracyWithoutRecommended) {
  write_file(models() / "ggml-small.bin", "w");
  write_file(models() / "whisper-medium-q4_1.bin", "w");
  start();
  EXPECT_EQ(settings->get_settings().selected_model, "medium");
}

TEST_F(CatalogueTest, CustomFilesAreDiscoveredByTheNamingRules) {
  // Two mebibytes and five bytes must show as size_mb 2, with the remainder dropped.
  write_file(models() / "my_model-v2.bin", std::string(2 * 1048576 + 5, 'x'));
  write_file(models() / "voice.bin.bin", "v");
  write_file(models() / "small.bin", "id taken by a built-in");
  write_file(models() / ".hidden.bin", "h");
  write_file(models() / "x.BIN", "x");
  write_file(models() / "notes.txt", "n");
  write_file(models() / ".bin", "too short");
  fs::create_directories(models() / "y.bin");
  write_file(env.root() / "elsewhere" / "target.bin", "t");
  fs::create_symlink(env.root() / "elsewhere" / "target.bin", models() / "linked.bin");
  auto m = start();

  auto custom = m->get_model_info("my_model-v2");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->name, "My Model V2");
  EXPECT_EQ(custom->filename, "my_model-v2.bin");
  EXPECT_EQ(custom->size_mb, 2u);
  EXPECT_FALSE(custom->url);
  EXPECT_TRUE(custom->is_custom);
  EXPECT_TRUE(custom->is_downloaded);
  EXPECT_EQ(custom->description, "Not officially supported");
  EXPECT_TRUE(m->get_model_info("voice"));
  EXPECT_TRUE(m->get_model_info("linked"));
  for (auto absent : {"hidden", ".hidden", "x", "notes", "y", "ggml-small", ""}) {
    EXPECT_FALSE(m->get_model_info(absent)) << absent;
  }
  EXPECT_FALSE(m->get_model_info("small")->is_custom);
  EXPECT_EQ(m->get_available_models().size(), 7u);  // four built-in + three custom
}

// Runs of hyphens, underscores and spaces collapse into one space and leading ones vanish, so
// __a--b  c gives A B C, while a dot stays inside its word. Capitals follow Unicode, where ß grows
// into SS.
TEST(CustomNames, DisplayNameFromId) {
  const std::pair<const char*, const char*> cases[] = {
      {"my_model-v2", "My Model V2"}, {"ggml-tiny.en", "Ggml Tiny.en"}, {"__a--b  c", "A B C"},
      {"élan", "Élan"},               {"ßig", "SSig"},                  {"", ""}};
  for (auto [id, name] : cases) EXPECT_EQ(custom_display_name(id), name) << id;
  EXPECT_EQ(custom_model_id("voice.bin.bin"), "voice");
  EXPECT_EQ(custom_model_id("a.bin"), "a");
}

// The three writes match the two cleared choices and the selection of small; filling the settings
// through set() adds none, as the next test shows with its count of 0.
TEST_F(CatalogueTest, SettingsRepairClearsUnknownChoicesThenSelects) {
  settings::AppSettings s;
  s.selected_model = "removed-custom";
  s.meetings_model = "gone";
  settings->set(s);
  write_file(models() / "ggml-small.bin", "w");
  start();
  const auto after = settings->get_settings();
  EXPECT_EQ(after.selected_model, "small");
  EXPECT_FALSE(after.meetings_model);
  EXPECT_EQ(settings->writes(), 3);
}

// An empty meetings_model is a value of its own, neither an unknown id nor the same as unset, so
// repair has to leave it as empty text.
TEST_F(CatalogueTest, SettingsRepairKeepsKnownChoicesAndEmptyMeetingsModel) {
  settings::AppSettings s;
  s.selected_model = "medium";  // known though not downloaded
  s.meetings_model = "";
  settings->set(s);
  start();
  EXPECT_EQ(settings->get_settings().selected_model, "medium");
  EXPECT_EQ(settings->get_settings().meetings_model, std::optional<std::string>(""));
  EXPECT_EQ(settings->writes(), 0);
}

// The two leftovers are treated differently: a half-unpacked .extracting folder is deleted at the
// start, while a .partial file stays and its length is shown as partial_size.
TEST_F(CatalogueTest, InterruptedExtractionIsRemovedAndPartialKept) {
  write_file(models() / "parakeet-tdt-0.6b-v2-int8.extracting" / "encoder.onnx", "half");
  write_file(models() / "ggml-large-v3-q5_0.bin.partial", std::string(1234, 'p'));
  auto m = start();
  EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-0.6b-v2-int8.extracting"));
  EXPECT_TRUE(fs::exists(models() / "ggml-large-v3-q5_0.bin.partial"));
  const auto large = m->get_model_info("large");
  EXPECT_EQ(large->partial_size, 1234u);
  EXPECT_FALSE(large->is_downloaded);
  // A partial file makes a hidden entry visible.
  EXPECT_TRUE(ids(m->get_available_models()).contains("large"));
  EXPECT_FALSE(ids(m->get_available_models()).contains("parakeet-tdt-0.6b-v2"));
}

// A plain file at a folder model's path must not pass for a download; if it did, auto-selection
// would choose the model and the write count would not be 0.
TEST_F(CatalogueTest, FolderModelWhosePathIsAFileIsNotDownloaded) {
  write_file(models() / "parakeet-tdt-0.6b-v3-int8", "not a folder");
  auto m = start();
  EXPECT_FALSE(m->get_model_info("parakeet-tdt-0.6b-v3")->is_downloaded);
  EXPECT_EQ(settings->writes(), 0);
}

// The data folder would lie beneath a regular file and so cannot be created, which create() has to
// answer with an error instead of a manager.
TEST_F(CatalogueTest, MissingDataFolderFailsConstruction) {
  write_file(env.root() / "file-not-folder", "x");
  auto m = ModelManager::create({.settings = settings, .app_data_dir = env.root() / "file-not-folder" / "data"});
  EXPECT_FALSE(m.has_value());
}

// The adapter has to report the manager's own file name, download state, engine and folder, and an
// unknown id gives no entry.
TEST_F(CatalogueTest, TranscriptionSeesTheRealCatalogue) {
  write_file(models() / "ggml-small.bin", "w");
  auto m = start();
  auto catalog = transcription::as_transcription_catalog(m);
  auto small = catalog->get_model_info("small");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->filename, "ggml-small.bin");
  EXPECT_TRUE(small->is_downloaded);
  EXPECT_EQ(catalog->models_dir(), models());
  EXPECT_EQ(catalog->get_model_info("parakeet-tdt-0.6b-v3")->engine_type, EngineType::Parakeet);
  EXPECT_FALSE(catalog->get_model_info("nope"));
}

}  // namespace
}  // namespace orvalo::managers::model
