// The Ask composer's attachment commands through the dispatcher as the page calls them, on real
// files: the real text recogniser (Tesseract) over the vocabulary table fixture and a blank PNG,
// the real PDF extractor over generated PDFs, sparse files for the size limits, a FIFO. No
// on-device pack is installed here, so images are read by text recognition alone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include <zlib.h>

#include "command_harness.h"
#include "commands/meetings/attachment_commands.h"
#include "gemma/text_recognition.h"
#include "link_text/file_text.h"
#include "runtime/runtime.h"
#include "settings_secrets/crypto.h"
#include "support/pdf_writer.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kVisionMissing = "Visible text only (on-device vision add-on not installed): ";
constexpr std::string_view kNoTextNoVision = "No readable text found; image understanding needs the on-device vision download";
constexpr std::string_view kNoContent = "No readable content found in this file";
constexpr std::string_view kTooLarge = "File is too large (25 MB maximum)";
constexpr std::string_view kTooMuchText = "This file has too much text to attach (80,000 characters maximum)";

std::string table_png() { return testing::read_file(testing::fixtures_dir() / "vocab_import" / "spoken_written_table.png"); }
std::string blank_png() { return std::string(gemma::kWarmUpImage.begin(), gemma::kWarmUpImage.end()); }
std::string base64(const std::string& bytes) {
  return settings_secrets::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}
// A text PDF of two pages whose words the extractor gives back in page order.
std::string two_page_pdf() { return testing::text_pdf({{"Quarterly budget review", "Alpha team notes"}, {"Second page closing words"}}); }
std::string image_only_pdf() {
  std::string samples;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) samples.push_back(static_cast<char>((x * 4 + y * 3) & 0xff));
  return testing::image_pdf(64, 32, samples);
}

// `png` with every chunk's CRC written afresh over its (possibly damaged) type and data, so that
// a decoder reads the damage instead of stopping at the first CRC.
void fix_png_crcs(std::string& png) {
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint64_t length = u32(at);
    if (at + 12 + length > png.size()) return;
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
}

class MeetingAttachments : public ::testing::Test {
 protected:
  testing::TempEnv env;
  harness::CommandHarness h;

  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = env.root() / "attach" / name;
    testing::write_file(path, bytes);
    return path.string();
  }
  // A file of `size` bytes that holds `head` and then a hole (reads as NUL bytes).
  std::string sparse(const std::string& name, std::uint64_t size, const std::string& head = "") {
    const std::string path = file(name, head);
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << std::strerror(errno);
    return path;
  }
  std::string extract_error(const std::string& path) { return h.error("extract_meeting_attachment", {{"path", path}}); }
  json extract(const std::string& path) { return h.ok("extract_meeting_attachment", {{"path", path}}); }
  std::string pdf_error(const std::string& path) { return h.error("read_meeting_pdf", {{"path", path}}); }
  std::string image_error(const std::string& data, json vision = nullptr) {
    return h.error("analyze_meeting_image", {{"data", data}, {"vision", vision}});
  }
};

// The recognised table as the reading gives it: rows of " | "-joined cells.
void expect_table_text(const std::string& reading) {
  EXPECT_TRUE(reading.starts_with(kVisionMissing)) << reading;
  EXPECT_NE(reading.find("Spoken form | Written form\npost grass | Postgres\n"), std::string::npos) << reading;
}

TEST_F(MeetingAttachments, RenderedPageWithTextAndWithoutTheVisionModel) {
  // Without a comma the whole text is the base64; with one, only what follows the first comma.
  for (const std::string& data : {base64(table_png()), "data:image/png;base64," + base64(table_png())}) {
    for (const json& vision : {json(false), json(nullptr), json(true)}) {
      const auto reading = h.ok("analyze_meeting_image", {{"data", data}, {"vision", vision}});
      ASSERT_TRUE(reading.is_string());
      expect_table_text(reading.get<std::string>());
    }
  }
  // `vision` may be left out entirely.
  expect_table_text(h.ok("analyze_meeting_image", {{"data", base64(table_png())}}).get<std::string>());
  for (const json& vision : {json(false), json(true)}) EXPECT_EQ(image_error(base64(blank_png()), vision), kNoTextNoVision);
}

