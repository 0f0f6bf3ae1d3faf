// SPDX-License-Identifier: GPL-2.0-or-later
// reveal, the depth checker: recovery on stereograms made here from the samples' heights, both
// faithful ones and ones with a renderer's likely mistakes; the programs' own stereograms end to
// end; how pictures are read; what it writes; and its answers to bad files and bad options.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "reveal/depth.h"
#include "reveal/files.h"
#include "tests/test_support.h"

namespace dotpx::test {
namespace {

using reveal::Grid;

// What the tests know of each program, written out here rather than taken from reveal.
struct ProgramCase {
  const char* program;
  const char* sample;
  int strip_px;
  int end_column;  // rebuilt columns strip_px .. end_column - 1, rows 10 .. 349
  int max_height;
  // A faithful stereogram of the sample reaches this share of matching heights; each of the
  // mistakes below stays under it.
  double min_match;
};
const ProgramCase kPrograms[] = {
    {"dotpx16", "samples/shapes16.png", 60, 640, 15, 0.97},
    {"dotpx16b", "samples/shapes16.png", 70, 630, 15, 0.97},
    {"dotpx256", "samples/dome256.png", 60, 640, 27, 0.94},
};
constexpr int kWidth = 640, kHeight = 350, kFirstRow = 10;

enum class Mistake {
  NONE,
  SWAPPED_SIGN,        // the source at x - strip - h
  INVERTED_HEIGHT,     // the source at x - strip + (max - h)
  LAST_STRIP_RANDOM,   // the last strip never rebuilt, left as random dots
  LAST_STRIP_PICTURE,  // the last strip never rebuilt, left as the picture
};
const char* name_of(Mistake m) {
  switch (m) {
    case Mistake::NONE:
      return "none";
    case Mistake::SWAPPED_SIGN:
      return "swapped-sign";
    case Mistake::INVERTED_HEIGHT:
      return "inverted-height";
    case Mistake::LAST_STRIP_RANDOM:
      return "last-strip-random";
    case Mistake::LAST_STRIP_PICTURE:
      return "last-strip-picture";
  }
  return "?";
}

struct Shape {
  int strip_px;
  int first_row;
  int end_column;
  int max_height;
};
Shape shape_of(const ProgramCase& p) { return {p.strip_px, kFirstRow, p.end_column, p.max_height}; }

// A stereogram made the way the renderers make one: dots 0 and 15 in the left strip (random, or
// those of `start`), then every rebuilt pixel, left to right, copies the pixel strip - h columns
// to its left; everything else is 0. `heights` says h for each pixel.
Grid<uint8_t> make_stereogram(const Grid<uint8_t>& heights, const Shape& s, Mistake mistake,
                              uint32_t seed = 1, const Grid<uint8_t>* start = nullptr) {
  const int width = heights.width_px, rows = heights.height_px;
  Grid<uint8_t> st(width, rows);
  std::mt19937 random(seed);
  auto random_dot = [&] { return static_cast<uint8_t>(random() & 1 ? 15 : 0); };
  const int last_strip_px = (s.end_column - 1) / s.strip_px * s.strip_px;
  for (int y = s.first_row; y < rows; ++y) {
    for (int x = 0; x < s.strip_px; ++x) st.at(x, y) = start ? start->at(x, y) : random_dot();
    for (int x = s.strip_px; x < s.end_column; ++x) {
      const int h = heights.at(x, y);
      int from = x - s.strip_px + h;
      if (mistake == Mistake::SWAPPED_SIGN) from = x - s.strip_px - h;
      if (mistake == Mistake::INVERTED_HEIGHT) from = x - s.strip_px + (s.max_height - h);
      if (x >= last_strip_px && mistake == Mistake::LAST_STRIP_RANDOM) {
        st.at(x, y) = random_dot();
      } else if (x >= last_strip_px && mistake == Mistake::LAST_STRIP_PICTURE) {
        st.at(x, y) = static_cast<uint8_t>(h);
      } else {
        st.at(x, y) = from >= 0 ? st.at(from, y) : 0;  // off the screen reads as black
      }
    }
  }
  return st;
}

reveal::Layout layout_of(const ProgramCase& p) { return *reveal::program_layout(p.program); }

// The heights each program gives its sample, as reveal works them out.
Grid<uint8_t> sample_heights(const ProgramCase& p) {
  Grid<uint8_t> levels;
  std::string why;
  EXPECT_TRUE(
      reveal::load_picture_levels(source(p.sample), layout_of(p), kWidth, kHeight, levels, why))
      << why;
  return reveal::expected_heights(levels, layout_of(p), kWidth, kHeight);
}

std::string save(const TempDir& dir, const std::string& name, const Grid<uint8_t>& indexes) {
  const std::string path = dir / name;
  write_indexed_png(path, indexes.width_px, indexes.height_px, indexes.cells, ega_palette());
  return path;
}

Grid<uint8_t> from_snapshot(const SnapshotImage& image) {
  Grid<uint8_t> g(image.width, image.height);
  g.cells = image.indexes;
  return g;
}

// Grey and RGB pictures through libpng's simple interface.
void write_png(const std::string& path, int width, int height, png_uint_32 format,
               const std::vector<uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr), 0)
      << image.message;
}

