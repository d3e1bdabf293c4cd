// The file-save commands through the dispatcher with a scripted save dialog and folder picker,
// and the bundle writer with a writer that fails on demand.
#include "commands/file_save/file_save_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/command_harness.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "settings_secrets/crypto.h"
#include "support/file_size_limit.h"
#include "support/temp_env.h"
#include "support/unprivileged.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using harness::CommandHarness;
using nlohmann::json;
using orvalo::testing::read_file;
using orvalo::testing::write_file;

// Runs the save commands against scripted dialogs and checks the answers, the files on disk and
// the names left in the folder, so partial and temporary files show up. SaveHarness feeds one
// prepared answer to both the save dialog and the folder picker, and records which of them was
// opened. Failure tests produce real system errors through missing folders, file modes, a file
// size limit or an unprivileged user; one passes in a writer that fails. Some call
// write_file_replacing or write_export_bundle directly, without a dispatcher. The last test runs
// the folder picker through the headless shell and a real runtime.
struct SaveHarness : CommandHarness {
  orvalo::testing::TempEnv env;
  std::vector<shell::SaveDialogOptions> shown;
  // Counts openings of the folder picker, which takes no options that could be recorded as shown
  // does for the save dialog.
  int folder_dialogs = 0;
  // Shared by both dialogs and kept until changed: a location, an empty optional for cancel, or an
  // error text.
  shell::SaveDialogAnswer next = std::optional<shell::FileLocation>();
  SaveHarness() {
    // Captures this, as does the folder picker below, so the harness must not move while its state
    // is in use.
    state.manage(std::make_shared<shell::SaveDialogs>(shell::SaveDialogs{[this](const shell::SaveDialogOptions& o) {
      shown.push_back(o);
      return next;
    }}));
    state.manage(std::make_shared<shell::FolderDialogs>(shell::FolderDialogs{[this] {
      ++folder_dialogs;
      return next;
    }}));
  }
  void choose(const fs::path& path) { next = std::optional<shell::FileLocation>(shell::FileLocation::from_path(path)); }
  void cancel() { next = std::optional<shell::FileLocation>(); }
};

// Sorted because directory iteration has no fixed order. Hidden entries are listed too, so a
// leftover temporary file shows even if its name starts with a dot.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SanitizeExportName, Cases) {
  // One character over the limit of 120.
  const std::string long_name(121, 'a');
  struct Case {
    std::string in;
    std::string out;
  };
  // The part after the last slash or backslash is kept, and a name with nothing left becomes
  // "meeting". Each forbidden character turns into one space, so ": " in "Sync: what? now" leaves
  // two. Trimming also follows the cut: 119 letters, a space and a b are 121 characters, the cut
  // to 120 ends in the space, and 119 remain.
  for (const Case& c : std::vector<Case>{
           {"../Q3 review", "Q3 review"},
           {"a\\b\\Weekly", "Weekly"},
           {"...", "meeting"},
           {" . . ", "meeting"},
           {"", "meeting"},
           {"Sync: what? now", "Sync  what  now"},
           {"a\"b*c<d>e|f", "a b c d e f"},
           {"tab\there\x7f", "tab here"},
           {"\xc2\x85x\xc2\x9f", "x"},  // C1 controls, then trimmed
           {"..env", "env"},
           {"notes. . .", "notes"},
           {long_name, std::string(120, 'a')},
           {std::string(119, 'a') + " b", std::string(119, 'a')},
           {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
           {"\u00a0Q3\u00a0review\u3000", "Q3\u00a0review"},  // Unicode white space at the ends only
           {"\u3000.hidden\u2009", "hidden"},
           {"\ufeffnotes", "\ufeffnotes"},  // a byte-order mark is no white space
           {"\u2028\u2029", "meeting"},
       })
    EXPECT_EQ(sanitize_export_name(c.in), c.out) << c.in;
  // 120 characters, not bytes.
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\xc3\xa9";
  // 120 characters of two bytes each make 240. A cut by bytes would give 120 here and could split
  // a character.
  EXPECT_EQ(sanitize_export_name(accents).size(), 240u);
}

