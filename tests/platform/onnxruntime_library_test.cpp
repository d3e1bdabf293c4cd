/*
 * Opens ONNX Runtime at run time, makes real calls through the returned function table, and checks
 * that the shared instance is loaded once and that a failed open names the library and the cause.
 */
#include "platform/onnxruntime_library.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalo::platform {
namespace {

TEST(OnnxRuntimeLibrary, GivesTheApiItWasBuiltAgainst) {
  auto ort = open_onnxruntime_library(kOnnxRuntimeLibraryFile);
  ASSERT_TRUE(ort) << ort.error();
  ASSERT_NE(ort->api, nullptr);
  ASSERT_NE(ort->append_cpu_provider, nullptr);
  // Calls through the table work: options are made, take the CPU provider and are released.
  OrtSessionOptions* options = nullptr;
  ASSERT_EQ(ort->api->CreateSessionOptions(&options), nullptr);
  // In the ONNX Runtime C API a null status means success; a non-null one belongs to the caller
  // and is released through the same table.
  OrtStatus* status = ort->append_cpu_provider(options, 0);
  EXPECT_EQ(status, nullptr);
  if (status) ort->api->ReleaseStatus(status);
  ort->api->ReleaseSessionOptions(options);

  auto shared = onnxruntime_library();
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(shared, onnxruntime_library()) << "loaded once";
  EXPECT_EQ((*shared)->api, ort->api);
}

TEST(OnnxRuntimeLibrary, AMissingLibraryOrEntryPointIsAClearError) {
  auto missing = open_onnxruntime_library("libonnxruntime-not-installed.so.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("ONNX Runtime could not be loaded: could not load libonnxruntime-not-installed.so.1: ", 0), 0u)
      << missing.error();

  // This library is expected to load but lacks the entry point, so the error comes from the symbol
  // lookup and not from the load.
  auto other = open_onnxruntime_library("libz.so.1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "ONNX Runtime could not be loaded: libz.so.1 has no symbol OrtGetApiBase");
}

}  // namespace
}  // namespace orvalo::platform
