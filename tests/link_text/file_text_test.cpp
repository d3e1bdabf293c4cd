// File text: the extension rules, text files, the hand-written PDF fixture, and every error.
#include "link_text/file_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include "runtime/runtime.h"
#include "support/build_paths.h"
#include "support/pdf_writer.h"
#include "support/temp_env.h"

namespace orvalo::link_text {
namespace {

namespace fs = std::filesystem;

std::string error_of(const std::expected<std::string, std::string>& r) { return r ? "<ok> " + *r : r.error(); }

TEST(FileExtension, Rows) {
  const struct {
    const char* path;
    const char* ext;
  } cases[] = {{"/a/notes.MD", "md"}, {"a.tar.gz", "gz"}, {"/a/.notes", ""}, {"..", ""},      {"/a/b/", ""},
               {"noext", ""},         {"x.", ""},         {"d.x/file", ""},  {"R\xC3\x89.TXT", "txt"},
               {"bad.\xFF", ""}};
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.path), c.ext) << c.path;
}

class FileText : public ::testing::Test {
 protected:
  fs::path dir_ = testing::make_temp_folder("orvalo-file-text");
  ~FileText() override { fs::remove_all(dir_); }
  fs::path put(const std::string& name, const std::string& bytes) {
    testing::write_file(dir_ / name, bytes);
    return dir_ / name;
  }
};

TEST_F(FileText, TextFilesAreReadAsNormalisedText) {
  const std::string body = "  A title\r\nwrapped line\nof text.\n\n\n";
  for (const char* name : {"a.txt", "b.TEXT", "c.MD", "d.markdown"}) {
    EXPECT_EQ(error_of(extract_file_text(put(name, body), nullptr)), "<ok> A title wrapped line of text.") << name;
  }
}

TEST_F(FileText, Errors) {
  EXPECT_EQ(error_of(extract_file_text(put("scan.tiff", "II*"), nullptr)), "unsupported_file");
  EXPECT_EQ(error_of(extract_file_text(put("README", "text"), nullptr)), "unsupported_file");
  EXPECT_EQ(error_of(extract_file_text(put("blank.txt", "\n  \n\t\n\n"), nullptr)), "empty_file");
  EXPECT_EQ(error_of(extract_file_text(put("latin.txt", "caf\xE9"), nullptr)), "not_text");
  EXPECT_EQ(error_of(extract_file_text(dir_ / "missing.md", nullptr)), "Failed to read file: No such file or directory");
  fs::create_directory(dir_ / "folder.txt");
  EXPECT_EQ(error_of(extract_file_text(dir_ / "folder.txt", nullptr)), "Failed to read file: Is a directory");
  const std::string corrupt = error_of(extract_file_text(put("broken.pdf", "%PDF-1.4\nnot really a pdf\n"), nullptr));
  EXPECT_TRUE(corrupt.starts_with("Failed to read PDF: ")) << corrupt;
  EXPECT_GT(corrupt.size(), std::string("Failed to read PDF: ").size());
  // A PDF with no text at all is an empty file.
  EXPECT_EQ(error_of(extract_file_text(put("blank.pdf", testing::text_pdf({{}})), nullptr)), "empty_file");
}

// A FIFO (no writer ever comes), a socket or a device under a readable name is refused at once,
// on the caller's thread and on the blocking pool alike. Should a read wait regardless, the test
// opens the FIFO's other end after its deadline so that the reader ends, and fails.
TEST_F(FileText, OnlyRegularFilesAreOpened) {
  runtime::Runtime runtime({.workers = 1});
  const fs::path fifo_txt = dir_ / "notes.txt", fifo_pdf = dir_ / "paper.pdf", socket_md = dir_ / "s.md";
  ASSERT_EQ(::mkfifo(fifo_txt.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo_pdf.c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_md.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::symlink("/dev/zero", (dir_ / "zero.txt").c_str());
  const struct {
    fs::path path;
    runtime::Runtime* runtime;
    const char* error;
  } cases[] = {
      {fifo_txt, nullptr, "Failed to read file: not a regular file"},
      {fifo_txt, &runtime, "Failed to read file: not a regular file"},
      {fifo_pdf, nullptr, "Failed to read PDF: not a regular file"},
      {fifo_pdf, &runtime, "Failed to read PDF: not a regular file"},
      {socket_md, nullptr, "Failed to read file: No such device or address"},  // a socket cannot be opened
      {dir_ / "zero.txt", nullptr, "Failed to read file: not a regular file"},
  };
  for (const auto& c : cases) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto done = answer->get_future();
    std::thread([answer, c] { answer->set_value(error_of(extract_file_text(c.path, c.runtime))); }).detach();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << " still waits";
      for (const auto& f : {fifo_txt, fifo_pdf}) {
        const int w = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
      }
      done.wait();
      continue;
    }
    EXPECT_EQ(done.get(), c.error) << c.path;
  }
  ::close(sock);
}