TEST_F(MeetingAttachments, RenderedPageLimitsAndDecoding) {
  const std::string too_long(8'388'617, '!');  // not base64 either: refused before any decoding
  EXPECT_EQ(image_error(too_long), "Rendered page is too large");
  EXPECT_EQ(image_error("data:image/png;base64," + std::string(8'388'617, 'A')), "Rendered page is too large");
  // The limit counts characters: 8,388,616 of them, some of two bytes, are decoded (and fail).
  EXPECT_EQ(image_error(repeat("\xc3\xa9", 8) + std::string(8'388'608, 'A')), "Could not decode rendered page");
  // 6,291,456 decoded bytes are read; one more is too large.
  const std::string png_head = blank_png().substr(0, 8);
  EXPECT_EQ(image_error(base64(png_head + std::string(6'291'456 - 8, '\0'))), kNoTextNoVision);
  EXPECT_EQ(image_error(base64(png_head + std::string(6'291'457 - 8, '\0'))), "Rendered page is too large");

  const std::string encoded = base64(table_png());
  ASSERT_TRUE(encoded.ends_with("=")) << "the fixture's base64 should carry padding";
  const std::string unpadded = encoded.substr(0, encoded.find('='));
  const std::string wrapped = encoded.substr(0, 76) + "\n" + encoded.substr(76);
  const std::string crlf = encoded.substr(0, 76) + "\r\n" + encoded.substr(76);
  for (const std::string& bad : {unpadded, wrapped, crlf, " " + encoded, std::string("Zm9v!A==")})
    EXPECT_EQ(image_error("data:image/png;base64," + bad), "Could not decode rendered page");
}

TEST_F(MeetingAttachments, TheBytesDecideTheImageKindNotTheAddress) {
  for (const std::string& bytes : {std::string("GIF89a\x01\x00\x01\x00", 10), std::string("RIFF\x1a\x00\x00\x00WEBPVP8 ", 16),
                                   std::string("\x89P", 2), std::string("\xff\xd8", 2), std::string()}) {
    EXPECT_EQ(image_error("data:image/png;base64," + base64(bytes)), "Unsupported image format");
    EXPECT_EQ(image_error(base64(bytes), true), "Unsupported image format");
  }
}

TEST_F(MeetingAttachments, TextFilesByExtensionInAnyCase) {
  EXPECT_EQ(extract(file("notes.MD", "  # Heading\n\nBody text  \n\n")), "# Heading\n\nBody text");
  EXPECT_EQ(extract(file("notes.txt", "plain words")), "plain words");
  EXPECT_EQ(extract(file("Report.PDF", two_page_pdf())).get<std::string>().substr(0, 9), "Quarterly");
  expect_table_text(extract(file("Table.JPEG.png", table_png())).get<std::string>());
  for (const char* name : {".pdf", "notes", "notes.doc", "archive.tar.gz", "notes.txt.bak"})
    EXPECT_EQ(extract_error(file(name, "text")), "Unsupported attachment type") << name;
  // A JPEG name with PNG bytes is read: the bytes decide the image kind.
  expect_table_text(extract(file("photo.JPEG", table_png())).get<std::string>());
  // A link to a regular file is followed.
  const fs::path link = env.root() / "attach" / "link.txt";
  fs::create_symlink(file("target.bin", "through the link"), link);
  EXPECT_EQ(extract(link.string()), "through the link");
}