TEST(SaveExtension, Cases) {
  // The second argument is the fallback for a name without an extension. A leading dot does not
  // start one, and neither does a dot in a folder name. "ends." has an extension that is empty, so
  // it gives the empty text and not the fallback.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"Meeting.pdf", "pdf"},
                                                                         {"Meeting", "bin"},
                                                                         {".env", "bin"},
                                                                         {"a.tar.gz", "gz"},
                                                                         {"ends.", ""},
                                                                         {"..", "bin"},
                                                                         {"dir.d/file", "bin"},
                                                                         {"dir/file.md", "md"}})
    EXPECT_EQ(save_extension(in, "bin"), out) << in;
}

TEST(SaveSingleFile, FiltersWritesAndCancel) {
  SaveHarness h;
  const fs::path pdf = h.env.root() / "out.pdf";
  h.choose(pdf);
  // The dialog is offered the extension of fileName as its filter, but the bytes go to the path
  // the user chose, here out.pdf.
  EXPECT_EQ(h.ok("save_binary_file", {{"fileName", "Meeting.pdf"}, {"dataBase64", "JVBERi0xLjQK"}}), json(true));
  EXPECT_EQ(read_file(pdf), "%PDF-1.4\n");
  const fs::path bin = h.env.root() / "out.bin";
  h.choose(bin);
  // Empty data is valid base64 and must create an empty file. The name has no extension, so the
  // filter falls back to bin; save_text_file falls back to txt in the same case.
  EXPECT_EQ(h.ok("save_binary_file", {{"fileName", "Meeting"}, {"dataBase64", ""}}), json(true));
  EXPECT_EQ(read_file(bin), "");
  const fs::path txt = h.env.root() / "notes.txt";
  h.choose(txt);
  EXPECT_EQ(h.ok("save_text_file", {{"fileName", "notes"}, {"contents", "line one\n"}}), json(true));
  EXPECT_EQ(read_file(txt), "line one\n");
  ASSERT_EQ(h.shown.size(), 3u);
  EXPECT_EQ(h.shown[0].file_name, "Meeting.pdf");
  EXPECT_EQ(h.shown[0].filters, (std::vector<shell::FileFilter>{{"pdf", {"pdf"}}}));
  EXPECT_EQ(h.shown[1].filters, (std::vector<shell::FileFilter>{{"bin", {"bin"}}}));
  EXPECT_EQ(h.shown[2].file_name, "notes");
  EXPECT_EQ(h.shown[2].filters, (std::vector<shell::FileFilter>{{"txt", {"txt"}}}));
  EXPECT_FALSE(h.shown[0].title || h.shown[0].directory);

  h.cancel();
  EXPECT_EQ(h.ok("save_text_file", {{"fileName", "never.txt"}, {"contents", "x"}}), json(false));
  // The data is valid, so the call gets past decoding and the false really comes from the
  // cancelled dialog.
  EXPECT_EQ(h.ok("save_binary_file", {{"fileName", "never.pdf"}, {"dataBase64", "AA=="}}), json(false));
  // The three saved files beside the folders of the temporary environment; neither cancelled name
  // appears.
  EXPECT_EQ(names_in(h.env.root()), (std::vector<std::string>{"data", "home", "notes.txt", "out.bin", "out.pdf", "run", "tmp"}));
}

TEST(SaveSingleFile, InvalidBase64IsRefusedBeforeAnyDialog) {
  SaveHarness h;
  // A usable location is prepared, so a dialog opened by mistake would lead to a written file and
  // fail the checks at the end.
  h.choose(h.env.root() / "x.bin");
  // QUJDRA== is the valid form and decodes to ABCD. The rows put a space inside it, give it one =
  // too few or one too many, or leave the padding off shorter texts, so decoding must be strict
  // about both.
  for (const char* bad : {"not base64!", "QUJD RA==", "QQ", "QUI", "QUJDRA=", "QUJDRA==="}) {
    const auto error = h.error("save_binary_file", {{"fileName", "x.bin"}, {"dataBase64", bad}});
    EXPECT_TRUE(error.starts_with("Invalid file data: ")) << bad << ": " << error;
  }
  EXPECT_TRUE(h.shown.empty());
  EXPECT_FALSE(fs::exists(h.env.root() / "x.bin"));
}

