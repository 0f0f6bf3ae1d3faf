// SPDX-License-Identifier: GPL-2.0-or-later
// Installing: the tree `cmake --install` makes runs from any folder with nothing of the build on
// PATH, runs on after being moved as a whole, and its manual pages render cleanly; the Debian
// package holds the same files and asks for the right libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace dotpx::test {
namespace {

namespace fs = std::filesystem;

const char* const kClockText = "12:34:56.78";
const char* const kWindowModule = "dotpx-window.so";

// Each program with its sample, as installed.
const std::vector<std::pair<std::string, std::string>> kSampleRuns = {
    {"dotpx16", "shapes16.png"}, {"dotpx16b", "shapes16.png"}, {"dotpx256", "dome256.png"}};

std::string build_dir() { return fs::canonical(DOTPX_BIN_DIR "/..").string(); }

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// A tool the build was configured with (CMAKE_COMMAND, CMAKE_CPACK_COMMAND), from its cache.
std::string cached_tool(const std::string& key) {
  std::ifstream cache(build_dir() + "/CMakeCache.txt");
  std::string line;
  while (std::getline(cache, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    const size_t equals = line.find('=');
    if (equals != std::string::npos) return line.substr(equals + 1);
  }
  return "";
}

// Where the system's `name` is, in /usr/bin or /bin, or "".
std::string system_tool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    if (executable(dir + name)) return dir + name;
  }
  return "";
}

std::vector<std::string> built_programs() {
  std::vector<std::string> programs = {"dotpx16", "dotpx16b", "dotpx256", "vpic"};
  if (executable(bin("reveal"))) programs.push_back("reveal");
  return programs;
}

bool built_window_module() { return access(bin(kWindowModule).c_str(), R_OK) == 0; }

