// Where the programs and files of this build and of the checkout are, for the tests and the
// benchmarks. The values are written into one generated source at configure time
// (tests/CMakeLists.txt) rather than given to every compile: a compile whose command line names
// the build folder could not be reused from the compiler cache by a clone in another folder.
#pragma once

namespace orvalo::testing::build_paths {

extern const char* const orvalo_bin;              // build/bin/orvalo
extern const char* const test_binary_dir;         // build/tests
extern const char* const test_models_dir;         // the generated test models, one folder per kit
extern const char* const scripted_whisper_model;  // the generated Whisper model (support/test_data.h)
extern const char* const fixtures_dir;            // tests/fixtures in the checkout
extern const char* const silero_model;            // from the dependency cache
extern const char* const jfk_wav;
extern const char* const whisper_cli;
extern const char* const cmu_lexicon;
extern const char* const private_pulseaudio;      // the tests' own PulseAudio where none is installed
extern const char* const fake_llama_server;       // the stand-in programs of tests/support/programs
extern const char* const fake_muse_serve;
extern const char* const fake_call_app;
extern const char* const text_fields_app;
extern const char* const shell_fixture_dist;      // tests/fixtures/shell/dist
extern const char* const ui_dist;                 // the built web interface
extern const char* const debian_package;          // what DebianPackage.Make writes
extern const char* const bench_minimal_gtk;       // the benchmarks' reference programs
extern const char* const bench_minimal_status_reader;

}  // namespace orvalo::testing::build_paths

#define ORVALO_BIN (::orvalo::testing::build_paths::orvalo_bin)
#define ORVALO_TEST_BINARY_DIR (::orvalo::testing::build_paths::test_binary_dir)
#define ORVALO_TEST_MODELS_DIR (::orvalo::testing::build_paths::test_models_dir)
#define ORVALO_TEST_SCRIPTED_WHISPER_MODEL (::orvalo::testing::build_paths::scripted_whisper_model)
#define ORVALO_TEST_FIXTURES_DIR (::orvalo::testing::build_paths::fixtures_dir)
#define ORVALO_TEST_SILERO_MODEL (::orvalo::testing::build_paths::silero_model)
#define ORVALO_TEST_JFK_WAV (::orvalo::testing::build_paths::jfk_wav)
#define ORVALO_TEST_WHISPER_CLI (::orvalo::testing::build_paths::whisper_cli)
#define ORVALO_TEST_CMU_LEXICON (::orvalo::testing::build_paths::cmu_lexicon)
#define ORVALO_TEST_PRIVATE_PULSEAUDIO (::orvalo::testing::build_paths::private_pulseaudio)
#define ORVALO_TEST_FAKE_LLAMA_SERVER (::orvalo::testing::build_paths::fake_llama_server)
#define ORVALO_TEST_FAKE_MUSE_SERVE (::orvalo::testing::build_paths::fake_muse_serve)
#define ORVALO_TEST_FAKE_CALL_APP (::orvalo::testing::build_paths::fake_call_app)
#define ORVALO_TEST_TEXT_FIELDS_APP (::orvalo::testing::build_paths::text_fields_app)
#define ORVALO_SHELL_FIXTURE_DIST (::orvalo::testing::build_paths::shell_fixture_dist)
#define ORVALO_UI_DIST (::orvalo::testing::build_paths::ui_dist)
#define ORVALO_TEST_DEBIAN_PACKAGE (::orvalo::testing::build_paths::debian_package)
#define ORVALO_BENCH_BIN ORVALO_BIN
#define ORVALO_BENCH_FIXTURES_DIR ORVALO_TEST_FIXTURES_DIR
#define ORVALO_BENCH_CMU_LEXICON ORVALO_TEST_CMU_LEXICON
#define ORVALO_BENCH_FAKE_LLAMA_SERVER ORVALO_TEST_FAKE_LLAMA_SERVER
#define ORVALO_BENCH_MINIMAL_GTK (::orvalo::testing::build_paths::bench_minimal_gtk)
#define ORVALO_BENCH_MINIMAL_STATUS_READER (::orvalo::testing::build_paths::bench_minimal_status_reader)
