// The bridge libraries beside the core library: where they are looked for, and what a missing
// file, a missing table function or a bridge that answers no table reports. Text recognition and
// PDF reading through the real bridges are tested with their features (image_size_test.cpp,
// tests/link_text/, tests/vocab_import/).
#include "platform/bridge_library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "link_text/pdf_text_bridge.h"
#include "platform/text_recognition_bridge.h"

namespace orvalo::platform {
namespace {

namespace fs = std::filesystem;

TEST(BridgeLibrary, IsLookedForInTheFolderOfTheCoreLibrary) {
  const fs::path found = beside_core_library(kTextRecognitionBridgeFile);
  ASSERT_TRUE(found.is_absolute()) << found;
  EXPECT_EQ(found.filename(), kTextRecognitionBridgeFile);
  // This program links the core library with every symbol exported; the bridges are built beside it.
  EXPECT_TRUE(fs::exists(found.parent_path() / "liborvalo_core_exported.so")) << found;
  EXPECT_TRUE(fs::exists(found)) << found;
  EXPECT_TRUE(fs::exists(beside_core_library(link_text::kPdfTextBridgeFile)));
}

TEST(BridgeLibrary, EachBridgeAnswersItsTable) {
  auto text = bridge_table<TextRecognitionBridge>(kTextRecognitionBridgeFile, kTextRecognitionBridgeSymbol);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE((*text)->start, nullptr);
  EXPECT_NE((*text)->recognise, nullptr);
  auto pdf = bridge_table<link_text::PdfTextBridge>(link_text::kPdfTextBridgeFile, link_text::kPdfTextBridgeSymbol);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_NE((*pdf)->document_text, nullptr);
}

TEST(BridgeLibrary, MissingFileOrTableFunctionIsANamedError) {
  const std::string missing_path = beside_core_library("liborvalo_no_such_bridge.so");
  auto missing = bridge_table<TextRecognitionBridge>("liborvalo_no_such_bridge.so", kTextRecognitionBridgeSymbol);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("could not load " + missing_path + ": ", 0), 0u) << missing.error();

  // The PDF bridge holds no text-recognition table.
  const std::string pdf_path = beside_core_library(link_text::kPdfTextBridgeFile);
  auto wrong = bridge_table<TextRecognitionBridge>(link_text::kPdfTextBridgeFile, kTextRecognitionBridgeSymbol);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), pdf_path + " has no symbol " + kTextRecognitionBridgeSymbol);
}

}  // namespace
}  // namespace orvalo::platform
