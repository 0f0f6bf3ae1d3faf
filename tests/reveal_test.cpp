// SPDX-License-Identifier: GPL-2.0-or-later
// reveal, the depth checker: recovery on stereograms made here from the samples' heights, both
// faithful ones and ones with a renderer's likely mistakes; the programs' own stereograms end to
// end; how pictures are read; what it writes; and its answers to bad files and bad options.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "reveal/any_stereogram.h"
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
    const RunResult r = run({bin("reveal"), "--program", "dotpx16", "--against", picture,
                             "--min-match", "0.95", stereogram});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
  }
}

TEST(RevealOutputs, DepthIsGreyWhiteNearAndTheAnaglyphShiftsNearThingsApart) {
  TempDir dir;
  const Grid<uint8_t> heights = square_heights();
  const std::string stereogram =
      save(dir, "st.png", make_stereogram(heights, kDotpx16Shape, Mistake::NONE));
  const RunResult r = run({bin("reveal"), "--program", "dotpx16", "-o", dir / "depth.png",
                           "--anaglyph", dir / "3d.png", stereogram});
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
  expect_one_line_failure(run({bin("reveal"), "--program", "dotpx16", stereogram}), 1,
                          "is 300 x 200 pixels, but a dotpx16 stereogram is 640 x 350");
}

