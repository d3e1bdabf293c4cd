// The deployment file: download addresses and file digests read from the package's file and the
// user's, the user's winning key by key; a key that does not read is reported with its file and
// left out while the rest is taken.
#include "cloud_auth/deployment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "support/temp_env.h"

namespace orvalo::cloud_auth {
namespace {
namespace fs = std::filesystem;

const std::string kA(64, 'a');
const std::string kB(64, 'b');

nlohmann::json entry(std::uint64_t size, const std::string& sha) { return {{"size", size}, {"sha256", sha}}; }

// The keys of the issues, in order.
std::vector<std::string> keys_of(const std::vector<DeploymentIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.key);
  return out;
}

TEST(Deployment, AGoodFileSetsEveryKey) {
  const nlohmann::json file = {
      {"speech_model_download_base", "https://downloads.example.org/"},
      {"speech_model_files", {{"ggml-small.bin", entry(487, kA)}}},
      {"voice_download_base", "http://127.0.0.1:8123"},
      {"voice_files", {{"model_uint8_ts.onnx", entry(12, std::string(64, 'C'))}, {"af_heart.bin", entry(0, kB)}}},
      {"language_model_download_base", "https://models.example.org/gemma"},
      {"language_model_files", {{"gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", entry(4215695776ull, kB)}}}};
  std::vector<DeploymentIssue> issues;
  const auto d = parse_deployment(file.dump(), "/etc/x.json", issues);
  EXPECT_TRUE(issues.empty()) << issues.front().key << ": " << issues.front().problem;
  EXPECT_EQ(d.speech_model_download_base, "https://downloads.example.org");  // trailing "/" dropped
  EXPECT_EQ(d.speech_model_files.at("ggml-small.bin"), (ModelFileDigest{487, kA}));
  EXPECT_EQ(d.voice_download_base, "http://127.0.0.1:8123");
  EXPECT_EQ(d.voice_files.at("model_uint8_ts.onnx"), (ModelFileDigest{12, std::string(64, 'c')}));  // lower case
  EXPECT_EQ(d.voice_files.at("af_heart.bin"), (ModelFileDigest{0, kB}));
  EXPECT_EQ(d.language_model_download_base, "https://models.example.org/gemma");
  EXPECT_EQ(d.language_model_files.at("gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf"), (ModelFileDigest{4215695776ull, kB}));

  const auto config = apply_deployment(CloudConfig{}, d);
  EXPECT_EQ(config.speech_model_download_base, "https://downloads.example.org");
  EXPECT_EQ(config.model_download_base, "http://127.0.0.1:8123");
  EXPECT_TRUE(config.allow_loopback_http_downloads);  // only because a base names 127.0.0.1 over http
  EXPECT_EQ(config.model_file_digests.size(), 2u);
  EXPECT_EQ(config.language_model_download_base, "https://models.example.org/gemma");
  EXPECT_EQ(config.speech_model_file_digests.size(), 1u);
  EXPECT_EQ(config.language_model_file_digests.size(), 1u);
  EXPECT_FALSE(apply_deployment(CloudConfig{}, Deployment{.voice_download_base = "https://m.example.org"})
                   .allow_loopback_http_downloads);
}

// The cloud's three addresses read by the same rules as the download bases: the sign-in server and
// the return page as written, the API in place of the speech worker's base.
TEST(Deployment, TheCloudsAddressesAreReadAndApplied) {
  const nlohmann::json file = {{"cloud_auth_base", "https://auth.example.org/auth/v1/"},
                               {"cloud_api_base", "http://127.0.0.1:4100"},
                               {"cloud_sign_in_redirect", "https://example.org/auth/callback"}};
  std::vector<DeploymentIssue> issues;
  const auto d = parse_deployment(file.dump(), "/etc/x.json", issues);
  EXPECT_TRUE(issues.empty()) << issues.front().key << ": " << issues.front().problem;
  EXPECT_EQ(d.cloud_auth_base, "https://auth.example.org/auth/v1");
  EXPECT_EQ(d.cloud_api_base, "http://127.0.0.1:4100");
  EXPECT_EQ(d.cloud_sign_in_redirect, "https://example.org/auth/callback");
  const auto config = apply_deployment(CloudConfig{}, d);
  EXPECT_EQ(config.cloud_auth_base, "https://auth.example.org/auth/v1");
  EXPECT_EQ(config.speech_worker_base, "http://127.0.0.1:4100");
  EXPECT_EQ(config.cloud_sign_in_redirect, "https://example.org/auth/callback");
  // Nothing named: no cloud to sign in to, the built-in worker, the loopback return.
  const auto untouched = apply_deployment(CloudConfig{}, Deployment{});
  EXPECT_EQ(untouched.cloud_auth_base, "");
  EXPECT_EQ(untouched.speech_worker_base, CloudConfig{}.speech_worker_base);
  EXPECT_EQ(untouched.cloud_sign_in_redirect, "");
  // The user's file wins here too.
  const auto merged = merge_deployments(Deployment{.cloud_auth_base = "https://a.example.org", .cloud_api_base = "https://p.example.org"},
                                        Deployment{.cloud_auth_base = "https://b.example.org"});
  EXPECT_EQ(merged.cloud_auth_base, "https://b.example.org");
  EXPECT_EQ(merged.cloud_api_base, "https://p.example.org");
}

// The auth server's client key: taken as written, applied, the user's file winning; absent: none.
TEST(Deployment, TheAuthServersClientKeyIsReadAndApplied) {
  std::vector<DeploymentIssue> issues;
  const auto d = parse_deployment(R"({"cloud_auth_publishable_key": "pk_live_AbC.123-x_y"})", "/etc/x.json", issues);
  EXPECT_TRUE(issues.empty());
  EXPECT_EQ(d.cloud_auth_publishable_key, "pk_live_AbC.123-x_y");
  EXPECT_EQ(apply_deployment(CloudConfig{}, d).cloud_auth_publishable_key, "pk_live_AbC.123-x_y");
  EXPECT_EQ(apply_deployment(CloudConfig{}, Deployment{}).cloud_auth_publishable_key, "");
  const auto merged = merge_deployments(Deployment{.cloud_auth_publishable_key = "package"},
                                        Deployment{.cloud_auth_publishable_key = "user"});
  EXPECT_EQ(merged.cloud_auth_publishable_key, "user");
  EXPECT_EQ(merge_deployments(Deployment{.cloud_auth_publishable_key = "package"}, Deployment{}).cloud_auth_publishable_key,
            "package");
}

// The window's content policy names the cloud by its origin alone.
TEST(Deployment, AnAddressOriginIsItsSchemeHostAndPort) {
  EXPECT_EQ(address_origin("https://auth.example.org/auth/v1"), "https://auth.example.org");
  EXPECT_EQ(address_origin("http://127.0.0.1:4100"), "http://127.0.0.1:4100");
  EXPECT_EQ(address_origin("https://x.example.org?q#f"), "https://x.example.org");
  EXPECT_EQ(address_origin("https://"), std::nullopt);
  EXPECT_EQ(address_origin("no scheme"), std::nullopt);
  EXPECT_EQ(address_origin("https://a.example.org;script-src"), std::nullopt);  // would widen the policy
}

// Each bad value is one issue naming the key (and the file entry); everything else still reads.
TEST(Deployment, EachBadKeyIsReportedAndTheRestIsTaken) {
  struct Case {
    const char* what;
    nlohmann::json bad;        // merged into a file that also holds one good key
    std::string key;           // the issue's key
    std::string problem_part;  // part of its problem
  };
  const Case cases[] = {
      {"http elsewhere", {{"voice_download_base", "http://mirror.example.org"}}, "voice_download_base", "https"},
      {"looks like loopback", {{"voice_download_base", "http://127.0.0.1.example.org"}}, "voice_download_base", "https"},
      {"no host", {{"speech_model_download_base", "https://"}}, "speech_model_download_base", "https"},
      {"ftp", {{"language_model_download_base", "ftp://x.example.org"}}, "language_model_download_base", "https"},
      {"a space", {{"voice_download_base", "https://a b.example.org"}}, "voice_download_base", "spaces"},
      {"a number", {{"voice_download_base", 7}}, "voice_download_base", "string"},
      {"files not an object", {{"voice_files", nlohmann::json::array()}}, "voice_files", "object"},
      {"short digest", {{"voice_files", {{"tokenizer.json", entry(3, "abc")}}}}, "voice_files.tokenizer.json", "64"},
      {"not hex", {{"voice_files", {{"tokenizer.json", entry(3, std::string(64, 'g'))}}}}, "voice_files.tokenizer.json",
       "64"},
      {"negative size",
       {{"voice_files", {{"tokenizer.json", {{"size", -1}, {"sha256", kA}}}}}},
       "voice_files.tokenizer.json",
       "size"},
      {"size as text",
       {{"speech_model_files", {{"ggml-small.bin", {{"size", "12"}, {"sha256", kA}}}}}},
       "speech_model_files.ggml-small.bin",
       "size"},
      {"a typo", {{"voice_files", {{"af_heart.bin", {{"size", 1}, {"sha265", kA}}}}}}, "voice_files.af_heart.bin",
       "sha265"},
      {"a path", {{"voice_files", {{"../evil.bin", entry(1, kA)}}}}, "voice_files.../evil.bin", "file name"},
      {"an unknown key", {{"voice_base", "https://x.example.org"}}, "voice_base", "not a key"},
      {"a cloud over plain http", {{"cloud_auth_base", "http://auth.example.org"}}, "cloud_auth_base", "https"},
      {"an API that is not text", {{"cloud_api_base", true}}, "cloud_api_base", "string"},
      {"a return page elsewhere over http", {{"cloud_sign_in_redirect", "http://10.0.0.1/auth/callback"}}, "cloud_sign_in_redirect", "https"},
      {"a client key that is not text", {{"cloud_auth_publishable_key", 12}}, "cloud_auth_publishable_key", "string"},
      // It goes into a request header: a line break would add a header of its own.
      {"a client key with a line break", {{"cloud_auth_publishable_key", "pk\r\nX-Evil:1"}}, "cloud_auth_publishable_key", "printable"},
      {"a client key with a space", {{"cloud_auth_publishable_key", "pk one"}}, "cloud_auth_publishable_key", "printable"},
      {"a client key too long", {{"cloud_auth_publishable_key", std::string(4097, 'k')}}, "cloud_auth_publishable_key", "4096"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json file = c.bad;
    file["speech_model_download_base"] = file.contains("speech_model_download_base")
                                             ? file["speech_model_download_base"]
                                             : nlohmann::json("https://good.example.org");
    file["language_model_files"] = {{"mmproj-gemma-4-E4B-F16.gguf", entry(9, kB)}};
    std::vector<DeploymentIssue> issues;
    const auto d = parse_deployment(file.dump(), "/home/u/.config/orvalo/deployment.json", issues);
    ASSERT_EQ(keys_of(issues), std::vector<std::string>{c.key});
    EXPECT_EQ(issues[0].file, "/home/u/.config/orvalo/deployment.json");
    EXPECT_NE(issues[0].problem.find(c.problem_part), std::string::npos) << issues[0].problem;
    EXPECT_EQ(d.language_model_files.size(), 1u);  // the good key is taken
    EXPECT_TRUE(d.voice_files.empty());
  }
}

TEST(Deployment, AFileThatIsNotAnObjectOrTooLargeSetsNothing) {
  testing::TempEnv env;
  const fs::path file = env.root() / "deployment.json";
  struct Case {
    std::string text;
    std::string problem_part;
  };
  const Case cases[] = {
      {"{\"voice_download_base\": ", "not valid JSON (parse error at line 1"},
      {"[1, 2]", "not a JSON object"},
      {"{\"voice_download_base\": \"https://x.example.org\", \"pad\": \"" + std::string(kMaxDeploymentFileBytes, ' ') +
           "\"}",
       "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    testing::write_file(file, c.text);
    std::vector<DeploymentIssue> issues;
    EXPECT_EQ(read_deployment_file(file, issues), Deployment{});
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].key, "");
    EXPECT_NE(issues[0].problem.find(c.problem_part), std::string::npos) << issues[0].problem;
  }
  // A missing file is no issue; a folder in its place is one.
  std::vector<DeploymentIssue> issues;
  EXPECT_EQ(read_deployment_file(env.root() / "none.json", issues), Deployment{});
  EXPECT_TRUE(issues.empty());
  fs::create_directories(env.root() / "folder.json");
  read_deployment_file(env.root() / "folder.json", issues);
  EXPECT_EQ(issues.size(), 1u);
}

TEST(Deployment, TheUsersFileWinsKeyByKeyAndEntryByEntry) {
  Deployment package{.speech_model_download_base = "https://package.example.org",
                     .voice_download_base = "https://voice.example.org",
                     .voice_files = {{"tokenizer.json", {3, kA}}, {"af_heart.bin", {4, kA}}}};
  Deployment user{.speech_model_download_base = "https://user.example.org", .voice_files = {{"af_heart.bin", {5, kB}}}};
  const auto merged = merge_deployments(package, user);
  EXPECT_EQ(merged.speech_model_download_base, "https://user.example.org");
  EXPECT_EQ(merged.voice_download_base, "https://voice.example.org");
  EXPECT_EQ(merged.voice_files.at("tokenizer.json"), (ModelFileDigest{3, kA}));
  EXPECT_EQ(merged.voice_files.at("af_heart.bin"), (ModelFileDigest{5, kB}));
}

// Start-up reads the package's file (in the resource folder) and the user's (under
// XDG_CONFIG_HOME, else ~/.config), logs each issue with its file and key, and applies the merge.
TEST(Deployment, LoadReadsBothFilesLogsIssuesAndAppliesTheMerge) {
  testing::TempEnv env;
  const auto saved = cloud_config();
  env.set("ORVALO_RESOURCE_DIR", (env.root() / "package").string());
  env.set("XDG_CONFIG_HOME", std::nullopt);
  const fs::path package = env.root() / "package" / "resources" / "deployment.json";
  const fs::path user = env.home() / ".config" / "orvalo" / "deployment.json";
  EXPECT_EQ(package_deployment_file(), package);
  EXPECT_EQ(user_deployment_file(), user);
  testing::write_file(package, nlohmann::json{{"voice_download_base", "https://package.example.org"},
                                              {"speech_model_download_base", "https://package.example.org"},
                                              {"voice_files", {{"tokenizer.json", entry(3, kA)}}}}
                                   .dump());
  testing::write_file(user, nlohmann::json{{"speech_model_download_base", "https://user.example.org"},
                                           {"voice_files", {{"tokenizer.json", entry(3, "nothex")}}}}
                                .dump());
  logging::LogCapture log;
  const auto issues = load_deployment();
  ASSERT_EQ(keys_of(issues), std::vector<std::string>{"voice_files.tokenizer.json"});
  EXPECT_TRUE(log.contains("deployment: " + user.string() + ": voice_files.tokenizer.json: `sha256` must be 64 "
                           "hexadecimal digits"));
  EXPECT_TRUE(log.contains("deployment: read " + package.string()));
  EXPECT_TRUE(log.contains("deployment: read " + user.string()));
  const auto config = cloud_config();
  EXPECT_EQ(config.speech_model_download_base, "https://user.example.org");
  EXPECT_EQ(config.model_download_base, "https://package.example.org");
  EXPECT_EQ(config.model_file_digests.at("tokenizer.json"), (ModelFileDigest{3, kA}));  // the user's entry did not read
  EXPECT_FALSE(config.allow_loopback_http_downloads);

  env.set("XDG_CONFIG_HOME", (env.root() / "xdg").string());
  EXPECT_EQ(user_deployment_file(), env.root() / "xdg" / "orvalo" / "deployment.json");
  env.set("XDG_CONFIG_HOME", "relative/path");
  EXPECT_EQ(user_deployment_file(), user);
  set_cloud_config(saved);
}

}  // namespace
}  // namespace orvalo::cloud_auth