TEST(SaveSingleFile, ErrorsAndAReplacementKeepingTheMode) {
  SaveHarness h;
  h.next = std::optional<shell::FileLocation>(shell::FileLocation::from_url("sftp://host/x.txt"));
  EXPECT_EQ(h.error("save_text_file", {{"fileName", "x.txt"}, {"contents", "x"}}),
            "Invalid save path: the address is not a local file: sftp://host/x.txt");
  h.next = std::unexpected(std::string("no display"));
  EXPECT_EQ(h.error("save_text_file", {{"fileName", "x.txt"}, {"contents", "x"}}), "Save dialog task failed: no display");
  // The missing parent folder is not created on the user's behalf; the system's error is passed
  // on.
  h.choose(h.env.root() / "missing-folder" / "x.txt");
  EXPECT_EQ(h.error("save_text_file", {{"fileName", "x.txt"}, {"contents", "x"}}),
            "Failed to save file: No such file or directory (os error 2)");
  // The chosen path is an existing folder, which must not be replaced by the file.
  h.choose(h.env.root());
  EXPECT_EQ(h.error("save_text_file", {{"fileName", "x.txt"}, {"contents", "x"}}),
            "Failed to save file: Is a directory (os error 21)");

  // Over an existing document: replaced whole, its mode kept, no temporary file left; through a
  // link the link stays and its target changes.
  const fs::path doc = h.env.root() / "tmp" / "doc.txt";
  // A new file under the common umask of 022 gets 0644, which is none of these. The save must
  // therefore carry the old mode over, including the group write bit of 0664 that such a umask
  // would remove.
  for (const unsigned mode : {0600u, 0640u, 0664u}) {
    SCOPED_TRACE(mode);
    write_file(doc, "an older and longer document");
    // Set after writing and before the save, so this is the mode that the replacement finds.
    ASSERT_EQ(::chmod(doc.c_str(), mode), 0);
    h.choose(doc);
    EXPECT_EQ(h.ok("save_text_file", {{"fileName", "doc.txt"}, {"contents", "new"}}), json(true));
    EXPECT_EQ(read_file(doc), "new");
    struct stat st {};
    ASSERT_EQ(::stat(doc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  // Renaming a new file over the link would replace the link itself, so the save has to resolve it
  // and replace the document behind it.
  fs::create_symlink(doc, h.env.root() / "tmp" / "link.txt");
  h.choose(h.env.root() / "tmp" / "link.txt");
  EXPECT_EQ(h.ok("save_text_file", {{"fileName", "doc.txt"}, {"contents", "via link"}}), json(true));
  EXPECT_TRUE(fs::is_symlink(h.env.root() / "tmp" / "link.txt"));
  EXPECT_EQ(read_file(doc), "via link");
  // Four saves went through this folder and left just the document and the link.
  EXPECT_EQ(names_in(h.env.root() / "tmp"), (std::vector<std::string>{"doc.txt", "link.txt"}));
}

// A document the user may not write is not replaced by a save over it (the rename would need only
// the folder's permission): the save answers the system's refusal and leaves the file and the
// folder as they were, also through a link to such a file. Under root the saves run as another
// user, for whom the mode bits count.
TEST(SaveSingleFile, ADocumentTheUserMayNotWriteIsRefusedAndKept) {
  orvalo::testing::TempEnv env;
  const fs::path folder = env.root() / "shared";
  // The umask limits the mode of a new folder, so the chmod that follows is needed to open it to
  // everyone.
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  // Lets the unprivileged saver work below the root; without this, the refusal could come from the
  // path and not from the document.
  orvalo::testing::give_to_nobody(env.root());
  struct Case {
    const char* name;
    // 0444 gives no one the write bit. 0644 gives it to the owner, so that row tests a refusal
    // based on who owns the file.
    unsigned mode;
    bool someone_elses;  // owned by root while the saver is not (only where the test is root)
    const char* chosen;  // what the user chose: the file, or a link to it
  };
  const Case cases[] = {
      {"read-only to its owner", 0444, false, "doc.txt"},
      {"another user's file that only they may write", 0644, true, "doc.txt"},
      {"a link to a read-only file", 0444, false, "link.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting up a file that belongs to someone else takes root, so an ordinary user skips this
    // row.
    if (c.someone_elses && !orvalo::testing::running_as_root()) continue;
    // Starts afresh for each row: the old read-only document could refuse the next write_file, and
    // create_symlink fails when the link exists.
    fs::remove_all(folder);
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    write_file(folder / "doc.txt", "the old document");
    ASSERT_EQ(::chmod((folder / "doc.txt").c_str(), c.mode), 0);
    fs::create_symlink(folder / "doc.txt", folder / "link.txt");
    // Done after the files are made, so they change hands with the folder. In the skipped case
    // they stay with root, while the folder's 0777 still lets the saver create and rename entries
    // there.
    if (!c.someone_elses) orvalo::testing::give_to_nobody(folder);
    // The folder is open for writing, so a rename over the document would succeed. The expected
    // refusal has to come from a test of the document itself.
    const auto answer = orvalo::testing::run_unprivileged([&] {
      auto written = write_file_replacing(folder / c.chosen, "new");
      // Turned into plain text, so that a save that went through is reported as "written" and
      // fails the comparison below.
      return written ? std::string("written") : written.error();
    });
    // Separates a helper that gave no answer from a save that was refused.
    ASSERT_TRUE(answer) << "the unprivileged saver did not answer";
    EXPECT_EQ(*answer, "Permission denied (os error 13)");
    EXPECT_EQ(read_file(folder / "doc.txt"), "the old document");
    // A temporary file made before the refusal would be listed here.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"doc.txt", "link.txt"})) << "no temporary left";
  }
}

TEST(SaveSingleFile, AWriteThatFailsPartwayLeavesTheOldDocumentOrNoneAndNoTemporary) {
  SaveHarness h;
  const fs::path folder = h.env.root() / "docs";
  fs::create_directories(folder);
  write_file(folder / "old.txt", "the old document");
  // About six times the limit of 65536 bytes set below, so a write starts well and fails partway.
  const std::string big(400000, 't');
  const std::string base64 = settings_secrets::base64_encode(
      std::vector<std::uint8_t>(big.begin(), big.end()));
  struct Case {
    const char* command;
    const char* file;
    json args;
    const char* after;  // the chosen file afterwards; nullptr: not there
  };
  // Two rows save under a new name, one by each command, and must leave nothing. The third
  // replaces a document, which must keep its old text.
  const Case cases[] = {
      {"save_text_file", "transcript.txt", {{"fileName", "transcript.txt"}, {"contents", big}}, nullptr},
      {"save_binary_file", "notes.pdf", {{"fileName", "notes.pdf"}, {"dataBase64", base64}}, nullptr},
      {"save_text_file", "old.txt", {{"fileName", "old.txt"}, {"contents", big}}, "the old document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.file);
    h.choose(folder / c.file);
    // Declared outside the inner block, because the checks run after the limit has ended.
    std::string answer;
    {
      // The block keeps the limit to this one call, so it cannot disturb the checks or the next
      // row.
      orvalo::testing::FileSizeLimit limit(65536);
      answer = h.error(c.command, c.args);
    }
    // Just the command's prefix is compared; the reason after it is the system's.
    EXPECT_TRUE(answer.starts_with("Failed to save file: ")) << answer;
    if (c.after) EXPECT_EQ(read_file(folder / c.file), c.after);
    else EXPECT_FALSE(fs::exists(folder / c.file)) << "no partial file under the chosen name";
    // The same list holds for all three rows: old.txt was there before, and no new name may be
    // added, be it the chosen one or a temporary.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"old.txt"}) << "no temporary left behind";
  }
  // Without the limit the same save is whole.
  h.choose(folder / "transcript.txt");
  // Proves that the failures above came from the limit and not from the size of the text or the
  // folder.
  EXPECT_EQ(h.ok("save_text_file", {{"fileName", "transcript.txt"}, {"contents", big}}), json(true));
  EXPECT_EQ(read_file(folder / "transcript.txt"), big);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"old.txt", "transcript.txt"}));
}

TEST(SaveExportBundle, AFileThatFailsPartwayIsNotLeftHalfWritten) {
  orvalo::testing::TempEnv env;
  const std::string big(400000, 'b');
  std::expected<std::string, std::string> r;
  {
    orvalo::testing::FileSizeLimit limit(65536);
    // a.md has 5 bytes and fits under the limit, while b.md with 400000 does not, so the failure
    // falls on the second file.
    r = write_export_bundle(env.root(), "Export", {{"a.md", "small"}, {"b.md", big}});
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Couldn't write b.md: ")) << r.error();
  // The bundle's folder and the files finished before the failure stay in place; nothing is rolled
  // back.
  EXPECT_EQ(names_in(env.root() / "Export"), std::vector<std::string>{"a.md"}) << "no partial b.md, no temporary";
}

TEST(SaveExportBundle, FoldersNamesAndCancel) {
  SaveHarness h;
  const fs::path parent = h.env.root() / "exports";
  fs::create_directories(parent);
  h.choose(parent);
  // A file may be given as an object or as a pair of name and contents, and unknown fields are
  // ignored. Names are cleaned before they are compared, so .env becomes env and the second one
  // collides with the first. ../../escape.txt keeps its last part and stays inside the bundle.
  const json files = json::array({json{{"name", "notes.md"}, {"contents", "one"}},
                                  json{{"name", "notes.md"}, {"contents", "two"}},
                                  json::array({".env", "e1"}),
                                  json{{"name", ".env"}, {"contents", "e2"}, {"extra", 1}},
                                  json{{"name", "README"}, {"contents", "r1"}},
                                  json{{"name", "README"}, {"contents", "r2"}},
                                  json{{"name", "../../escape.txt"}, {"contents", "inside"}}});
  auto first = h.ok("save_export_bundle", {{"bundleName", "Meetings"}, {"files", files}});
  EXPECT_EQ(first, json((parent / "Meetings").string()));
  // The number goes before the extension, as in "notes (2).md", or at the end when there is none,
  // as in "README (2)".
  EXPECT_EQ(names_in(parent / "Meetings"),
            (std::vector<std::string>{"README", "README (2)", "env", "env (2)", "escape.txt", "notes (2).md", "notes.md"}));
  EXPECT_EQ(read_file(parent / "Meetings" / "notes (2).md"), "two");
  EXPECT_EQ(read_file(parent / "Meetings" / "env"), "e1");
  EXPECT_EQ(read_file(parent / "Meetings" / "escape.txt"), "inside");
  // An existing folder is not added to; the new bundle gets the next free number. An empty list of
  // files still makes a folder.
  EXPECT_EQ(h.ok("save_export_bundle", {{"bundleName", "Meetings"}, {"files", json::array()}}),
            json((parent / "Meetings 2").string()));
  EXPECT_TRUE(fs::is_empty(parent / "Meetings 2"));
  write_file(parent / "Meetings 3", "a file takes the name too");
  // The bundle name is cleaned like a file name, so ../Meetings is Meetings again. That name, 2
  // and 3 are taken, the last by a plain file, which leaves 4.
  EXPECT_EQ(h.ok("save_export_bundle", {{"bundleName", "../Meetings"}, {"files", json::array()}}),
            json((parent / "Meetings 4").string()));

  h.cancel();
  // Success answers the folder's path, so a cancel answers null and not false as the single-file
  // saves do.
  EXPECT_EQ(h.ok("save_export_bundle", {{"bundleName", "Other"}, {"files", files}}), json(nullptr));
  h.next = std::optional<shell::FileLocation>(shell::FileLocation::from_url("smb://server/share"));
  EXPECT_EQ(h.error("save_export_bundle", {{"bundleName", "Other"}, {"files", files}}),
            "Invalid folder: the address is not a local file: smb://server/share");
  // The bundle's own folder is created, but not a missing parent.
  h.choose(h.env.root() / "no-such-parent");
  EXPECT_EQ(h.error("save_export_bundle", {{"bundleName", "Other"}, {"files", files}}),
            "Couldn't create the folder: No such file or directory (os error 2)");
  // The cancel and the two failures above added no folder.
  EXPECT_EQ(names_in(parent), (std::vector<std::string>{"Meetings", "Meetings 2", "Meetings 3", "Meetings 4"}));
  // Three exports, one cancel, one remote address and one missing parent: six openings.
  EXPECT_EQ(h.folder_dialogs, 6);
  EXPECT_TRUE(h.shown.empty());

  // A record without contents fails the call as an argument error, before any dialog.
  const auto bad = h.error("save_export_bundle", {{"bundleName", "X"}, {"files", json::array({json{{"name", "a"}}})}});
  EXPECT_NE(bad.find("missing field `contents`"), std::string::npos) << bad;
  // Still six, so the arguments were parsed before the picker was opened.
  EXPECT_EQ(h.folder_dialogs, 6);
}

TEST(SaveExportBundle, ASecondFileThatCannotBeWrittenStopsTheBundleAndKeepsTheFirst) {
  orvalo::testing::TempEnv env;
  int writes = 0;
  // Stands in for the default writer. The first call really writes, the second reports a full
  // disk, and a third would succeed, so the absence of c.md proves that the bundle stopped.
  auto failing_second = [&](const fs::path& path, std::string_view bytes) -> std::expected<void, std::string> {
    if (++writes == 2) return std::unexpected(std::string("No space left on device (os error 28)"));
    return write_file_replacing(path, bytes);
  };
  const std::vector<ExportFile> files = {{"a.md", "first"}, {"b.md", "second"}, {"c.md", "third"}};
  auto r = write_export_bundle(env.root(), "Bundle", files, failing_second);
  // The error names the file that failed and keeps the writer's text unchanged.
  EXPECT_EQ(r, std::unexpected(std::string("Couldn't write b.md: No space left on device (os error 28)")));
  EXPECT_EQ(names_in(env.root() / "Bundle"), std::vector<std::string>{"a.md"});
  EXPECT_EQ(read_file(env.root() / "Bundle" / "a.md"), "first");
}

TEST(SaveExportBundle, TwoExportsOfOneNameAtOnceGetTwoFolders) {
  orvalo::testing::TempEnv env;
  // The two exports do not overlap closely in every round, so the race is repeated.
  for (int round = 0; round < 20; ++round) {
    // A new parent for each round, so the names start again at "Same".
    const fs::path parent = env.root() / ("round" + std::to_string(round));
    fs::create_directories(parent);
    std::promise<void> go;
    // Both threads wait on copies of this shared future, so they are released together and are
    // likely to look for a free name at the same time.
    auto start = go.get_future().share();
    auto run = [&](std::string contents) {
      // contents is captured by value because run's parameter is gone once run returns, while the
      // thread still needs it. parent outlives both threads, since the round waits for their
      // results.
      return std::async(std::launch::async, [&, start, contents] {
        start.wait();
        return write_export_bundle(parent, "Same", {{"notes.md", contents}});
      });
    };
    auto a = run("from a");
    auto b = run("from b");
    go.set_value();
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra && rb);
    // Two equal paths would mean that one export wrote into the other's folder.
    ASSERT_NE(*ra, *rb);
    // Which thread gets "Same" is left open; what counts is that the path each one was given holds
    // its own contents.
    EXPECT_EQ(read_file(fs::path(*ra) / "notes.md"), "from a");
    EXPECT_EQ(read_file(fs::path(*rb) / "notes.md"), "from b");
    // The loser of the race takes the very next number, and no third folder appears.
    EXPECT_EQ(names_in(parent), (std::vector<std::string>{"Same", "Same 2"}));
  }
}

TEST(SaveExportBundle, TheHeadlessShellsScriptedFolderPicker) {
  orvalo::testing::TempEnv env;
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  auto built = shell::AppBuilder().options(options).build(shell::Context{});
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  // The folder picker draws its answers from the same script as the save dialog, in order.
  app.headless()->script_save_dialog({"path:" + env.root().string(), "cancel", "url:smb://server/share"});
  runtime::Runtime runtime;
  Dispatcher dispatcher(default_command_bodies(), app.state(), runtime.blocking_executor(), nullptr, &runtime);
  // Blocks until the callback has answered, since that callback refers to the local promise.
  auto call = [&] {
    std::promise<shell::InvokeResult> answer;
    auto future = answer.get_future();
    dispatcher.handle(Call{"save_export_bundle",
                           json({{"bundleName", "Q3"}, {"files", json::array({json::array({"a.txt", "A"})})}}).dump(),
                           "main", [&](shell::InvokeResult r) { answer.set_value(std::move(r)); }});
    return future.get();
  };
  // The answer is JSON text, so the path is expected in its quoted and escaped form.
  EXPECT_EQ(call().json, json((env.root() / "Q3").string()).dump());
  EXPECT_EQ(read_file(env.root() / "Q3" / "a.txt"), "A");
  EXPECT_EQ(call().json, "null");
  EXPECT_EQ(call().json, R"("Invalid folder: the address is not a local file: smb://server/share")");
  const auto calls = app.headless()->calls();
  // One opening for each call: the success, the cancel and the refused address.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "folder_dialog"), 3);
}

}  // namespace
}  // namespace orvalo::commands
