// Text recognition on the platform engine (Tesseract with its English data) over a small
// vocabulary table rendered once into a PNG, and the blank warm-up image.
#include "gemma/text_recognition.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text_recognition.h"
#include "support/temp_env.h"
#include "support/test_data.h"
#include "vocab_import/screenshot_layout.h"

namespace orvalo::gemma {
namespace {

std::vector<std::uint8_t> fixture(const char* name) {
  const std::string bytes = testing::read_file(testing::fixtures_dir() / "vocab_import" / name);
  return {bytes.begin(), bytes.end()};
}

const RecognizedLine* find_line(const std::vector<RecognizedLine>& lines, std::string_view text) {
  auto it = std::find_if(lines.begin(), lines.end(), [&](const RecognizedLine& l) { return l.text == text; });
  return it == lines.end() ? nullptr : &*it;
}

TEST(TextRecognition, TableLinesWithBoxesFromTheTopLeft) {
  ASSERT_TRUE(text_recognition_supported());
  const auto image = fixture("spoken_written_table.png");
  ASSERT_FALSE(image.empty());
  auto lines = recognize_text(image);
  ASSERT_TRUE(lines) << lines.error();
  // Each cell of the two widely spaced columns is a line of its own, without a line ending.
  for (const char* text : {"Spoken form", "Written form", "post grass", "Postgres", "cube control", "kubectl", "engine x", "nginx"})
    EXPECT_NE(find_line(*lines, text), nullptr) << text;
  for (const auto& line : *lines) {
    EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
    EXPECT_GE(line.x, 0.0);
    EXPECT_GE(line.y, 0.0);
    EXPECT_GT(line.width, 0.0);
    EXPECT_GT(line.height, 0.0);
    EXPECT_LE(line.x + line.width, 1.0) << line.text;
    EXPECT_LE(line.y + line.height, 1.0) << line.text;
  }
  // Top-left origin: the header is above the rows, the spoken column left of the written one.
  const auto* header = find_line(*lines, "Spoken form");
  const auto* first = find_line(*lines, "post grass");
  const auto* last = find_line(*lines, "engine x");
  const auto* written = find_line(*lines, "Postgres");
  ASSERT_TRUE(header && first && last && written);
  EXPECT_LT(header->y, first->y);
  EXPECT_LT(first->y, last->y);
  EXPECT_LT(first->x + first->width, written->x);
  // 640 x 230 pixels: the header's text starts about 30 px from the left, 26 px from the top.
  EXPECT_NEAR(header->x, 32.0 / 640, 0.02);
  EXPECT_NEAR(header->y, 26.0 / 230, 0.05);
  // Laid out again, the header row comes first and the cells keep their columns.
  const auto rows = vocab_import::split_text_rows(vocab_import::join_recognised_text(*lines));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Spoken form", "Written form"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"post grass", "Postgres"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"engine x", "nginx"}));
}

TEST(TextRecognition, BlankWarmUpImageHasNoLines) {
  EXPECT_EQ(kWarmUpImage.size(), 69u);
  auto lines = recognize_text(kWarmUpImage);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_TRUE(lines->empty());
  warm_text_recognition();  // discards everything; must not throw
}

TEST(TextRecognition, PageLinesBecomeFractionsAndBlankLinesAreDropped) {
  platform::RecognisedPage page{.width = 200, .height = 100,
                                .lines = {{"   ", 0, 0, 10, 10}, {"\t", 5, 5, 5, 5}, {" Padded ", 50, 25, 100, 20}, {"x", 0, 80, 200, 20}}};
  const auto lines = recognized_lines(page);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (RecognizedLine{" Padded ", 0.25, 0.25, 0.5, 0.2}));
  EXPECT_EQ(lines[1], (RecognizedLine{"x", 0.0, 0.8, 1.0, 0.2}));
  EXPECT_TRUE(recognized_lines({.width = 0, .height = 10, .lines = {{"x", 0, 0, 1, 1}}}).empty());
}

TEST(TextRecognition, BytesThatAreNoImageFailWithTheReason) {
  const std::vector<std::uint8_t> not_png = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  for (const auto& bytes : {not_png, std::vector<std::uint8_t>{}}) {
    auto lines = recognize_text(bytes);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), "text recognition failed: the image could not be decoded");
  }
}

TEST(TextRecognition, ScriptedRecogniserStandsInForTheEngine) {
  set_text_recognition_hooks({.recognize = [](std::span<const std::uint8_t> b) -> std::expected<std::vector<RecognizedLine>, std::string> {
                                return std::vector<RecognizedLine>{{std::string(b.begin(), b.end()), 0, 0, 1, 1}};
                              },
                              .supported = [] { return false; }});
  const std::vector<std::uint8_t> bytes = {'a', 'b'};
  auto lines = recognize_text(bytes);
  EXPECT_FALSE(text_recognition_supported());
  set_text_recognition_hooks({});
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->at(0).text, "ab");
  EXPECT_TRUE(text_recognition_supported());
}

}  // namespace
}  // namespace orvalo::gemma
