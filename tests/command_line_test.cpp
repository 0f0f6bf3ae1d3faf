// SPDX-License-Identifier: GPL-2.0-or-later
// The command lines a user types, through the built programs: a lone --help or --version, a file
// really named --help, names with blanks, words the programs ignore, names that differ only in
// case, and a path too long for the viewer command. Each row says what the run must print, on
// which stream, with what status, and what the screen must show.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/reference_screens.h"
#include "tests/test_support.h"

namespace dotpx::test {
namespace {

namespace fs = std::filesystem;

const TimeOfDay kClock{12, 34, 56, 78};

// A 640 x 350 picture of heights; `seed` makes pictures that differ from each other. Rows 0 to 9,
// where the guide dots are drawn, are black.
Plane picture16(int seed) {
  Plane p(640, 350);
  for (int y = 10; y < 350; ++y) {
    for (int x = 0; x < 640; ++x) {
      p.px[static_cast<size_t>(y) * 640 + x] = static_cast<uint8_t>((x / (19 + seed) + y / 29) % 16);
    }
  }
  return p;
}

// A 320 x 200 picture of 256-colour heights.
Plane picture256(int seed) {
  Plane p(320, 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      p.px[static_cast<size_t>(y) * 320 + x] = static_cast<uint8_t>(9 * ((x / (11 + seed) + y / 17) % 20));
    }
  }
  return p;
}

bool vga(const std::string& program) { return program == "dotpx256"; }

Plane picture_for(const std::string& program, int seed) {
  return vga(program) ? picture256(seed) : picture16(seed);
}

// What `program` makes of a picture that the viewer painted.
Plane result_for(const std::string& program, const Plane& picture) {
  if (program == "dotpx16") return dotpx16_screen(picture, kClock);
  if (program == "dotpx16b") return dotpx16b_screen(picture);
  return dotpx256_screen(picture, kClock);
}

void save(const TempDir& dir, const std::string& name, const std::string& program, int seed) {
  const Plane p = picture_for(program, seed);
  const std::string path = dir / name;
  fs::create_directories(fs::path(path).parent_path());
  write_indexed_png(path, p.width, p.height, p.px, vga(program) ? grey_palette(256) : ega_palette());
}

std::string lines(const std::vector<std::string>& text, const std::string& end = "\n") {
  std::string out;
  for (const std::string& line : text) out += line + end;
  return out;
}

const std::string kOptions =
    "--help, --version; DOTPX_VIDEO _SNAPSHOT[_SCALE] _FIT _CLOCK _KEYS _MACHINE";

// A help text as --help prints it: the options line before the last, empty line.
std::vector<std::string> with_options(std::vector<std::string> help) {
  help.insert(help.end() - 1, kOptions);
  return help;
}

const std::vector<std::string> kDotpx16bHelp = {"Usage: DOTPX16B Pic-Filename(640x350x16)  ",
                                               kOptions};

const std::vector<std::string> kVpicHelp = {
    "Usage: vpic FILE /A /R",
    "Paints FILE on the screen of the program that starts it (dotpx16, dotpx16b or",
    "dotpx256). /A keeps its display mode, /R returns once the picture is painted.",
    "-h/--help, -V/--version; screen and command come from the caller (man vpic)",
};

// A lone option prints its text on standard output and nothing else: no screen is kept, no
// window is looked for, nothing is said on standard error.
TEST(CommandLine, ALoneHelpOrVersionPrintsItAndEnds) {
  struct Row {
    std::string program;
    std::string word;
    std::string out;
  };
  std::vector<Row> rows;
  for (const std::string word : {"--help", "-h"}) {
    rows.push_back({"dotpx16", word, lines(with_options(kDotpx16Help))});
    rows.push_back({"dotpx16b", word, lines(kDotpx16bHelp, "\r\n")});
    rows.push_back({"dotpx256", word, lines(with_options(kDotpx256Help))});
    rows.push_back({"vpic", word, lines(kVpicHelp)});
  }
  for (const std::string word : {"--version", "-V"}) {
    rows.push_back({"dotpx16", word, std::string("dotpx16 ") + DOTPX_VERSION + "\n"});
    rows.push_back({"dotpx16b", word, std::string("dotpx16b ") + DOTPX_VERSION + "\r\n"});
    rows.push_back({"dotpx256", word, std::string("dotpx256 ") + DOTPX_VERSION + "\n"});
    rows.push_back({"vpic", word, std::string("vpic ") + DOTPX_VERSION + "\n"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program + " " + row.word);
    TempDir dir;
    const RunResult r = run({bin(row.program), row.word},
                            {{"DOTPX_VIDEO", "window"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                            dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.files(), std::vector<std::string>{});
  }
  for (const std::string& line : with_options(kDotpx16Help)) EXPECT_LE(line.size(), 79u) << line;
  for (const std::string& line : kVpicHelp) EXPECT_LE(line.size(), 79u) << line;
}

// Runs that paint a picture and make its stereogram: the name on the command line, the file the
// viewer must have painted, and the one line standard error must hold (or none).
TEST(CommandLine, TheNameTypedReachesTheViewerWhole) {
  struct Row {
    std::string program;
    std::vector<std::string> words;
    std::string painted;  // the file whose stereogram the run leaves
    std::string err;
  };
  const Row rows[] = {
      // A file really named --help, and a lone option that is not alone.
      {"dotpx16", {"./--help"}, "--help", ""},
      {"dotpx16b", {"./--help"}, "--help", ""},
      {"dotpx256", {"./-V"}, "-V", ""},
      // Blanks, in the name and in a folder's name; tabs too.
      {"dotpx16", {"my picture.png"}, "my picture.png", ""},
      {"dotpx16b", {"my picture.png"}, "my picture.png", ""},
      {"dotpx256", {"my picture.png"}, "my picture.png", ""},
      {"dotpx16", {"sub dir/two  blanks\tand a tab.png"}, "sub dir/two  blanks\tand a tab.png", ""},
      {"dotpx256", {" leading and trailing blanks.png "}, " leading and trailing blanks.png ", ""},
      // Further words are ignored, and one line names them as typed. Arguments of blanks only
      // are no words.
      {"dotpx16", {"a.png", "b.png"}, "a.png", "dotpx16: only the first picture is used; ignored: b.png\n"},
      {"dotpx256",
       {" ", "a.png", "\t", "my picture.png", "b.png"},
       "a.png",
       "dotpx256: only the first picture is used; ignored: \"my picture.png\" b.png\n"},
      // Of names that differ only in case, the one typed wins; a name that matches none exactly
      // finds the first of them in byte order.
      {"dotpx16", {"shapes.png"}, "shapes.png", ""},
      {"dotpx16", {"Shapes.png"}, "Shapes.png", ""},
      {"dotpx16", {"SHAPES.PNG"}, "Shapes.png", ""},
      {"dotpx16b", {"shapes.png"}, "shapes.png", ""},
      {"dotpx256", {"shapes.png"}, "shapes.png", ""},
      {"dotpx256", {"Shapes.png"}, "Shapes.png", ""},
      {"dotpx256", {"sub DIR/MY PICTURE.png"}, "sub dir/my picture.png", ""},
  };
  const std::vector<std::string> files = {"--help",
                                          "-V",
                                          "my picture.png",
                                          "sub dir/two  blanks\tand a tab.png",
                                          " leading and trailing blanks.png ",
                                          "a.png",
                                          "b.png",
                                          "shapes.png",
                                          "Shapes.png",
                                          "sub dir/my picture.png"};
  for (const Row& row : rows) {
    std::string trace = row.program;
    for (const std::string& w : row.words) trace += " \"" + w + "\"";
    SCOPED_TRACE(trace);
    TempDir dir;
    // Every file its own picture, so that the stereogram tells which one was painted.
    for (size_t i = 0; i < files.size(); ++i) save(dir, files[i], row.program, static_cast<int>(i));
    const size_t painted = static_cast<size_t>(
        std::find(files.begin(), files.end(), row.painted) - files.begin());
    ASSERT_LT(painted, files.size());
    std::vector<std::string> argv = {bin(row.program)};
    argv.insert(argv.end(), row.words.begin(), row.words.end());
    const RunResult r = run(argv,
                            {{"DOTPX_VIDEO", "headless"},
                             {"DOTPX_CLOCK", "12:34:56.78"},
                             {"DOTPX_SNAPSHOT", dir / "out.png"}},
                            dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    expect_same_screen(load(dir / "out.png"),
                       result_for(row.program, picture_for(row.program, static_cast<int>(painted))).px,
                       640, 350, row.program + "-typed-name");
  }
}

// Runs the viewer cannot serve: the line that says why, naming the file as typed. (The status of
// a run whose picture was not painted is judged with the other bad input.)
TEST(CommandLine, MessagesNameTheFileAsTypedAndSayWhatIsTooLong) {
  struct Row {
    std::string program;
    std::vector<std::string> words;
    std::string err_start;
    std::optional<int> status;
  };
  const std::string n113(109, 'n'), n114(110, 'n'), n110(106, 'n'), n111(107, 'n');
  const Row rows[] = {
      {"dotpx16", {"Missing Picture.png"}, "vpic: Missing Picture.png: no such file\n", {}},
      {"dotpx256", {"Missing.png", "b.png"},
       "dotpx256: only the first picture is used; ignored: b.png\n"
       "vpic: Missing.png: no such file\n",
       {}},
      {"dotpx16b", {"Missing.png"}, "vpic: Missing.png: no such file\n", {}},
      // "VPIC " + name + " /A /R": the shared form runs 124 characters, DOTPX16B 121.
      {"dotpx16", {n114 + ".png"},
       "dotpx16: the picture's path is longer than the 113 characters the viewer command can "
       "hold\n\nIllegal function call in module DOTPX16  at address ",
       1},
      {"dotpx256", {n114 + ".png"},
       "dotpx256: the picture's path is longer than the 113 characters the viewer command can "
       "hold\n\nIllegal function call in module DOTPX256 at address ",
       1},
      {"dotpx16b", {n111 + ".png"},
       "dotpx16b: the picture's path is longer than the 110 characters the viewer command can "
       "hold\ndotpx16b: the command \"VPIC nnnnnnnnnnnnnnn...\" is longer than 121 characters "
       "and was not run\n",
       {}},
      // At the limits nothing is said (the files do not exist: only the viewer speaks).
      {"dotpx16", {n113 + ".png"}, "vpic: " + n113 + ".png: no such file\n", {}},
      {"dotpx16b", {n110 + ".png"}, "vpic: " + n110 + ".png: no such file\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program + " " + row.words[0]);
    TempDir dir;
    std::vector<std::string> argv = {bin(row.program)};
    argv.insert(argv.end(), row.words.begin(), row.words.end());
    const RunResult r = run(argv, {{"DOTPX_VIDEO", "headless"}, {"DOTPX_SNAPSHOT", dir / "out.png"}},
                            dir.path());
    if (row.status) {
      EXPECT_EQ(r.status, *row.status);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(row.err_start)) << r.err;
    if (!row.err_start.ends_with("address ")) {
      EXPECT_EQ(r.err, row.err_start);
    }
  }
}

}  // namespace
}  // namespace dotpx::test
