// The correction card's commands through the dispatcher, on a headless application with the
// card's window: the dictionary learns or updates the pair, the settings are written every time,
// `dictionary-updated` goes out, and the card is hidden and its pending pair cleared.
#include "commands/correction_card_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "correction_tracker/types.h"
#include "correction_watcher/correction_card.h"
#include "logging/log.h"
#include "overlay/correction_card.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/app.h"
#include "shell/headless_backend.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using settings::DictionaryEntry;

// Runs the command's task at once, within the main-thread call that hands it over.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Holds a headless application whose single window is the card. `env` is declared first and `app`
// last, so the application is destroyed before the executor it was used with and before the
// temporary environment.
class CorrectionCardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    shell::Context context;
    shell::WindowConfig card;
    card.label = overlay::kCorrectionCardLabel;
    // The card starts hidden. The tests therefore count recorded hide calls instead of looking at
    // the window's visibility.
    card.visible = false;
    context.windows = {card};
    auto built = shell::AppBuilder().options(options).build(context);
    ASSERT_TRUE(built);
    app = std::move(*built);
    // Both correction states are in the application before the card is registered with it.
    app->manage(std::make_shared<correction_tracker::LastPasteRecord>());
    app->manage(std::make_shared<correction_tracker::CorrectionState>());
    correction_watcher::register_correction_card(*app);
  }
  void TearDown() override {
    // Work still queued in the backend is finished while the settings stores are in place, then
    // the stores are dropped.
    app->headless()->flush();
    settings::reset_stores_for_tests();
  }

  // Hands the call over on the application's main thread, with the application itself as the
  // emitter. `run && *run` asks for two things: the main thread took the work, and the dispatcher
  // knew the command. The flush then carries out what the command queued, so the events and window
  // calls are complete when the caller counts them.
  shell::InvokeResult call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), app->state(), executor, app.get());
    auto run = app->run_on_main([&] {
      return dispatcher.handle(Call{name, args.dump(), "main", [&](shell::InvokeResult r) { answer = std::move(r); }});
    });
    EXPECT_TRUE(run && *run) << name;
    app->headless()->flush();
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  void set_dictionary(std::vector<DictionaryEntry> entries) {
    ASSERT_TRUE(settings::update_settings([&](settings::AppSettings& s) { s.dictionary = std::move(entries); }));
  }
  // Puts a pair where get_active_correction finds it, under the state's own mutex. Confirm and
  // dismiss get their pair as arguments instead, so a test wanting a pending pair has to set it
  // here.
  void set_pending(std::string from, std::string to) {
    auto state = app->state().try_get<correction_tracker::CorrectionState>();
    std::lock_guard lock(state->mutex);
    state->value.pending = correction_tracker::DetectedCorrection{std::move(from), std::move(to), 0};
  }
  fs::path store_file() const { return env.data_home() / "com.tesk.orvalo" / "settings_store.json"; }
  // Counts over the whole life of the application. A test that calls several commands compares
  // with an earlier count.
  std::size_t count_event(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& e : app->headless()->events()) n += e.event == name;
    return n;
  }
  std::size_t count_call(std::string_view name) const {
    auto calls = app->headless()->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
  }

  testing::TempEnv env;
  InlineExecutor executor;
  std::unique_ptr<shell::App> app;
};