TEST_F(MeetingAttachments, MissingFilesAndFilesThatAreNotRegular) {
  const std::string missing = std::strerror(ENOENT);
  EXPECT_EQ(extract_error((env.root() / "none.xyz").string()), missing);
  EXPECT_EQ(extract_error((env.root() / "none.txt").string()), missing);
  EXPECT_EQ(pdf_error((env.root() / "none.pdf").string()), missing);
  EXPECT_EQ(pdf_error((env.root() / "none.txt").string()), "Expected a PDF file");
  EXPECT_EQ(pdf_error((env.root() / "none").string()), "Expected a PDF file");

  fs::create_directories(env.root() / "attach" / "folder.txt");
  EXPECT_EQ(extract_error((env.root() / "attach" / "folder.txt").string()), "not a regular file");
  // A FIFO without a writer would block a read for good: refused at once.
  fs::create_directories(env.root() / "attach");
  for (const char* name : {"pipe.txt", "pipe.pdf", "pipe.png"}) {
    const fs::path fifo = env.root() / "attach" / name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(extract_error(fifo.string()), "not a regular file") << name;
  }
  EXPECT_EQ(pdf_error((env.root() / "attach" / "pipe.pdf").string()), "not a regular file");
  EXPECT_EQ(h.error("extract_meeting_attachment", json::object()),
            "command extract_meeting_attachment missing required key path");
}

TEST_F(MeetingAttachments, SizeAndTextLimits) {
  // 25 MiB of NUL bytes is not too large (but is far too much text); one byte more is too large.
  EXPECT_EQ(extract_error(sparse("exact.txt", 26'214'400)), kTooMuchText);
  EXPECT_EQ(extract_error(sparse("over.txt", 26'214'401)), kTooLarge);
  EXPECT_EQ(extract_error(sparse("over.xyz", 26'214'401)), kTooLarge);  // the size comes before the type
  EXPECT_EQ(extract_error(sparse("over.pdf", 26'214'401, "%PDF-1.4\n")), kTooLarge);
  EXPECT_EQ(pdf_error(sparse("over.pdf", 26'214'401, "%PDF-1.4\n")), kTooLarge);

  // 80,000 two-byte characters after trimming pass; 80,001 are refused, far below 25 MB.
  const std::string exact = repeat("\xc3\xa9", 80'000);
  EXPECT_EQ(extract(file("exact.md", "\n\t " + exact + "  \n")), exact);
  EXPECT_EQ(extract_error(file("over.md", exact + "\xc3\xa9")), kTooMuchText);
}

TEST_F(MeetingAttachments, TextFileContent) {
  EXPECT_EQ(extract_error(file("bad.txt", "caf\xe9 au lait")), "stream did not contain valid UTF-8");
  EXPECT_EQ(extract_error(file("blank.txt", " \n\t\r\n \xe2\x80\x83 ")), kNoContent);  // an em space is white space too
  EXPECT_EQ(extract_error(file("empty.md", "")), kNoContent);
}

TEST_F(MeetingAttachments, PdfTextAndScannedPdf) {
  const std::string text = extract(file("minutes.pdf", two_page_pdf())).get<std::string>();
  const auto first = text.find("Quarterly budget review");
  const auto second = text.find("Alpha team notes");
  const auto third = text.find("Second page closing words");
  ASSERT_NE(third, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(text.substr(second, third - second).find('\n'), std::string::npos) << "pages are joined by a line break";

  // No text and nothing readable in a scanned page: the page's reading says why; the bytes can
  // still be read whole.
  EXPECT_EQ(extract_error(file("flat.pdf", testing::image_pdf(64, 32, std::string(64 * 32, '\x80')))), kNoTextNoVision);
  const std::string scan = image_only_pdf();
  const std::string scan_path = file("scan.pdf", scan);
  const auto encoded = h.ok("read_meeting_pdf", {{"path", scan_path}});
  EXPECT_EQ(encoded, base64(scan));
  auto decoded = settings_secrets::base64_decode(encoded.get<std::string>());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), scan);
  EXPECT_EQ(h.ok("read_meeting_pdf", {{"path", file("UPPER.PDF", scan)}}), base64(scan));
}

TEST_F(MeetingAttachments, AScannedPdfIsReadPageByPageAsPictures) {
  const std::string text = extract(file("scanned.pdf", testing::scanned_pdf_of_png(table_png(), 2))).get<std::string>();
  const auto first = text.find("Page 1:\n");
  const auto second = text.find("\n\nPage 2:\n");
  ASSERT_EQ(first, 0u) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_EQ(text.find("Page 3:"), std::string::npos) << text;
  // Each page is the table's picture, read as an image attachment is.
  expect_table_text(text.substr(first + 8, second - first - 8));
  expect_table_text(text.substr(second + 10));
}

