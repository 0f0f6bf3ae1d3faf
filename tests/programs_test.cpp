// SPDX-License-Identifier: GPL-2.0-or-later
// The three programs end to end: built, run headless with a fixed clock and a key script, and
// judged by the colour indexes of their snapshots.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/reference_screens.h"
#include "tests/test_support.h"

namespace dotpx::test {
namespace {

const TimeOfDay kClock{12, 34, 56, 78};
const char* const kClockText = "12:34:56.78";

// A 640 x 350 picture with every height: bands of heights across, steps down, a few single
// pixels of height 15, and colours in rows 0 to 9 so that what stays there can be seen.
Plane heights_picture() {
  Plane p(640, 350);
  for (int y = 0; y < 350; ++y) {
    for (int x = 0; x < 640; ++x) {
      int h = ((x / 23) + (y / 31)) % 16;
      if ((x * 7 + y * 3) % 97 == 0) h = 15;
      p.px[static_cast<size_t>(y) * 640 + x] = static_cast<uint8_t>(h);
    }
  }
  return p;
}

std::string save_picture(const TempDir& dir, const std::string& name, const Plane& p,
                         const std::vector<Rgb>& palette) {
  const std::string path = dir / name;
  write_indexed_png(path, p.width, p.height, p.px, palette);
  return path;
}

std::map<std::string, std::string> headless(const std::string& snapshot, const std::string& keys = "") {
  std::map<std::string, std::string> env = {{"DOTPX_VIDEO", "headless"},
                                            {"DOTPX_CLOCK", kClockText},
                                            {"DOTPX_SNAPSHOT", snapshot}};
  if (!keys.empty()) env["DOTPX_KEYS"] = keys;
  return env;
}

std::string help_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

TEST(Dotpx16, FinalScreenPixelForPixel) {
  TempDir dir;
  const Plane picture = heights_picture();
  const std::string file = save_picture(dir, "heights.png", picture, ega_palette());
  // Lower case on the command line: the program hands the name over in capitals, and the
  // viewer finds it all the same.
  const std::string lower_name = dir.path() + "/heights.png";
  RunResult r = run({bin("dotpx16"), lower_name, "ignored-second-word"}, headless(dir / "out.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  const SnapshotImage got = load(dir / "out.png");
  expect_same_screen(got, dotpx16_screen(picture, kClock).px, 640, 350, "dotpx16-final");
  // The snapshot carries the viewer's palette (the picture's).
  ASSERT_GE(got.palette.size(), 16u);
  EXPECT_EQ(got.palette[1].b, ega_palette()[1].b);
}

TEST(Dotpx16, FlatPictureCopiesTheRandomStripAndDotsSitAboveIt) {
  TempDir dir;
  Plane flat(640, 350, 0);
  for (int x = 0; x < 640; ++x) flat.px[5 * 640 + x] = static_cast<uint8_t>(x % 16);
  const std::string file = save_picture(dir, "flat.png", flat, ega_palette());
  RunResult r = run({bin("dotpx16"), file}, headless(dir / "out.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  const SnapshotImage got = load(dir / "out.png");
  for (int y = 10; y < 350; ++y) {
    for (int x = 60; x < 640; ++x) ASSERT_EQ(got.at(x, y), got.at(x - 60, y)) << x << "," << y;
  }
  // Row 4 holds the two dots, 9 pixels wide at 290 and 350; the rest of row 5 is the picture.
  for (int x = 0; x < 640; ++x) {
    const bool in_dot = (x >= 286 && x <= 294) || (x >= 346 && x <= 354);
    EXPECT_EQ(got.at(x, 4), in_dot ? 15 : 0) << x;
    if (!in_dot) {
      EXPECT_EQ(got.at(x, 5), x % 16) << x;
    }
  }
}

TEST(Dotpx16, KeysEndTheRunAtTheirCheckingPoints) {
  TempDir dir;
  const Plane picture = heights_picture();
  const std::string file = save_picture(dir, "heights.png", picture, ega_palette());
  struct Case {
    const char* keys;
    Progress progress;
    const char* name;
  };
  // rand_strip checks before each of its 340 rows (checks 1 to 340); three_dee before each of
  // its 10 strips (checks 341 to 350); the final wait after that.
  const Case cases[] = {
      {"1:x", {0, 0, 0}, "dots-only"},
      {"3:x", {2, 0, 0}, "two-rows"},
      {"343:x", {340, 2, 0}, "two-strips"},
      {"351:x", {340, 10, 0}, "final-key"},
      {"idle:F5", {340, 10, 0}, "idle-key"},
  };
  for (const Case& c : cases) {
    RunResult r = run({bin("dotpx16"), file}, headless(dir / "out.png", c.keys));
    EXPECT_EQ(r.status, 0) << c.keys << r.err;
    expect_same_screen(load(dir / "out.png"), dotpx16_screen(picture, kClock, c.progress).px, 640,
                       350, std::string("dotpx16-") + c.name);
  }
}

TEST(Dotpx16, HelpTextForAnEmptyCommandLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{bin("dotpx16")}, {bin("dotpx16"), " \t ", "\t"}}) {
    TempDir dir;
    RunResult r = run(args, {{"DOTPX_VIDEO", "headless"}}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help_text(kDotpx16Help));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.files().empty()) << "the help branch saves no screen";
  }
}

// Runs `command` on a pseudo-terminal (through script(1)) and gives what the terminal received.
std::string on_terminal(const std::string& command) {
  RunResult r = run({"/usr/bin/script", "-qec", command, "/dev/null"}, {{"DOTPX_VIDEO", "headless"}});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(Dotpx16, HelpTextOnATerminalIsLightCyanOnBlue) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  for (const auto& [program, lines] : {std::pair{std::string("dotpx16"), kDotpx16Help},
                                       std::pair{std::string("dotpx256"), kDotpx256Help}}) {
    const std::string screen = on_terminal(bin(program));
    for (const auto& line : lines) {
      EXPECT_NE(screen.find("\x1b[96;44m" + line + "\x1b[0m"), std::string::npos) << line;
    }
    // --help is the same text in the same colours, with its line on options and settings.
    const std::string help = on_terminal(bin(program) + " --help");
    const std::string build_note = lines[lines.size() - 2];
    EXPECT_NE(help.find("\x1b[96;44m" + build_note + "\x1b[0m\r\n\x1b[96;44m--help, --version;"),
              std::string::npos)
        << help;
  }
}

TEST(Dotpx16b, FinalScreenIsTheSameOnEveryRun) {
  TempDir dir;
  const Plane picture = heights_picture();
  const std::string file = save_picture(dir, "Heights.png", picture, ega_palette());
  RunResult first = run({bin("dotpx16b"), file}, headless(dir / "one.png"));
  RunResult second = run({bin("dotpx16b"), file}, headless(dir / "two.png", "idle:Esc"));
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  const SnapshotImage one = load(dir / "one.png");
  EXPECT_EQ(one.indexes, load(dir / "two.png").indexes);
  expect_same_screen(one, dotpx16b_screen(picture).px, 640, 350, "dotpx16b-final");
  for (int y = 0; y < 350; ++y) {
    for (int x = 630; x < 640; ++x) ASSERT_EQ(one.at(x, y), picture.get(x, y)) << x << "," << y;
  }
}

TEST(Dotpx16b, AKeyInTheDepthPassEndsBeforeTheNextRow) {
  TempDir dir;
  const Plane picture = heights_picture();
  const std::string file = save_picture(dir, "heights.png", picture, ega_palette());
  // No check in rand_strip: check 1 comes before row 10 of strip 1, check 5 before row 14.
  for (const auto& [keys, progress] : {std::pair{"1:x", Progress{340, 0, 0}},
                                       std::pair{"5:x", Progress{340, 0, 4}},
                                       std::pair{"345:x", Progress{340, 1, 4}}}) {
    RunResult r = run({bin("dotpx16b"), file}, headless(dir / "out.png", keys));
    EXPECT_EQ(r.status, 0) << keys << r.err;
    expect_same_screen(load(dir / "out.png"), dotpx16b_screen(picture, progress).px, 640, 350,
                       std::string("dotpx16b-key-") + keys);
  }
}

TEST(Dotpx16b, UsageLineForAWrongWordCount) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{bin("dotpx16b")}, {bin("dotpx16b"), "a.png", "b.png"}}) {
    TempDir dir;
    RunResult r = run(args, {{"DOTPX_VIDEO", "window"}, {"DOTPX_SNAPSHOT", dir / "s.png"}}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Usage: DOTPX16B Pic-Filename(640x350x16)  \r\n");
    EXPECT_EQ(r.err, "") << "no window is opened, nothing else is said";
    EXPECT_TRUE(dir.files().empty()) << "no snapshot is written";
  }
}

TEST(Dotpx16b, NamesOfSixtyEightAndSixtyNineCharactersBothReachTheViewer) {
  TempDir dir;
  const Plane picture = heights_picture();
  for (size_t length : {68u, 69u}) {
    // A relative name of exactly `length` characters, run from the folder that holds it.
    std::string name(length - 4, 'n');
    name += ".png";
    save_picture(dir, name, picture, ega_palette());
    RunResult r = run({bin("dotpx16b"), name}, headless(dir / "out.png"), dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << length;
    expect_same_screen(load(dir / "out.png"), dotpx16b_screen(picture).px, 640, 350,
                       "dotpx16b-name-" + std::to_string(length));
  }
}

TEST(Dotpx16b, WithoutTheModeNothingIsDrawnAndTheRunEnds) {
  TempDir dir;
  const std::string file = save_picture(dir, "heights.png", heights_picture(), ega_palette());
  RunResult r = run({bin("dotpx16b"), file},
              {{"DOTPX_VIDEO", "headless"}, {"DOTPX_MACHINE", "cga"}, {"DOTPX_SNAPSHOT", dir / "s.png"}});
  EXPECT_EQ(r.status, 1) << r.err;  // the viewer painted nothing
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "s.png")) << "the display never left the text mode";
}

