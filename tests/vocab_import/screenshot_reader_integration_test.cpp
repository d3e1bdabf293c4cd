// Reading vocabularies from screenshots: a scripted recogniser in place of the engine (its lines
// chosen by the screenshot's bytes) and the fake llama-server answering scripted replies.
#include "vocab_import/screenshot_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "gemma/runtime.h"
#include "gemma/text_recognition.h"
#include "gemma/vision.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "settings_secrets/crypto.h"
#include "support/fake_llama.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "vocab_import/screenshot_prompt.h"

namespace orvalo::vocab_import {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gemma::RecognizedLine;
using nlohmann::json;

// A "PNG" for the scripted recogniser: the signature, then the name it is known by.
std::string png(const std::string& name) { return std::string("\x89PNG", 4) + name; }

// The model's answer is text, so the vocabulary is dumped into a string and not nested as JSON.
json reply(const json& vocab) { return {{"content", vocab.dump()}}; }

// Runs the real reader between two scripted ends. The recognition hook turns a picture's bytes
// into lines through `screens`; if there are any, the reader asks the fake server, which replies
// from the scenario set by the test. The emitter, the log and the server's recorded requests are
// what the tests inspect.
class ScreenshotReader : public ::testing::Test {
 protected:
  testing::TempEnv env;
  // Lives under env.root(), so env has to be declared first; it is then also destroyed last.
  testing::FakeLlamaRuntime fake{env.root() / "app"};
  testing::RecordingEmitter emitter;
  logging::LogCapture log;
  std::map<std::string, std::vector<RecognizedLine>> screens;  // by name
  // Runs inside the next recognition, once, while the reading that called it is still under way.
  std::function<void()> during_recognition;

  void SetUp() override {
    env.set("ORVALO_RESOURCE_DIR", fake.resource_dir().string());
    // The content is never a real model. The tests need the two files to be present, and some
    // remove them to see the refusals.
    testing::write_file(*local_llm::model_path(), "stand-in model");
    testing::write_file(*local_llm::projector_path(), "stand-in projector");
    gemma::RuntimeHooks hooks;
    // No value means that the memory check has no objection, whatever machine runs the tests.
    hooks.memory_check = [] { return std::nullopt; };
    hooks.start_options.ready_timeout = 20s;
    hooks.start_options.probe_interval = 50ms;
    gemma::set_runtime_hooks(hooks);
    // The hook is process-wide and captures this fixture, so TearDown has to replace it before the
    // fixture goes away.
    gemma::set_text_recognition_hooks(
        {.recognize = [this](std::span<const std::uint8_t> bytes) -> std::expected<std::vector<RecognizedLine>, std::string> {
           // The exchange clears the callback before calling it, so a nested reading or the next
           // screenshot does not run it again.
           if (during_recognition) std::exchange(during_recognition, nullptr)();
           // Skips the four signature bytes that png() puts in front, so the input must have at
           // least four. What is left is the name used as the key in `screens`.
           const std::string name(bytes.begin() + 4, bytes.end());
           if (name == "broken") return std::unexpected(std::string("text recognition failed: scripted"));
           if (name == "throws") throw std::runtime_error("scripted crash");
           auto it = screens.find(name);
           // An unknown name is a page without text, not an error. Tests get a blank screenshot by
           // leaving its name unregistered.
           return it == screens.end() ? std::vector<RecognizedLine>{} : it->second;
         },
         .supported = [] { return true; }});
  }
  // The loaded runtime, both sets of hooks and the vision wish are global and would otherwise
  // carry over into the next test.
  void TearDown() override {
    gemma::unload();
    gemma::set_runtime_hooks({});
    gemma::set_text_recognition_hooks({});
    gemma::set_vision_wanted(false);
  }
  // Sets the path only and leaves the data empty; a test that wants both fills in the data
  // afterwards.
  ScreenshotInput file(const std::string& name, const std::string& bytes) {
    const fs::path path = env.root() / "shots" / name;
    testing::write_file(path, bytes);
    return {path.string(), std::nullopt};
  }
  // One name serves as the file name and as the key that the recogniser finds in the bytes.
  ScreenshotInput shot(const std::string& name) { return file(name + ".png", png(name)); }
  // A screen with one line "<name> word".
  void screen(const std::string& name, std::vector<RecognizedLine> lines = {}) {
    // An empty list means the default line, so this cannot register a blank page.
    screens[name] = lines.empty() ? std::vector<RecognizedLine>{{name + " word", 0.1, 0.1, 0.3, 0.05}} : std::move(lines);
  }
  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& e : emitter.named(kProgressEvent)) out.push_back(e.payload);
    return out;
  }
  // The server records each body as text, so it is parsed here; the requests come in the order
  // they were sent.
  std::vector<json> bodies() const {
    std::vector<json> out;
    for (const auto& r : fake.requests()) out.push_back(json::parse(r["body"].get<std::string>()));
    return out;
  }
};

