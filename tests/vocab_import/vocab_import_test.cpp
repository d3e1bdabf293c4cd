// Vocabulary import: the clean-up of a raw list, adding it to the settings, the strict decoding
// of the records, the apply command, and the import from the other application's database on a
// fixture below a temporary HOME.
#include "vocab_import/vocab_import.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "core/sqlite.h"
#include "logging/log.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "support/temp_env.h"

namespace orvalo::vocab_import {
namespace {

namespace fs = std::filesystem;
namespace sqlite = core::sqlite;
using R = VocabReplacement;
using S = VocabSnippet;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(MergeImportedVocab, CleansAsTheRulesSay) {
  struct Case {
    const char* what;
    ImportedVocab in;
    ImportedVocab out;
  };
  const std::string w50 = repeat("\u00e9", 50), w51 = repeat("\u00e9", 51);
  const std::string t80 = repeat("t", 80), t81 = repeat("t", 81);
  const std::string e2000 = repeat("\u20ac", 2000), e2001 = repeat("\u20ac", 2001);
  const Case cases[] = {
      {"empty", {}, {}},
      {"case duplicates merge into the first, trimmed",
       {{"  Kubernetes \u3000", "kubernetes", "KUBERNETES"}, {}, {}},
       {{"Kubernetes"}, {}, {}}},
      {"a correction whose target is a listed word is turned round",
       {{"Postgres"}, {R{"Postgres", "post grass"}}, {}},
       {{"Postgres"}, {R{"post grass", "Postgres"}}, {}}},
      {"both sides listed: order kept, the rewritten word dropped",
       {{"Postgres", "post grass"}, {R{"Postgres", "post grass"}}, {}},
       {{"post grass"}, {R{"Postgres", "post grass"}}, {}}},
      {"case-only corrections stay; identical or one-sided ones go",
       {{}, {R{"iphone", "iPhone"}, R{"Zoom", "Zoom"}, R{"", "x"}, R{"x", "  "}}, {}},
       {{}, {R{"iphone", "iPhone"}}, {}}},
      {"word pieces and length limits",
       {{"one two three four", "one two three", "a\t\tb", w50, w51}, {}, {}},
       {{"one two three", "a\t\tb", w50}, {}, {}}},
      {"correction length limit, same-key corrections keep the first",
       {{}, {R{t80, "x"}, R{t81, "y"}, R{"a", t81}, R{"Teh", "the"}, R{"teh", "THE"}}, {}},
       {{}, {R{t80, "x"}, R{"Teh", "the"}}, {}}},
      {"one pair of quotes comes off a trigger",
       {{}, {}, {S{"\u201Cbrb\u201D", "be right back"}, S{"\"'sig'\"", "Regards"}, S{"\"\"", "empty"},
                 S{" \u00AB omw \u00BB ", "on my way"}, S{"\u2018x\u2019", "y"}, S{"'z\"", "mismatched"}}},
       {{}, {}, {S{"brb", "be right back"}, S{"'sig'", "Regards"}, S{"omw", "on my way"}, S{"x", "y"},
                 S{"'z\"", "mismatched"}}}},
      {"snippet limits and duplicates",
       {{}, {}, {S{"a", e2000}, S{"b", e2001}, S{t81, "x"}, S{"c", "  "}, S{"A", "other"}}},
       {{}, {}, {S{"a", e2000}}}},
      {"the reversal sees words that are later dropped",
       {{"Very Long Name Here"}, {R{"Very Long Name Here", "vlnh"}}, {}},
       {{}, {R{"vlnh", "Very Long Name Here"}}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_imported_vocab(c.in), c.out) << c.what;
}

TEST(ApplyVocabToSettings, AppendsWhatIsMissingAndCountsEveryEntryOnce) {
  settings::AppSettings s;
  s.custom_words = {"kubernetes"};
  s.dictionary = {{"JIF", "Jif", true}};
  s.snippets = {{"brb", "be right back"}};
  const ImportedVocab vocab{{"Kubernetes", "  Postgres ", "", "POSTGRES"},
                            {R{"jif", "GIF"}, R{"teh", "the"}, R{"same", "same"}, R{"", "x"}},
                            {S{"BRB", "x"}, S{"omw", " on my way "}, S{"sig", ""}}};
  const auto report = apply_vocab_to_settings(s, vocab);
  EXPECT_EQ(report, (VocabImportReport{1, 1, 1, 8}));
  EXPECT_EQ(report.words + report.replacements + report.snippets + report.skipped, 11u);
  EXPECT_EQ(s.custom_words, (std::vector<std::string>{"kubernetes", "Postgres"}));
  EXPECT_EQ(s.dictionary, (std::vector<settings::DictionaryEntry>{{"JIF", "Jif", true}, {"teh", "the", false}}));
  EXPECT_EQ(s.snippets, (std::vector<settings::Snippet>{{"brb", "be right back"}, {"omw", "on my way"}}));

  // The same list again: everything skipped, nothing added.
  const auto again = apply_vocab_to_settings(s, vocab);
  EXPECT_EQ(again, (VocabImportReport{0, 0, 0, 11}));
  EXPECT_EQ(s.custom_words.size(), 2u);

  // Empty: all zero.
  settings::AppSettings untouched = s;
  EXPECT_EQ(apply_vocab_to_settings(s, {}), VocabImportReport{});
  EXPECT_EQ(s, untouched);
}

TEST(VocabRecords, DecodeStrictlyFromObjectsOrArrays) {
  struct Case {
    const char* text;
    std::optional<ImportedVocab> expected;
    const char* error;
  };
  const Case cases[] = {
      {R"({"words":["a"],"replacements":[{"from":"x","to":"y"}],"snippets":[],"extra":1})",
       ImportedVocab{{"a"}, {R{"x", "y"}}, {}}, ""},
      {R"([["a"],[["x","y"]],[["t","e"]]])", ImportedVocab{{"a"}, {R{"x", "y"}}, {S{"t", "e"}}}, ""},
      {R"({"words":[],"replacements":[],"snippets":[],"words":["b"]})", std::nullopt, "duplicate field `words`"},
      {R"({"words":[],"snippets":[]})", std::nullopt, "missing field `replacements`"},
      {R"({"words":[],"replacements":[{"from":"x"}],"snippets":[]})", std::nullopt, "missing field `to`"},
      {R"([["a"],[]])", std::nullopt, "invalid length 2, expected struct ImportedVocab with 3 elements"},
      {R"({"words":"a","replacements":[],"snippets":[]})", std::nullopt, "invalid type: string \"a\", expected a sequence"},
      {R"("x")", std::nullopt, "invalid type: string \"x\", expected struct ImportedVocab"},
  };
  for (const auto& c : cases) {
    auto got = core::json::decode_text<ImportedVocab>(c.text);
    if (c.expected) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message, c.error) << c.text;
    }
  }
}

struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

class VocabCommands : public ::testing::Test {
 protected:
  void SetUp() override { settings::reset_stores_for_tests(); }
  void TearDown() override { settings::reset_stores_for_tests(); }