// A 320 x 200 picture with heights 1 to 27 (index 9h) in blocks, ground of height 2, and other
// indexes in the rows and columns the capture never reads.
Plane picture256() {
  Plane p(320, 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      int c = 18;
      if (x >= 40 && y >= 20) c = 9 * (1 + ((x / 17) + (y / 13)) % 27);
      if (x < 30 || y < 10) c = 250;
      p.px[static_cast<size_t>(y) * 320 + x] = static_cast<uint8_t>(c);
    }
  }
  return p;
}

TEST(Dotpx256, CaptureScreenThenStereogram) {
  TempDir dir;
  const Plane picture = picture256();
  std::vector<Rgb> palette = grey_palette(256);
  palette[7] = Rgb{1, 2, 3};
  const std::string file = save_picture(dir, "pic.png", picture, palette);
  RunResult r = run({bin("dotpx256"), file}, headless(dir / "shot-%d.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"pic.png", "shot-1.png", "shot-2.png"}));

  const SnapshotImage capture = load(dir / "shot-1.png");
  ASSERT_EQ(capture.width, 320);
  ASSERT_EQ(capture.palette.size(), 256u);
  EXPECT_EQ(capture.palette[7].b, 3) << "the viewer's palette";
  // " 97%" in the first four 8 x 8 cells; the rest of the screen is the picture.
  int lit = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (y < 8 && x < 32) {
        ASSERT_TRUE(capture.at(x, y) == 0 || capture.at(x, y) == 15) << x << "," << y;
        lit += capture.at(x, y) == 15;
      } else {
        ASSERT_EQ(capture.at(x, y), picture.get(x, y)) << x << "," << y;
      }
    }
  }
  EXPECT_GT(lit, 30);
  expect_same_screen(load(dir / "shot-2.png"), dotpx256_screen(picture, kClock).px, 640, 350,
                     "dotpx256-final");
}

