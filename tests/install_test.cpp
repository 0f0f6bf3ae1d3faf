// SPDX-License-Identifier: GPL-2.0-or-later
// Installing: the tree `cmake --install` makes (the Debian package's tree too, under /usr) holds
// only the commands a person types in bin/ and the helpers in lib/dotpx/, runs from any folder
// with nothing of the build on PATH, runs on after being moved as a whole, its binaries carry the
// hardening features, and its manual pages render cleanly. The package's build dependencies
// agree with what the set-up installs for a build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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

// A value the build was configured with (CMAKE_COMMAND, DOTPX_HARDENING), from its cache.
std::string cached_value(const std::string& key) {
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

// The commands a person types, as built.
std::vector<std::string> built_commands() {
  std::vector<std::string> programs = {"dotpx16", "dotpx16b", "dotpx256"};
  if (executable(bin("reveal"))) programs.push_back("reveal");
  return programs;
}

bool built_window_module() { return access(bin(kWindowModule).c_str(), R_OK) == 0; }

// Every file an installation holds, relative to its prefix, sorted: the commands in bin/, the
// viewer and the window module (run only by the programs) in lib/dotpx/.
std::vector<std::string> expected_files() {
  std::vector<std::string> files = {"share/dotpx/dome256.png", "share/dotpx/shapes16.png",
                                    "lib/dotpx/vpic", "share/man/man1/vpic.1"};
  for (const std::string& p : built_commands()) {
    files.push_back("bin/" + p);
    files.push_back("share/man/man1/" + p + ".1");
  }
  if (built_window_module()) files.push_back(std::string("lib/dotpx/") + kWindowModule);
  std::sort(files.begin(), files.end());
  return files;
}

// The installed ELF files: the commands, the viewer and the window module.
std::vector<std::string> installed_binaries(const std::string& prefix) {
  std::vector<std::string> files = {prefix + "/lib/dotpx/vpic"};
  for (const std::string& p : built_commands()) files.push_back(prefix + "/bin/" + p);
  if (built_window_module()) files.push_back(prefix + "/lib/dotpx/" + kWindowModule);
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

void install_into(const std::string& prefix) {
  const std::string cmake = cached_value("CMAKE_COMMAND");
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
// installed window module. A broken `vpic` at the head of PATH stands for any other viewer
// installed on the machine: the programs must take their own from lib/dotpx before PATH.
void expect_installed_tree_works(const std::string& prefix, const std::string& work,
                                 const std::string& reference) {
  const std::string decoy = work + "/decoy";
  fs::create_directories(decoy);
  {
    std::ofstream script(decoy + "/vpic");
    script << "#!/bin/sh\necho 'decoy viewer ran' >&2\nexit 1\n";
  }
  fs::permissions(decoy + "/vpic", fs::perms::owner_all);
  const std::string path = decoy + ":" + prefix + "/bin:/usr/bin:/bin";
  for (const auto& [program, sample] : kSampleRuns) {
    SCOPED_TRACE(program);
    const std::string dir = work + "/" + program;
    fs::create_directories(dir);
    const std::string picture = prefix + "/share/dotpx/" + sample;
    const RunResult r = run_clean(path, batch_settings(), {program, picture}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Bad command or file name"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("decoy"), std::string::npos) << r.err;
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
    EXPECT_TRUE(read_file(prefix + "/share/dotpx/" + sample) == read_file(source("samples/") + sample))
        << sample << " differs from the source tree's";
  }

  // Everything the installed files link lives in the system's folders: a search path or the
  // build's folder compiled in would tie the installation to this build tree.
  for (const std::string& file : installed_binaries(prefix)) {
    const RunResult dynamic = run({"/usr/bin/readelf", "-d", file});
    ASSERT_EQ(dynamic.status, 0) << file << ": " << dynamic.err;
    EXPECT_EQ(dynamic.out.find("(RPATH)"), std::string::npos) << file << "\n" << dynamic.out;
    EXPECT_EQ(dynamic.out.find("(RUNPATH)"), std::string::npos) << file << "\n" << dynamic.out;
    EXPECT_EQ(read_file(file).find(DOTPX_BIN_DIR), std::string::npos)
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
  std::vector<std::string> pages = built_commands();
  pages.push_back("vpic");
  for (const std::string& p : pages) {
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

// The Debian build's flags (stack protector, checked libc calls, PIE, read-only relocations bound
// at start-up), as Debian's hardening-check finds them in every installed binary. Control-flow
// marking is left out: Debian 12's C start files carry none, so no program linked there has it.
TEST(Install, EveryBinaryCarriesTheHardeningFeatures) {
  const std::string check = system_tool("hardening-check");
  if (check.empty()) GTEST_SKIP() << "hardening-check (Debian package devscripts) is not installed";
  if (cached_value("DOTPX_SANITIZE") == "ON") GTEST_SKIP() << "a sanitizer build is not hardened";
  if (cached_value("DOTPX_HARDENING") != "ON") GTEST_SKIP() << "built with DOTPX_HARDENING off";
  std::vector<std::string> argv = {check, "--nocfprotection"};
  // _FORTIFY_SOURCE needs the optimiser, which a Debug build goes without.
  if (cached_value("CMAKE_BUILD_TYPE") == "Debug") argv.push_back("--nofortify");
  TempDir dir;
  const std::string prefix = dir / "usr";
  install_into(prefix);
  for (const std::string& file : installed_binaries(prefix)) {
    std::vector<std::string> one = argv;
    one.push_back(file);
    const RunResult r = run(one);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// The packages named in a Build-Depends field, without versions, architectures or profiles.
std::set<std::string> build_depends(const std::string& control) {
  std::istringstream in(control);
  std::string line;
  std::string field;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("Build-Depends:", 0) == 0) {
      inside = true;
      field += line.substr(line.find(':') + 1) + ",";
    } else if (inside && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      field += line + ",";
    } else {
      inside = false;
    }
  }
  std::set<std::string> names;
  std::string name;
  bool skipping = false;  // inside "(...)", "[...]" or "<...>"
  for (char c : field + ",") {
    if (c == '(' || c == '[' || c == '<') skipping = true;
    if (!skipping && c != ',' && c != '|' && c != ' ' && c != '\t') name += c;
    if (c == ')' || c == ']' || c == '>') skipping = false;
    if ((c == ',' || c == '|' || c == ' ') && !name.empty()) {
      names.insert(name);
      name.clear();
    }
  }
  return names;
}

// What scripts/setup.sh installs for building (its build list) is what the Debian package needs
// to build, beside debhelper and what build-essential brings (the compiler, make): a library
// added to one list and not the other breaks either the quick start or the package build on a
// clean machine.
TEST(Install, PackageBuildDependsAreTheSetUpsBuildPackages) {
  const RunResult listed = run({"/bin/bash", source("scripts/setup.sh"), "--list", "build"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::set<std::string> setup;
  std::istringstream lines(listed.out);
  for (std::string name; std::getline(lines, name);) {
    if (name != "g++" && name != "make") setup.insert(name);
  }
  EXPECT_TRUE(setup.count("libpng-dev")) << listed.out;

  std::set<std::string> depends = build_depends(read_file(source("debian/control")));
  EXPECT_TRUE(depends.erase("debhelper-compat")) << "debian/control builds without debhelper";
  EXPECT_EQ(depends, setup) << "debian/control's Build-Depends and scripts/setup.sh's build list "
                               "differ";
}

}  // namespace
}  // namespace dotpx::test