// Both ends of the range are tested: 0 and 21 are refused, 20 is read. None of these names has a
// screen, so the model is not involved.
TEST_F(ScreenshotReader, CountIsOneToTwentyAndARefusalSendsNoEvent) {
  EXPECT_EQ(read_vocab_screenshots({}, &emitter).error(), "count");
  std::vector<ScreenshotInput> images;
  for (int i = 0; i < 21; ++i) images.push_back(shot("empty" + std::to_string(i)));
  EXPECT_EQ(read_vocab_screenshots(images, &emitter).error(), "count");
  EXPECT_TRUE(emitter.events().empty());
  images.pop_back();
  auto reading = read_vocab_screenshots(images, &emitter);
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->read, 20u);
  // One event before the first screenshot and one after each: 20 + 1.
  EXPECT_EQ(progress().size(), 21u);
  EXPECT_FALSE(gemma::VOCAB_IMPORT_BUSY.load());
}

// The empty list is itself a "count" error, and each step adds a further fault without mending the
// earlier ones. The answer changes every time, which fixes the order: support first, then the
// model, then the projector, then the count.
TEST_F(ScreenshotReader, RefusalsInOrder) {
  const std::vector<ScreenshotInput> none;
  fs::remove(*local_llm::projector_path());
  EXPECT_EQ(read_vocab_screenshots(none, &emitter).error(), "vision_missing");
  fs::remove(*local_llm::model_path());
  EXPECT_EQ(read_vocab_screenshots(none, &emitter).error(), "pack_missing");
  auto hooks = gemma::TextRecognitionHooks{.supported = [] { return false; }};
  gemma::set_text_recognition_hooks(hooks);
  EXPECT_EQ(read_vocab_screenshots(none, &emitter).error(), "unsupported");
  EXPECT_TRUE(emitter.events().empty());
}

TEST_F(ScreenshotReader, ASecondReadingWhileOneRunsIsBusy) {
  std::optional<std::expected<ScreenshotReading, std::string>> inner;
  // The second reading starts from within the recognition of the first, so the two overlap without
  // any timing. It passes no emitter, which is allowed.
  during_recognition = [&] { inner = read_vocab_screenshots({shot("b")}, nullptr); };
  auto outer = read_vocab_screenshots({shot("a")}, &emitter);
  ASSERT_TRUE(outer) << outer.error();
  ASSERT_TRUE(inner.has_value());
  ASSERT_FALSE(*inner);
  EXPECT_EQ(inner->error(), "busy");
  EXPECT_FALSE(gemma::VOCAB_IMPORT_BUSY.load());
  // Once the first is done a new one runs; so it does after a reading that threw part-way.
  EXPECT_TRUE(read_vocab_screenshots({shot("c")}, nullptr));
  testing::RecordingEmitter gone;
  // Throws at the first event, after the busy flag has been taken. The flag must be released while
  // the exception unwinds, or no later reading could start.
  gone.on_emit([](const testing::EmittedEvent&) { throw std::runtime_error("window gone"); });
  EXPECT_THROW((void)read_vocab_screenshots({shot("d")}, &gone), std::runtime_error);
  EXPECT_FALSE(gemma::VOCAB_IMPORT_BUSY.load());
  EXPECT_TRUE(read_vocab_screenshots({shot("e")}, nullptr));
}