TEST_F(MeetingAttachments, PagesAreDrawnNoFurtherThanAskedAsPngs) {
  const std::string path = file("five.pdf", testing::scanned_pdf_of_png(table_png(), 5));
  const struct {
    int max_pages;
    std::size_t drawn;
  } rows[] = {{3, 3}, {5, 5}, {9, 5}, {0, 0}};
  for (const auto& row : rows) {
    auto pages = link_text::render_pdf_pages(path, row.max_pages, 72.0);
    ASSERT_TRUE(pages) << pages.error();
    ASSERT_EQ(pages->size(), row.drawn) << row.max_pages;
    for (const auto& png : *pages) {
      ASSERT_GT(png.size(), 33u);
      EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
      EXPECT_EQ(std::uint8_t(png[24]), 8u) << "8 bits a sample";
      EXPECT_TRUE(std::uint8_t(png[25]) == 0u || std::uint8_t(png[25]) == 2u) << "grey or RGB samples";
      // A letter page at 72 dots an inch.
      EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x02\x64\0\0\x03\x18", 8));
    }
  }
  auto broken = link_text::render_pdf_pages(file("broken.pdf", "not a pdf at all"), 3, 72.0);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().empty());
  // Nothing is left in the temporary folder.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec))
    EXPECT_FALSE(entry.path().filename().string().starts_with("orvalo-pdf-pages-")) << entry.path();
}

TEST_F(MeetingAttachments, PdfsThatCannotBeRead) {
  for (const std::string& content : {std::string("%PDF"), std::string("PK\x03\x04 zip"), std::string(), std::string(" %PDF-1.4")})
    EXPECT_EQ(pdf_error(file("fake.pdf", content)), "This file is not a readable PDF") << content;
  const std::string broken = extract_error(file("broken.pdf", "not a pdf at all"));
  EXPECT_TRUE(broken.starts_with("Could not read PDF: ")) << broken;
  EXPECT_GT(broken.size(), std::string_view("Could not read PDF: ").size());
  // 25 MiB exactly is read whole.
  const std::string big = sparse("exact.pdf", 26'214'400, "%PDF-1.7\n");
  const auto encoded = h.ok("read_meeting_pdf", {{"path", big}}).get<std::string>();
  EXPECT_EQ(encoded.size(), 34'952'536u);
  EXPECT_TRUE(encoded.starts_with(base64("%PDF-1.7\n")));
}

TEST_F(MeetingAttachments, ImageAttachments) {
  EXPECT_EQ(extract_error(file("blank.png", blank_png())), kNoTextNoVision);
  EXPECT_EQ(extract_error(file("fake.png", "GIF89a.....")), "Unsupported image format");
  // Above the rendered page's 6 MiB and within 25 MB: read (the PNG ends at its end chunk).
  std::string big = table_png();
  big.resize(7u << 20, '\0');
  expect_table_text(extract(file("big.png", big)).get<std::string>());
}

// Through a dispatcher on a real runtime: the task runs on the blocking pool and the recognition
// and the extraction are jobs of their own there.
TEST_F(MeetingAttachments, OnTheRuntimesBlockingPool) {
  runtime::Runtime rt;
  shell::StateMap state;
  Dispatcher dispatcher(default_command_bodies(), state, rt.blocking_executor(), nullptr, &rt);
  auto call = [&](const std::string& name, const json& args) {
    auto answer = std::make_shared<std::promise<shell::InvokeResult>>();
    auto got = answer->get_future();
    EXPECT_TRUE(dispatcher.handle(Call{name, args.dump(), "main", [answer](shell::InvokeResult r) { answer->set_value(r); }}));
    EXPECT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
    return got.get();
  };
  auto image = call("extract_meeting_attachment", {{"path", file("table.png", table_png())}});
  ASSERT_TRUE(image.ok) << image.json;
  expect_table_text(json::parse(image.json).get<std::string>());
  auto pdf = call("extract_meeting_attachment", {{"path", file("minutes.pdf", two_page_pdf())}});
  ASSERT_TRUE(pdf.ok) << pdf.json;
  EXPECT_TRUE(json::parse(pdf.json).get<std::string>().starts_with("Quarterly budget review"));
}

