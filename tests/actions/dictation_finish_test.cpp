// The delivery of a finished dictation from a fixed task state, with recording fakes of the
// desktop and a real history database: the order of the steps, the commit before the paste, the
// failure paths, the analytics payload and the health report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "actions/dictation_finish.h"
#include "actions/dictation_task.h"
#include "actions/fake_outputs.h"
#include "actions/live_agent_offer.h"
#include "live_agent/offer.h"
#include "history/history_fixture.h"
#include "managers/history/manager.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::actions {
namespace {

using namespace std::chrono_literals;
using testing::FakeOutputs;

const frontmost_app::FrontmostApp kNotes{.name = "Notes", .bundle_id = std::nullopt, .window_title = "Plan", .pid = 4242};
const frontmost_app::FrontmostApp kTerminal{.name = "Terminal", .bundle_id = std::nullopt, .window_title = "sh", .pid = 77};

// The newest history row's (transcription text, post-processed text, app name), or none.
struct Row {
  std::string text;
  std::optional<std::string> post_processed;
  std::optional<std::string> app_name;
  bool operator==(const Row&) const = default;
};

class DeliverDictation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(env_.data_home() / "acct");
    managers::history::HistoryManagerDeps deps;
    deps.settings = std::make_shared<testing::MemorySettings>();
    deps.spawn = [](std::function<void()> task) { task(); };
    history_ = managers::history::HistoryManager::create(env_.data_home() / "acct", std::move(deps)).value();
    fake_.history = history_;
    fake_.frontmost = kNotes;
  }

  std::optional<Row> newest_row() const {
    auto db = history_->connect();
    if (!db) return std::nullopt;
    auto entry = managers::history::HistoryManager::latest_entry(*db, false);
    if (!entry || !*entry) return std::nullopt;
    return Row{(*entry)->transcription_text, (*entry)->post_processed_text, (*entry)->app_name};
  }

  // The fake's outputs, with a paste that notes which row the history held when it ran.
  std::shared_ptr<const Outputs> outputs() {
    auto base = fake_.outputs();
    auto o = std::make_shared<Outputs>(*base);
    o->paste_text = [this, paste = base->paste_text](const std::string& text, bool dictation) {
      row_at_paste_ = newest_row();
      return paste(text, dictation);
    };
    return o;
  }

  DeliveryDeps deps() {
    return DeliveryDeps{.outputs = outputs(),
                        .clear_recovery = [this] { ++recovery_clears_; },
                        .engine_label = [](const std::string& id) { return "label:" + id; },
                        .health = &monitor_,
                        .clock = &clock_};
  }

  DeliveryState state() const {
    return DeliveryState{.transcript = "we met on monday",
                         .raw_text_for_history = std::nullopt,
                         .final_text = "We met on Monday.",
                         .had_polish = true,
                         .cloud_result_used = false,
                         .selected_model = "whisper-small",
                         .selected_language = "en",
                         .recording_seconds = 2.5f,
                         .task_start = clock_.monotonic() - 1234ms,
                         .frontmost_at_start = kNotes};
  }

  std::vector<std::string> event_calls() const {
    std::vector<std::string> out;
    for (const auto& c : fake_.calls())
      if (c.starts_with("event:") || c.starts_with("paste:") || c == "post-to-main") out.push_back(c);
    return out;
  }

  testing::TempEnv env_;
  testing::FakeClock clock_;
  std::optional<health::MemoryPressure> pressure_;
  health::DictationHealthMonitor monitor_{clock_, [this] { return pressure_; }};
  FakeOutputs fake_;
  std::shared_ptr<managers::history::HistoryManager> history_;
  std::optional<Row> row_at_paste_;
  int recovery_clears_ = 0;
};

TEST_F(DeliverDictation, CommitsBeforeThePasteAndAnnouncesInOrder) {
  deliver_dictation(deps(), state());

  const Row expected{"we met on monday", "We met on Monday.", "Notes"};
  EXPECT_EQ(row_at_paste_, expected);
  EXPECT_EQ(recovery_clears_, 1);
  auto calls = event_calls();
  ASSERT_GE(calls.size(), 5u);
  calls.resize(5);  // the paste queues its own follow-up jobs after this
  EXPECT_EQ(calls, (std::vector<std::string>{"event:transcription-analytics", "event:transcription-result",
                                             "event:orvalo-transcription-words", "post-to-main",
                                             "paste:We met on Monday. (dictation)"}));
  const auto result = fake_.events("transcription-result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].window, "*");
  EXPECT_EQ(result[0].payload, "We met on Monday.");
  const auto words = fake_.events("orvalo-transcription-words");
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].window, "main");
  EXPECT_EQ(words[0].payload, 4);
}

