// The generated test models against the contracts the engines read: every file loads, and its
// declared inputs and outputs have the names, element types and axes the engines bind. A wrong
// generator fails here before it can confuse an engine test.
#include <gtest/gtest.h>

#include <filesystem>

#include "speech_engines/src/engines/ort.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
namespace ort = orvalo::speech_engines::ort;

namespace {

constexpr auto F32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
constexpr auto I64 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
constexpr auto I32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
constexpr int64_t kAny = -1;  // a dimension that must not be fixed

// Sizes are compared for plain equality. ONNX Runtime reports an open dimension as -1, the value
// of kAny, so a graph that fixes such an axis fails, and so does one that leaves a listed size
// open.
struct Port {
  const char* name;
  ONNXTensorElementDataType type;
  std::vector<int64_t> shape;  // kAny where the contract leaves the size open
};

// Ports are matched by position, so the declared order counts: two swapped inputs fail even if
// both are right in themselves.
void expect_ports(const std::vector<ort::InputInfo>& actual, const std::vector<Port>& expected, const std::string& what) {
  // Ends this helper before the loop could index past a shorter list; the caller carries on, so a
  // wrong input count still lets the outputs be checked.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& a = actual[i];
    const auto& e = expected[i];
    EXPECT_EQ(a.name, e.name) << what;
    EXPECT_TRUE(a.is_tensor) << what << " " << e.name;
    EXPECT_EQ(a.element, e.type) << what << " " << e.name;
    EXPECT_EQ(a.shape, e.shape) << what << " " << e.name << " declared " << a.describe();
  }
}

// A file that does not load ends this call alone. The test goes on to the next file, and one run
// can report several broken models.
void check_model(const fs::path& file, const std::vector<Port>& inputs, const std::vector<Port>& outputs) {
  auto session = ort::Session::open(file, {});
  ASSERT_TRUE(session) << file << ": " << session.error().message;
  expect_ports(session->inputs(), inputs, file.string() + " inputs");
  expect_ports(session->output_infos(), outputs, file.string() + " outputs");
}

fs::path models() { return orvalo::testing::test_models_dir(); }

}  // namespace

TEST(GeneratedModels, ParakeetGraphsMatchTheEngineContract) {
  const std::vector<Port> nemo_in = {{"waveforms", F32, {kAny, kAny}}, {"waveforms_lens", I64, {kAny}}};
  const std::vector<Port> nemo_out = {{"features", F32, {kAny, 1, kAny}}, {"features_lens", I64, {kAny}}};
  // Names change from graph to graph but shapes line up: features {any, 1, any} is what
  // audio_signal takes, and outputs {any, 2, any} is what encoder_outputs takes.
  const std::vector<Port> enc_in = {{"audio_signal", F32, {kAny, 1, kAny}}, {"length", I64, {kAny}}};
  const std::vector<Port> enc_out = {{"outputs", F32, {kAny, 2, kAny}}, {"encoded_lengths", I64, {kAny}}};
  const std::vector<Port> dec_in = {{"encoder_outputs", F32, {kAny, 2, kAny}},
                                    {"targets", I32, {kAny, kAny}},
                                    {"target_length", I32, {kAny}},
                                    {"input_states_1", F32, {2, kAny, 8}},
                                    {"input_states_2", F32, {2, kAny, 8}}};
  // k is the width of the logits. The state outputs have the shapes of input_states_1 and
  // input_states_2, so one step's states can be fed to the next.
  auto dec_out = [](int64_t k) {
    return std::vector<Port>{{"outputs", F32, {1, 1, 1, k}},
                             {"output_states_1", F32, {2, kAny, 8}},
                             {"output_states_2", F32, {2, kAny, 8}}};
  };
  // tdt has 105 logits: the 100 vocabulary entries, then 5 for durations.
  struct Folder { const char* name; bool int8; int64_t logits; } folders[] = {
      {"plain", false, 100}, {"int8", true, 100}, {"tdt", false, 105}, {"never_blank", false, 100}};
  {
    fs::path dir = models() / "parakeet" / "missing_state";
    // Works on a copy because the loop below needs the full list. pop_back drops input_states_2,
    // which must therefore stay last in dec_in; the graph still declares both state outputs.
    auto without_second = dec_in;
    without_second.pop_back();
    check_model(dir / "decoder_joint-model.onnx", without_second, dec_out(100));
  }
  for (const auto& f : folders) {
    fs::path dir = models() / "parakeet" / f.name;
    check_model(dir / "nemo128.onnx", nemo_in, nemo_out);
    check_model(dir / "encoder-model.onnx", enc_in, enc_out);
    check_model(dir / "decoder_joint-model.onnx", dec_in, dec_out(f.logits));
    // The quantized files keep float ports, so the same lists apply to both kinds.
    if (f.int8) {
      check_model(dir / "encoder-model.int8.onnx", enc_in, enc_out);
      check_model(dir / "decoder_joint-model.int8.onnx", dec_in, dec_out(f.logits));
    }
    // Holds for the int8 folder too: the engine asks for nemo128.onnx by that name and does not
    // fall back to a quantized one.
    EXPECT_FALSE(fs::exists(dir / "nemo128.int8.onnx"));
    EXPECT_TRUE(fs::exists(dir / "vocab.txt"));
  }
}