// What is not text is refused by its first bytes, and what is too large by its size, before the
// rest is read: the files over the bound are sparse (no disk), so only a read of them could cost.
TEST_F(FileText, FilesThatAreNotTextOrTooLargeAreRefusedBeforeTheyAreRead) {
  const std::size_t block = kTextProbeBytes;
  // "é" (two bytes) split by the end of the first block, and a three-byte character just after.
  std::string split(block - 1, 'a');
  split += "\xC3\xA9 \xE2\x82\xAC end";
  std::string late_bad(block * 2, 'b');
  late_bad[block + 100] = '\xFF';
  std::string late_nul(block * 3, 'c');
  late_nul[block * 2 + 1] = '\0';
  auto sparse = [&](const std::string& name, std::uint64_t size, const std::string& head = "") {
    const fs::path path = put(name, head);
    std::filesystem::resize_file(path, size);
    return path;
  };
  const struct {
    fs::path path;
    std::string answer;
  } cases[] = {
      {put("zeros.txt", std::string(4096, '\0')), "not_text"},
      {put("one-nul.md", std::string("a title\n\0and text", 17)), "not_text"},
      {put("binary.txt", "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"), "not_text"},
      {put("utf16.txt", std::string("\xFF\xFEh\0i\0", 6)), "not_text"},
      {put("split.txt", split), "<ok> " + std::string(block - 1, 'a') + "\xC3\xA9 \xE2\x82\xAC end"},
      {put("late-bad.txt", late_bad), "not_text"},
      {put("late-nul.txt", late_nul), "not_text"},
      {sparse("exactly-the-bound.txt", kMaxFileTextBytes), "not_text"},
      {sparse("export.txt", kMaxFileTextBytes + 1, "{\"format\":\"orvalo-history\"}"), "file_too_large"},
      {sparse("two-gigabytes.txt", 2ull << 30), "file_too_large"},
      {sparse("huge.pdf", kMaxFileTextBytes + 1, "%PDF-1.4\n"), "file_too_large"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(extract_file_text(c.path, nullptr)), c.answer) << c.path;
  // The extractor judges what it opens by the same bound.
  EXPECT_EQ(error_of(extract_pdf_text(dir_ / "huge.pdf")), "file_too_large");
}

TEST_F(FileText, HandWrittenPdfGivesItsCleanText) {
  const fs::path fixture = fs::path(ORVALO_TEST_FIXTURES_DIR) / "link_text" / "notes.pdf";
  EXPECT_EQ(error_of(extract_file_text(fixture, nullptr)), "<ok> Quarterly notes\nThe harvest was better than expected.");
  // The same on the blocking pool of a runtime.
  runtime::Runtime runtime;
  EXPECT_EQ(error_of(extract_file_text(fixture, &runtime)), "<ok> Quarterly notes\nThe harvest was better than expected.");
}

TEST_F(FileText, PdfPagesLoseTheirRunningHeadersAndNumbers) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 1; i <= 3; ++i) {
    pages.push_back({"ACME FIELD REPORT", "Findings of part " + std::to_string(i), "continue here.",
                     "Page " + std::to_string(i) + " of 3"});
  }
  const auto path = put("report.pdf", testing::text_pdf(pages));
  EXPECT_EQ(error_of(extract_file_text(path, nullptr)),
            "<ok> Findings of part 1 continue here.\n\nFindings of part 2 continue here.\n\nFindings of part 3 continue here.");
}

}  // namespace
}  // namespace orvalo::link_text