struct ReadPng {
  int width = 0, height = 0;
  png_uint_32 format = 0;  // as stored in the file
  std::vector<uint8_t> bytes;
};
ReadPng read_png(const std::string& path) {
  ReadPng out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << path << ": " << image.message;
    return out;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.format = image.format;
  out.bytes.resize(PNG_IMAGE_SIZE(image));
  EXPECT_NE(png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr), 0)
      << image.message;
  return out;
}

bool have_viewer() { return std::filesystem::exists(bin("vpic")); }

std::map<std::string, std::string> headless(const std::string& snapshot) {
  return {
      {"DOTPX_VIDEO", "headless"}, {"DOTPX_CLOCK", "12:34:56.78"}, {"DOTPX_SNAPSHOT", snapshot}};
}

// Runs a program headless on its sample; returns the file of its stereogram.
std::string run_program(const ProgramCase& p, const TempDir& dir) {
  // The 256-colour program saves its picture screen first, then the stereogram.
  const bool two_screens = std::string(p.program) == "dotpx256";
  const RunResult r =
      run({bin(p.program), source(p.sample)}, headless(dir / (two_screens ? "s-%d.png" : "s.png")));
  EXPECT_EQ(r.status, 0) << r.err;
  return dir / (two_screens ? "s-2.png" : "s.png");
}