TEST(RevealFiles, BadFilesAreOneClearLineAndStatusOne) {
  TempDir dir;
  const std::string good =
      save(dir, "good.png", make_stereogram(square_heights(), kDotpx16Shape, Mistake::NONE));
  std::ofstream(dir / "text.png") << "this is not a picture\n";
  std::ofstream(dir / "bad.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0 and then no JPEG";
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
      {{dir / "bad.jpg"}, "bad.jpg: not a JPEG reveal can read"},
      // Pictures and noise hold no stereogram of any maker.
      {{shapes}, "no random-dot stereogram found in it"},
      {{dome}, "no random-dot stereogram found in it"},
      {{dir / "noise.png"}, "no random-dot stereogram found in it"},
      {{dir / "white.png"}, "no random-dot stereogram found in it"},
      {{"--against", dome, good}, dome + ": is 320 x 200 pixels, but the stereogram is 640 x 350"},
      {{"--against", dir / "missing.png", good}, "missing.png: no such file"},
      {{"-o", dir / "no/such/folder/depth.png", good}, "depth.png: cannot be written"},
      {{"--pam", "-o", dir / "no/such/folder/depth.pgm", good}, "depth.pgm: cannot be written"},
      {{"--anaglyph", dir / "no/such/folder/3d.png", good}, "3d.png: cannot be written"},
      {{"--linked", dir / "no/such/folder/mask.png", good}, "mask.png: cannot be written"},
      // One of the programs' stereograms is read as that program makes it.
      {{"--program", "dotpx16", shapes}, "is not a black-and-white stereogram"},
      {{"--program", "dotpx16", dome}, "is 320 x 200 pixels, but a dotpx16 stereogram is 640 x 350"},
      {{"--program", "dotpx16", dir / "noise.png"},
       "no dotpx16 stereogram (strip 60, heights 0 to 15) in it"},
      {{"--program", "dotpx16", dir / "white.png"}, "no dotpx16 stereogram"},
      // A picture of another size is compared as the program's screen showed it, and differs.
      {{"--program", "dotpx16", "--against", dome, good},
       "of the rebuilt pixels have the height of " + dome},
      {{"--program", "dotpx256", "--against", shapes, good},
       "of the rebuilt pixels have the height of " + shapes},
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
      {{"--program", "dotpx16", "--max-height", "64", "a.png"}, "--max-height"},
      {{"--max-height", "4096", "a.png"}, "--max-height"},
      {{"--program", "dotpx16", "--strip", "10", "--max-height", "10", "a.png"},
       "smaller than the strip"},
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

namespace dotpx::test {
namespace {

// --- Stereograms of another maker: netpbm's pamstereogram, as PNG and as JPEG.

bool have_tools() {
  return run({"/bin/sh", "-c",
              "for t in pamstereogram pamtopnm pnmtopng pamscale pamdepth cjpeg; do "
              "command -v $t >/dev/null || exit 1; done"})
             .status == 0;
}

// A grey picture read back: its samples, one byte a pixel.
std::vector<uint8_t> grey_of(const std::string& path, int width, int height) {
  const ReadPng png = read_png(path);
  EXPECT_EQ(png.width, width) << path;
  EXPECT_EQ(png.height, height) << path;
  EXPECT_EQ(png.format, PNG_FORMAT_GRAY) << path;
  return png.bytes;
}

// How well a recovered depth (grey) follows a depth map over the linked pixels: each grey
// value of the depth is given the map value most of its pixels have; those must rise with the
// grey (white near in both), and the share of pixels whose map value is their grey's is the
// agreement. Written here on its own, not taken from reveal.
struct Check {
  double linked_share = 0;  // of all pixels
  double agreement = 0;     // of the linked ones
  bool rising = true;
  int darkest = 255, brightest = 0;
};
Check check_depth(const std::vector<uint8_t>& depth, const std::vector<uint8_t>& linked,
                  const std::vector<uint8_t>& map) {
  Check c;
  std::vector<std::array<long, 256>> pairs(256);
  for (auto& row : pairs) row.fill(0);
  long count = 0;
  for (size_t i = 0; i < depth.size(); ++i) {
    if (linked[i] == 0) continue;
    ++pairs[depth[i]][map[i]];
    ++count;
    c.darkest = std::min<int>(c.darkest, depth[i]);
    c.brightest = std::max<int>(c.brightest, depth[i]);
  }
  if (count == 0) return c;
  c.linked_share = static_cast<double>(count) / depth.size();
  long agree = 0;
  int last_map = -1;
  for (int d = 0; d < 256; ++d) {
    const auto& row = pairs[d];
    const auto most = std::max_element(row.begin(), row.end());
    long pixels = 0;
    for (long n : row) pixels += n;
    agree += *most;
    // A grey that only a few pixels have may sit at an edge between two map values.
    if (pixels * 200 < count) continue;
    const int m = static_cast<int>(most - row.begin());
    if (m < last_map) c.rising = false;
    last_map = m;
  }
  c.agreement = static_cast<double>(agree) / count;
  return c;
}

// The bundled samples as grey depth maps: each colour number is a height, spread over 0 to 255.
std::string grey_map(const TempDir& dir, const std::string& sample, const std::string& name) {
  const SnapshotImage image = load(source(sample));
  const int top = std::max(1, static_cast<int>(*std::max_element(image.indexes.begin(),
                                                                  image.indexes.end())));
  std::string pgm = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) +
                    "\n255\n";
  for (uint8_t v : image.indexes) pgm.push_back(static_cast<char>(v * 255 / top));
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary) << pgm;
  return path;
}

struct ForeignCase {
  const char* sample;
  const char* options;  // pamstereogram's
  int width, height;    // 0: the sample's own size
  // Whether the map's brighter values are nearer, as the stereogram shows them: a cross-eyed
  // stereogram shows the map's far as near to eyes that look through it.
  bool rising = true;
};
const ForeignCase kForeign[] = {
    {"samples/shapes16.png", "-color", 0, 0},
    {"samples/shapes16.png", "-grayscale", 0, 0},
    {"samples/shapes16.png", "-grayscale -maxval 1", 0, 0},
    {"samples/shapes16.png", "-blackandwhite", 0, 0},
    {"samples/shapes16.png", "-color -planes 30,60", 0, 0},
    {"samples/shapes16.png", "-color -eyesep 2.0 -dpi 72", 0, 0},
    {"samples/shapes16.png", "-color -magnifypat 2", 0, 0},  // dots of 2 x 2 pixels
    {"samples/shapes16.png", "-grayscale -crosseyed", 0, 0, false},
    {"samples/shapes16.png", "-color", 1024, 768},
    {"samples/shapes16.png", "-blackandwhite", 1024, 768},
    {"samples/dome256.png", "-color", 0, 0},
    {"samples/dome256.png", "-grayscale -maxval 1", 640, 400},
};

// Makes the case's depth map (PNG) and stereogram (PAM) in `dir`; false when a tool failed.
bool make_foreign(const TempDir& dir, const ForeignCase& c, std::string& map_png,
                  std::string& pam) {
  std::string map = grey_map(dir, c.sample, "map.pgm");
  if (c.width > 0) {
    const std::string scaled = dir / "scaled.pgm";
    const RunResult r = run({"/bin/sh", "-c",
                             "pamscale -nomix -xsize " + std::to_string(c.width) + " -ysize " +
                                 std::to_string(c.height) + " '" + map + "' > '" + scaled + "'"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return false;
    map = scaled;
  }
  map_png = dir / "map.png";
  pam = dir / "st.pam";
  const RunResult made =
      run({"/bin/sh", "-c",
           "pnmtopng '" + map + "' > '" + map_png + "' && pamstereogram -randomseed 7 " +
               c.options + " '" + map + "' > '" + pam + "'"});
  EXPECT_EQ(made.status, 0) << made.err;
  return made.status == 0;
}

void expect_revealed(const std::string& map_png, const std::string& stereogram,
                     double min_agreement, bool rising) {
  const std::string depth = stereogram + ".depth.png", linked = stereogram + ".linked.png";
  const RunResult r = run({bin("reveal"), "--against", map_png, "--min-match",
                           std::to_string(min_agreement), "-o", depth, "--linked", linked,
                           stereogram});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The one line of what was found comes first.
  EXPECT_NE(r.out.find(": repeat "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(rising ? "best rising mapping" : "best falling mapping"), std::string::npos)
      << r.out;
  const ReadPng map = read_png(map_png);
  const std::vector<uint8_t> d = grey_of(depth, map.width, map.height);
  const std::vector<uint8_t> l = grey_of(linked, map.width, map.height);
  if (d.size() != map.bytes.size() || l.size() != map.bytes.size()) return;
  std::vector<uint8_t> values = map.bytes;
  if (!rising) {
    for (uint8_t& v : values) v = static_cast<uint8_t>(255 - v);
  }
  const Check c = check_depth(d, l, values);
  EXPECT_GE(c.agreement, min_agreement);
  EXPECT_TRUE(c.rising) << "nearer must be brighter";
  // The first repeat of a 320-pixel picture is 40 % of it.
  EXPECT_GE(c.linked_share, 0.4);
  EXPECT_EQ(c.darkest, 0);
  EXPECT_EQ(c.brightest, 255);
}

// Each case as a PNG (at least 90 % agree) and as a JPEG of quality 90 (at least 80 %).
class RevealForeign : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(RevealForeign, PamstereogramOfTheSampleComesBack) {
  if (!have_tools()) GTEST_SKIP() << "netpbm or cjpeg is not installed";
  const auto [index, jpeg] = GetParam();
  const ForeignCase& c = kForeign[index];
  SCOPED_TRACE(std::string(c.sample) + " " + c.options);
  TempDir dir;
  std::string map_png, pam;
  ASSERT_TRUE(make_foreign(dir, c, map_png, pam));
  const std::string picture = dir / (jpeg ? "st.jpg" : "st.png");
  const std::string convert = jpeg ? "pamdepth 255 '" + pam +
                                         "' 2>/dev/null | pamtopnm | cjpeg -quality 90 > '" +
                                         picture + "'"
                                   : "pamtopnm '" + pam + "' | pnmtopng > '" + picture + "'";
  ASSERT_EQ(run({"/bin/sh", "-c", convert}).status, 0);
  expect_revealed(map_png, picture, jpeg ? 0.8 : 0.9, c.rising);
}

INSTANTIATE_TEST_SUITE_P(
    Pamstereogram, RevealForeign,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(kForeign))), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<int, bool>>& info) {
      return "case" + std::to_string(std::get<0>(info.param)) +
             (std::get<1>(info.param) ? "_jpeg" : "_png");
    });

TEST(RevealPrograms, TheirStereogramsDecodeWithoutProgram) {
  if (!have_viewer()) GTEST_SKIP() << "vpic is not built: the programs would draw a blank picture";
  for (const ProgramCase& p : kPrograms) {
    SCOPED_TRACE(p.program);
    TempDir dir;
    const std::string stereogram = run_program(p, dir);
    const RunResult r = run({bin("reveal"), "-o", dir / "depth.png", "--linked",
                             dir / "linked.png", stereogram});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("the depth at the right pixel of each pair"), std::string::npos) << r.out;
    const Grid<uint8_t> heights = sample_heights(p);
    const Check c = check_depth(grey_of(dir / "depth.png", kWidth, kHeight),
                                grey_of(dir / "linked.png", kWidth, kHeight), heights.cells);
    EXPECT_GE(c.agreement, p.min_match - 0.02);
    EXPECT_TRUE(c.rising);
    EXPECT_GE(c.linked_share, 0.7);
  }
}

// --- Standard input and output, and writes that fail.

TEST(RevealStreams, StandardInputPipesAndStandardOutput) {
  TempDir dir;
  const std::string st =
      save(dir, "st.png", make_stereogram(square_heights(), kDotpx16Shape, Mistake::NONE));
  ASSERT_EQ(run({bin("reveal"), "-o", dir / "file.png", st}).status, 0);
  std::ifstream file(dir / "file.png", std::ios::binary);
  const std::string from_file((std::istreambuf_iterator<char>(file)), {});
  const std::string reveal = bin("reveal");

  // The same picture from a file, from standard input, a pipe and a process substitution.
  for (const std::string& command :
       {"'" + reveal + "' -o - - < '" + st + "'", "cat '" + st + "' | '" + reveal + "' -o - -",
        "'" + reveal + "' -o - <(cat '" + st + "')",
        "'" + reveal + "' --program dotpx16 -o - - < '" + st + "'"}) {
    SCOPED_TRACE(command);
    const RunResult r = run({"/bin/bash", "-c", command});
    EXPECT_EQ(r.status, 0) << r.err;
    // The report goes to standard error when the picture takes standard output.
    EXPECT_EQ(r.err.rfind("reveal: ", 0), 0u) << r.err;
    if (command.find("--program") == std::string::npos) {
      EXPECT_EQ(r.out, from_file);
    }
    EXPECT_EQ(r.out.rfind("\x89PNG", 0), 0u);
  }
  const RunResult pam = run({"/bin/bash", "-c", "'" + reveal + "' --pam -o - - < '" + st + "'"});
  EXPECT_EQ(pam.status, 0) << pam.err;
  EXPECT_EQ(pam.out.rfind("P5\n640 350\n255\n", 0), 0u);
  EXPECT_EQ(pam.out.size(), std::string("P5\n640 350\n255\n").size() + 640 * 350);
  const RunResult ppm =
      run({"/bin/bash", "-c", "'" + reveal + "' --pam --anaglyph - - < '" + st + "'"});
  EXPECT_EQ(ppm.out.rfind("P6\n640 350\n255\n", 0), 0u);

  struct Case {
    std::string command;
    int status;
    std::string words;
  } const cases[] = {
      {"'" + reveal + "' --help > /dev/full", 1, "standard output: cannot be written"},
      {"'" + reveal + "' -V > /dev/full", 1, "standard output: cannot be written"},
      {"'" + reveal + "' -o - '" + st + "' > /dev/full", 1, "standard output: cannot be written"},
      {"'" + reveal + "' '" + st + "' > /dev/full", 1, "standard output: cannot be written"},
      {"'" + reveal + "' - < /dev/null", 1, "standard input: the file is empty"},
      {"'" + reveal + "' -o - --anaglyph - '" + st + "'", 2, "only one picture"},
      {"'" + reveal + "' --against - - < '" + st + "'", 2, "cannot both come from standard input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    expect_one_line_failure(run({"/bin/bash", "-c", c.command}), c.status, c.words);
  }
  // The report on a full standard error, with the picture on standard output.
  EXPECT_EQ(run({"/bin/bash", "-c", "'" + reveal + "' -o - '" + st + "' 2>/dev/full >/dev/null"})
                .status,
            1);
  const RunResult help = run({bin("reveal"), "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: reveal ", 0), 0u);
  const RunResult version = run({bin("reveal"), "-V"});
  EXPECT_EQ(version.out.rfind("reveal (dotpx) ", 0), 0u);
}

}  // namespace
}  // namespace dotpx::test