TEST_F(CorrectionCardCommands, ConfirmLearnsThePairAndWritesEveryTime) {
  struct Case {
    const char* what;
    std::vector<DictionaryEntry> before;
    const char* from;
    const char* to;
    std::vector<DictionaryEntry> after;
  };
  // An entry is {from, to, auto_learned}, and a match compares the lower-cased `from`. "STRASSE"
  // becomes "strasse", which is not "straße", so a new entry is appended; "ÉTÉ" becomes "été" and
  // matches, which needs lower-casing beyond ASCII.
  const Case cases[] = {
      {"same pair, other case: unchanged", {{"Kubernetes", "Kubernetes", false}}, "kubernetes", "Kubernetes",
       {{"Kubernetes", "Kubernetes", false}}},
      {"matched case-insensitively: to replaced, from and auto_learned kept", {{"JIF", "Jif", false}}, "jif", "GIF",
       {{"JIF", "GIF", false}}},
      {"no match: appended, auto-learned", {{"a", "b", false}}, "teh", "the", {{"a", "b", false}, {"teh", "the", true}}},
      {"two case variants: only the first changes", {{"Foo", "x", false}, {"foo", "y", true}}, "FOO", "z",
       {{"Foo", "z", false}, {"foo", "y", true}}},
      {"lower-casing is not case folding", {{"STRASSE", "x", false}}, "stra\u00dfe", "y",
       {{"STRASSE", "x", false}, {"stra\u00dfe", "y", true}}},
      {"full lower-casing of a capital", {{"\u00c9T\u00c9", "x", false}}, "\u00e9t\u00e9", "summer",
       {{"\u00c9T\u00c9", "summer", false}}},
  };
  for (const auto& c : cases) {
    set_dictionary(c.before);
    set_pending(c.from, c.to);
    // Moves the file's time back an hour, so a new write shows even where file times are coarse.
    // This matters most in the first case, where the dictionary stays equal and the time is the
    // sole sign of a write.
    fs::last_write_time(store_file(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Read back instead of reusing the computed value, because the file system may round it.
    const auto old_time = fs::last_write_time(store_file());
    const auto events = count_event("dictionary-updated");
    const auto hides = count_call("hide correction_card");

    auto r = call("confirm_correction", {{"from", c.from}, {"to", c.to}});
    EXPECT_TRUE(r.ok) << c.what << ": " << r.json;
    EXPECT_EQ(r.json, "null") << c.what;
    EXPECT_EQ(settings::get_settings().dictionary, c.after) << c.what;
    EXPECT_NE(fs::last_write_time(store_file()), old_time) << c.what << ": settings not written";
    EXPECT_EQ(count_event("dictionary-updated"), events + 1) << c.what;
    EXPECT_EQ(count_call("hide correction_card"), hides + 1) << c.what;
    // The pair set before the call is no longer pending, whether the dictionary changed or not.
    EXPECT_EQ(call("get_active_correction").json, "null") << c.what;
  }
}

TEST_F(CorrectionCardCommands, LogLinesGiveLengths) {
  logging::LogCapture log;
  set_dictionary({{"JIF", "Jiff", false}});
  // No pending pair was set in this test; confirming works from the arguments alone.
  call("confirm_correction", {{"from", "abc"}, {"to", "abd"}});
  EXPECT_TRUE(log.contains("correction_tracker: adding to dictionary <3 chars> \u2192 <3 chars>"));
  call("confirm_correction", {{"from", "jif"}, {"to", "GIF"}});
  // "jif" finds "JIF", whose old replacement "Jiff" has 4 characters and whose new one "GIF" has
  // 3.
  EXPECT_TRUE(log.contains("correction_tracker: updating dictionary <3 chars>: <4 chars> \u2192 <3 chars>"));
  // "abd" was learned above, and its text must not appear in any log line.
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find("abd"), std::string::npos) << r.message;
}

TEST_F(CorrectionCardCommands, DismissClearsThePendingPairAndStoresNothing) {
  set_dictionary({});
  set_pending("cafe", "caf\u00e9");
  EXPECT_EQ(call("get_active_correction").json, R"({"from":"cafe","to":"café"})");
  auto r = call("dismiss_correction", {{"from", "cafe"}, {"to", "caf\u00e9"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(call("get_active_correction").json, "null");
  EXPECT_TRUE(settings::get_settings().dictionary.empty());
  // Dismissing still hides the card but sends no dictionary event, as nothing was learned.
  EXPECT_EQ(count_event("dictionary-updated"), 0u);
  EXPECT_EQ(count_call("hide correction_card"), 1u);

  // Both arguments are required, though unused.
  auto missing = call("dismiss_correction", {{"from", "cafe"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, core::json::encode(missing_key_error("dismiss_correction", "to")));
}

TEST_F(CorrectionCardCommands, NoCorrectionStateAnswersNull) {
  // Uses an empty state map in place of the application's, so the fixture's call() cannot serve
  // here. The inline executor has the answer ready when handle() returns, and a missing state
  // reads the same as no pending pair.
  shell::StateMap empty;
  std::optional<shell::InvokeResult> answer;
  Dispatcher dispatcher(default_command_bodies(), empty, executor);
  dispatcher.handle(Call{"get_active_correction", "{}", "main", [&](shell::InvokeResult r) { answer = std::move(r); }});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, "null");
}

}  // namespace
}  // namespace orvalo::commands
