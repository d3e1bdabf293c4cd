// The Silero stand-in models (and the real model) against the tensor contract VadModel binds:
// each file loads in ONNX Runtime with the voice-activity session options, and its declared
// inputs and outputs have the contract's names, element types and shapes. A generator that
// drifts from the contract fails here, before it can mislead a detector test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_data.h"
#include "voice_activity/src/session.h"

namespace orvalo::voice_activity {
namespace {

constexpr auto F32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
constexpr auto I64 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;

struct Port {
  std::string name;
  ONNXTensorElementDataType type;
  std::vector<int64_t> shape;
};

const std::vector<Port> kInputs = {{"input", F32, {1, 480}}, {"sr", I64, {1}}, {"h", F32, {2, 1, 64}}, {"c", F32, {2, 1, 64}}};

// Exact: every dimension as declared. Otherwise a dimension the file leaves open (-1) matches
// any contract size, and a missing rank is allowed where the contract's shape has one element
// (the real model declares `sr` as a scalar).
void expect_ports(const std::vector<TensorDecl>& actual, const std::vector<Port>& expected, bool exact, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& a = actual[i];
    const auto& e = expected[i];
    SCOPED_TRACE(what + " " + e.name);
    EXPECT_EQ(a.name, e.name);
    EXPECT_TRUE(a.is_tensor);
    EXPECT_EQ(a.element, e.type);
    if (exact) {
      EXPECT_EQ(a.shape, e.shape);
    } else if (!(a.shape.empty() && e.shape == std::vector<int64_t>{1})) {
      ASSERT_EQ(a.shape.size(), e.shape.size());
      for (std::size_t d = 0; d < e.shape.size(); ++d) EXPECT_TRUE(a.shape[d] == -1 || a.shape[d] == e.shape[d]) << "axis " << d;
    }
  }
}

void check_model(const std::filesystem::path& file, const std::vector<Port>& outputs, bool exact) {
  auto session = create_session(file);
  ASSERT_TRUE(session) << file << ": " << session.error().message;
  auto io = describe_session(session->get());
  ASSERT_TRUE(io) << io.error().message;
  expect_ports(io->inputs, kInputs, exact, file.filename().string() + " inputs");
  expect_ports(io->outputs, outputs, exact, file.filename().string() + " outputs");
}

std::filesystem::path kit(const char* file) { return orvalo::testing::test_models_dir() / "silero" / file; }

TEST(GeneratedModels, SileroStandInsMatchTheDetectorContract) {
  const Port output{"output", F32, {1, 1}};
  const Port good_hn{"hn", F32, {2, 1, 64}}, good_cn{"cn", F32, {2, 1, 64}};
  check_model(kit("prob_from_input.onnx"), {output, good_hn, good_cn}, true);
  // The faulty variants differ from the contract in exactly the one output they are for.
  check_model(kit("wrong_hn.onnx"), {output, {"hn", F32, {2, 1, 63}}, good_cn}, true);
  check_model(kit("wrong_cn.onnx"), {output, good_hn, {"cn", F32, {2, 1, 65}}}, true);
}

TEST(GeneratedModels, RealSileroModelMatchesTheDetectorContract) {
  check_model(orvalo::testing::silero_model_path(),
              {{"output", F32, {1, 1}}, {"hn", F32, {2, 1, 64}}, {"cn", F32, {2, 1, 64}}}, false);
}

}  // namespace
}  // namespace orvalo::voice_activity
