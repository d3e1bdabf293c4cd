// The support archive on a fixture log folder: the gzip header, the member order and bytes as
// GNU tar and Python's tarfile read them, the long-name record, scrubbed copies, the
// system-information record in two time zones, and a missing log folder.
#include "commands/support/archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::commands::support {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* kBase = "orvalo-support-2026-03-14_093005";

// Sets TZ for the scope of a test and restores it.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Runs python3 over the archive: one line per member, "name<TAB>size<TAB>hex of bytes".
std::vector<std::string> python_members(const fs::path& archive) {
  const std::string script =
      "import sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
      "    for m in t.getmembers():\n"
      "        print(m.name + '\\t' + str(m.size) + '\\t' + t.extractfile(m).read().hex())\n";
  auto r = testing::run_process({"/usr/bin/python3", "-c", script, archive.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::string line;
  for (char c : r.out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The names `tar -tzf` lists, in order.
std::vector<std::string> gnu_tar_names(const fs::path& archive) {
  auto r = testing::run_process({"/usr/bin/tar", "-tzf", archive.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> names;
  std::string line;
  for (char c : r.out) {
    if (c == '\n') {
      names.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return names;
}

class SupportArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = env.root() / "logs";
    home = "/home/ana";
    write_file(logs / "orvalo.log",
               "plain line\r\n"
               "Transcription result: secret words\r\n"
               "open /home/ana/Library/x and /home/ana/y\n"
               "bad \xff\xfe bytes\n"
               "last line without newline");
    write_file(logs / "orvalo_2026-03-01_10-00-00.log",
               "older text='private' line\nrefresh POST refresh_token=1//0gXy&client_id=c Authorization: Bearer ya29.tok\n");
    write_file(logs / "nested" / "inner.log", "never archived\n");
    write_file(env.root() / "elsewhere.txt", "linked Quick Ask answer: hidden\n");
    fs::create_symlink(env.root() / "elsewhere.txt", logs / "link.log");
    long_name = std::string(146, 'n') + ".log";  // 150 bytes
    write_file(logs / long_name, "long named file\n");
  }

  ArchiveOptions options(bool scrub) {
    SystemInfo info{.exported_at = "2026-03-14T09:30:05+01:00", .app_version = "9.9.9", .os = "linux",
                    .arch = "x86_64", .settings = nlohmann::json::object()};
    return {.log_folder = logs, .archive_path = env.root() / (std::string(kBase) + ".tar.gz"), .base_name = kBase,
            .info = info, .scrub = scrub, .home_text = home, .mode = 0600};
  }

  // Regular files of the folder in listing order (what the archive must follow).
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(logs)) {
      if (fs::is_regular_file(fs::symlink_status(e.path()))) names.push_back(e.path().filename().string());
    }
    return names;
  }

  testing::TempEnv env;
  fs::path logs;
  std::string home;
  std::string long_name;
};

TEST_F(SupportArchive, UnscrubbedArchiveHasTheFixedGzipHeaderAndEveryRegularFileByteForByteInListingOrder) {
  const auto o = options(false);
  ASSERT_TRUE(build_support_archive(o).has_value());

  const std::string bytes = read_file(o.archive_path);
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(hex(bytes.substr(0, 10)), "1f8b08000000000000ff");

  std::vector<std::string> expected_names = {std::string(kBase) + "/system-info.json"};
  for (const auto& name : listing()) expected_names.push_back(std::string(kBase) + "/" + name);
  // system-info, orvalo.log, the rotated file, the long name: the link to a file elsewhere is not followed.
  ASSERT_EQ(expected_names.size(), 4u);
  EXPECT_EQ(gnu_tar_names(o.archive_path), expected_names);

  const auto members = python_members(o.archive_path);
  ASSERT_EQ(members.size(), expected_names.size());
  const std::string info = system_info_json(o.info);
  EXPECT_EQ(members[0], expected_names[0] + "\t" + std::to_string(info.size()) + "\t" + hex(info));
  for (std::size_t i = 1; i < members.size(); ++i) {
    const std::string name = expected_names[i].substr(std::string(kBase).size() + 1);
    const std::string content = read_file(logs / name);
    EXPECT_EQ(members[i], expected_names[i] + "\t" + std::to_string(content.size()) + "\t" + hex(content)) << name;
  }

  // GNU tar sees the own headers as mode 0644 time 0, and the long name whole.
  auto verbose = testing::run_process({"/usr/bin/tar", "-tzvf", o.archive_path.string()});
  ASSERT_EQ(verbose.exit_code, 0) << verbose.err;
  EXPECT_NE(verbose.out.find("-rw-r--r-- 0/0"), std::string::npos) << verbose.out;
  EXPECT_NE(verbose.out.find("1970-01-01"), std::string::npos) << verbose.out;
  EXPECT_NE(verbose.out.find(std::string(kBase) + "/" + long_name), std::string::npos) << verbose.out;
  struct stat st {};
  ASSERT_EQ(::stat(o.archive_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SupportArchive, ScrubbedCopiesEndLinesInOneLineFeedDropNonUtf8LinesAndMaskTheHomeFolder) {
  const auto o = options(true);
  ASSERT_TRUE(build_support_archive(o).has_value());
  const auto members = python_members(o.archive_path);
  auto member = [&](const std::string& name) {
    const std::string prefix = std::string(kBase) + "/" + name + "\t";
    for (const auto& m : members) {
      if (m.starts_with(prefix)) return m.substr(m.find('\t', prefix.size()) + 1);
    }
    return std::string("missing");
  };
  EXPECT_EQ(member("orvalo.log"), hex("plain line\n"
                                      "Transcription result: [scrubbed]\n"
                                      "open ~/Library/x and ~/y\n"
                                      "last line without newline\n"));
  EXPECT_EQ(member("orvalo_2026-03-01_10-00-00.log"),
            hex("older text='[scrubbed]' line\n"
                "refresh POST refresh_token=[scrubbed]&client_id=c Authorization: Bearer [scrubbed]\n"));
  EXPECT_EQ(member("link.log"), "missing");  // a link is not followed out of the log folder
  EXPECT_EQ(member(long_name), hex("long named file\n"));
  EXPECT_EQ(members.size(), 4u);
}

TEST_F(SupportArchive, MissingLogFolderGivesSystemInfoAloneAndATakenPathIsNeverOverwritten) {
  auto o = options(false);
  o.log_folder = env.root() / "no-such-folder";
  ASSERT_TRUE(build_support_archive(o).has_value());
  EXPECT_EQ(gnu_tar_names(o.archive_path), std::vector<std::string>{std::string(kBase) + "/system-info.json"});

  const std::string before = read_file(o.archive_path);
  auto again = build_support_archive(o);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().exists);
  EXPECT_EQ(read_file(o.archive_path), before);

  // A link planted at the path is not followed.
  auto linked = options(false);
  linked.archive_path = env.root() / "planted.tar.gz";
  fs::create_symlink(env.root() / "target-of-link", linked.archive_path);
  EXPECT_FALSE(build_support_archive(linked).has_value());
  EXPECT_FALSE(fs::exists(env.root() / "target-of-link"));
}

TEST_F(SupportArchive, AnArchiveThatCannotBeWrittenWholeLeavesNoFileAndNoTemporary) {
  // A log that does not compress, larger than what the (lowered) file size limit lets be written.
  std::string noise(400000, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  write_file(logs / "big.log", noise);
  const auto o = options(false);
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(o.archive_path.parent_path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = names();
  {
    testing::FileSizeLimit limit(16384);
    auto built = build_support_archive(o);
    ASSERT_FALSE(built.has_value());
    EXPECT_FALSE(built.error().exists);
    EXPECT_FALSE(built.error().message.empty());
  }
  EXPECT_FALSE(fs::exists(o.archive_path)) << "no partial archive under the final name";
  EXPECT_EQ(names(), before) << "no temporary left behind";
  ASSERT_TRUE(build_support_archive(o).has_value());
  EXPECT_EQ(gnu_tar_names(o.archive_path).size(), listing().size() + 1);
}

TEST(SystemInfoRecord, GoldenInMadridAndUtcWithAFixedClock) {
  testing::TempEnv env;  // default settings
  testing::FakeClock clock;
  clock.set_now(std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + std::chrono::hours{8} +
                std::chrono::minutes{30} + std::chrono::seconds{5} + std::chrono::milliseconds{250});
  const std::string settings_part =
      "  \"always_on_microphone\": false,\n"
      "  \"audio_feedback\": true,\n"
      "  \"keyboard_implementation\": \"NimboKeys\",\n"
      "  \"overlay_position\": \"Bottom\",\n"
      "  \"paste_method\": \"CtrlV\",\n"
      "  \"push_to_talk\": true,\n"
      "  \"read_aloud_speed\": 1.0,\n"
      "  \"selected_language\": \"auto\",\n"
      "  \"selected_microphone\": null,\n"
      "  \"selected_model\": \"\",\n"
      "  \"selected_output_device\": null,\n"
      "  \"transcription_mode\": \"Cloud\",\n"
      "  \"translate_to_english\": false,\n"
      "  \"tts_provider\": \"Speechify\",\n"
      "  \"tts_voice\": \"beatrice_32\",\n"
      "  \"typing_tool\": \"Auto\"\n"
      "}";
  auto head = [&](const std::string& when) {
    return "{\n  \"exported_at\": \"" + when + "\",\n  \"app_version\": \"" + ORVALO_VERSION +
           "\",\n  \"os\": \"linux\",\n  \"arch\": \"" + support_arch() + "\",\n";
  };
  {
    ZoneScope zone("Europe/Madrid");
    EXPECT_EQ(system_info_json(collect_system_info(clock)), head("2026-03-14T09:30:05.250+01:00") + settings_part);
    EXPECT_EQ(support_base_name(clock.now()), "orvalo-support-2026-03-14_093005");
    clock.set_now(std::chrono::sys_days{std::chrono::year{2026} / 7 / 1} + std::chrono::hours{22});
    EXPECT_EQ(collect_system_info(clock).exported_at, "2026-07-02T00:00:00+02:00");
    EXPECT_EQ(support_base_name(clock.now()), "orvalo-support-2026-07-02_000000");
  }
  {
    ZoneScope zone("UTC");
    clock.set_now(std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + std::chrono::hours{8} +
                  std::chrono::microseconds{1});
    EXPECT_EQ(system_info_json(collect_system_info(clock)), head("2026-03-14T08:00:00.000001+00:00") + settings_part);
  }
}

TEST(SystemInfoRecord, NonFiniteSpeedIsNullAndAnUnserialisableRecordIsTheErrorObject) {
  SystemInfo info{.exported_at = "t", .app_version = "v", .os = "linux", .arch = "a",
                  .settings = {{"read_aloud_speed", nullptr}}};
  EXPECT_NE(system_info_json(info).find("\"read_aloud_speed\": null"), std::string::npos);
  info.settings["selected_model"] = std::string("bad \xff");
  EXPECT_EQ(system_info_json(info), kSystemInfoSerializeFailed);
  EXPECT_EQ(std::string(kSystemInfoSerializeFailed).size(), 28u);
}

}  // namespace
}  // namespace orvalo::commands::support