TEST_F(ScreenshotReader, AGifAmongThreeFailsAloneWithFourProgressEvents) {
  screen("one");
  screen("three");
  // Two answers for three screenshots: the GIF is refused before the model is asked, so the second
  // answer belongs to the third screenshot.
  fake.set_scenario({{"answers", json::array({reply({{"words", {"Orvalo"}}, {"replacements", json::array()}, {"snippets", json::array()}}),
                                              reply({{"words", {"Tesk"}}, {"replacements", json::array()}, {"snippets", json::array()}})})}});
  auto reading = read_vocab_screenshots({shot("one"), file("two.gif", "GIF89a...."), shot("three")}, &emitter);
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->read, 2u);
  EXPECT_EQ(reading->failed, 1u);
  // A partly failed reading still succeeds, and keeps its first error beside the result.
  EXPECT_EQ(reading->first_error, "unsupported_format");
  EXPECT_EQ(reading->vocab.words, (std::vector<std::string>{"Orvalo", "Tesk"}));
  // `done` counts the screenshots dealt with, failed ones included, so it reaches the total here
  // although one was not read.
  EXPECT_EQ(progress(), (std::vector<json>{{{"done", 0}, {"total", 3}}, {{"done", 1}, {"total", 3}},
                                           {{"done", 2}, {"total", 3}}, {{"done", 3}, {"total", 3}}}));
  for (const auto& e : emitter.named(kProgressEvent)) EXPECT_EQ(e.window, "*");
  EXPECT_TRUE(log.contains("vocab import: screenshot 2 of 3 failed: unsupported_format"));
  EXPECT_TRUE(log.contains("vocab import: read 2 of 3 screenshots in "));
  EXPECT_TRUE(log.contains(" → 2 words, 0 corrections, 0 snippets"));
}

// With no recognised lines there is nothing to ask, yet the page counts as read and not as failed.
TEST_F(ScreenshotReader, AnEmptyPageIsReadWithoutAskingTheModel) {
  auto reading = read_vocab_screenshots({shot("blank")}, &emitter);
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(*reading, (ScreenshotReading{.vocab = {}, .read = 1, .failed = 0, .first_error = std::nullopt}));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(fake.arguments().empty());  // not even loaded
}

TEST_F(ScreenshotReader, WhenEveryScreenshotFailsTheFirstFailureIsTheError) {
  // The first two cases hold the same two inputs in opposite order, so the error follows the order
  // of the list and not the kind of fault. An input with neither path nor data is "unreadable". A
  // recogniser that throws is caught, and its message gets a prefix that an ordinary recognition
  // error does not have.
  const std::vector<std::pair<std::vector<ScreenshotInput>, std::string>> cases = {
      {{ScreenshotInput{}, file("x.gif", "GIF89a")}, "unreadable"},
      {{file("x.gif", "GIF89a"), ScreenshotInput{}}, "unsupported_format"},
      {{shot("broken")}, "text recognition failed: scripted"},
      {{shot("throws")}, "text recognition task failed: scripted crash"},
      {{ScreenshotInput{std::nullopt, "not base64!"}}, "invalid base64"},
      {{ScreenshotInput{(env.root() / "missing.png").string(), std::nullopt}}, "No such file or directory"},
  };
  for (const auto& [images, error] : cases) {
    auto reading = read_vocab_screenshots(images, &emitter);
    ASSERT_FALSE(reading) << error;
    EXPECT_EQ(reading.error(), error);
  }
  EXPECT_FALSE(gemma::VOCAB_IMPORT_BUSY.load());
}

