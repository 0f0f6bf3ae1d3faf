// SPDX-License-Identifier: GPL-2.0-or-later
// Bad input of every kind, end to end: the programs run headless on files, names and settings
// that are missing, damaged, hostile or unwritable. Each must say what is wrong in one line,
// never crash, run nothing that a name spells out, leave nothing in the temporary folder, and go
// on or stop exactly as its rules say. A viewer failure is not the program's: it goes on with
// the cleared screen and draws the stereogram of a flat picture, which the snapshot shows, and
// then ends with status 1, since the picture asked for was never on the screen.
//
// What vpic itself says about each kind of file is in vpic_test.cpp; shell characters in names,
// the 124-character limit of the shared form and malformed settings in programs_test.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shared_adapter.h"
#include "tests/reference_screens.h"
#include "tests/test_support.h"

namespace dotpx::test {
namespace {

namespace fs = std::filesystem;

const TimeOfDay kClock{12, 34, 56, 78};

// The three programs, with what each makes of a screen the viewer left cleared.
struct Program {
  std::string name;
  bool capitals;  // the viewer names the file in capitals (none does: it names it as typed)
  int width, height;
  Plane blank_result;
};

const std::vector<Program>& programs() {
  static const std::vector<Program> all = {
      {"dotpx16", false, 640, 350, dotpx16_screen(Plane(640, 350, 0), kClock)},
      {"dotpx16b", false, 640, 350, dotpx16b_screen(Plane(640, 350, 0))},
      {"dotpx256", false, 640, 350, dotpx256_screen(Plane(320, 200, 0), kClock)},
  };
  return all;
}

const Program& program(const std::string& name) {
  for (const Program& p : programs()) {
    if (p.name == name) return p;
  }
  throw std::invalid_argument(name);
}

std::string capitals(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return name;
}

// Runs `argv` headless in `dir`, snapshot to out.png, with TMPDIR in a folder of its own, and
// checks what every run owes: no signal, nothing left in TMPDIR, no file made in `dir` but the
// snapshot.
RunResult run_headless(const std::vector<std::string>& argv, const TempDir& dir,
                       const std::map<std::string, std::string>& settings = {}) {
  TempDir tmp;
  std::map<std::string, std::string> env = {{"DOTPX_VIDEO", "headless"},
                                            {"DOTPX_CLOCK", "12:34:56.78"},
                                            {"DOTPX_SNAPSHOT", dir / "out.png"},
                                            {"TMPDIR", tmp.path()}};
  for (const auto& [k, v] : settings) env[k] = v;
  std::vector<std::string> before = dir.files();
  before.push_back("out.png");
  RunResult r = run(argv, env, dir.path());
  EXPECT_LT(r.status, 128) << "killed by signal " << r.status - 128;
  EXPECT_EQ(tmp.files(), std::vector<std::string>{}) << "left in TMPDIR:" << joined(tmp.files());
  for (const std::string& name : dir.files()) {
    EXPECT_NE(std::find(before.begin(), before.end(), name), before.end()) << "made " << name;
  }
  return r;
}

// `err` is exactly `line` and its newline; a `line` ending in "..." matches any rest of a line.
void expect_line(const std::string& err, const std::string& line) {
  if (line.ends_with("...")) {
    EXPECT_TRUE(err.starts_with(line.substr(0, line.size() - 3))) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
  } else {
    EXPECT_EQ(err, line + "\n");
  }
}

// Picture files made here: a header alone, claiming a size.
std::string png_chunk(const std::string& type, const std::string& data) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const std::string body = type + data;
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
}

std::string png_claiming(uint32_t width, uint32_t height) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // 8-bit grey, then the start of the image data: one stored block of four zero bytes.
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         png_chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5)) +
         png_chunk("IDAT", std::string("\x78\x01\x00\x04\x00\xfb\xff\x00\x00\x00\x00", 11));
}

std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v) + le16(v >> 16); }

std::string bmp_claiming(uint32_t width, uint32_t height) {
  return "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(width) + le32(height) + le16(1) +
         le16(24) + std::string(24, '\0') + std::string(16, '\x7f');
}

// A run-length TGA of 8-bit indexes with a two-colour map, and one run of two pixels.
std::string tga_claiming(uint32_t width, uint32_t height) {
  return std::string("\x00\x01\x09", 3) + le16(0) + le16(2) + "\x18" + le16(0) + le16(0) +
         le16(width) + le16(height) + std::string("\x08\x00", 2) + std::string(6, '\x55') +
         "\x81\x01";
}