  shell::InvokeResult call(const std::string& name, const std::string& args) {
    std::optional<shell::InvokeResult> answer;
    commands::Dispatcher dispatcher(commands::default_command_bodies(), state, executor);
    EXPECT_TRUE(dispatcher.handle(commands::Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    return answer.value_or(shell::InvokeResult{});
  }
  fs::path store_file() const { return env.data_home() / "com.tesk.orvalo" / "settings_store.json"; }

  testing::TempEnv env;
  shell::StateMap state;
  InlineExecutor executor;
};

TEST_F(VocabCommands, ApplyCleansAddsAndCountsSkippedOnTheSecondRun) {
  logging::LogCapture log;
  const std::string object =
      R"({"vocab":{"words":[" Kubernetes ","kubernetes"],"replacements":[{"from":"teh","to":"the"}],)"
      R"("snippets":[{"trigger":"\"brb\"","expansion":"be right back"}]}})";
  auto first = call("apply_vocab_import", object);
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, R"({"words":1,"replacements":1,"snippets":1,"skipped":0})");
  EXPECT_TRUE(log.contains("vocab import: added 1 words, 1 corrections, 1 snippets (0 already there)"));
  const auto s = settings::get_settings();
  EXPECT_EQ(s.custom_words, std::vector<std::string>{"Kubernetes"});
  EXPECT_EQ(s.dictionary, (std::vector<settings::DictionaryEntry>{{"teh", "the", false}}));
  EXPECT_EQ(s.snippets, (std::vector<settings::Snippet>{{"brb", "be right back"}}));

  // The array form behaves like the object form; a second run only skips.
  auto second = call("apply_vocab_import", R"({"vocab":[["KUBERNETES"],[["teh","the"]],[["brb","x"]]]})");
  EXPECT_EQ(second.json, R"({"words":0,"replacements":0,"snippets":0,"skipped":3})");

  // Empty lists: all zero, and the settings are still written.
  fs::remove(store_file());
  auto empty = call("apply_vocab_import", R"({"vocab":{"words":[],"replacements":[],"snippets":[]}})");
  EXPECT_EQ(empty.json, R"({"words":0,"replacements":0,"snippets":0,"skipped":0})");
  EXPECT_TRUE(fs::exists(store_file()));
}

