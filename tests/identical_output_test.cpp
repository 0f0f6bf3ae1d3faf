// SPDX-License-Identifier: GPL-2.0-or-later
// Every kind of input gives the stereogram it has always given: the programs run headless with a
// fixed clock on pictures that netpbm makes from the bundled samples
// (tests/fixtures/identical/make_inputs.sh), and every snapshot's colour indexes and palette are
// compared, by hash, with those recorded in tests/fixtures/identical/screens.txt. The file bytes
// are not compared: how a snapshot is compressed is free to change, what it shows is not.
//
// Covered: a PNG with a 16-entry colour palette (dotpx16 and dotpx16b), a 4-bit grey PNG, a
// true-colour PNG (mapped by luminance), a GIF with a 16-entry colour table, and a 256-colour
// PNG both on the 16-colour screen (mapped by luminance) and through dotpx256 (its capture
// screen and its stereogram), and dotpx256 from a GIF (its capture's indexes, its stereogram).
// These are the inputs whose picture the viewer shows by a rule that stays as it is; left out
// are 8-bit grey PNGs, palettes of fewer than 16 entries and the formats SDL2_image reads now.
// Below, snapshots read back exactly, and the two depth passes against their pixel steps on
// screens no picture makes.
//
// To record the references again (only when a stereogram is meant to change):
//   DOTPX_IDENTICAL_RECORD=$PWD/tests/fixtures/identical/screens.txt build/tests/dotpx_tests
//     --gtest_filter='IdenticalOutput.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/snapshot.h"
#include "stereo/height_map.h"
#include "stereo/in_place.h"
#include "stereo/scaled.h"
#include "tests/test_support.h"

namespace dotpx::test {
namespace {

struct Case {
  const char* program;
  const char* input;
  int snapshots;  // how many screens the run saves (shot-1.png, shot-2.png, ...)
  // The first save whose palette is compared: the GIF of the 256-colour sample has a colour
  // table of 32 entries, and what the 256-colour screen shows for the 224 it lacks is the
  // viewer's to choose; its indexes are compared all the same.
  int palette_from = 1;
};

const Case kCases[] = {
    {"dotpx16", "shapes16.png", 1},  {"dotpx16b", "shapes16.png", 1},
    {"dotpx16", "grey4.png", 1},     {"dotpx16", "rgb.png", 1},
    {"dotpx16", "shapes16.gif", 1},  {"dotpx16", "dome256.png", 1},
    {"dotpx256", "dome256.png", 2},  {"dotpx256", "dome256.gif", 2, 2},
};

// 64-bit FNV-1a.
uint64_t fnv1a(const uint8_t* data, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// One line a snapshot: program, input, number, size, hash of the indexes, hash of the palette
// (or "-" where it is not compared).
std::string describe(const Case& c, int n, const SnapshotImage& shot) {
  std::vector<uint8_t> palette;
  for (const Rgb& colour : shot.palette) palette.insert(palette.end(), {colour.r, colour.g, colour.b});
  std::ostringstream line;
  line << c.program << ' ' << c.input << ' ' << n << ' ' << shot.width << 'x' << shot.height << ' '
       << std::hex << fnv1a(shot.indexes.data(), shot.indexes.size()) << ' ';
  if (n >= c.palette_from) {
    line << fnv1a(palette.data(), palette.size());
  } else {
    line << '-';
  }
  return line.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

TEST(IdenticalOutput, EveryInputKindGivesTheRecordedScreens) {
  TempDir dir;
  const std::string make = source("tests/fixtures/identical/make_inputs.sh");
  RunResult made = run({"/bin/bash", make, dir / "in"});
  ASSERT_EQ(made.status, 0) << made.err;

  std::vector<std::string> got;
  for (const Case& c : kCases) {
    const std::string out = dir / (std::string(c.program) + "-" + c.input);
    ASSERT_TRUE(std::filesystem::create_directory(out)) << out;
    RunResult r = run({bin(c.program), dir / "in/" + c.input}, {{"DOTPX_VIDEO", "headless"},
                                                      {"DOTPX_CLOCK", "12:34:56.78"},
                                                      {"DOTPX_SNAPSHOT", out + "/shot-%d.png"}});
    ASSERT_EQ(r.status, 0) << c.program << ' ' << c.input << ": " << r.err;
    for (int n = 1; n <= c.snapshots; ++n) {
      got.push_back(describe(c, n, load(out + "/shot-" + std::to_string(n) + ".png")));
    }
  }

  if (const char* record = std::getenv("DOTPX_IDENTICAL_RECORD")) {
    std::ofstream file(record);
    file << "# program input snapshot size index-hash palette-hash (FNV-1a 64)\n";
    for (const auto& line : got) file << line << '\n';
    ASSERT_TRUE(file.good()) << record;
    GTEST_SKIP() << "recorded " << got.size() << " screens in " << record;
  }
  const std::vector<std::string> want = read_lines(source("tests/fixtures/identical/screens.txt"));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]);
}

// Snapshots are laid out and compressed by the program itself: libpng must read every index and
// palette entry back, and a 16-colour screen takes four bits a pixel unless it holds a larger
// index (which only another process could have put there).
TEST(IdenticalOutput, SnapshotsReadBackExactly) {
  struct Row {
    AdapterMode mode;
    int odd_index;  // written at one pixel, or -1
    int depth;
  };
  for (const Row& row : {Row{AdapterMode::EGA_640x350x16, -1, 4}, Row{AdapterMode::EGA_640x350x16, 200, 8},
                         Row{AdapterMode::VGA_320x200x256, -1, 8}}) {
    auto adapter = std::make_unique<Adapter>();
    reset_to_mode(*adapter, row.mode);
    const ModeInfo& info = mode_info(row.mode);
    const int size = info.width_px * info.height_px;
    uint32_t seed = 3;
    for (int i = 0; i < size; ++i) {
      seed = seed * 1103515245u + 12345u;
      adapter->pixels[i] = static_cast<uint8_t>((i < 4096 ? i : seed >> 16) % info.colours);
    }
    for (int i = 0; i < info.colours; ++i) {
      adapter->palette[i] = Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)};
    }
    if (row.odd_index >= 0) adapter->pixels[size - 1] = static_cast<uint8_t>(row.odd_index);