// A refusal: `status`, and one line on standard error that holds `words`.
void expect_one_line_failure(const RunResult& r, int status, const std::string& words) {
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_EQ(r.err.rfind("reveal: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(words), std::string::npos) << "wanted \"" << words << "\" in " << r.err;
}

TEST(RevealRecovery, FaithfulStereogramsOfTheSamplesComeBack) {
  for (const ProgramCase& p : kPrograms) {
    SCOPED_TRACE(p.program);
    const Grid<uint8_t> heights = sample_heights(p);
    const Grid<uint8_t> st = make_stereogram(heights, shape_of(p), Mistake::NONE, 7);
    const reveal::Depth depth = reveal::recover_depth(st, layout_of(p));
    EXPECT_GE(depth.clear_share(), 0.9);
    const reveal::Comparison c = reveal::compare_depth(depth.height, heights, layout_of(p));
    EXPECT_GE(c.all.share(), p.min_match);
    // No height is lost as a whole: every height that covers a real area mostly comes back
    // there (the dome's narrow rings least).
    for (size_t h = 0; h < c.by_height.size(); ++h) {
      if (c.by_height[h].pixels >= 2000) {
        EXPECT_GE(c.by_height[h].share(), 0.8) << "height " << h;
      }
    }
  }
}

TEST(RevealRecovery, RenderingMistakesStayUnderTheThreshold) {
  for (const ProgramCase& p : kPrograms) {
    const Grid<uint8_t> heights = sample_heights(p);
    for (Mistake m :
         {Mistake::SWAPPED_SIGN, Mistake::INVERTED_HEIGHT, Mistake::LAST_STRIP_RANDOM}) {
      SCOPED_TRACE(std::string(p.program) + " " + name_of(m));
      const Grid<uint8_t> st = make_stereogram(heights, shape_of(p), m, 7);
      const reveal::Depth depth = reveal::recover_depth(st, layout_of(p));
      EXPECT_LT(reveal::compare_depth(depth.height, heights, layout_of(p)).all.share(),
                p.min_match);
    }
  }
}

TEST(RevealHeights, Dotpx256MapIsLoweredAndReadAtHalfTheCoordinates) {
  // The 320 x 200 picture: index 18 (height 2) everywhere, lowered to 0; a block of index 49
  // (5.44: height 5, lowered to 3) at map columns 100 to 101, rows 50 to 51; index 50 (5.56:
  // height 6, lowered to 4) in map column 319; and index 9 (height 1) in map column 29 and map
  // row 9, outside the capture window: were they read, the ground would be lowered to 1.
  const reveal::Layout layout = *reveal::program_layout("dotpx256");
  Grid<uint8_t> levels(320, 200, 18);
  for (int y = 0; y < 200; ++y) levels.at(29, y) = 9, levels.at(319, y) = 50;
  for (int x = 0; x < 320; ++x) levels.at(x, 9) = 9;
  for (int y = 50; y <= 51; ++y) {
    for (int x = 100; x <= 101; ++x) levels.at(x, y) = 49;
  }
  const Grid<uint8_t> h = reveal::expected_heights(levels, layout, kWidth, kHeight);
  struct Row {
    int x, y, height;
  } const rows[] = {
      {300, 100, 0},  // the ground
      {200, 100, 3},  // map 100, 50
      {199, 100, 3},  // 99.5 halves to 100
      {197, 100, 0},  // 98.5 halves to 98
      {202, 100, 3},  // 101
      {203, 100, 0},  // 101.5 halves to 102
      {201, 101, 3},  // 100.5, 50.5 halve to 100, 50
      {201, 102, 3},  // row 51
      {201, 103, 0},  // 51.5 halves to 52
      {637, 100, 0},  // 318.5 halves to 318
      {638, 100, 4},  // 319
      {639, 100, 0},  // 319.5 halves to 320, past the map
      {300, 18, 0},   // map row 9, outside the window
      {300, 349, 0},  // 174.5 halves to 174
  };
  for (const Row& r : rows) EXPECT_EQ(h.at(r.x, r.y), r.height) << "at " << r.x << "," << r.y;
}

TEST(RevealPrograms, TheProgramsStereogramsMatchTheirSamplesAndBrokenOnesDoNot) {
  if (!have_viewer()) GTEST_SKIP() << "vpic is not built: the programs would draw a blank picture";
  for (const ProgramCase& p : kPrograms) {
    SCOPED_TRACE(p.program);
    TempDir dir;
    const std::string stereogram = run_program(p, dir);
    const Grid<uint8_t> good = from_snapshot(load(stereogram));
    const Grid<uint8_t> heights = sample_heights(p);

    // The tests' own renderer, started from the program's random strip, draws the program's
    // stereogram exactly: so the tests and reveal read the sample's heights as the program does.
    const Grid<uint8_t> remade = make_stereogram(heights, shape_of(p), Mistake::NONE, 1, &good);
    long differ = 0;
    for (int y = kFirstRow; y < kHeight; ++y) {
      for (int x = 0; x < p.end_column; ++x) differ += remade.at(x, y) != good.at(x, y);
    }
    EXPECT_EQ(differ, 0);

    const std::string threshold = std::to_string(p.min_match);
    auto check = [&](const std::string& file) {
      return run({bin("reveal"), "--program", p.program, "--against", source(p.sample),
                  "--min-match", threshold, file});
    };
    const RunResult ok = check(stereogram);
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("\n   all "), std::string::npos) << ok.out;

    std::vector<Mistake> mistakes = {Mistake::SWAPPED_SIGN, Mistake::INVERTED_HEIGHT,
                                     Mistake::LAST_STRIP_RANDOM};
    // Only the 16-colour programs' screen holds the picture where a strip was not rebuilt.
    if (p.max_height == 15) mistakes.push_back(Mistake::LAST_STRIP_PICTURE);
    for (Mistake m : mistakes) {
      SCOPED_TRACE(name_of(m));
      const std::string broken = save(dir, std::string(name_of(m)) + ".png",
                                      make_stereogram(heights, shape_of(p), m, 3, &good));
      expect_one_line_failure(check(broken), 1, broken);
    }
  }
}

// A fixture with a near square (15) and a low slab (5) on the ground (0).
Grid<uint8_t> square_heights() {
  Grid<uint8_t> h(kWidth, kHeight);
  for (int y = 100; y < 250; ++y) {
    for (int x = 200; x < 400; ++x) h.at(x, y) = 15;
  }
  for (int y = 300; y < 340; ++y) {
    for (int x = 100; x < 540; ++x) h.at(x, y) = 5;
  }
  return h;
}
const Shape kDotpx16Shape = shape_of(kPrograms[0]);

TEST(RevealPicture, AgainstReadsPicturesAsTheViewerDoes) {
  // Every height, in bands.
  Grid<uint8_t> heights(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      heights.at(x, y) = static_cast<uint8_t>((x / 40 + y / 50) % 16);
    }
  }
  TempDir dir;
  const std::string stereogram =
      save(dir, "st.png", make_stereogram(heights, kDotpx16Shape, Mistake::NONE));

  auto grey = [](int v) {
    return Rgb{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
  };
  std::vector<Rgb> inverted, shifted(32);
  for (int k = 0; k < 16; ++k) {
    inverted.push_back(Rgb{static_cast<uint8_t>(255 - 17 * k), 0, 40});  // colours, not greys
    shifted[16 + k] = grey(17 * k);
  }
  enum Kind { INDEXED, GREY, TRUE_COLOUR };
  struct Case {
    const char* name;
    Kind kind;
    int offset, scale;  // a pixel of height k holds offset + scale x k
    std::vector<Rgb> palette;
    int status;
  } const cases[] = {
      // Indexes below 16 stay, whatever colours the palette gives them (a palette of greys
      // would make a grey picture, read by its grey values).
      {"indexes with an inverted palette", INDEXED, 0, 1, inverted, 0},
      // Indexes beyond the mode are mapped by the luminance of their colours.
      {"indexes 16 and up", INDEXED, 16, 1, shifted, 0},
      // 8-bit grey counts as indexes of a grey palette: grey 17k lies beyond the mode and is
      // mapped to k, grey k fits and stays.
      {"grey 17k", GREY, 0, 17, {}, 0},
      {"grey k", GREY, 0, 1, {}, 0},
      {"true colour 17k", TRUE_COLOUR, 0, 17, {}, 0},
      // True colour is never taken as indexes: colour k is nearly black, height 0 or 1.
      {"true colour k", TRUE_COLOUR, 0, 1, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> values;
    for (uint8_t h : heights.cells) {
      values.insert(values.end(), c.kind == TRUE_COLOUR ? 3 : 1,
                    static_cast<uint8_t>(c.offset + c.scale * h));
    }
    const std::string picture = dir / "picture.png";
    if (c.kind == INDEXED) {
      write_indexed_png(picture, kWidth, kHeight, values, c.palette);
    } else {
      write_png(picture, kWidth, kHeight, c.kind == GREY ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB,
                values);
    }
    const RunResult r =
        run({bin("reveal"), "--against", picture, "--min-match", "0.95", stereogram});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
  }
}

TEST(RevealOutputs, DepthIsGreyWhiteNearAndTheAnaglyphShiftsNearThingsApart) {
  TempDir dir;
  const Grid<uint8_t> heights = square_heights();
  const std::string stereogram =
      save(dir, "st.png", make_stereogram(heights, kDotpx16Shape, Mistake::NONE));
  const RunResult r =
      run({bin("reveal"), "-o", dir / "depth.png", "--anaglyph", dir / "3d.png", stereogram});
  ASSERT_EQ(r.status, 0) << r.err;

  const ReadPng depth = read_png(dir / "depth.png");
  ASSERT_EQ(depth.format, PNG_FORMAT_GRAY);
  ASSERT_EQ(depth.width, kWidth);
  ASSERT_EQ(depth.height, kHeight);
  auto grey = [&](int x, int y) { return depth.bytes[static_cast<size_t>(y) * kWidth + x]; };
  EXPECT_EQ(grey(300, 175), 255);  // height 15
  EXPECT_EQ(grey(300, 320), 85);   // height 5
  EXPECT_EQ(grey(100, 50), 0);     // the ground
  EXPECT_EQ(grey(30, 200), 0);     // the random strip
  EXPECT_EQ(grey(300, 5), 0);      // above the stereogram
  long right = 0, rebuilt = 0;
  for (int y = kFirstRow; y < kHeight; ++y) {
    for (int x = 60; x < kWidth; ++x, ++rebuilt) right += grey(x, y) == 17 * heights.at(x, y);
  }
  EXPECT_GE(static_cast<double>(right) / rebuilt, 0.98);

  const ReadPng anaglyph = read_png(dir / "3d.png");
  ASSERT_EQ(anaglyph.format, PNG_FORMAT_RGB);
  ASSERT_EQ(anaglyph.width, kWidth);
  ASSERT_EQ(anaglyph.height, kHeight);
  auto channel = [&](int x, int y, int c) {
    return anaglyph.bytes[(static_cast<size_t>(y) * kWidth + x) * 3 + c];
  };
  // The flat ground is the same for both eyes; cyan is green and blue alike everywhere.
  for (int x = 0; x < kWidth; ++x) {
    ASSERT_EQ(channel(x, 50, 0), channel(x, 50, 1)) << x;
    ASSERT_EQ(channel(x, 175, 1), channel(x, 175, 2)) << x;
  }
  // The square is near: the left eye (red) sees it further right than the right eye (cyan).
  auto left_edge = [&](int c) {
    int x = 150;
    while (x < 300 && channel(x, 175, c) < 150) ++x;
    return x;
  };
  const int red = left_edge(0), cyan = left_edge(1);
  EXPECT_GT(red, 200);
  EXPECT_LT(cyan, 200);
  EXPECT_NEAR(red - cyan, 16, 1);  // a fortieth of the width
}

TEST(RevealAnyMaker, StripAndMaxHeightReadAStereogramOfAnySize) {
  // 300 x 200, strip 50, heights 0 to 20, every row rebuilt.
  const Shape shape{50, 0, 300, 20};
  Grid<uint8_t> heights(300, 200);
  for (int y = 50; y < 150; ++y) {
    for (int x = 120; x < 220; ++x) heights.at(x, y) = 20;
  }
  for (int y = 170; y < 190; ++y) {
    for (int x = 60; x < 290; ++x) heights.at(x, y) = 10;
  }
  TempDir dir;
  const std::string stereogram =
      save(dir, "st.png", make_stereogram(heights, shape, Mistake::NONE));
  // The picture as grey, read as 21 levels: grey round(255 k / 20) is level k.
  std::vector<uint8_t> picture;
  for (uint8_t h : heights.cells) picture.push_back(static_cast<uint8_t>((255 * h + 10) / 20));
  write_png(dir / "picture.png", 300, 200, PNG_FORMAT_GRAY, picture);

  const RunResult r =
      run({bin("reveal"), "--strip", "50", "--max-height", "20", "--against", dir / "picture.png",
           "--min-match", "0.97", "-o", dir / "depth.png", stereogram});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const ReadPng depth = read_png(dir / "depth.png");
  ASSERT_EQ(depth.width, 300);
  ASSERT_EQ(depth.height, 200);
  EXPECT_EQ(depth.bytes[100 * 300 + 170], 255);
  EXPECT_EQ(depth.bytes[180 * 300 + 200], 128);  // 10 x 255 / 20 rounded
  EXPECT_EQ(depth.bytes[5 * 300 + 200], 0);

  // Read as one of our programs, it has the wrong size.
  expect_one_line_failure(run({bin("reveal"), stereogram}), 1,
                          "is 300 x 200 pixels, but a dotpx16 stereogram is 640 x 350");
}

TEST(RevealFiles, BadFilesAreOneClearLineAndStatusOne) {
  TempDir dir;
  const std::string good =
      save(dir, "good.png", make_stereogram(square_heights(), kDotpx16Shape, Mistake::NONE));
  std::ofstream(dir / "text.png") << "this is not a picture\n";
  {
    std::ifstream in(source("samples/shapes16.png"), std::ios::binary);
    std::string head(200, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(dir / "cut.png", std::ios::binary) << head;
  }
  std::mt19937 random(5);
  Grid<uint8_t> noise(kWidth, kHeight), white(kWidth, kHeight, 15);
  for (uint8_t& v : noise.cells) v = random() & 1 ? 15 : 0;
  save(dir, "noise.png", noise);
  save(dir, "white.png", white);
  const std::string shapes = source("samples/shapes16.png"), dome = source("samples/dome256.png");

  struct Case {
    std::vector<std::string> args;
    std::string words;
  } const cases[] = {
      {{dir / "missing.png"}, dir / "missing.png: no such file"},
      {{dir.path()}, "is a directory"},
      {{dir / "text.png"}, dir / "text.png: "},
      {{dir / "cut.png"}, "PNG"},
      {{shapes}, "is not a black-and-white stereogram"},
      {{dome}, "is 320 x 200 pixels, but a dotpx16 stereogram is 640 x 350"},
      {{dir / "noise.png"}, "no dotpx16 stereogram (strip 60, heights 0 to 15) in it"},
      {{dir / "white.png"}, "no dotpx16 stereogram"},
      // A picture of another size is compared as the program's screen showed it, and differs.
      {{"--against", dome, good}, "of the rebuilt pixels have the height of " + dome},
      {{"--program", "dotpx256", "--against", shapes, good},
       "of the rebuilt pixels have the height of " + shapes},
      {{"--against", dir / "missing.png", good}, "missing.png: no such file"},
      {{"-o", dir / "no/such/folder/depth.png", good}, "depth.png: cannot be written"},
      {{"--anaglyph", dir / "no/such/folder/3d.png", good}, "3d.png: cannot be written"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {bin("reveal")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    expect_one_line_failure(run(argv), 1, c.words);
  }
}

TEST(RevealCommandLine, HelpVersionAndUsageErrors) {
  const RunResult help = run({bin("reveal"), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: reveal ", 0), 0u) << help.out;
  EXPECT_TRUE(help.err.empty());
  const RunResult version = run({bin("reveal"), "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("reveal (dotpx) ", 0), 0u) << version.out;

  struct Case {
    std::vector<std::string> args;
    std::string words;
  } const cases[] = {
      {{"--bogus", "a.png"}, "unknown option '--bogus'"},
      {{"-x", "a.png"}, "unknown option '-x'"},
      {{"--program", "dotpx99", "a.png"}, "unknown program 'dotpx99'"},
      {{"--strip", "wide", "a.png"}, "--strip"},
      {{"--strip=1", "a.png"}, "--strip"},
      {{"--max-height", "64", "a.png"}, "--max-height"},
      {{"--strip", "10", "--max-height", "10", "a.png"}, "smaller than the strip"},
      {{"--program", "dotpx256", "--strip", "20", "a.png"}, "smaller than the strip"},
      {{"--min-match", "1.5", "a.png"}, "--min-match"},
      {{"--min-match", "0.9x", "a.png"}, "--min-match"},
      {{"a.png", "--against"}, "'--against' needs a value"},
      {{}, "no stereogram given"},
      {{"a.png", "b.png"}, "one stereogram at a time"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {bin("reveal")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.words);
    expect_one_line_failure(run(argv), 2, c.words);
  }
}

}  // namespace
}  // namespace dotpx::test