// Small real pictures, made by netpbm for the fuzz target's seeds.
std::string seed(const std::string& name) { return read_file(source("tests/fuzz/corpus/" + name)); }
std::string first_half(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }

TEST(BadInputFiles, EachProgramSaysWhatIsWrongAndGoesOnWithTheClearedScreen) {
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const TempDir&)> make;
    std::string reason;  // after "vpic: NAME: "; a trailing "..." matches any rest
  };
  auto file = [](const std::string& name, std::string bytes) {
    return [name, bytes](const TempDir& d) { write_file(d / name, bytes); };
  };
  const std::string cannot_read = "not a picture vpic can read (";
  const std::string too_large = " pixels, larger than vpic shows (at most 16384 x 16384)";
  const Case cases[] = {
      {"missing", "nothere.png", [](const TempDir&) {}, "no such file"},
      {"a directory", "folder.png", [](const TempDir& d) { fs::create_directory(d / "folder.png"); },
       "is a directory, not a picture"},
      {"a device that never ends", "/dev/zero", [](const TempDir&) {}, "is not a plain file"},
      {"empty", "empty.png", file("empty.png", ""), "the file is empty"},
      {"a text file named .png", "notes.png", file("notes.png", "just some words\n"),
       cannot_read + "..."},
      {"a truncated PNG", "cut.png", file("cut.png", first_half(seed("png-rgb"))),
       cannot_read + "PNG: the file ends early)"},
      {"a truncated GIF", "cut.gif", file("cut.gif", first_half(seed("gif"))),
       cannot_read + "GIF: the file ends early)"},
      {"a truncated PCX", "cut.pcx", file("cut.pcx", first_half(seed("pcx-24bit"))),
       cannot_read + "..."},
      {"a truncated BMP", "cut.bmp", file("cut.bmp", first_half(seed("bmp-24bit"))),
       cannot_read + "..."},
      {"a truncated TGA", "cut.tga", file("cut.tga", first_half(seed("tga-rgb-rle"))),
       cannot_read + "TGA: the file ends early)"},
      {"a PNG claiming 100000 x 100000", "huge.png", file("huge.png", png_claiming(100000, 100000)),
       "the picture is 100000 x 100000" + too_large},
      {"a BMP claiming 100000 x 100000", "huge.bmp", file("huge.bmp", bmp_claiming(100000, 100000)),
       "the picture is 100000 x 100000" + too_large},
      {"a TGA claiming 65535 x 65535", "huge.tga", file("huge.tga", tga_claiming(65535, 65535)),
       "the picture is 65535 x 65535" + too_large},
      // SDL2_image's TGA reader would run on through the missing pixels for seconds and then
      // pass the result off as a picture.
      {"a TGA of 26 bytes claiming 16000 x 16000", "claims.tga",
       file("claims.tga", tga_claiming(16000, 16000)), cannot_read + "TGA: the file ends early)"},
      {"a TGA of no rows", "flat.tga", file("flat.tga", tga_claiming(16, 0)),
       cannot_read + "the picture has no pixels)"},
  };
  for (const Case& c : cases) {
    for (const Program& p : programs()) {
      SCOPED_TRACE(std::string(c.what) + ", " + p.name);
      TempDir dir;
      c.make(dir);
      const RunResult r = run_headless({bin(p.name), c.name}, dir);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      expect_line(r.err, "vpic: " + (p.capitals ? capitals(c.name) : c.name) + ": " + c.reason);
      expect_same_screen(load(dir / "out.png"), p.blank_result.px, p.width, p.height,
                         p.name + "-bad-file");
    }
  }
}