TEST_F(ScreenshotReader, PathWinsOverDataAndADataAddressIsReadAfterItsComma) {
  screen("from-file");
  screen("from-data");
  fake.set_scenario({{"answers", json::array({reply({{"words", {"A"}}, {"replacements", json::array()}, {"snippets", json::array()}}),
                                              reply({{"words", {"B"}}, {"replacements", json::array()}, {"snippets", json::array()}})})}});
  const std::string bytes = png("from-data");
  const std::string b64 = settings_secrets::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  auto with_path = shot("from-file");
  // Now both fields are set, and they name different screens, so the text sent to the model shows
  // which of the two was read.
  with_path.data = b64;
  auto reading = read_vocab_screenshots({with_path, ScreenshotInput{std::nullopt, "data:image/png;base64," + b64}}, &emitter);
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->read, 2u);
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  // The recognised text of each screenshot went with it: the file's first, then the data's.
  EXPECT_NE(sent[0]["messages"][1]["content"][1]["text"].get<std::string>().find("from-file word"), std::string::npos);
  EXPECT_NE(sent[1]["messages"][1]["content"][1]["text"].get<std::string>().find("from-data word"), std::string::npos);
  // Encoding the decoded bytes again gives the same address that came in.
  EXPECT_EQ(sent[1]["messages"][1]["content"][0]["image_url"]["url"], "data:image/png;base64," + b64);
}

TEST_F(ScreenshotReader, SizeLimitIsExactAndTheLargerFileIsNotRead) {
  // The sizes are written out and differ by one byte. The file at the limit gives the recogniser a
  // name made of zeros, which no screen has, so it is read as a blank page without the model.
  for (const auto& [name, size] : {std::pair{"at-limit", 26'214'400ull}, std::pair{"over-limit", 26'214'401ull}}) {
    const fs::path path = env.root() / name;
    testing::write_file(path, png(""));
    fs::resize_file(path, size);  // sparse: the scripted recogniser sees the signature and zeros
  }
  auto reading = read_vocab_screenshots({ScreenshotInput{(env.root() / "at-limit").string(), std::nullopt},
                                         ScreenshotInput{(env.root() / "over-limit").string(), std::nullopt}},
                                        &emitter);
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->read, 1u);
  EXPECT_EQ(reading->first_error, "too_large");
}

TEST_F(ScreenshotReader, TheRequestCarriesPromptImageSchemaAndLimits) {
  // Tops of 0.10 and 0.11 at height 0.05 put the centres 0.01 apart, well within 0.6 x 0.05 =
  // 0.03, so "Right" and "Left" share a row and are then ordered by x. "Below" is 0.2 further down
  // and starts its own.
  screen("shot", {{"Right", 0.6, 0.1, 0.2, 0.05}, {"Left", 0.1, 0.11, 0.2, 0.05}, {"Below", 0.1, 0.3, 0.2, 0.05}});
  fake.set_scenario({{"answers", json::array({reply({{"words", json::array()}, {"replacements", json::array()}, {"snippets", json::array()}})})}});
  ASSERT_TRUE(read_vocab_screenshots({shot("shot")}, &emitter));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string raw = requests[0]["body"];
  // Searched in the raw text because parsing would hide a change in spacing or key order. The
  // closing brace after it shows that nothing follows the schema in its object.
  EXPECT_NE(raw.find("\"schema\":" + std::string(kVocabReplySchema) + "}"), std::string::npos) << raw;
  const auto body = json::parse(raw);
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["max_tokens"], 1600);
  ASSERT_EQ(body["messages"].size(), 2u);
  // The whole message is compared, so an added key would fail as well.
  EXPECT_EQ(body["messages"][0], (json{{"content", std::string(kVocabScreenshotPrompt)}, {"role", "system"}}));
  const auto& user = body["messages"][1];
  EXPECT_EQ(user["role"], "user");
  ASSERT_EQ(user["content"].size(), 2u);
  EXPECT_EQ(user["content"][0]["type"], "image_url");
  // Base64 of the eight bytes that png("shot") makes: two full groups and one of two bytes, hence
  // the single "=".
  EXPECT_EQ(user["content"][0]["image_url"]["url"], "data:image/png;base64,iVBOR3Nob3Q=");
  EXPECT_EQ(user["content"][1]["type"], "text");
  EXPECT_EQ(user["content"][1]["text"],
            "Recognised text:\nLeft | Right\nBelow\n\nList the dictionary entries in this screenshot.");
}