// A recognition job that throws ends the reading with its text; nothing else is tried.
TEST_F(MeetingAttachments, ARecognitionJobThatThrows) {
  gemma::set_text_recognition_hooks(
      {.recognize = [](std::span<const std::uint8_t>) -> std::expected<std::vector<gemma::RecognizedLine>, std::string> {
        throw std::runtime_error("scripted crash");
      }});
  EXPECT_EQ(extract_error(file("crash.png", table_png())), "text recognition task failed: scripted crash");
  // A recognition that reports an error only leaves the text empty.
  gemma::set_text_recognition_hooks(
      {.recognize = [](std::span<const std::uint8_t>) -> std::expected<std::vector<gemma::RecognizedLine>, std::string> {
        return std::unexpected(std::string("text recognition failed: scripted"));
      }});
  EXPECT_EQ(image_error(base64(table_png())), kNoTextNoVision);
  gemma::set_text_recognition_hooks({});
}

// Truncations and byte flips of the text PDF and the table PNG, with a fixed seed: each ends in
// text or one of the listed errors, never a crash or a hang.
TEST_F(MeetingAttachments, DamagedFilesEndInTextOrAListedError) {
  struct Seed {
    std::string name;
    std::string bytes;
    std::vector<std::string_view> errors;  // the answers' possible starts
  };
  const std::vector<Seed> seeds = {
      // A damaged text PDF whose pages still draw is read as pictures, which may hold nothing.
      {"doc.pdf", two_page_pdf(), {"Could not read PDF: ", kNoContent, kNoTextNoVision}},
      {"shot.png", table_png(), {"Unsupported image format", kNoTextNoVision}}};
  // Per seed: how many ended in text and how many in an error (the mutations reach both).
  auto outcomes = std::make_shared<std::vector<std::pair<int, int>>>(seeds.size());
  auto work = std::make_shared<std::promise<std::vector<std::string>>>();
  auto done = work->get_future();
  std::thread([&, work, outcomes] {
    std::vector<std::string> faults;
    std::mt19937 random(20240611);
    for (std::size_t s = 0; s < seeds.size(); ++s) {
      const Seed& seed = seeds[s];
      for (int round = 0; round < 150; ++round) {
        std::string bytes = seed.bytes;
        if (round % 3 == 0) {
          bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random));
        } else {
          const int flips = std::uniform_int_distribution<int>(1, 8)(random);
          for (int f = 0; f < flips; ++f)
            bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)] ^=
                static_cast<char>(1 << std::uniform_int_distribution<int>(0, 7)(random));
          if (seed.name.ends_with(".png") && round % 3 == 1) fix_png_crcs(bytes);
        }
        auto answer = h.call("extract_meeting_attachment", {{"path", file(seed.name, bytes)}});
        const auto value = json::parse(answer.json);
        if (!value.is_string()) {
          faults.push_back(seed.name + " #" + std::to_string(round) + ": " + answer.json);
          continue;
        }
        const std::string text = value.get<std::string>();
        ++(answer.ok ? (*outcomes)[s].first : (*outcomes)[s].second);
        bool listed = answer.ok && !text.empty();
        for (auto start : seed.errors) listed = listed || (!answer.ok && text.starts_with(start));
        if (!listed) faults.push_back(seed.name + " #" + std::to_string(round) + ": " + text);
      }
    }
    work->set_value(std::move(faults));
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::minutes(4)), std::future_status::ready) << "a damaged file hung the reading";
  const auto faults = done.get();
  EXPECT_TRUE(faults.empty()) << faults.size() << " unexpected answers, first: " << faults.front();
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    EXPECT_GT((*outcomes)[s].first, 0) << seeds[s].name << ": no damaged copy was still read";
    EXPECT_GT((*outcomes)[s].second, 0) << seeds[s].name << ": no damaged copy was refused";
  }
}

}  // namespace
}  // namespace orvalo::commands