// Root reads any file, so as root the program runs as nobody.
TEST(BadInputFiles, UnreadableFileOrFolder) {
  std::vector<std::string> as_user;
  if (geteuid() == 0) {
    as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  TempDir dir;
  chmod(dir.path().c_str(), 0777);  // nobody saves the snapshot here
  // The build tree may sit in a folder only its owner can enter (a clone in a mktemp -d
  // folder): nobody runs copies of the programs and the viewer from a folder of its own.
  const std::string programs_dir = dir / "bin";
  fs::create_directory(programs_dir);
  for (const char* program : {"dotpx16", "dotpx16b", "dotpx256", "vpic"}) {
    fs::copy_file(bin(program), programs_dir + "/" + program);
  }
  write_file(dir / "locked.png", seed("png-indexed"));
  fs::create_directory(dir / "locked");
  write_file(dir / "locked/inside.png", seed("png-indexed"));
  chmod((dir / "locked.png").c_str(), 0);
  chmod((dir / "locked").c_str(), 0);
  for (const std::string name : {"locked.png", "locked/inside.png"}) {
    for (const Program& p : programs()) {
      SCOPED_TRACE(name + ", " + p.name);
      std::vector<std::string> argv = as_user;
      argv.insert(argv.end(), {programs_dir + "/" + p.name, name});
      const RunResult r = run_headless(argv, dir);
      EXPECT_EQ(r.status, 1);
      const std::string shown = p.capitals ? capitals(name) : name;
      EXPECT_EQ(r.err, "vpic: " + shown + ": cannot be read (Permission denied)\n");
      expect_same_screen(load(dir / "out.png"), p.blank_result.px, p.width, p.height,
                         p.name + "-unreadable");
      fs::remove(dir / "out.png");
    }
  }
  chmod((dir / "locked").c_str(), 0700);
}

// A 640 x 350 picture of heights in bands, and a 320 x 200 one of 256-colour heights.
Plane picture16() {
  Plane p(640, 350);
  for (int y = 0; y < 350; ++y) {
    for (int x = 0; x < 640; ++x) p.px[static_cast<size_t>(y) * 640 + x] = static_cast<uint8_t>((x / 40 + y / 50) % 16);
  }
  return p;
}

Plane picture256() {
  Plane p(320, 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) p.px[static_cast<size_t>(y) * 320 + x] = static_cast<uint8_t>(9 * ((x / 20 + y / 25) % 12));
  }
  return p;
}

Plane result_for(const std::string& program, const Plane& picture) {
  if (program == "dotpx16") return dotpx16_screen(picture, kClock);
  if (program == "dotpx16b") return dotpx16b_screen(picture);
  return dotpx256_screen(picture, kClock);
}

TEST(BadInputNames, BytesThatAreNotUtf8ReachTheViewerAsTheyAre) {
  TempDir dir;
  const Plane picture = picture16();
  // Latin-1, bytes that begin no UTF-8 sequence, a sequence cut short, and shell characters
  // between them.
  const std::string names[] = {"caf\xe9.png", "\xff\xfe\xfd.png", "\xc3\x28-\xe2\x82.png",
                               "\xe9;touch${IFS}PWNED;$(touch${IFS}PWNED)\xff.png"};
  for (const std::string& name : names) {
    write_indexed_png(dir / name, 640, 350, picture.px, ega_palette());
    for (const std::string program : {"dotpx16", "dotpx16b"}) {
      SCOPED_TRACE(program + " " + name);
      const RunResult r = run_headless({bin(program), name}, dir);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      expect_same_screen(load(dir / "out.png"), result_for(program, picture).px, 640, 350,
                         program + "-not-utf8");
      EXPECT_FALSE(fs::exists(dir / "PWNED"));
      fs::remove(dir / "out.png");
    }
  }
  // A name that answers nothing is reported with its bytes as they are.
  for (const Program& p : programs()) {
    const std::string name = "gon\xe9\xff.png";
    const RunResult r = run_headless({bin(p.name), name}, dir);
    EXPECT_EQ(r.status, 1) << p.name;
    EXPECT_EQ(r.err, "vpic: " + (p.capitals ? capitals(name) : name) + ": no such file\n");
    fs::remove(dir / "out.png");
  }
}

TEST(BadInputNames, ViewerCommandsAtTheirLengthLimits) {
  // "VPIC " + name + " /A /R" is 11 characters more than the name. DOTPX16B runs a command of
  // up to 121 characters and says in one line that a longer one was not run, then goes on;
  // DOTPX256 runs up to 124 and stops with the failure report at 125.
  struct Case {
    std::string program;
    size_t name_length;
    enum { RUNS, NOT_RUN, FAILURE } outcome;
  };
  const Case cases[] = {
      {"dotpx16b", 110, Case::RUNS},     {"dotpx16b", 111, Case::NOT_RUN},
      {"dotpx16b", 250, Case::NOT_RUN},  {"dotpx256", 113, Case::RUNS},
      {"dotpx256", 114, Case::FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + std::to_string(c.name_length));
    TempDir dir;
    const bool vga = c.program == "dotpx256";
    const Plane picture = vga ? picture256() : picture16();
    const std::string name = std::string(c.name_length - 4, 'n') + ".png";
    write_indexed_png(dir / name, picture.width, picture.height, picture.px,
                      vga ? grey_palette(256) : ega_palette());
    const RunResult r = run_headless({bin(c.program), name}, dir);
    const SnapshotImage shot = load(dir / "out.png");
    switch (c.outcome) {
      case Case::RUNS:
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        expect_same_screen(shot, result_for(c.program, picture).px, 640, 350, c.program + "-limit");
        break;
      case Case::NOT_RUN:
        EXPECT_EQ(r.status, 1);  // the picture was never painted
        EXPECT_EQ(r.err,
                  "dotpx16b: the picture's path is longer than the 110 characters the viewer "
                  "command can hold\ndotpx16b: the command \"VPIC " + name.substr(0, 15) +
                      "...\" is longer than 121 characters and was not run\n");
        expect_same_screen(shot, program(c.program).blank_result.px, 640, 350, "dotpx16b-long");
        break;
      case Case::FAILURE:
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("dotpx256: the picture's path is longer than the 113 "
                                      "characters the viewer command can hold\n\nIllegal "
                                      "function call in module DOTPX256 at address "))
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
        // The screen the program had selected, cleared: the viewer never ran.
        ASSERT_EQ(shot.width, 320);
        EXPECT_EQ(std::count(shot.indexes.begin(), shot.indexes.end(), 0), 320 * 200);
        break;
    }
  }
}

