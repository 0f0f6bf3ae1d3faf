// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line splitter, the height-map capture and the scaled renderer's map lookup, on
// an in-memory adapter.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "stereo/comline.h"
#include "stereo/height_map.h"
#include "stereo/in_place.h"
#include "stereo/scaled.h"
#include "tests/fakes.h"

namespace dotpx {
namespace {

struct Screen {
  Screen() {
    adapter = std::make_unique<Adapter>();
    reset_to_mode(*adapter, AdapterMode::TEXT_80x25);
    PlatformSetup setup;
    setup.adapter = adapter.get();
    setup.terminal = &terminal;
    pc = std::make_unique<Platform>(std::move(setup));
  }
  std::unique_ptr<Adapter> adapter;
  test::RecordingTerminal terminal;
  std::unique_ptr<Platform> pc;
};

TEST(Comline, CommandTails) {
  struct Case {
    std::u16string tail;
    int16_t max_args;
    int16_t num_args;
    std::vector<std::u16string> words;
  };
  // u'\u0120' and u'\u0109' are a blank and a tab inside one of the program's arguments.
  const Case cases[] = {
      {u"", 1, 0, {u""}},
      {u" \t  \t", 1, 0, {u""}},
      {u"\tPIC.PNG", 1, 1, {u"PIC.PNG"}},
      {u"A.PNG B.PNG", 1, 1, {u"A.PNG"}},
      {u"A.PNG\tB.PNG", 2, 2, {u"A.PNG", u"B.PNG"}},
      {u"/", 1, 1, {u"/"}},
      {u"--", 1, 1, {u"--"}},
      {u"X\x01Y /A", 2, 2, {u"X\x01Y", u"/A"}},
      {u"ONE  TWO   THREE ", 3, 3, {u"ONE", u"TWO", u"THREE"}},
      {u"ONE TWO THREE", 2, 2, {u"ONE", u"TWO"}},
      {u"MY\u0120PICTURE.PNG B.PNG", 1, 1, {u"MY\u0120PICTURE.PNG"}},
      {u"\u0120A\u0109B\u0120 C", 2, 2, {u"\u0120A\u0109B\u0120", u"C"}},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    Args args(c.max_args);
    int16_t num = -1;
    COMLINE(c.tail, num, args, c.max_args);
    EXPECT_EQ(num, c.num_args) << "case " << n;
    for (int16_t i = 1; i <= static_cast<int16_t>(c.words.size()); ++i) {
      EXPECT_TRUE(args(i) == c.words[i - 1]) << "case " << n << " word " << i;
    }
  }
  // The viewer gets the word's bytes: blanks and tabs as they were typed.
  EXPECT_EQ(tail_bytes(u"\u0120A\u0109B\u00C3"), " A\tB\xC3");
}

TEST(HeightCapture, QuantiserOverEveryIndex) {
  for (int c = 0; c <= 255; ++c) {
    // floor((c + 4) / 9), written apart from the rounding the capture uses.
    ASSERT_EQ(quantise_colour(static_cast<int16_t>(c)), (c + 4) / 9) << c;
  }
  EXPECT_EQ(quantise_colour(4), 0);
  EXPECT_EQ(quantise_colour(5), 1);
  EXPECT_EQ(quantise_colour(13), 1);
  EXPECT_EQ(quantise_colour(14), 2);
  EXPECT_EQ(quantise_colour(255), 28);
}

// Paints the capture window of a 320 x 200 screen with `colour_at(x, y)`, everything else with
// index 200, captures, and returns the map.
template <typename F>
std::unique_ptr<HeightMap> capture(F colour_at) {
  Screen s;
  s.pc->set_mode(Mode::VGA_320x200x256);
  for (int16_t y = 0; y < 200; ++y) {
    for (int16_t x = 0; x < 320; ++x) {
      const bool window = x >= 30 && y >= 10;
      s.pc->write_pixel(x, y, window ? colour_at(x, y) : 200);
    }
  }
  auto map = HeightMap::create();
  capture_heights(*s.pc, *map, 30);
  return map;
}

TEST(HeightCapture, LoweringExamples) {
  struct Case {
    const char* name;
    std::vector<int16_t> colours;  // repeated across the window
    std::vector<int16_t> heights;  // what each becomes
  };
  const Case cases[] = {
      {"all black", {0}, {0}},
      {"one colour", {77}, {0}},
      {"14 and 255", {14, 255}, {0, 26}},
      {"heights 0, 3 and 10", {2, 27, 90}, {0, 0, 7}},
  };
  for (const Case& c : cases) {
    const size_t n = c.colours.size();
    auto map = capture([&](int x, int y) { return c.colours[(x + y) % n]; });
    for (int y = 10; y <= 199; ++y) {
      for (int x = 30; x <= 319; ++x) {
        ASSERT_EQ((*map)(x, y), c.heights[(x + y) % n]) << c.name << " at " << x << "," << y;
      }
    }
    // Outside the window nothing is written, whatever the screen holds there.
    for (int y = 0; y <= 200; ++y) {
      for (int x = 0; x <= 320; ++x) {
        if (x >= 30 && x <= 319 && y >= 10 && y <= 199) continue;
        ASSERT_EQ((*map)(x, y), 0) << c.name << " outside at " << x << "," << y;
      }
    }
  }
}

TEST(HeightCapture, ThirtyEightProgressTexts) {
  // In the text mode the texts reach the terminal, where they can be read back in order.
  Screen s;
  auto map = HeightMap::create();
  capture_heights(*s.pc, *map, 30);
  std::vector<std::string> expected;
  for (int v : {0,  2,  5,  7,  10, 13, 15, 18, 21, 23, 26, 28, 31, 34, 36, 39, 42, 44, 47,
                49, 52, 55, 57, 60, 63, 65, 68, 71, 73, 76, 78, 81, 84, 86, 89, 92, 94, 97}) {
    expected.push_back(" " + std::to_string(v) + "%");
  }
  EXPECT_EQ(s.terminal.lines, expected);
  EXPECT_EQ(s.terminal.lines.front(), " 0%");
  EXPECT_EQ(s.terminal.lines[18], " 47%");
  EXPECT_EQ(s.terminal.lines[19], " 49%");
  EXPECT_EQ(s.terminal.lines.back(), " 97%");
}

TEST(HeightCapture, ProgressStaysInTheTopTenRows) {
  Screen s;
  s.pc->set_mode(Mode::VGA_320x200x256);
  for (int16_t y = 0; y < 200; ++y) {
    for (int16_t x = 0; x < 320; ++x) s.pc->write_pixel(x, y, 7);
  }
  auto map = HeightMap::create();
  capture_heights(*s.pc, *map, 30);
  for (int16_t y = 8; y < 200; ++y) {
    for (int16_t x = 0; x < 320; ++x) ASSERT_EQ(s.pc->read_pixel(x, y), 7) << x << "," << y;
  }
  // " 97%" covers the first four cells, which hold only text colours.
  for (int16_t y = 0; y < 8; ++y) {
    for (int16_t x = 0; x < 32; ++x) {
      const int v = s.pc->read_pixel(x, y);
      ASSERT_TRUE(v == 0 || v == 15) << x << "," << y;
    }
  }
}

TEST(ScaledRenderer, HalvingWithTiesToEven) {
  struct Case {
    int16_t screen, map;
  };
  for (const Case& c : {Case{60, 30}, Case{61, 30}, Case{62, 31}, Case{63, 32}, Case{64, 32},
                        Case{65, 32}, Case{66, 33}, Case{67, 34}, Case{638, 319},
                        Case{639, 320}, Case{659, 330}, Case{10, 5}, Case{11, 6}, Case{13, 6},
                        Case{14, 7}, Case{346, 173}, Case{347, 174}, Case{349, 174}}) {
    EXPECT_EQ(scaled::map_coordinate(c.screen), c.map) << c.screen;
  }
}

TEST(InPlaceRenderer, StripCounts) {
  EXPECT_EQ(in_place::strips_to_rebuild(in_place::DOTPX16, 60), 10);
  EXPECT_EQ(in_place::strips_to_rebuild(in_place::DOTPX16B, 70), 8);
}

}  // namespace
}  // namespace dotpx