TEST(Dotpx256, KeysEndTheRunAtTheirCheckingPoints) {
  TempDir dir;
  const Plane picture = picture256();
  const std::string file = save_picture(dir, "pic.png", picture, grey_palette(256));
  // A key typed while the capture runs waits for the first check of rand_strip; one typed in
  // the last strip is taken by the final wait.
  for (const auto& [keys, progress] : {std::pair{"1:x", Progress{0, 0, 0}},
                                       std::pair{"341:x", Progress{340, 0, 0}},
                                       std::pair{"343:x", Progress{340, 2, 0}},
                                       std::pair{"351:x", Progress{340, 10, 0}}}) {
    RunResult r = run({bin("dotpx256"), file}, headless(dir / "out.png", keys));
    EXPECT_EQ(r.status, 0) << keys << r.err;
    expect_same_screen(load(dir / "out.png"), dotpx256_screen(picture, kClock, progress).px, 640,
                       350, std::string("dotpx256-key-") + keys);
  }
}

TEST(Dotpx256, HelpTextForAnEmptyCommandLine) {
  TempDir dir;
  RunResult r = run({bin("dotpx256"), "\t"}, {{"DOTPX_VIDEO", "headless"}}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, help_text(kDotpx256Help));
  EXPECT_TRUE(dir.files().empty());
}