TEST(BadInputSettings, AnUnwritableSnapshotStopsTheProgramBeforeItRuns) {
  TempDir dir;
  mkfifo((dir / "pipe.png").c_str(), 0600);
  fs::create_directory(dir / "read-only");
  chmod((dir / "read-only").c_str(), 0555);
  // Root may write where the permission bits say no, but not into /proc or /sys; the read-only
  // folder holds only for other users.
  std::vector<std::string> paths = {"/proc/shot.png", "/sys/shot.png", dir / "pipe.png"};
  if (geteuid() != 0) paths.push_back(dir / "read-only/shot.png");
  for (const std::string& path : paths) {
    for (const Program& p : programs()) {
      SCOPED_TRACE(p.name + " " + path);
      // The picture is missing: had the viewer run, it would have said so too.
      const RunResult r = run_headless({bin(p.name), "missing.png"}, dir, {{"DOTPX_SNAPSHOT", path}});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      expect_line(r.err, p.name + ": DOTPX_SNAPSHOT: " + path + " cannot be written (...");
      EXPECT_TRUE(r.err.ends_with(")\n")) << r.err;
    }
  }
  // A pipe without a reader is named as such.
  const RunResult r =
      run_headless({bin("dotpx16"), "missing.png"}, dir, {{"DOTPX_SNAPSHOT", dir / "pipe.png"}});
  EXPECT_EQ(r.err, "dotpx16: DOTPX_SNAPSHOT: " + dir / "pipe.png" +
                       " cannot be written (No such device or address)\n");
  chmod((dir / "read-only").c_str(), 0755);
}

TEST(BadInputSettings, AScreenThatCannotBeSavedAtTheEndFailsTheRun) {
  TempDir dir;
  const std::string full = full_device(dir);
  if (full.empty()) GTEST_SKIP() << "no device like /dev/full can be made or used here";
  write_indexed_png(dir / "p.png", 640, 350, picture16().px, ega_palette());
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const RunResult r = run_headless({bin(p.name), "p.png"}, dir, {{"DOTPX_SNAPSHOT", full}});
    EXPECT_EQ(r.status, 1);
    // DOTPX256 saves twice, both times in vain; the second failure is the same and not repeated.
    EXPECT_EQ(r.err, p.name + ": DOTPX_SNAPSHOT: cannot write " + full +
                         ": No space left on device\n");
    struct stat st {};
    ASSERT_EQ(stat(full.c_str(), &st), 0) << "the device was removed";
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  // Without DOTPX_SNAPSHOT a headless run keeps its last screen in the current folder; where
  // nothing can be made, it says so and fails.
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const RunResult r = run({bin(p.name), dir / "p.png"},
                            {{"DOTPX_VIDEO", "headless"}, {"DOTPX_CLOCK", "12:34:56.78"}}, "/proc");
    EXPECT_EQ(r.status, 1);
    expect_line(r.err, p.name + ": cannot save the screen to " + p.name + "-1.png: ...");
  }
}