TEST(GeneratedModels, MoonshineGraphsMatchTheEngineContract) {
  // encoder_dim 4, decoder_dim 4, depth 2, nheads 2, head_dim 3, vocab 16, d_model_frontend 3, c1 2.
  const std::vector<int64_t> kv = {2, 1, 2, kAny, 3};
  // The variants differ in the tokens they answer, not in their ports, so one set of lists serves
  // all three.
  for (const char* variant : {"base", "endless", "eos_first"}) {
    fs::path dir = models() / "moonshine" / variant;
    // Each buffer and counter comes back under its name plus _out, or frame_count_out, in an
    // unchanged shape, ready for the next chunk. Only the audio length and the number of feature
    // frames are open.
    check_model(dir / "frontend.onnx",
                {{"audio_chunk", F32, {1, kAny}}, {"sample_buffer", F32, {1, 79}}, {"sample_len", I64, {1}},
                 {"conv1_buffer", F32, {1, 3, 4}}, {"conv2_buffer", F32, {1, 2, 4}}, {"frame_count", I64, {1}}},
                {{"features", F32, {1, kAny, 4}}, {"sample_buffer_out", F32, {1, 79}}, {"sample_len_out", I64, {1}},
                 {"conv1_buffer_out", F32, {1, 3, 4}}, {"conv2_buffer_out", F32, {1, 2, 4}},
                 {"frame_count_out", I64, {1}}});
    check_model(dir / "encoder.onnx", {{"features", F32, {1, kAny, 4}}}, {{"encoded", F32, {1, kAny, 4}}});
    check_model(dir / "adapter.onnx", {{"encoded", F32, {1, kAny, 4}}, {"pos_offset", I64, {1}}},
                {{"memory", F32, {1, kAny, 4}}});
    check_model(dir / "cross_kv.onnx", {{"memory", F32, {1, kAny, 4}}}, {{"k_cross", F32, kv}, {"v_cross", F32, kv}});
    // The cross inputs are called out_k_cross and out_v_cross, though cross_kv.onnx emits k_cross
    // and v_cross; the prefix is part of the contract. kv leaves just its fourth axis open, so
    // self and cross entries may differ in length.
    check_model(dir / "decoder_kv.onnx",
                {{"token", I64, {1, 1}}, {"k_self", F32, kv}, {"v_self", F32, kv}, {"out_k_cross", F32, kv},
                 {"out_v_cross", F32, kv}},
                {{"logits", F32, {1, 1, 16}}, {"out_k_self", F32, kv}, {"out_v_self", F32, kv}});
    EXPECT_TRUE(fs::exists(dir / "streaming_config.json"));
    // An empty tokenizer.bin would make the engine refuse the folder with "No tokens found"; for
    // an absent one file_size throws, which also fails the test.
    EXPECT_GT(fs::file_size(dir / "tokenizer.bin"), 0u);
  }
}
