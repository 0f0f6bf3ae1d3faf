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
// screen and its stereogram), and dotpx256 from a GIF. These are the inputs whose picture the
// viewer shows by a rule that stays as it is.
//
// To record the references again (only when a stereogram is meant to change):
//   DOTPX_IDENTICAL_RECORD=$PWD/tests/fixtures/identical/screens.txt build/tests/dotpx_tests
//     --gtest_filter='IdenticalOutput.*'
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace dotpx::test {
namespace {

struct Case {
  const char* program;
  const char* input;
  int snapshots;  // how many screens the run saves (shot-1.png, shot-2.png, ...)
};

const Case kCases[] = {
    {"dotpx16", "shapes16.png", 1},  {"dotpx16b", "shapes16.png", 1},
    {"dotpx16", "grey4.png", 1},     {"dotpx16", "rgb.png", 1},
    {"dotpx16", "shapes16.gif", 1},  {"dotpx16", "dome256.png", 1},
    {"dotpx256", "dome256.png", 2},  {"dotpx256", "dome256.gif", 2},
};

// 64-bit FNV-1a.
uint64_t fnv1a(const uint8_t* data, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// One line a snapshot: program, input, number, size, hash of the indexes, hash of the palette.
std::string describe(const Case& c, int n, const SnapshotImage& shot) {
  std::vector<uint8_t> palette;
  for (const Rgb& colour : shot.palette) palette.insert(palette.end(), {colour.r, colour.g, colour.b});
  std::ostringstream line;
  line << c.program << ' ' << c.input << ' ' << n << ' ' << shot.width << 'x' << shot.height << ' '
       << std::hex << fnv1a(shot.indexes.data(), shot.indexes.size()) << ' '
       << fnv1a(palette.data(), palette.size());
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

}  // namespace
}  // namespace dotpx::test