TEST_F(VocabCommands, ABadArgumentWritesNothing) {
  auto r = call("apply_vocab_import", R"({"vocab":{"words":[],"snippets":[]}})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, core::json::encode(commands::invalid_args_error("apply_vocab_import", "vocab",
                                                                    "missing field `replacements`")));
  EXPECT_FALSE(fs::exists(store_file()));
}

// The other application's database below HOME, written with the rows given.
struct Row {
  std::optional<std::string> phrase;
  std::optional<std::string> replacement;
  std::int64_t is_snippet;
  std::int64_t is_deleted;
};

fs::path wispr_database(const testing::TempEnv& env) { return env.home() / kWisprDatabase; }

sqlite::Database write_wispr_database(const fs::path& path, const std::vector<Row>& rows, bool wal = false) {
  fs::create_directories(path.parent_path());
  auto db = sqlite::Database::open(path);
  EXPECT_TRUE(db);
  if (wal) {
    EXPECT_TRUE(db->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
  }
  EXPECT_TRUE(db->exec("CREATE TABLE Dictionary (id TEXT, phrase TEXT, replacement TEXT, isSnippet INTEGER, isDeleted INTEGER)"));
  for (const auto& r : rows) {
    auto st = db->prepare("INSERT INTO Dictionary (id, phrase, replacement, isSnippet, isDeleted) VALUES ('x', ?1, ?2, ?3, ?4)");
    EXPECT_TRUE(st);
    if (r.phrase) EXPECT_TRUE(st->bind(1, *r.phrase)); else EXPECT_TRUE(st->bind(1, sqlite::Null{}));
    if (r.replacement) EXPECT_TRUE(st->bind(2, *r.replacement)); else EXPECT_TRUE(st->bind(2, sqlite::Null{}));
    EXPECT_TRUE(st->bind(3, r.is_snippet));
    EXPECT_TRUE(st->bind(4, r.is_deleted));
    EXPECT_TRUE(st->run());
  }
  return std::move(*db);
}

std::vector<fs::path> scratch_folders(const testing::TempEnv& env) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(env.tmp_dir())) {
    if (e.path().filename().string().starts_with("orvalo-wispr-import")) out.push_back(e.path());
  }
  return out;
}

TEST_F(VocabCommands, WisprRowsAreSortedIntoTheThreeLists) {
  const std::vector<Row> rows = {
      {"Kubernetes", std::nullopt, 0, 0},     // no replacement: a word
      {"gonna", "   ", 0, 0},                 // spaces only: a word
      {"sig", "", 1, 0},                      // an empty snippet: a word
      {"teh", " the ", 0, 0},                 // a correction, trimmed
      {" brb ", "be right back", 1, 0},      // a snippet
      {"deleted", "gone", 0, 1},              // deleted: never
      {std::nullopt, "orphan", 0, 0},         // NULL phrase: skipped
  };
  auto db = write_wispr_database(wispr_database(env), rows, /*wal=*/true);  // kept open: rows still in the -wal file
  logging::LogCapture log;
  auto r = call("import_wispr_dictionary", "{}");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"({"words":3,"replacements":1,"snippets":1,"skipped":0})");
  EXPECT_TRUE(log.contains("Wispr import: 3 words, 1 replacements, 1 snippets, 0 skipped"));
  const auto s = settings::get_settings();
  EXPECT_EQ(s.custom_words, (std::vector<std::string>{"Kubernetes", "gonna", "sig"}));
  EXPECT_EQ(s.dictionary, (std::vector<settings::DictionaryEntry>{{"teh", "the", false}}));
  EXPECT_EQ(s.snippets, (std::vector<settings::Snippet>{{"brb", "be right back"}}));
  EXPECT_TRUE(scratch_folders(env).empty());

  auto again = call("import_wispr_dictionary", "{}");
  EXPECT_EQ(again.json, R"({"words":0,"replacements":0,"snippets":0,"skipped":5})");
  EXPECT_TRUE(scratch_folders(env).empty());
}