    TempDir dir;
    std::string error;
    ASSERT_TRUE(write_snapshot(dir / "s.png", *adapter, CreateMode::NEW_ONLY, error)) << error;
    const SnapshotImage shot = load(dir / "s.png");
    ASSERT_EQ(shot.width, info.width_px);
    ASSERT_EQ(shot.height, info.height_px);
    EXPECT_TRUE(std::equal(shot.indexes.begin(), shot.indexes.end(), adapter->pixels)) << info.name;
    ASSERT_EQ(shot.palette.size(), static_cast<size_t>(info.colours));
    for (int i = 0; i < info.colours; ++i) {
      EXPECT_EQ(shot.palette[i].r, adapter->palette[i].r);
      EXPECT_EQ(shot.palette[i].g, adapter->palette[i].g);
      EXPECT_EQ(shot.palette[i].b, adapter->palette[i].b);
    }
    std::ifstream file(dir / "s.png", std::ios::binary);
    std::string head(26, '\0');
    file.read(head.data(), 26);
    EXPECT_EQ(static_cast<int>(head[24]), row.depth) << info.name << ": the bit depth in IHDR";
  }
}

// The depth passes work on whole rows; what they must give is what the pixel steps give, done
// one read_pixel and write_pixel at a time. Screens the programs never make are the test: bytes
// beyond the mode's colours (another process may have written them), heights beyond the strip,
// negative heights, and rows where only some pixels are odd.
struct Screen {
  explicit Screen(Form form) : adapter(std::make_unique<Adapter>()) {
    reset_to_mode(*adapter, AdapterMode::TEXT_80x25);
    PlatformSetup setup;
    setup.adapter = adapter.get();
    setup.form = form;
    pc = std::make_unique<Platform>(std::move(setup));
    pc->set_mode(Mode::EGA_640x350x16);
  }
  std::vector<uint8_t> plane() const { return {adapter->pixels, adapter->pixels + 640 * 350}; }
  std::unique_ptr<Adapter> adapter;
  std::unique_ptr<Platform> pc;
};