TEST_F(DeliverDictation, AnAgentSessionInFrontHoldsThePasteForTheOfferAfterTheCommit) {
  auto d = deps();
  auto o = std::make_shared<Outputs>(*d.outputs);
  auto offers = std::make_shared<live_agent::LiveAgentOffers>(std::chrono::hours(1), std::chrono::hours(1));
  o->live_agent_in_front = [](std::int32_t pid) -> std::optional<live_agent::LiveAgentInfo> {
    if (pid == kNotes.pid) return live_agent::LiveAgentInfo{"codex", "Codex", 9};
    return std::nullopt;
  };
  o->live_agent_offers = [offers] { return offers; };
  d.outputs = o;
  deliver_dictation(d, state());

  // Kept and announced as always, but not pasted: the card asks first.
  EXPECT_EQ(newest_row(), (Row{"we met on monday", "We met on Monday.", "Notes"}));
  EXPECT_EQ(fake_.events("transcription-result").size(), 1u);
  const auto offered = fake_.events(kLiveAgentOfferEvent);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].payload.at("text"), "We met on Monday.");
  EXPECT_EQ(offered[0].payload.at("displayName"), "Codex");
  EXPECT_EQ(fake_.count("paste:We met on Monday. (dictation)"), 0u);
  // Declined: pasted once, as usual.
  ASSERT_TRUE(offers->decline(offered[0].payload.at("id").get<std::uint64_t>()));
  EXPECT_TRUE(fake_.wait_for("paste:We met on Monday. (dictation)"));
  EXPECT_EQ(fake_.count("paste:We met on Monday. (dictation)"), 1u);
}

TEST_F(DeliverDictation, RawTextForHistoryAndTheApplicationAtDelivery) {
  fake_.frontmost = kTerminal;  // the user moved on: the row names where the text went
  auto s = state();
  s.raw_text_for_history = "we met on monday um";
  deliver_dictation(deps(), s);
  EXPECT_EQ(newest_row(), (Row{"we met on monday um", "We met on Monday.", "Terminal"}));
  // The paste goes only to the application the dictation started in: here it is copied.
  EXPECT_EQ(fake_.count("copy:We met on Monday."), 1u);
}

TEST_F(DeliverDictation, FailedCommitShowsTheResultKeepsTheRecordingAndStillPastes) {
  ASSERT_TRUE(history_->connect()->exec("DROP TABLE transcription_history"));
  deliver_dictation(deps(), state());
  EXPECT_EQ(recovery_clears_, 0);
  EXPECT_EQ(fake_.count("show-main-window"), 1u);
  const auto shown = fake_.events("show-last-transcript");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].payload["text"], "We met on Monday.");
  EXPECT_EQ(fake_.count("paste:We met on Monday. (dictation)"), 1u);
  EXPECT_EQ(fake_.events("transcription-result").size(), 1u);
}

TEST_F(DeliverDictation, FailedPostFallsBackToTheClipboard) {
  fake_.main_thread_alive = false;
  deliver_dictation(deps(), state());
  EXPECT_EQ(newest_row(), (Row{"we met on monday", "We met on Monday.", "Notes"}));
  EXPECT_EQ(fake_.clipboard(), "We met on Monday.");
  EXPECT_EQ(fake_.events("paste-fallback").size(), 1u);
  EXPECT_EQ(fake_.count("hide-overlay"), 1u);
  EXPECT_EQ(fake_.count("tray-idle"), 1u);
  EXPECT_FALSE(row_at_paste_.has_value());  // nothing was pasted
}

TEST_F(DeliverDictation, AnalyticsCarryTheCountsEngineAndProcessingTime) {
  deliver_dictation(deps(), state());
  auto cloud = state();
  cloud.cloud_result_used = true;
  cloud.had_polish = false;
  cloud.transcript = "one two three";
  deliver_dictation(deps(), cloud);

  const auto sent = fake_.events("transcription-analytics");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].window, "*");
  // The members go out in their fixed order, not sorted by name.
  EXPECT_EQ(sent[0].text, R"({"word_count":4,"output_word_count":4,"duration_secs":2.5,)"
                          R"("engine":"label:whisper-small","had_polish":true,"language":"en","processing_ms":1234})");
  EXPECT_EQ(sent[1].payload["engine"], "cloud");
  EXPECT_EQ(sent[1].payload["word_count"], 3);
  EXPECT_EQ(sent[1].payload["had_polish"], false);
}

TEST(AnalyticsPayload, KeysInTheirFixedOrder) {
  EXPECT_EQ(analytics_payload(3, 5, 1.5f, "cloud", false, "auto", 812).dump(),
            R"({"word_count":3,"output_word_count":5,"duration_secs":1.5,"engine":"cloud","had_polish":false,)"
            R"("language":"auto","processing_ms":812})");
  EXPECT_TRUE(analytics_payload(0, 0, std::numeric_limits<float>::quiet_NaN(), "x", true, "en", 0)["duration_secs"].is_null());
}