TEST_F(ScreenshotReader, RepliesParseStrictlyWithOneSecondAttempt) {
  screen("shot");
  const std::string good = R"({"words":["Kept"],"replacements":[],"snippets":[],"note":"extra keys are ignored"})";
  // Valid JSON inside a code fence still counts as unparseable; nothing is cut out of a reply
  // except white space around it.
  const std::string fenced = "```json\n" + good + "\n```";
  struct Case {
    std::vector<std::string> replies;
    std::optional<std::vector<std::string>> words;  // none: the screenshot fails with "unreadable"
    std::size_t requests;
  };
  // An object needs all three lists, and null does not stand for an empty one, while three bare
  // lists are taken by position. A bad first reply costs one more request; a second bad one fails
  // the screenshot, and there is no third.
  const std::vector<Case> cases = {
      {{" \n" + good + "\n "}, std::vector<std::string>{"Kept"}, 1},
      {{R"([["Kept"],[],[]])"}, std::vector<std::string>{"Kept"}, 1},
      {{fenced, good}, std::vector<std::string>{"Kept"}, 2},
      {{"Here you go: " + good, R"({"words":["Kept"],"replacements":[]})"}, std::nullopt, 2},
      {{R"({"words":null,"replacements":[],"snippets":[]})", fenced}, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    json answers = json::array();
    for (const auto& r : c.replies) answers.push_back({{"content", r}});
    fake.set_scenario({{"answers", answers}});
    // The recorded requests add up over all cases, so each case is judged by the difference.
    const auto before = fake.requests().size();
    auto reading = read_vocab_screenshots({shot("shot")}, &emitter);
    EXPECT_EQ(fake.requests().size() - before, c.requests) << c.replies[0];
    if (c.words) {
      ASSERT_TRUE(reading) << reading.error();
      EXPECT_EQ(reading->vocab.words, *c.words);
    } else {
      ASSERT_FALSE(reading);
      EXPECT_EQ(reading.error(), "unreadable");
    }
    gemma::unload();  // the fake reads its scenario when it starts
  }
  bool first = false, second = false;
  for (const auto& m : log.messages(logging::Level::Warn)) {
    // The logged length is that of the complete reply, fence included.
    first |= m.starts_with("vocab import: unparseable reply (attempt 1, " + std::to_string(fenced.size()) + " chars): ");
    second |= m.starts_with("vocab import: unparseable reply (attempt 2, ");
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

// Only a reply that cannot be parsed earns a second attempt. An HTTP error ends the screenshot at
// once, and the server's status and body reach the caller in the message.
TEST_F(ScreenshotReader, AGenerationErrorFailsTheScreenshotWithoutASecondAttempt) {
  screen("shot");
  fake.set_scenario({{"answers", json::array({{{"status", 500}, {"body", "overloaded"}}})}});
  auto reading = read_vocab_screenshots({shot("shot")}, &emitter);
  ASSERT_FALSE(reading);
  EXPECT_EQ(reading.error(), "local llm returned http 500 Internal Server Error: overloaded");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(ScreenshotReader, AWrittenBeforeSpokenHeaderTurnsThePairsAndTheOtherWayDoesNot) {
  // Both tables have the same rows and differ only in their header, so the header alone accounts
  // for the different results.
  auto table = [](std::string left, std::string right) {
    return std::vector<RecognizedLine>{{left, 0.1, 0.1, 0.2, 0.05},         {right, 0.6, 0.1, 0.2, 0.05},
                                       {"Postgres", 0.1, 0.2, 0.2, 0.05},   {"post grass", 0.6, 0.2, 0.2, 0.05},
                                       {"kubectl", 0.1, 0.3, 0.2, 0.05},    {"cube control", 0.6, 0.3, 0.2, 0.05}};
  };
  screen("written-first", table("Written form", "Spoken form"));
  screen("spoken-first", table("Spoken form", "Written form"));
  const json pairs = {{"words", json::array()},
                      {"replacements", {{{"from", "Postgres"}, {"to", "post grass"}}, {{"from", "kubectl"}, {"to", "cube control"}}}},
                      {"snippets", json::array()}};
  // One scripted answer serves both readings, so the model's pairs are identical each time.
  fake.set_scenario({{"answers", json::array({reply(pairs)})}});
  auto turned = read_vocab_screenshots({shot("written-first")}, &emitter);
  ASSERT_TRUE(turned) << turned.error();
  EXPECT_EQ(turned->vocab.replacements,
            (std::vector<VocabReplacement>{{"post grass", "Postgres"}, {"cube control", "kubectl"}}));
  auto kept = read_vocab_screenshots({shot("spoken-first")}, &emitter);
  ASSERT_TRUE(kept) << kept.error();
  // Here the left column is the spoken one, which already matches the direction of the pairs, so
  // they stay as the model gave them.
  EXPECT_EQ(kept->vocab.replacements, (std::vector<VocabReplacement>{{"Postgres", "post grass"}, {"kubectl", "cube control"}}));
}

TEST_F(ScreenshotReader, EarlierScreenshotsWinAndEachListIsCleaned) {
  screen("one");
  screen("two");
  // Covers cleaning within a list and across screenshots. " Kubernetes " is trimmed, and
  // "kubernetes" and "KUBERNETES" are then duplicates because case is ignored; the first spelling
  // stays. The curly quotes come off the trigger, so "OMW" from the second screenshot meets "omw"
  // and loses with its different expansion.
  fake.set_scenario({{"answers", json::array({reply({{"words", {" Kubernetes ", "kubernetes"}}, {"replacements", json::array()},
                                                     {"snippets", {{{"trigger", "\u201comw\u201d"}, {"expansion", "on my way"}}}}}),
                                              reply({{"words", {"KUBERNETES", "Helm"}}, {"replacements", json::array()},
                                                     {"snippets", {{{"trigger", "OMW"}, {"expansion", "other"}}}}})})}});
  auto reading = read_vocab_screenshots({shot("one"), shot("two")}, &emitter);
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->vocab.words, (std::vector<std::string>{"Kubernetes", "Helm"}));
  EXPECT_EQ(reading->vocab.snippets, (std::vector<VocabSnippet>{{"omw", "on my way"}}));
  // Dropped duplicates are not failures and leave no error behind.
  EXPECT_EQ(reading->first_error, std::nullopt);
}

TEST_F(ScreenshotReader, StatusNamesTheMemoryTheRecogniserAndThePack) {
  // The state that SetUp prepares: both files present, recognition supported and no objection from
  // the memory check.
  EXPECT_EQ(vocab_screenshot_status(), (VocabScreenshotStatus{.supported = true, .needs_install = false, .machine_ok = true,
                                                               .machine_note = std::nullopt, .pack_installed = true,
                                                               .vision_installed = true, .downloading = false,
                                                               .pack_size_mb = 4020, .vision_size_mb = 944}));
  // Starts from the current hooks so that the start options from SetUp are kept and only the
  // memory check changes.
  auto hooks = gemma::runtime_hooks();
  // 8 x 2^18 pages of 4096 bytes are 2^33 bytes, the 8 GB that the note below reports.
  hooks.memory_check = [] { return local_llm::memory_check_for(8l << 18, 4096); };
  gemma::set_runtime_hooks(hooks);
  gemma::set_text_recognition_hooks({.supported = [] { return false; }});
  fs::remove(*local_llm::projector_path());
  const auto status = vocab_screenshot_status();
  EXPECT_FALSE(status.supported);
  // The missing projector alone is enough to need an install, though the model itself is still
  // there.
  EXPECT_TRUE(status.needs_install);
  EXPECT_FALSE(status.machine_ok);
  EXPECT_EQ(status.machine_note, "On-device intelligence needs about 16 GB of memory, and this computer has 8 GB. Cloud Mode "
                                 "can still polish your dictation.");
  EXPECT_TRUE(status.pack_installed);
  EXPECT_FALSE(status.vision_installed);
}

}  // namespace
}  // namespace orvalo::vocab_import