enum class Bytes { HEIGHTS, ANY, SOME_ROWS_ANY };

void fill(Adapter& adapter, Bytes bytes, uint32_t seed) {
  for (int i = 0; i < 640 * 350; ++i) {
    seed = seed * 1103515245u + 12345u;
    const auto r = static_cast<uint8_t>(seed >> 16);
    const bool any = bytes == Bytes::ANY || (bytes == Bytes::SOME_ROWS_ANY && (i / 640) % 7 == 3 &&
                                             (i % 640) % 97 == 5);
    adapter.pixels[i] = any ? r : static_cast<uint8_t>(r & 15);
  }
}

TEST(IdenticalOutput, InPlaceDepthPassDoesThePixelSteps) {
  for (const auto* settings : {&in_place::DOTPX16, &in_place::DOTPX16B}) {
    for (Bytes bytes : {Bytes::HEIGHTS, Bytes::ANY, Bytes::SOME_ROWS_ANY}) {
      const Form form = settings == &in_place::DOTPX16 ? Form::SHARED : Form::DOTPX16B;
      const int16_t width = settings->strip_width;
      Screen got(form), want(form);
      fill(*got.adapter, bytes, 7);
      fill(*want.adapter, bytes, 7);
      in_place::three_dee(*got.pc, *settings, width);
      for (int16_t strip = 1; strip <= in_place::strips_to_rebuild(*settings, width); ++strip) {
        for (int16_t y = settings->first_row; y <= settings->last_row; ++y) {
          for (int16_t x = 0; x < width; ++x) {
            const auto thisx = static_cast<int16_t>(width * strip + x);
            int16_t thispix = want.pc->read_pixel(thisx, y);
            thispix = want.pc->read_pixel(static_cast<int16_t>(thisx - width + thispix), y);
            want.pc->write_pixel(thisx, y, thispix);
          }
        }
      }
      EXPECT_EQ(got.plane(), want.plane()) << "strip width " << width << ", bytes " << int(bytes);
    }
  }
}

TEST(IdenticalOutput, ScaledDepthPassDoesThePixelSteps) {
  const scaled::ScreenSettings settings;
  const int16_t strip_width = 60;
  // Heights as the capture gives them (0 to 28), then some beyond the strip and below 0.
  for (int16_t odd : {0, 75, -70, 32767}) {
    auto map = HeightMap::create();
    for (int r = 0; r < HeightMap::kRows; ++r) {
      for (int c = 0; c < HeightMap::kColumns; ++c) (*map)(c, r) = static_cast<int16_t>((c * 7 + r * 3) % 29);
    }
    (*map)(300, 100) = odd;
    (*map)(320, 50) = 20;  // the column the pass reads as 0
    for (Bytes bytes : {Bytes::HEIGHTS, Bytes::SOME_ROWS_ANY}) {
      Screen got(Form::SHARED), want(Form::SHARED);
      fill(*got.adapter, bytes, 11);
      fill(*want.adapter, bytes, 11);
      scaled::three_dee(*got.pc, settings, *map, strip_width);
      for (int16_t i = 1; i <= 10; ++i) {
        for (int16_t y = 10; y <= 349; ++y) {
          for (int16_t k = 0; k < strip_width; ++k) {
            const auto x = static_cast<int16_t>(strip_width * i + k);
            const int16_t mc = scaled::map_coordinate(x), mr = scaled::map_coordinate(y);
            const int16_t h = (mc < 320 && mr < 200) ? (*map)(mc, mr) : 0;
            want.pc->write_pixel(x, y, want.pc->read_pixel(static_cast<int16_t>(x - strip_width + h), y));
          }
        }
      }
      EXPECT_EQ(got.plane(), want.plane()) << "odd height " << odd << ", bytes " << int(bytes);
    }
  }
}

}  // namespace
}  // namespace dotpx::test