TEST(ProcessingTime, MillisecondsFromTheStartAndZeroBeforeIt) {
  const auto start = std::chrono::steady_clock::time_point(100s);
  EXPECT_EQ(processing_ms(start, start + 2s + 345678us), 2345u);
  EXPECT_EQ(processing_ms(start, start), 0u);
  EXPECT_EQ(processing_ms(start, start - 1ms), 0u);
}

TEST_F(DeliverDictation, SlowDictationsOnAStrugglingMachineAreReportedToTheMainWindow) {
  pressure_ = health::SwapExhausted{95};
  for (int i = 0; i < 8; ++i) monitor_.record(1000);
  auto slow = state();
  slow.task_start = clock_.monotonic() - 20s;
  deliver_dictation(deps(), slow);
  EXPECT_TRUE(fake_.events("orvalo-machine-struggling").empty());
  deliver_dictation(deps(), slow);
  const auto sent = fake_.events("orvalo-machine-struggling");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].window, "main");
  EXPECT_EQ(sent[0].payload, nlohmann::json::parse(R"({"kind": "swap", "pct": 95})"));
  // The report comes after the health check, before the analytics of the same dictation.
  const auto calls = fake_.calls();
  const auto report = std::find(calls.begin(), calls.end(), "event:orvalo-machine-struggling");
  ASSERT_NE(report, calls.end());
  EXPECT_EQ(*(report + 1), "event:transcription-analytics");
}

TEST(RecordAppIcon, ByBundleIdentifierElseByNameNeverForOurselves) {
  testing::TempEnv env;
  std::filesystem::create_directories(env.data_home() / "acct");
  std::vector<std::pair<std::string, std::int64_t>> extracted;
  managers::history::HistoryManagerDeps deps;
  deps.settings = std::make_shared<testing::MemorySettings>();
  deps.spawn = [](std::function<void()> task) { task(); };
  deps.extract_app_icon = [&](std::string bundle, std::int64_t pid) { extracted.emplace_back(bundle, pid); };
  auto history = managers::history::HistoryManager::create(env.data_home() / "acct", std::move(deps)).value();

  record_app_icon(*history, std::string(frontmost_app::own_bundle_id()), "Orvalo", 42);
  record_app_icon(*history, std::nullopt, "Orvalo", 42);
  record_app_icon(*history, std::nullopt, "ORVALO", 42);
  record_app_icon(*history, std::nullopt, std::nullopt, 42);
  record_app_icon(*history, std::nullopt, "", 42);
  record_app_icon(*history, "org.example.notes", "Notes", std::nullopt);
  record_app_icon(*history, "org.example.notes", "Notes", 0);
  record_app_icon(*history, std::nullopt, "Gedit", 0);
  EXPECT_TRUE(extracted.empty());
  record_app_icon(*history, "org.example.notes", "Notes", 42);
  // No bundle identifier on this desktop: the application's name, as its history rows carry it.
  record_app_icon(*history, std::nullopt, "Gedit", 43);
  record_app_icon(*history, "", "Xterm", 44);
  EXPECT_EQ(extracted,
            (std::vector<std::pair<std::string, std::int64_t>>{{"org.example.notes", 42}, {"Gedit", 43}, {"Xterm", 44}}));
}

TEST_F(DeliverDictation, TheTaskRestoresSnippetsAfterTheCleanUpAndDelivers) {
  DictationDeps deps;
  deps.outputs = outputs();
  deps.clear_recovery = [this] { ++recovery_clears_; };
  deps.engine_label = [](const std::string& id) { return "label:" + id; };
  deps.clock = &clock_;
  deps.polish_models.settings = [] { return settings::AppSettings{}; };
  deps.polish_models.pack_installed = [] { return false; };

  DictationState state;
  state.frontmost = kNotes;
  state.task_start = clock_.monotonic() - 900ms;
  state.recording_seconds = 4.0f;
  state.transcript = "my address is home on the twenty-first";
  // The snippet "home" was swapped for its placeholder; its expansion must come back untouched
  // by the clean-up, which rewrites spoken ordinals.
  state.final_text = "my address is \uE000 on the twenty-first";
  state.snippets = {{"\uE000", "twenty-first street"}};
  state.settings.selected_model = "whisper-small";
  state.settings.selected_language = "de";
  state.polish = false;
  finish_dictation(deps, state);

  EXPECT_EQ(state.final_text, "my address is twenty-first street on the 21st");
  EXPECT_EQ(newest_row(), (Row{"my address is home on the twenty-first", state.final_text, "Notes"}));
  EXPECT_EQ(fake_.count("paste:" + state.final_text + " (dictation)"), 1u);
  const auto analytics = fake_.events("transcription-analytics");
  ASSERT_EQ(analytics.size(), 1u);
  EXPECT_EQ(analytics[0].payload["engine"], "label:whisper-small");
  EXPECT_EQ(analytics[0].payload["language"], "de");
  EXPECT_EQ(analytics[0].payload["processing_ms"], 900);
  EXPECT_EQ(recovery_clears_, 1);
}

}  // namespace
}  // namespace orvalo::actions