// Every file an installation holds, relative to its prefix, sorted.
std::vector<std::string> expected_files() {
  std::vector<std::string> files = {"share/dotpx/dome256.png", "share/dotpx/shapes16.png"};
  for (const std::string& p : built_programs()) {
    files.push_back("bin/" + p);
    files.push_back("share/man/man1/" + p + ".1");
  }
  if (built_window_module()) files.push_back(std::string("lib/dotpx/") + kWindowModule);
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> files_under(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void install_into(const std::string& prefix) {
  const std::string cmake = cached_tool("CMAKE_COMMAND");
  ASSERT_FALSE(cmake.empty()) << "no CMAKE_COMMAND in " << build_dir() << "/CMakeCache.txt";
  const RunResult r = run({cmake, "--install", build_dir(), "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// Runs `command` in `cwd` with an environment of PATH and `settings` only, as a user whose PATH
// holds the installation's bin and the system's would.
RunResult run_clean(const std::string& path, const std::vector<std::string>& settings,
                    const std::vector<std::string>& command, const std::string& cwd) {
  std::vector<std::string> argv = {"/usr/bin/env", "-i", "PATH=" + path};
  // A sanitized build's settings travel along, so that its runs are judged as the others are.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) argv.push_back(std::string(name) + "=" + value);
  }
  argv.insert(argv.end(), settings.begin(), settings.end());
  argv.insert(argv.end(), command.begin(), command.end());
  return run(argv, {}, cwd);
}

std::vector<std::string> batch_settings() {
  return {"DOTPX_VIDEO=headless", std::string("DOTPX_CLOCK=") + kClockText,
          "DOTPX_SNAPSHOT=shot-%d.png"};
}

// The build tree's snapshots of each sample run, in `root`/PROGRAM/.
void run_from_build_tree(const std::string& root) {
  for (const auto& [program, sample] : kSampleRuns) {
    const std::string dir = root + "/" + program;
    fs::create_directories(dir);
    const RunResult r = run({bin(program), source("samples/" + sample)},
                            {{"DOTPX_VIDEO", "headless"},
                             {"DOTPX_CLOCK", kClockText},
                             {"DOTPX_SNAPSHOT", "shot-%d.png"}},
                            dir);
    ASSERT_EQ(r.status, 0) << program << ": " << r.err;
  }
}

void expect_same_snapshots(const std::string& got_dir, const std::string& want_dir,
                           const std::string& name) {
  const std::vector<std::string> got_files = files_under(got_dir);
  ASSERT_EQ(got_files, files_under(want_dir)) << name;
  for (const std::string& file : got_files) {
    const SnapshotImage got = load(got_dir + "/" + file);
    const SnapshotImage want = load(want_dir + "/" + file);
    expect_same_screen(got, want.indexes, want.width, want.height,
                       name + "-" + fs::path(file).stem().string());
    EXPECT_TRUE(std::equal(got.palette.begin(), got.palette.end(), want.palette.begin(),
                           want.palette.end(),
                           [](Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }))
        << name << ": the palette of " << file << " differs";
  }
}

// Runs the installed programs by name on the installed samples from folders outside the prefix,
// with nothing on PATH but the prefix's bin and the system's, and expects the build tree's
// screens; the installed reveal finds the sample's depth in them, and a window run loads the
// installed window module.
void expect_installed_tree_works(const std::string& prefix, const std::string& work,
                                 const std::string& reference) {
  const std::string path = prefix + "/bin:/usr/bin:/bin";
  for (const auto& [program, sample] : kSampleRuns) {
    SCOPED_TRACE(program);
    const std::string dir = work + "/" + program;
    fs::create_directories(dir);
    const std::string picture = prefix + "/share/dotpx/" + sample;
    const RunResult r = run_clean(path, batch_settings(), {program, picture}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Bad command or file name"), std::string::npos) << r.err;
    expect_same_snapshots(dir, reference + "/" + program, "installed-" + program);
    if (executable(prefix + "/bin/reveal")) {
      const std::string stereogram = files_under(dir).back();
      const RunResult check = run_clean(
          path, {}, {"reveal", "--program", program, "--against", picture, stereogram}, dir);
      EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
  }
  if (built_window_module()) {
    // No display answers at :4999, so the loaded module reports SDL's error; a module that is
    // not found is reported as not installed.
    const std::string dir = work + "/window";
    fs::create_directories(dir);
    const RunResult r = run_clean(
        path,
        {"DOTPX_VIDEO=window", "DISPLAY=:4999", "SDL_VIDEODRIVER=x11", "DOTPX_SNAPSHOT=w.png"},
        {"dotpx16", prefix + "/share/dotpx/shapes16.png"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dotpx16: no window ("), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not installed"), std::string::npos) << r.err;
  }
}

TEST(Install, PutsEveryPartInPlaceWithNoSearchPathAndNoBuildPath) {
  TempDir dir;
  const std::string prefix = dir / "usr";
  install_into(prefix);
  EXPECT_EQ(files_under(prefix), expected_files());
  for (const char* sample : {"shapes16.png", "dome256.png"}) {
    EXPECT_TRUE(text_of(prefix + "/share/dotpx/" + sample) == text_of(source("samples/") + sample))
        << sample << " differs from the source tree's";
  }

  // Everything the installed files link lives in the system's folders: a search path or the
  // build's folder compiled in would tie the installation to this build tree.
  std::vector<std::string> elf_files;
  for (const std::string& p : built_programs()) elf_files.push_back(prefix + "/bin/" + p);
  if (built_window_module()) elf_files.push_back(prefix + "/lib/dotpx/" + kWindowModule);
  for (const std::string& file : elf_files) {
    const RunResult dynamic = run({"/usr/bin/readelf", "-d", file});
    ASSERT_EQ(dynamic.status, 0) << file << ": " << dynamic.err;
    EXPECT_EQ(dynamic.out.find("(RPATH)"), std::string::npos) << file << "\n" << dynamic.out;
    EXPECT_EQ(dynamic.out.find("(RUNPATH)"), std::string::npos) << file << "\n" << dynamic.out;
    EXPECT_EQ(text_of(file).find(DOTPX_BIN_DIR), std::string::npos)
        << file << " holds the build's folder " << DOTPX_BIN_DIR;
  }
}

TEST(Install, ProgramsRunFromAnyFolderAndAfterThePrefixMoves) {
  TempDir dir;
  run_from_build_tree(dir / "build-tree");
  const std::string prefix = dir / "usr";
  install_into(prefix);
  {
    SCOPED_TRACE("installed");
    expect_installed_tree_works(prefix, dir / "installed", dir / "build-tree");
  }
  const std::string moved = dir / "moved/elsewhere";
  fs::create_directories(dir / "moved");
  fs::rename(prefix, moved);
  {
    SCOPED_TRACE("moved");
    expect_installed_tree_works(moved, dir / "after-move", dir / "build-tree");
  }
}

TEST(Install, ManualPagesRenderWithoutWarnings) {
  TempDir dir;
  const std::string prefix = dir / "usr";
  install_into(prefix);
  const std::string groff = system_tool("groff");
  const std::string mandoc = system_tool("mandoc");
  if (groff.empty() && mandoc.empty()) GTEST_SKIP() << "neither groff nor mandoc is installed";
  for (const std::string& p : built_programs()) {
    const std::string page = prefix + "/share/man/man1/" + p + ".1";
    if (!groff.empty()) {
      const RunResult r = run({groff, "-ww", "-z", "-man", page});
      EXPECT_EQ(r.status, 0) << page;
      EXPECT_EQ(r.err, "") << page;
    }
    if (!mandoc.empty()) {
      const RunResult r = run({mandoc, "-T", "lint", page});
      EXPECT_EQ(r.status, 0) << page << "\n" << r.out << r.err;
      EXPECT_EQ(r.out + r.err, "") << page;
    }
  }
}

// One field of a package's control file.
std::string control_field(const std::string& dpkg_deb, const std::string& deb,
                          const std::string& field) {
  const RunResult r = run({dpkg_deb, "-f", deb, field});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string value = r.out;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

TEST(InstallPackage, HoldsTheInstalledFilesAndAsksForTheRightLibraries) {
  const std::string cpack = cached_tool("CMAKE_CPACK_COMMAND");
  const std::string dpkg_deb = system_tool("dpkg-deb");
  if (cpack.empty() || !executable(cpack)) GTEST_SKIP() << "cpack is not installed";
  if (dpkg_deb.empty()) GTEST_SKIP() << "dpkg-deb is not installed";
  if (system_tool("dpkg-shlibdeps").empty()) GTEST_SKIP() << "dpkg-shlibdeps is not installed";

  TempDir dir;
  // cpack brings the build up to date first (a no-op after the build), then stages and packs.
  const RunResult packed =
      run({cpack, "-G", "DEB", "-B", dir / "out", "--config", build_dir() + "/CPackConfig.cmake"},
          {}, build_dir());
  ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(dir / "out")) {
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  }
  ASSERT_FALSE(deb.empty()) << packed.out;

  const RunResult listing = run({dpkg_deb, "-c", deb});
  ASSERT_EQ(listing.status, 0) << listing.err;
  for (const std::string& file : expected_files()) {
    EXPECT_NE(listing.out.find(" ./usr/" + file + "\n"), std::string::npos)
        << file << " is not in the package:\n" << listing.out;
  }

  EXPECT_EQ(control_field(dpkg_deb, deb, "Package"), "dotpx");
  EXPECT_EQ(control_field(dpkg_deb, deb, "Maintainer"), "dotpx developers <dotpx@example.org>");
  EXPECT_FALSE(control_field(dpkg_deb, deb, "Description").empty());
  // A headless machine needs neither SDL library: they are recommended, not required.
  const std::string depends = control_field(dpkg_deb, deb, "Depends");
  // Linked in (DOTPX_STATIC_CODECS), the codecs are no dependency.
  EXPECT_EQ(depends.find("libpng16-16") != std::string::npos, !DOTPX_CODECS_LINKED_IN) << depends;
  EXPECT_EQ(depends.find("libgif7") != std::string::npos, !DOTPX_CODECS_LINKED_IN) << depends;
  EXPECT_EQ(depends.find("sdl"), std::string::npos) << depends;
  const std::string recommends = control_field(dpkg_deb, deb, "Recommends");
  if (built_window_module()) {
    EXPECT_NE(recommends.find("libsdl2-2.0-0"), std::string::npos) << recommends;
  }
  EXPECT_NE(recommends.find("libsdl2-image-2.0-0"), std::string::npos) << recommends;

  // The package's own files (stripped as packed) make the build tree's stereogram, unpacked
  // anywhere.
  const RunResult unpacked = run({dpkg_deb, "-x", deb, dir / "root"});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  run_from_build_tree(dir / "build-tree");
  const std::string prefix = dir / "root/usr";
  const std::string work = dir / "from-package";
  fs::create_directories(work);
  const RunResult r = run_clean(prefix + "/bin:/usr/bin:/bin", batch_settings(),
                                {"dotpx16", prefix + "/share/dotpx/shapes16.png"}, work);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same_snapshots(work, dir / "build-tree/dotpx16", "packaged-dotpx16");
}

}  // namespace
}  // namespace dotpx::test
