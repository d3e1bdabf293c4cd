// The Debian package made from this build (DebianPackage.Make), unpacked with dpkg-deb into a
// temporary root as apt would lay it out under /: its files, its control data, and the program
// started from <root>/usr/bin with its libraries and resources found from there. Then the package
// installed by dpkg into a fresh root of its own, started on a desktop, reached through the
// desktop's opener of links, and removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/x_screen.h"

// Last: the X11 headers define macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>

namespace orvalo::package {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::eventually;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;
using orvalo::testing::run_process;
using orvalo::testing::TempEnv;
using orvalo::testing::write_file;

const fs::path kPackage = ORVALO_TEST_DEBIAN_PACKAGE;

class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(kPackage)) << kPackage << " was not made (DebianPackage.Make)";
    auto unpacked = run_process({"/usr/bin/dpkg-deb", "-x", kPackage.string(), root_.string()}, {.timeout = std::chrono::minutes(5)});
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  }

  // A control field of the package, without its line feed.
  static std::string field(const std::string& name) {
    auto r = run_process({"/usr/bin/dpkg-deb", "-f", kPackage.string(), name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  // The section headers `readelf` lists for an ELF file.
  static std::string sections(const fs::path& file) {
    auto r = run_process({"/usr/bin/readelf", "-S", "-W", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  TempEnv env_;
  fs::path root_ = env_.root() / "root";
};

TEST_F(DebianPackage, HoldsTheProgramItsLibrariesTheResourcesTheDesktopEntryAndTheIcon) {
  EXPECT_EQ(field("Package"), "orvalo");
  EXPECT_EQ(field("Version"), ORVALO_TEST_VERSION);
  EXPECT_EQ(field("Architecture"), "amd64");
  EXPECT_EQ(kPackage.filename().string(), std::string("orvalo_") + ORVALO_TEST_VERSION + "_amd64.deb");
  // What dpkg-shlibdeps found for the linked libraries, beside the ones opened at run time.
  const std::string depends = field("Depends");
  // The bridge libraries bring Tesseract's and poppler's packages.
  for (const char* package : {"libc6", "libstdc++6", "libgtk-3-0", "libcurl4", "libsqlite3-0", "libwebkit2gtk-4.1-0",
                              "libtesseract5", "libpoppler-cpp0v5"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << package << " missing in: " << depends;
  }

  // What a desktop session gives the application beside what it links.
  for (const char* package : {"xdg-utils", "librsvg2-common"})
    EXPECT_NE(depends.find(package), std::string::npos) << package << " missing in: " << depends;
  const std::string recommends = field("Recommends");
  for (const char* package : {"gnome-keyring", "at-spi2-core", "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good",
                              "pulseaudio | pipewire-pulse"})
    EXPECT_NE(recommends.find(package), std::string::npos) << package << " missing in: " << recommends;
  // Every line of the description fits the control file's 80 columns.
  const std::string description = field("Description");
  std::size_t start = 0;
  while (start < description.size()) {
    const auto end = std::min(description.find('\n', start), description.size());
    EXPECT_LE(end - start, 80u) << description.substr(start, end - start);
    start = end + 1;
  }
  // No maintainer scripts: nothing to run at install or removal.
  const fs::path control = env_.root() / "control";
  auto listed = run_process({"/usr/bin/dpkg-deb", "-e", kPackage.string(), control.string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
    EXPECT_FALSE(fs::exists(control / script)) << script << ":\n" << read_file(control / script);

  const fs::path usr = root_ / "usr";
  // The works the package bundles, each named with its licence in the copyright file.
  const std::string copyright = read_file(usr / "share/doc/orvalo/copyright");
  for (const char* work : {"whisper.cpp", "ONNX Runtime 1.27.0", "onnxruntime-node 1.27.0", "Silero VAD",
                           "CMU pronunciation dictionary", "Preact", "License: Expat", "License: CSTR"})
    EXPECT_NE(copyright.find(work), std::string::npos) << work;
  for (const char* file : {"share/doc/orvalo/changelog.gz", "share/man/man1/orvalo.1.gz"})
    EXPECT_EQ(read_file(usr / file).substr(0, 2), "\x1f\x8b") << file;
  auto manual = run_process({"/bin/sh", "-c", "gzip -dc '" + (usr / "share/man/man1/orvalo.1.gz").string() + "'"});
  EXPECT_NE(manual.out.find(".TH ORVALO 1"), std::string::npos) << manual.out.substr(0, 200);
  EXPECT_NE(manual.out.find(std::string("Orvalo ") + ORVALO_TEST_VERSION), std::string::npos);
  EXPECT_NE(manual.out.find("\\-\\-toggle\\-transcription"), std::string::npos);
  // ONNX Runtime is its maker's own build (onnxruntime-node's Linux x64 library) of a release
  // that carries no network library of its own: no libcurl, no Mbed TLS inside.
  const std::string ort_library = (usr / "lib/orvalo/libonnxruntime.so.1").string();
  auto ort = run_process({"/bin/sh", "-c", "strings '" + ort_library + "' | grep -c '^VERS_1.27.0$'"});
  EXPECT_NE(ort.out, "0\n") << "libonnxruntime.so.1 is not ONNX Runtime 1.27.0";
  auto embedded = run_process({"/bin/sh", "-c", "strings '" + ort_library +
                                                    "' | grep -c -i -e 'mbedtls_' -e 'libcurl' -e 'curl_easy_'"});
  EXPECT_EQ(embedded.out, "0\n") << "libonnxruntime.so.1 carries libcurl or Mbed TLS";
  EXPECT_FALSE(fs::exists(usr / "share/lintian/overrides/orvalo")) << "nothing is left for lintian to overlook";
  auto desktop = run_process({"/usr/bin/desktop-file-validate", (usr / "share/applications/orvalo.desktop").string()});
  EXPECT_EQ(desktop.exit_code, 0) << desktop.out << desktop.err;

  for (const char* file : {"bin/orvalo", "lib/orvalo/liborvalo_core.so", "lib/orvalo/libonnxruntime.so.1",
                           "lib/orvalo/liborvalo_text_recognition.so", "lib/orvalo/liborvalo_pdf_text.so",
                           "share/orvalo/resources/orvalo-tray-symbolic.svg", "share/orvalo/resources/default_start.wav",
                           "share/orvalo/resources/models/silero_vad_v4.onnx",
                           "share/orvalo/resources/lexicon/cmudict-0.4.out",
                           "share/icons/hicolor/128x128/apps/orvalo.png", "share/applications/orvalo.desktop"}) {
    EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;
  }
  // Nothing of the build tree's layout besides.
  EXPECT_FALSE(fs::exists(usr / "resources"));
  for (const auto& file : fs::directory_iterator(usr / "lib" / "orvalo"))
    if (file.path().filename().string().starts_with("libonnxruntime")) EXPECT_EQ(file.path().filename(), "libonnxruntime.so.1");

  const std::string entry = read_file(usr / "share/applications/orvalo.desktop");
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/orvalo;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=orvalo %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=orvalo\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nCategories=Utility;Accessibility;\n"), std::string::npos) << entry;
  // The class the program's windows carry (WM_CLASS), which ties them to this entry.
  EXPECT_NE(entry.find("\nStartupWMClass=Orvalo\n"), std::string::npos) << entry;
  EXPECT_EQ(read_file(usr / "share/icons/hicolor/128x128/apps/orvalo.png").substr(0, 8), "\x89PNG\r\n\x1a\n");

  // Hardened as Debian builds its packages (dpkg-buildflags): every program and library of ours
  // linked with full RELRO (BIND_NOW) and compiled with the stack protector and FORTIFY's checked
  // functions; the program position-independent and compiled for control-flow protection.
  for (const char* file : {"bin/orvalo", "lib/orvalo/liborvalo_core.so", "lib/orvalo/liborvalo_text_recognition.so",
                           "lib/orvalo/liborvalo_pdf_text.so"}) {
    auto dynamic = run_process({"/usr/bin/readelf", "-d", "-l", "-W", (usr / file).string()});
    EXPECT_NE(dynamic.out.find("GNU_RELRO"), std::string::npos) << file;
    EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << file << "\n" << dynamic.out;
    auto symbols = run_process({"/usr/bin/readelf", "--dyn-syms", "-W", (usr / file).string()});
    EXPECT_NE(symbols.out.find("__stack_chk_fail"), std::string::npos) << file << ": no stack protector";
  }
  for (const char* file : {"bin/orvalo", "lib/orvalo/liborvalo_core.so"}) {
    auto symbols = run_process({"/usr/bin/readelf", "--dyn-syms", "-W", (usr / file).string()});
    EXPECT_NE(symbols.out.find("_chk@"), std::string::npos) << file << ": no fortified call";
  }
  auto header = run_process({"/usr/bin/readelf", "-h", "-d", "-W", (usr / "bin/orvalo").string()});
  EXPECT_NE(header.out.find("DYN (Position-Independent Executable file)"), std::string::npos) << header.out;
  EXPECT_NE(header.out.find("Flags: NOW PIE"), std::string::npos) << header.out;
  // Control-flow protection marks every function's entry with ENDBR64; a program compiled without
  // it has only the few of the C library's start files (whose missing note on Debian 12 also keeps
  // the IBT/SHSTK property off every program linked there).
  auto branches = run_process({"/bin/sh", "-c", "objdump -d --no-show-raw-insn '" + (usr / "bin/orvalo").string() +
                                                    "' | grep -c endbr64"});
  EXPECT_GT(std::stoi("0" + branches.out), 100) << "the program is not compiled with -fcf-protection";

  // The program, the core library and its bridges come without debug information.
  for (const char* file : {"bin/orvalo", "lib/orvalo/liborvalo_core.so", "lib/orvalo/liborvalo_text_recognition.so",
                           "lib/orvalo/liborvalo_pdf_text.so"}) {
    const std::string listed = sections(usr / file);
    EXPECT_NE(listed.find(".dynsym"), std::string::npos) << file << "\n" << listed;
    EXPECT_EQ(listed.find(".debug_info"), std::string::npos) << file;
    EXPECT_EQ(listed.find(".symtab"), std::string::npos) << file;
  }
}

TEST_F(DebianPackage, TheUnpackedProgramAnswersStatusAndStartsHeadlessWithItsResources) {
  const fs::path program = root_ / "usr" / "bin" / "orvalo";
  const fs::path resources = root_ / "usr" / "share" / "orvalo" / "resources";
  const std::map<std::string, std::optional<std::string>> plain = {{"ORVALO_RESOURCE_DIR", std::nullopt},
                                                                    {"DISPLAY", std::nullopt}};

  auto status = run_process({program.string(), "status"}, {.env = plain});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("\"class\":\"stopped\""), std::string::npos) << status.out;

  // A bundled model placed in the package's resource folder is found there and copied into the
  // user's models folder at start.
  write_file(resources / "models" / "ggml-small.bin", "bundled whisper small");
  const fs::path record = env_.root() / "record.txt";
  OrvaloInstance app(env_, {.env = {{"ORVALO_SHELL", "headless"},
                                    {"ORVALO_HEADLESS_RECORD", record.string()},
                                    {"DISPLAY", std::nullopt},
                                    {"ORVALO_RESOURCE_DIR", std::nullopt}},
                            .args = {"--debug"},
                            .binary = program});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  EXPECT_TRUE(eventually([&] { return app.published_pid() == app.pid(); })) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
  EXPECT_EQ(app.log_count("Tray icon without its image"), 0u) << app.log();
  EXPECT_TRUE(eventually([&] { return app.log_count("Successfully migrated ggml-small.bin") == 1; })) << app.log();
  auto copied = orvalo::testing::find_file(app.data_dir(), "ggml-small.bin");
  ASSERT_TRUE(copied) << app.log();
  EXPECT_EQ(read_file(*copied), "bundled whisper small");

  // The launcher's own answer while the application it started runs.
  status = run_process({program.string(), "status", "--format", "text"}, {.env = plain});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out, "idle\n");
}

// Every file under `dir` (links included), relative to it.
std::set<std::string> files_under(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) out.insert(fs::relative(it->path(), dir, ec).string());
  }
  return out;
}

// The package as dpkg installs it, into a root of its own: its own files under the root, the
// desktop's link opener (xdg-open, and gio open) reaching the running program started from there
// on a desktop, and after its removal nothing of it left, in the root or in the user's folders
// outside the user's data.
TEST(DebianPackageInstalled, OpensLinksThroughTheDesktopAndLeavesNothingWhenRemoved) {
  if (!orvalo::testing::in_desktop_session())
    return orvalo::testing::run_in_desktop_session("DebianPackageInstalled.OpensLinksThroughTheDesktopAndLeavesNothingWhenRemoved",
                                                   std::chrono::seconds(600));
  ASSERT_TRUE(fs::is_regular_file(kPackage)) << kPackage << " was not made (DebianPackage.Make)";
  TempEnv env;
  const fs::path root = env.root() / "root";
  const fs::path admin = root / "var/lib/dpkg";
  for (const char* dir : {"info", "updates", "triggers"}) fs::create_directories(admin / dir);
  write_file(admin / "status", "");
  const std::vector<std::string> dpkg = {"/usr/bin/dpkg", "--instdir=" + root.string(), "--admindir=" + admin.string(),
                                         "--force-not-root", "--force-depends", "--log=/dev/null"};
  auto with = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = dpkg;
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {.timeout = std::chrono::minutes(5)});
  };
  auto installed = with({"--install", kPackage.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  auto listed = with({"--listfiles", "orvalo"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("/usr/share/doc/orvalo/copyright"), std::string::npos) << listed.out;
  // The icon theme the program's icon goes into, as the hicolor-icon-theme package gives it.
  fs::create_directories(root / "usr/share/icons/hicolor");
  fs::copy_file("/usr/share/icons/hicolor/index.theme", root / "usr/share/icons/hicolor/index.theme");
  // The MIME database, as shared-mime-info gives it: GTK tells a theme's icon files apart by it.
  fs::create_directories(root / "usr/share/mime");
  for (const auto& file : fs::directory_iterator("/usr/share/mime"))
    if (file.is_regular_file()) fs::copy_file(file.path(), root / "usr/share/mime" / file.path().filename());
  // What the desktop-file-utils trigger does on a real system.
  const fs::path applications = root / "usr/share/applications";
  auto indexed = run_process({"/usr/bin/update-desktop-database", applications.string()});
  ASSERT_EQ(indexed.exit_code, 0) << indexed.err;

  // The user's desktop: the installed program first on PATH, the root's share/ as the system's
  // data folder, no desktop named (xdg-open then reads the entries itself).
  const fs::path config = env.root() / "config";
  const std::string path = (root / "usr/bin").string() + ":/usr/bin:/bin";
  const std::map<std::string, std::optional<std::string>> desktop = {
      {"PATH", path}, {"XDG_DATA_DIRS", (root / "usr/share").string()}, {"XDG_CONFIG_HOME", config.string()},
      {"XDG_CURRENT_DESKTOP", std::nullopt}, {"DESKTOP_SESSION", std::nullopt}, {"GNOME_DESKTOP_SESSION_ID", std::nullopt},
      {"KDE_FULL_SESSION", std::nullopt}, {"ORVALO_SHELL", std::nullopt}, {"ORVALO_RESOURCE_DIR", std::nullopt},
      {"ORVALO_WEBVIEW_CONSOLE", "1"}};
  const std::string program = (root / "usr/bin/orvalo").string();
  auto version = run_process({program, "--version"}, {.env = desktop});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(version.out, std::string("orvalo ") + ORVALO_TEST_VERSION + "\n");

  orvalo::testing::DesktopSession session;
  ASSERT_TRUE(session.start()) << session.error();
  {
    OrvaloInstance app(env, {.env = desktop, .args = {"--no-tray"}, .binary = root / "usr/bin/orvalo"});
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.wait_until_ready(std::chrono::seconds(120))) << app.output() << app.log();
    EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();

    // The link as a browser or a mail reader hands it to the desktop.
    auto opened = run_process({"/usr/bin/xdg-open", "orvalo://meeting/pkg-meeting-1"}, {.env = desktop});
    EXPECT_EQ(opened.exit_code, 0) << opened.out << opened.err;
    EXPECT_TRUE(eventually([&] { return app.log_count("Deep link: opening meeting pkg-meeting-1") == 1; }))
        << opened.err << app.log();
    if (fs::exists("/usr/bin/gio")) {
      auto gio = run_process({"/usr/bin/gio", "open", "orvalo://meeting/pkg-meeting-2"}, {.env = desktop});
      EXPECT_EQ(gio.exit_code, 0) << gio.out << gio.err;
      EXPECT_TRUE(eventually([&] { return app.log_count("Deep link: opening meeting pkg-meeting-2") == 1; }))
          << gio.err << app.log();
    }
    // What the window shows, once its page has loaded.
    EXPECT_TRUE(eventually([&] { return app.output().find("[ui] page loaded") != std::string::npos; }, std::chrono::seconds(60)))
        << app.output();
    // The main window's icon is the one the package put in the icon theme, its class the entry's.
    Display* display = XOpenDisplay(session.display().c_str());
    ASSERT_NE(display, nullptr);
    std::optional<orvalo::testing::ClientWindow> window;
    EXPECT_TRUE(eventually([&] {
      for (auto& w : orvalo::testing::client_windows(display))
        if (w.pid == app.pid() && w.title == "Orvalo" && !w.icons.empty()) window = std::move(w);
      return window.has_value();
    }, std::chrono::seconds(60))) << "no main window with an icon\n" << app.log();
    XCloseDisplay(display);
    if (window) {
      EXPECT_EQ(window->res_class, "Orvalo");
      std::string sizes;
      bool product = false;
      for (const auto& icon : window->icons) {
        product = product || (icon.width == 128 && icon.height == 128);
        sizes += " " + std::to_string(icon.width) + "x" + std::to_string(icon.height);
      }
      EXPECT_TRUE(product) << "icons of" << sizes << ", none of the theme's 128x128";
    }
    EXPECT_EQ(app.log_count("Window icons: 6 of the icon theme, 0 of"), 1u) << app.log();
    fs::create_directories(fs::path(ORVALO_TEST_BINARY_DIR) / "screenshots");
    EXPECT_TRUE(session.screenshot(fs::path(ORVALO_TEST_BINARY_DIR) / "screenshots" / "package-installed.png"));
    app.stop();
  }

  // Nothing written for links or start at login in the user's folders: the package's entry serves.
  for (const auto& file : files_under(env.home())) {
    const fs::path full = env.home() / file;
    if (full.string().starts_with((env.data_home() / "com.tesk.orvalo").string())) continue;  // the user's data
    EXPECT_NE(full.extension(), ".desktop") << full;
    if (full.filename() == "mimeapps.list") EXPECT_EQ(read_file(full).find("orvalo"), std::string::npos) << full;
  }
  EXPECT_FALSE(fs::exists(config / "autostart" / "orvalo.desktop"));
  EXPECT_FALSE(fs::exists(env.data_home() / "applications" / "com.tesk.orvalo.url-handler.desktop"));

  auto removed = with({"--purge", "orvalo"});
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  indexed = run_process({"/usr/bin/update-desktop-database", applications.string()});
  EXPECT_EQ(indexed.exit_code, 0) << indexed.err;
  // Left in the root: dpkg's own records and the desktop database, which names orvalo no more.
  for (const auto& file : files_under(root)) {
    if (file.starts_with("var/lib/dpkg/") || file.starts_with("usr/share/mime/") ||
        file == "usr/share/icons/hicolor/index.theme")
      continue;
    if (file == "usr/share/applications/mimeinfo.cache") {
      EXPECT_EQ(read_file(root / file).find("orvalo"), std::string::npos) << read_file(root / file);
      continue;
    }
    ADD_FAILURE() << "left after removal: " << file;
  }
  EXPECT_FALSE(fs::exists(root / "usr/lib/orvalo"));
  // A link now finds no handler: no entry in the user's folders points at the removed program.
  auto dangling = run_process({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/orvalo"}, {.env = desktop});
  EXPECT_EQ(dangling.out, "") << dangling.out;
}

// lintian, Debian's package checker, finds no error in the package (its warnings are printed for
// the record; the tags the package overrides carry their reasons in the overrides file).
TEST(DebianPackageLint, LintianFindsNoError) {
  ASSERT_TRUE(fs::is_regular_file(kPackage)) << kPackage << " was not made (DebianPackage.Make)";
  ASSERT_TRUE(fs::exists("/usr/bin/lintian")) << "lintian is missing (scripts/setup installs it)";
  auto r = run_process({"/usr/bin/lintian", "--fail-on", "error", "--display-level", ">=warning", kPackage.string()},
                       {.timeout = std::chrono::minutes(10)});
  std::cout << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("\nE: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.rfind("E: ", 0), 0u) << r.out;
}

}  // namespace
}  // namespace orvalo::package
