// Reading an image with the on-device vision model: the fake llama-server as the model server with
// a stand-in pack and add-on, a scripted recogniser (its lines chosen by the image's bytes), and a
// transcription manager holding a loaded test engine. The request the model server receives, the
// labelled readings of its answers and the fall-backs when it cannot help.
#include <gtest/gtest.h>

#include "command_harness.h"
#include "commands/meetings/attachment_commands.h"
#include "commands/meetings/image_reading.h"
#include "gemma/runtime.h"
#include "gemma/text_recognition.h"
#include "gemma/vision.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "managers/transcription_fakes.h"
#include "settings_secrets/crypto.h"
#include "support/fake_llama.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
namespace tx = managers::transcription;
using namespace std::chrono_literals;
using gemma::RecognizedLine;
using nlohmann::json;

// This is the production constant itself, so the filter in vision_bodies and the expected system
// message follow a reworded prompt by themselves. Only the length check in the first test notices
// such a change.
constexpr std::string_view kPrompt = meetings::kImageReadingPrompt;
// What the recogniser's four lines become once laid out. Agenda (0.10) and Owner (0.11) are close
// enough in height to share a row, as are Sam (0.30) and Budget (0.31). Cells are joined with " |
// " and rows with a newline.
constexpr std::string_view kOcr = "Agenda | Owner\nBudget | Sam";