TEST(Programs, MalformedSettingsStopBeforeAnythingRuns) {
  TempDir dir;
  struct Case {
    const char* variable;
    std::string value;
  };
  const Case cases[] = {{"DOTPX_CLOCK", "25:99"},
                        {"DOTPX_KEYS", "1:x,,"},
                        {"DOTPX_SNAPSHOT", dir.path() + "/missing/s.png"},
                        {"DOTPX_MACHINE", "mda"}};
  for (const std::string program : {"dotpx16", "dotpx16b", "dotpx256"}) {
    for (const Case& c : cases) {
      RunResult r = run({bin(program), "x.png"}, {{"DOTPX_VIDEO", "headless"}, {c.variable, c.value}},
                  dir.path());
      EXPECT_EQ(r.status, 1) << program << " " << c.variable;
      EXPECT_EQ(r.err.rfind(program + ": " + c.variable + ": ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(Programs, AHeadlessRunWithoutASnapshotNameKeepsItsWorkInAFreeName) {
  TempDir dir;
  const std::string file = save_picture(dir, "p.png", heights_picture(), ega_palette());
  std::ofstream(dir / "dotpx16-1.png") << "someone's file";
  RunResult r = run({bin("dotpx16"), file},
              {{"DOTPX_CLOCK", kClockText}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("dotpx16-2.png"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("running headless"), std::string::npos) << r.err;
  std::ifstream kept(dir / "dotpx16-1.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone's file");
  expect_same_screen(load(dir / "dotpx16-2.png"), dotpx16_screen(heights_picture(), kClock).px,
                     640, 350, "dotpx16-default-name");
}

}  // namespace
}  // namespace dotpx::test

namespace dotpx::test {
namespace {

TEST(Programs, ShellCharactersInANameAreJustPartOfTheName) {
  TempDir dir;
  const Plane picture = heights_picture();
  // Every character a shell would act on; the name must reach the viewer whole and run nothing.
  // One argument is one word, blanks and all.
  struct Case {
    std::string name;
    std::vector<std::string> programs;
  };
  const std::vector<std::string> both = {"dotpx16", "dotpx16b"};
  const Case cases[] = {
      {"a;touch${IFS}PWNED.png", both},
      {"b|touch${IFS}PWNED.png", both},
      {"c&&touch${IFS}PWNED&.png", both},
      {"d>PWNED.png", both},
      {"e<x$(touch${IFS}PWNED)`touch${IFS}PWNED`.png", both},
      {"f'q\"r.png", both},
      {"g h;touch PWNED.png", both},
  };
  for (const Case& c : cases) {
    const std::string& name = c.name;
    save_picture(dir, name, picture, ega_palette());
    for (const std::string& program : c.programs) {
      RunResult r = run({bin(program), name}, headless(dir / "out.png"), dir.path());
      EXPECT_EQ(r.status, 0) << program << " " << name << r.err;
      EXPECT_EQ(r.err, "") << program << " " << name;
      const Plane want = program == "dotpx16" ? dotpx16_screen(picture, kClock) : dotpx16b_screen(picture);
      expect_same_screen(load(dir / "out.png"), want.px, 640, 350, program + "-shell-name");
      EXPECT_FALSE(std::filesystem::exists(dir / "PWNED")) << name;
      EXPECT_FALSE(std::filesystem::exists(dir / "PWNED.png")) << name;
      std::filesystem::remove(dir / "out.png");
    }
  }
}

TEST(Programs, ViewerCommandsUpTo124CharactersRun) {
  TempDir dir;
  const Plane picture = heights_picture();
  // "VPIC " + name + " /A /R": a name of 113 characters makes 124, one of 114 makes 125.
  for (const auto& [length, runs] : {std::pair{113, true}, std::pair{114, false}}) {
    const std::string name = std::string(static_cast<size_t>(length) - 4, 'q') + ".png";
    save_picture(dir, name, picture, ega_palette());
    RunResult r = run({bin("dotpx16"), name}, headless(dir / "out.png"), dir.path());
    if (runs) {
      EXPECT_EQ(r.status, 0) << r.err;
      expect_same_screen(load(dir / "out.png"), dotpx16_screen(picture, kClock).px, 640, 350,
                         "dotpx16-124");
    } else {
      // The failure report, then the program end; a failure is not reported as success.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("dotpx16: the picture's path is longer than the 113 characters the "
                            "viewer command can hold\n\nIllegal function call in module DOTPX16  "
                            "at address ",
                            0),
                0u)
          << r.err;
      EXPECT_EQ(r.err.find("Hit any key"), std::string::npos) << "not on a terminal";
      // The screen the program had selected is kept: cleared, the viewer never ran.
      const SnapshotImage s = load(dir / "out.png");
      EXPECT_EQ(std::count(s.indexes.begin(), s.indexes.end(), 0), 640 * 350);
    }
  }
}

TEST(Programs, AMissingViewerIsReportedAndTheProgramGoesOn) {
  TempDir dir;
  // The programs look for the viewer beside themselves first: a copy of the program in a
  // folder of its own, with PATH empty, finds none.
  std::filesystem::copy_file(bin("dotpx16"), dir / "dotpx16");
  RunResult r = run({dir / "dotpx16", "PIC.PNG"},
                    {{"DOTPX_VIDEO", "headless"}, {"DOTPX_CLOCK", kClockText},
                     {"DOTPX_SNAPSHOT", dir / "out.png"}, {"PATH", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Bad command or file name\n");
  expect_same_screen(load(dir / "out.png"), dotpx16_screen(Plane(640, 350, 0), kClock).px, 640,
                     350, "dotpx16-no-viewer");
}

}  // namespace
}  // namespace dotpx::test