// The screen, as the viewer finds it: a memfd of mode 0600 of the program's user, which the
// program keeps close-on-exec and hands to the viewer alone, with no other descriptor of its own.
// The viewer here is a script beside a copy of the program that reports what it was given.
TEST(BadInputIsolation, OnlyTheViewerGetsTheScreenAndNoOtherUserCanReachIt) {
  SharedAdapter own;
  std::string error;
  ASSERT_TRUE(own.create(error)) << error;
  unsetenv(kAdapterFdVariable);
  struct stat st {};
  ASSERT_EQ(fstat(own.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_NE(fcntl(own.fd(), F_GETFD) & FD_CLOEXEC, 0);

  TempDir dir;
  const std::string report =
      "#!/bin/sh\n"
      "n=\"$DOTPX_ADAPTER_FD\"\n"
      "echo \"screen $(stat -L -c '%a %u' /proc/$$/fd/$n 2>&1)\"\n"
      "echo \"in the program $(sed -n 's/^flags:[[:space:]]*//p' /proc/$PPID/fdinfo/$n 2>&1)\"\n"
      "for k in $(seq 3 63); do\n"
      "  [ \"$k\" = \"$n\" ] && continue\n"
      "  [ -e /proc/$$/fd/$k ] && echo \"also $k $(readlink /proc/$$/fd/$k)\"\n"
      "done\n"
      "if [ \"$(id -u)\" = 0 ]; then\n"
      "  for f in /proc/$PPID/fd/$n /proc/$$/fd/$n; do\n"
      "    setpriv --reuid=65534 --regid=65534 --clear-groups cat \"$f\" >/dev/null 2>&1 &&\n"
      "      echo \"nobody reads $f\"\n"
      "  done\n"
      "fi\n"
      "exit 0\n";
  write_file(dir / "vpic", report);
  chmod((dir / "vpic").c_str(), 0755);
  // What the script finds when nothing is handed to it: the shell's own descriptors.
  const RunResult alone = run({dir / "vpic"}, {{kAdapterFdVariable, "none"}});
  std::vector<std::string> shell_own;
  std::istringstream alone_lines(alone.out);
  for (std::string line; std::getline(alone_lines, line);) {
    if (line.starts_with("also ")) shell_own.push_back(line);
  }

  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    fs::copy_file(bin(p.name), dir / p.name, fs::copy_options::overwrite_existing);
    const RunResult r = run_headless({dir / p.name, "p.png"}, dir);
    EXPECT_EQ(r.status, 1) << "the script paints nothing: " << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_GE(got.size(), 2u) << r.out;
    EXPECT_EQ(got[0], "screen 600 " + std::to_string(geteuid()));
    const unsigned long flags = std::stoul(got[1].substr(got[1].rfind(' ') + 1), nullptr, 8);
    EXPECT_NE(flags & O_CLOEXEC, 0u) << got[1];
    const std::vector<std::string> rest(got.begin() + 2, got.end());
    EXPECT_EQ(rest, shell_own) << "descriptors or readers the viewer should not have";
    fs::remove(dir / p.name);
  }
}

// The inputs the fuzz target kept (tests/fuzz/regressions), through the programs as a user would
// give them: named .tga, which SDL2_image reads as TGA whatever they hold, and otherwise. Each
// gets a picture or one line, quickly, and the program goes on.
TEST(BadInputFuzzRegressions, KeptInputsGetAPictureOrOneLineQuickly) {
  // What the viewer must say of some of them; the others need only keep the rules above.
  const std::map<std::string, std::string> said_of_tga = {
      {"tga-no-rows", "not a picture vpic can read (the picture has no pixels)"},
      {"tga-claims-more-than-it-holds",
       "the picture is 14406 x 24886 pixels, larger than vpic shows (at most 16384 x 16384)"},
  };
  const fs::path kept = source("tests/fuzz/regressions");
  ASSERT_TRUE(fs::is_directory(kept));
  for (const auto& entry : fs::directory_iterator(kept)) {
    const std::string input = entry.path().filename().string();
    for (const std::string name : {"input.tga", "input.pic"}) {
      for (const std::string program : {"dotpx16", "dotpx256"}) {
        SCOPED_TRACE(input + " as " + name + ", " + program);
        TempDir dir;
        fs::copy_file(entry.path(), dir / name);
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = run_headless({bin(program), name}, dir);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(5)) << "the viewer worked on for seconds";
        EXPECT_EQ(r.status, r.err.empty() ? 0 : 1) << r.err;
        const auto said = said_of_tga.find(input);
        if (name == "input.tga" && said != said_of_tga.end()) {
          EXPECT_EQ(r.err, "vpic: input.tga: " + said->second + "\n");
        } else if (!r.err.empty()) {
          expect_line(r.err, "vpic: " + name + ": ...");
        }
        EXPECT_TRUE(fs::exists(dir / "out.png"));
      }
    }
  }
}

}  // namespace
}  // namespace dotpx::test