// A "PNG" for the scripted recogniser: the signature, then the name it is known by.
std::string png(const std::string& name) { return std::string("\x89PNG", 4) + name; }
// The encoder takes unsigned bytes, so the string's buffer is viewed through a cast instead of
// being copied. The view has to last only for this call.
std::string base64(const std::string& bytes) {
  return settings_secrets::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
// One entry of the fake server's scenario. A model's message content is text, so an object or
// array is dumped to its JSON text, while a string goes out as it stands. That lets a case send
// words that are not JSON at all.
json answer(const json& content) { return {{"content", content.is_string() ? content : json(content.dump())}}; }

// Runs the real command against fakes. SetUp puts the model files, the recogniser and the speech
// engine in place, read() makes one request, and vision_bodies() shows what the server received.
// The gemma hooks are process-wide and hold a pointer to this fixture, so they must not outlive
// it.
class MeetingImageReading : public ::testing::Test {
 protected:
  // Declared before the fake runtime because that member's initialiser already uses env.root().
  testing::TempEnv env;
  testing::FakeLlamaRuntime fake{env.root() / "app"};
  logging::LogCapture log;
  std::shared_ptr<testing::ModelStateEmitter> emitter = std::make_shared<testing::ModelStateEmitter>();
  testing::FakeLoader loader;
  std::shared_ptr<tx::TranscriptionManager> transcription;
  harness::CommandHarness h;
  // Empty lets the model load. A text is the reason the memory check gives for refusing, and it
  // turns up again in the command's log line or error.
  std::optional<std::string> memory_message;
  // Gains one entry for each run of the after_load hook: whether the speech engine was still in
  // memory at that moment.
  std::vector<bool> engine_loaded_at_request;

  void SetUp() override {
    env.set("ORVALO_RESOURCE_DIR", fake.resource_dir().string());
    testing::write_file(*local_llm::model_path(), "stand-in model");
    // The presence of this file is what counts as having the vision add-on: a later test removes
    // it and gets the answer for a missing add-on.
    testing::write_file(*local_llm::projector_path(), "stand-in projector");
    set_hooks();
    gemma::set_text_recognition_hooks(
        {.recognize = [](std::span<const std::uint8_t> bytes) -> std::expected<std::vector<RecognizedLine>, std::string> {
           // Skips the four signature bytes written by png(), so the input must be at least that
           // long. What remains is the image's name.
           const std::string name(bytes.begin() + 4, bytes.end());
           // A name other than "text" gives a successful reading with no lines, not an error, so
           // "blank" stands for an image without words.
           if (name != "text") return std::vector<RecognizedLine>{};
           // Out of order on purpose: the reading lays them out as rows, left to right.
           return std::vector<RecognizedLine>{{"Sam", 0.6, 0.30, 0.2, 0.05},
                                              {"Agenda", 0.1, 0.10, 0.3, 0.05},
                                              {"Budget", 0.1, 0.31, 0.3, 0.05},
                                              {"Owner", 0.6, 0.11, 0.2, 0.05}};
         },
         .supported = [] { return true; }});
    tx::TranscriptionManagerDeps deps;
    deps.emitter = emitter;
    deps.catalog = testing::tiny_catalog(env.root() / "speech-models");
    deps.settings = [] { return tx::AppSettings{}; };
    deps.loader = loader.loader();
    transcription = std::make_shared<tx::TranscriptionManager>(std::move(deps));
    // The command state shares this same manager, so the engine the command unloads is the one the
    // tests inspect.
    h.state.manage(transcription);
  }
  // Stops the server and then clears the process-wide hooks. Their lambdas capture this fixture,
  // so a hook left behind would reach into a destroyed object during the next test.
  void TearDown() override {
    gemma::unload();
    gemma::set_runtime_hooks({});
    gemma::set_text_recognition_hooks({});
    gemma::set_vision_wanted(false);
  }
  void set_hooks() {
    gemma::RuntimeHooks hooks;
    // Reads the member when the check runs, so a test chooses the outcome by setting
    // memory_message before its first reading.
    hooks.memory_check = [this] { return memory_message; };
    // An upper limit, not a wait: the server is probed every 50 ms, and loading goes on once it is
    // ready.
    hooks.start_options.ready_timeout = 20s;
    hooks.start_options.probe_interval = 50ms;
    hooks.after_load = [this] { engine_loaded_at_request.push_back(transcription->is_model_loaded()); };
    gemma::set_runtime_hooks(hooks);
  }
  // One reading with a fresh model server answering `content`.
  shell::InvokeResult read(const std::string& image, const json& content) {
    // Comes before the new scenario so that the next request has to start a server, which then
    // begins with this one answer and not with what is left of the previous case.
    gemma::unload();
    fake.set_scenario({{"answers", json::array({answer(content)})}});
    return h.call("analyze_meeting_image", {{"data", "data:image/png;base64," + base64(png(image))}, {"vision", true}});
  }
  // Picks out the image requests among all those the fake recorded, by comparing the first message
  // with the prompt. Each recorded request must therefore have a JSON body with at least one
  // message.
  std::vector<json> vision_bodies() const {
    std::vector<json> out;
    for (const auto& r : fake.requests()) {
      // The record keeps the body as text, so it needs a parse of its own.
      auto body = json::parse(r["body"].get<std::string>());
      if (body["messages"][0]["content"] == kPrompt) out.push_back(std::move(body));
    }
    return out;
  }
};

TEST_F(MeetingImageReading, TheRequestAndTheLabelledReading) {
  // The engine has to be loaded first, otherwise the later checks that it was unloaded would prove
  // nothing.
  ASSERT_TRUE(transcription->load_model("tiny"));
  ASSERT_TRUE(transcription->is_model_loaded());
  // The spaces and newlines around both texts are there to be trimmed: "\nA two-column table.\n"
  // comes back as "A two-column table."
  auto r = read("text", {{"transcription", "  Agenda: Budget (Sam)  "}, {"description", "\nA two-column table.\n"}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(json::parse(r.json), "Image reading: Agenda: Budget (Sam)\nVisual details: A two-column table.\n"
                                 "Independent OCR for cross-checking: " + std::string(kOcr));
  // The speech engine was out of memory before the model was asked, and stays out.
  EXPECT_EQ(engine_loaded_at_request, std::vector<bool>{false});
  EXPECT_FALSE(transcription->is_model_loaded());
  EXPECT_EQ(emitter->types().back(), "unloaded");

  const auto bodies = vision_bodies();
  // One image leads to exactly one request.
  ASSERT_EQ(bodies.size(), 1u);
  const json& body = bodies[0];
  // The comparisons below have the constant on both sides, so this length is the only check here
  // that pins the prompt itself.
  EXPECT_EQ(kPrompt.size(), 407u);
  EXPECT_EQ(body["messages"].size(), 2u);
  // Comparing the whole object also fails on an unexpected extra field, which checking the two
  // values one by one would miss.
  EXPECT_EQ(body["messages"][0], (json{{"content", kPrompt}, {"role", "system"}}));
  EXPECT_EQ(body["messages"][1]["role"], "user");
  const json& parts = body["messages"][1]["content"];
  ASSERT_EQ(parts.size(), 2u);
  // One image, the bytes in standard base64 with their padding ("\x89PNGtext" is 8 bytes).
  EXPECT_EQ(parts[0], (json{{"image_url", {{"url", "data:image/png;base64,iVBOR3RleHQ="}}}, {"type", "image_url"}}));
  // The recognised text travels with the image as a draft to verify, in the same row layout that
  // the final reading shows.
  EXPECT_EQ(parts[1], (json{{"text", "Independent OCR draft (may contain mistakes):\n" + std::string(kOcr) +
                                         "\n\nReturn the text you can verify from the image and a concise description "
                                         "of any meaningful visual content."},
                            {"type", "text"}}));
  // Both sides are parsed, so the order of the properties does not matter, but the order inside
  // the "required" array does.
  EXPECT_EQ(body["response_format"]["json_schema"]["schema"],
            json::parse(R"({"type":"object","properties":{"transcription":{"type":"string"},)"
                        R"("description":{"type":"string"}},"required":["transcription","description"]})"));
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["max_tokens"], 2000);
}

// Separates three outcomes. An answer that parses as JSON counts as given even if nothing in it is
// usable, so recognised text appears under the cross-check label. One that does not parse gives
// the "unavailable" label. With no recognised text either, the command fails.
TEST_F(MeetingImageReading, AnswersAndTheirFallBacks) {
  const std::string cross_check = "Independent OCR for cross-checking: " + std::string(kOcr);
  const std::string unavailable = "Visible text only (image analysis unavailable): " + std::string(kOcr);
  struct Case {
    const char* what;
    std::string image;  // "text" has recognised text, "blank" none
    json content;
    bool ok;
    std::string expected;  // the answer, or the start of the error
  };
  const std::vector<Case> cases = {
      {"only the transcription", "blank", {{"transcription", "Hello"}, {"description", " "}}, true, "Image reading: Hello"},
      {"only the description", "blank", {{"transcription", ""}, {"description", "A logo"}}, true, "Visual details: A logo"},
      {"both empty, no text", "blank", {{"transcription", ""}, {"description", ""}}, false,
       "No readable content found in this image"},
      {"both empty, with text", "text", {{"transcription", "  "}, {"description", ""}}, true, cross_check},
      {"an array, with text", "text", json::array({"transcription", "x"}), true, cross_check},
      {"an array, no text", "blank", json::array(), false, "No readable content found in this image"},
      {"not texts", "text", {{"transcription", 5}, {"description", {{"x", "y"}}}}, true, cross_check},
      {"null properties, no text", "blank", {{"transcription", nullptr}, {"description", false}}, false,
       "No readable content found in this image"},
      {"a bare string", "text", json("\"just a string\""), true, cross_check},
      {"not JSON, with text", "text", json("I see a table"), true, unavailable},
      {"not JSON, no text", "blank", json("I see a table"), false, "Could not read local vision response: "},
      {"JSON with trailing words", "blank", json(R"({"transcription":"a","description":"b"} and more)"), false,
       "Could not read local vision response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read(c.image, c.content);
    // Errors arrive as JSON strings just as readings do, so one parse serves both outcomes.
    const std::string text = json::parse(r.json).get<std::string>();
    EXPECT_EQ(r.ok, c.ok) << text;
    // A reading must match completely. An error is compared by its start, because the JSON
    // parser's own message may follow.
    if (c.ok) EXPECT_EQ(text, c.expected);
    else EXPECT_TRUE(text.starts_with(c.expected)) << text;
  }
  // Equal counts show that an unusable answer is not asked for a second time.
  EXPECT_EQ(vision_bodies().size(), cases.size());
  // Each unparseable answer that had a fall-back was logged once, the others not at all.
  std::size_t warnings = 0;
  for (const auto& m : log.messages(logging::Level::Warn))
    warnings += m.starts_with("Ask vision response could not be parsed: ");
  // Three answers do not parse, but only "not JSON, with text" has recognised text to fall back
  // on. The other two report the problem as the command's error instead.
  EXPECT_EQ(warnings, 1u);
}

TEST_F(MeetingImageReading, AModelThatFailsLeavesTheRecognisedText) {
  // With a reason set the memory check refuses the model, so the scripted "never asked" answer
  // must not appear anywhere.
  memory_message = "On-device intelligence needs about 16 GB of memory, and this computer has 8 GB.";
  set_hooks();
  auto with_text = read("text", {{"transcription", "never asked"}, {"description", ""}});
  ASSERT_TRUE(with_text.ok) << with_text.json;
  EXPECT_EQ(json::parse(with_text.json), "Visible text only (image analysis unavailable): " + std::string(kOcr));
  EXPECT_TRUE(log.contains("Ask vision analysis failed; using local text recognition: " + *memory_message));
  // Without recognised text there is nothing to fall back on, so the reason for the refusal
  // reaches the caller as an error.
  auto without = read("blank", {{"transcription", "never asked"}, {"description", ""}});
  EXPECT_EQ(h.error_of(without, "analyze_meeting_image"), "Could not analyze image on this computer: " + *memory_message);
  EXPECT_TRUE(vision_bodies().empty());
}

TEST_F(MeetingImageReading, WithoutTheAddOnOrWithoutVisionTheModelIsNotAsked) {
  ASSERT_TRUE(transcription->load_model("tiny"));
  fake.set_scenario({{"answers", json::array({answer({{"transcription", "x"}, {"description", "y"}})})}});
  // The data is bare base64 here, without the "data:" prefix that read() adds; the command takes
  // both forms.
  auto off = h.ok("analyze_meeting_image", {{"data", base64(png("text"))}, {"vision", false}});
  EXPECT_EQ(off, "Visible text only (on-device vision add-on not installed): " + std::string(kOcr));
  // With the projector gone, asking for vision gives the same answer as switching it off.
  fs::remove(*local_llm::projector_path());
  auto missing = h.ok("analyze_meeting_image", {{"data", base64(png("text"))}, {"vision", true}});
  EXPECT_EQ(missing, off);
  EXPECT_EQ(h.error("analyze_meeting_image", {{"data", base64(png("blank"))}, {"vision", true}}),
            "No readable text found; image understanding needs the on-device vision download");
  // Looks at the unfiltered list: no request of any kind may have reached the server.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(transcription->is_model_loaded()) << "the speech engine stays when the model is not asked";
}

// The attachment command gets only a path and no vision argument, yet it goes through the same
// reading. The file holds the bytes of the "text" image, so the recogniser finds its four lines,
// and the empty description leaves no line of its own.
TEST_F(MeetingImageReading, AnImageAttachmentAsksForTheVisionModel) {
  const fs::path shot = env.root() / "shot.png";
  testing::write_file(shot, png("text"));
  fake.set_scenario({{"answers", json::array({answer({{"transcription", "Agenda"}, {"description", ""}})})}});
  EXPECT_EQ(h.ok("extract_meeting_attachment", {{"path", shot.string()}}),
            "Image reading: Agenda\nIndependent OCR for cross-checking: " + std::string(kOcr));
  EXPECT_EQ(vision_bodies().size(), 1u);
}

}  // namespace
}  // namespace orvalo::commands