namespace dotpx::test {
namespace {

TEST(RevealPlacement, AStereogramBuiltFromTheRightHasItsDepthAtTheLeftPixel) {
  // A maker that builds each row from the right keeps a pair's depth at its left pixel: the
  // programs' stereogram of the mirrored heights, mirrored back.
  const Grid<uint8_t> heights = square_heights();
  Grid<uint8_t> mirrored(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) mirrored.at(x, y) = heights.at(kWidth - 1 - x, y);
  }
  const Grid<uint8_t> st = make_stereogram(mirrored, kDotpx16Shape, Mistake::NONE, 11);
  Grid<uint8_t> back(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) back.at(x, y) = st.at(kWidth - 1 - x, y);
  }
  TempDir dir;
  const std::string stereogram = save(dir, "left.png", back);
  const RunResult r = run({bin("reveal"), "-o", dir / "depth.png", "--linked", dir / "linked.png",
                           stereogram});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("repeat 45 to 60 pixels, 3 levels"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the depth at the left pixel of each pair"), std::string::npos) << r.out;
  const Check c = check_depth(grey_of(dir / "depth.png", kWidth, kHeight),
                              grey_of(dir / "linked.png", kWidth, kHeight), heights.cells);
  EXPECT_GE(c.agreement, 0.97);
  EXPECT_TRUE(c.rising);
}

TEST(RevealAgreement, TheBestMonotoneMappingOfTheLevels) {
  // Recovered levels 0 to 3 on a row each; the map's values per level, 10 pixels each.
  struct Row {
    const char* name;
    std::vector<std::vector<uint8_t>> map;  // for each recovered level, its pixels' map values
    double share;
    bool rising;
  } const rows[] = {
      {"one to one", {{0}, {10}, {20}, {30}}, 1.0, true},
      {"two levels on one map value", {{0}, {0}, {20}, {30}}, 1.0, true},
      {"falling", {{30}, {20}, {10}, {0}}, 1.0, false},
      // Level 2's map value lies below level 1's: a monotone mapping cannot give both their
      // value, so the larger one (level 1 with 20 pixels) keeps its own.
      {"one out of order", {{0}, {20, 20}, {10}, {30}}, 0.8, true},
      // Half of level 1's pixels say 5, half 15: either is monotone.
      {"split", {{0, 0}, {5, 15}, {20, 20}, {30, 30}}, 0.875, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t width = 0;
    for (const auto& v : row.map) width = std::max(width, v.size() * 10);
    reveal::Found found;
    found.shortest_px = 50;
    found.longest_px = 53;
    found.level = Grid<uint8_t>(static_cast<int>(width), 4);
    found.linked = Grid<uint8_t>(static_cast<int>(width), 4);
    Grid<uint8_t> map(static_cast<int>(width), 4);
    for (int level = 0; level < 4; ++level) {
      const auto& values = row.map[level];
      for (size_t k = 0; k < values.size() * 10; ++k) {
        found.level.at(static_cast<int>(k), level) = static_cast<uint8_t>(level);
        found.linked.at(static_cast<int>(k), level) = 1;
        map.at(static_cast<int>(k), level) = values[k / 10];
      }
    }
    const reveal::Agreement a = reveal::agree_with_map(found, map);
    EXPECT_NEAR(a.share(), row.share, 1e-9);
    EXPECT_EQ(a.rising, row.rising);
  }
}

}  // namespace
}  // namespace dotpx::test