TEST_F(VocabCommands, WisprFailuresLeaveTheSettingsAlone) {
  auto missing = call("import_wispr_dictionary", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"("wispr_not_found")");

  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.custom_words = {"kept"}; }));
  const std::string before = testing::read_file(store_file());
  testing::write_file(wispr_database(env), std::string(4096, 'x'));
  auto corrupt = call("import_wispr_dictionary", "{}");
  EXPECT_FALSE(corrupt.ok);
  EXPECT_EQ(corrupt.json, R"("file is not a database")");
  EXPECT_EQ(testing::read_file(store_file()), before);
  EXPECT_TRUE(scratch_folders(env).empty());
  EXPECT_EQ(testing::read_file(wispr_database(env)), std::string(4096, 'x'));

  // No Dictionary table: the database's message.
  fs::remove(wispr_database(env));
  { auto db = sqlite::Database::open(wispr_database(env)); ASSERT_TRUE(db); ASSERT_TRUE(db->exec("CREATE TABLE t (x)")); }
  auto no_table = call("import_wispr_dictionary", "{}");
  EXPECT_EQ(no_table.json, R"("no such table: Dictionary")");
  EXPECT_EQ(testing::read_file(store_file()), before);
}

TEST_F(VocabCommands, WisprPreviewListsWhatTheImportWouldAddAndWritesNothing) {
  const std::vector<Row> rows = {
      {"Kubernetes", std::nullopt, 0, 0},     // a word
      {"ORVALO", std::nullopt, 0, 0},         // already a word here (other case): left out
      {"gonna", "", 0, 0},                    // a word
      {"teh", " the ", 0, 0},                 // a correction
      {"hte", "the", 0, 0},                   // already a correction here: left out
      {" brb ", "be right back", 1, 0},      // a snippet
      {"omw", "on my way", 1, 0},            // already a snippet here: left out
      {"kubernetes", std::nullopt, 0, 0},     // a repeat of the first: left out
      {"deleted", "gone", 0, 1},              // deleted: never
  };
  auto db = write_wispr_database(wispr_database(env), rows, /*wal=*/true);
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) {
    s.custom_words = {"Orvalo"};
    s.dictionary = {{"HTE", "the", false}};
    s.snippets = {{"OMW", "on my way"}};
  }));
  const std::string before = testing::read_file(store_file());

  auto r = call("preview_wispr_dictionary", "{}");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(nlohmann::json::parse(r.json), nlohmann::json::parse(
      R"({"words":["Kubernetes","gonna"],"replacements":[{"from":"teh","to":"the"}],)"
      R"("snippets":[{"trigger":"brb","expansion":"be right back"}]})"));
  EXPECT_EQ(testing::read_file(store_file()), before);
  EXPECT_TRUE(scratch_folders(env).empty());

  // The preview applied as reviewed adds exactly that; the import then finds nothing new.
  auto applied = call("apply_vocab_import", "{\"vocab\":" + r.json + "}");
  EXPECT_EQ(applied.json, R"({"words":2,"replacements":1,"snippets":1,"skipped":0})");
  EXPECT_EQ(settings::get_settings().custom_words, (std::vector<std::string>{"Orvalo", "Kubernetes", "gonna"}));
  auto after = call("preview_wispr_dictionary", "{}");
  EXPECT_EQ(after.json, R"({"words":[],"replacements":[],"snippets":[]})");
  auto import = call("import_wispr_dictionary", "{}");
  EXPECT_EQ(import.json, R"({"words":0,"replacements":0,"snippets":0,"skipped":8})");
}

TEST_F(VocabCommands, WisprPreviewFailuresAreTheImportsAndWriteNothing) {
  auto missing = call("preview_wispr_dictionary", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"("wispr_not_found")");
  EXPECT_FALSE(fs::exists(store_file()));

  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.custom_words = {"kept"}; }));
  const std::string before = testing::read_file(store_file());
  const struct {
    const char* what;
    std::string content;  // empty: a database without the Dictionary table
    const char* error;
  } cases[] = {
      {"damaged", std::string(4096, 'x'), R"("file is not a database")"},
      {"no table", "", R"("no such table: Dictionary")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(wispr_database(env));
    fs::create_directories(wispr_database(env).parent_path());
    if (c.content.empty()) {
      auto db = sqlite::Database::open(wispr_database(env));
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec("CREATE TABLE t (x)"));
    } else {
      testing::write_file(wispr_database(env), c.content);
    }
    auto r = call("preview_wispr_dictionary", "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, c.error);
    EXPECT_EQ(testing::read_file(store_file()), before);
    EXPECT_TRUE(scratch_folders(env).empty());
  }
}

TEST_F(VocabCommands, WisprWithoutAHomeDirectory) {
  for (const char* home : {static_cast<const char*>(nullptr), "/tmp/\xff\xfe"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (home) ::setenv("HOME", home, 1); else ::unsetenv("HOME");
      auto r = import_wispr_dictionary();
      ::_exit(!r && r.error() == "no home directory" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (home ? "invalid UTF-8" : "unset");
  }
}

}  // namespace
}  // namespace orvalo::vocab_import
