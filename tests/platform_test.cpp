// SPDX-License-Identifier: GPL-2.0-or-later
// The platform operations on an in-memory adapter: pixels, colour reduction, the round dots,
// text, mode changes in both forms, the keyboard and its script, the random sources and the
// command-length limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_output.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "platform/shared_adapter.h"
#include "platform/snapshot.h"
#include "tests/fakes.h"
#include "tests/test_support.h"

namespace dotpx {
namespace {

using test::RecordingRunner;
using test::RecordingTerminal;

// Puts a Platform together from an in-memory Adapter in text mode, a runner that records commands
// and a terminal that records lines. Most tests drive `pc` and then look either through its own
// calls or straight into `adapter`, `runner` and `terminal`, which `pc` works on by pointer. The
// fields stay open so that a test can change them between calls, such as the outcome the runner
// reports.
struct Rig {
  explicit Rig(Form form = Form::SHARED, Machine machine = Machine::VGA,
               std::string script = "") {
    adapter = std::make_unique<Adapter>();
    reset_to_mode(*adapter, AdapterMode::TEXT_80x25);
    // Set after the reset, so that the machine asked for stands whatever the reset writes, and
    // before the Platform is made.
    adapter->machine = machine;
    PlatformSetup setup;
    setup.adapter = adapter.get();
    setup.form = form;
    setup.program_name = "TESTPROG";
    setup.runner = &runner;
    setup.terminal = &terminal;
    // An empty string stands for "no script" and must not reach the parser, which refuses it as
    // malformed.
    if (!script.empty()) {
      std::string error;
      auto parsed = KeyScript::parse(script, error);
      EXPECT_TRUE(parsed) << error;
      setup.script = ScriptedKeys(*parsed);
    }
    pc = std::make_unique<Platform>(std::move(setup));
  }
  uint8_t at(int x, int y) const {
    return adapter->pixels[y * mode_info(adapter->mode).width_px + x];
  }
  std::unique_ptr<Adapter> adapter;
  RecordingRunner runner;
  RecordingTerminal terminal;
  // Declared last so that it is destroyed first, while the adapter, runner and terminal it was
  // given pointers to still exist.
  std::unique_ptr<Platform> pc;
};

// Each case writes one pixel and checks two things: what reads back, and how many bytes of the
// plane changed. The second catches a write that is off the screen but lands on some other pixel.
TEST(PlatformPixels, ReadAndWriteAtAndPastEveryEdge) {
  struct Case {
    Mode mode;
    int16_t x, y;
    bool on_screen;
  };
  // The points just past the right edge matter most, because their offsets still fall inside the
  // plane. At 640 pixels a row, (659, 10) is offset 10 * 640 + 659 = 7059, which is also (19, 11),
  // so only a check on x itself keeps that pixel unchanged. (639, 349) is the last pixel of the
  // 16-colour mode but outside the 320 x 200 one, and the text mode has no pixels at all.
  const Case cases[] = {
      {Mode::EGA_640x350x16, 0, 0, true},      {Mode::EGA_640x350x16, 639, 349, true},
      {Mode::EGA_640x350x16, 640, 0, false},   {Mode::EGA_640x350x16, -1, 0, false},
      {Mode::EGA_640x350x16, 0, 350, false},   {Mode::EGA_640x350x16, 0, -1, false},
      {Mode::EGA_640x350x16, 659, 10, false},  {Mode::EGA_640x350x16, -32768, 5, false},
      {Mode::VGA_320x200x256, 319, 199, true}, {Mode::VGA_320x200x256, 320, 0, false},
      {Mode::VGA_320x200x256, 0, 200, false},  {Mode::VGA_320x200x256, 639, 349, false},
      {Mode::TEXT_80x25, 0, 0, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.pc->set_mode(c.mode);
    // A copy of the whole record, taken after the mode change, so that the clearing it does is not
    // counted as a change.
    const Adapter before = *rig.adapter;
    rig.pc->write_pixel(c.x, c.y, 9);
    // Compares the full plane, not only the part the mode shows, so that a stray write beyond the
    // visible screen is counted too.
    const int changed = [&] {
      int n = 0;
      for (size_t i = 0; i < sizeof before.pixels; ++i) n += before.pixels[i] != rig.adapter->pixels[i];
      return n;
    }();
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " at " << c.x << "," << c.y);
    // Reading off the screen gives -1, which no colour can be, so it can't be mistaken for a black
    // pixel.
    EXPECT_EQ(rig.pc->read_pixel(c.x, c.y), c.on_screen ? 9 : -1);
    EXPECT_EQ(changed, c.on_screen ? 1 : 0);
  }
}

// Runs one step past both ends of a byte. The low 8 bits are taken first and then, in the
// 16-colour mode, anything above 15 becomes 15; the order shows at 256, which gives 0 and not 15.
TEST(PlatformPixels, ColourReductionOverEveryValue) {
  for (Mode mode : {Mode::EGA_640x350x16, Mode::VGA_320x200x256}) {
    Rig rig;
    rig.pc->set_mode(mode);
    for (int colour = -1; colour <= 256; ++colour) {
      rig.pc->write_pixel(3, 3, static_cast<int16_t>(colour));
      // The second `% 256` makes negative values wrap as a byte does: -1 gives (-1 + 256) % 256 =
      // 255, which is 15 in the 16-colour mode.
      const int low8 = (colour % 256 + 256) % 256;
      const int expected = mode == Mode::EGA_640x350x16 ? std::min(low8, 15) : low8;
      // ASSERT leaves the test at the first wrong value, so a broken rule is reported once and not
      // for every colour after it.
      ASSERT_EQ(rig.pc->read_pixel(3, 3), expected) << "colour " << colour << " mode " << int(mode);
    }
  }
}

// The dot drawn at (cx, cy) in a 640 x 350 screen, as rows of "#" and ".".
std::vector<std::string> dot_rows(Rig& rig, int cx, int cy, int half) {
  std::vector<std::string> rows;
  // The square is 2 * half + 1 pixels a side. With `half` one more than the radius, an empty rim
  // shows that the dot ends where it should.
  for (int y = cy - half; y <= cy + half; ++y) {
    std::string row;
    for (int x = cx - half; x <= cx + half; ++x) {
      // Rows or columns off the screen read as -1 and so come out as ".", which lets a caller pass
      // a square that hangs over an edge.
      row += rig.pc->read_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y)) == 15 ? '#' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

// Scans the whole 640 x 350 screen, so a total equal to the dot's own pixel count also proves that
// nothing was drawn elsewhere.
int count_colour(Rig& rig, int colour) {
  int n = 0;
  for (int16_t y = 0; y < 350; ++y) {
    for (int16_t x = 0; x < 640; ++x) n += rig.pc->read_pixel(x, y) == colour;
  }
  return n;
}

// The rows add up as 3 + 7 + 9 + 9 + 9 + 7 + 3 = 47. The dot is 9 pixels wide but only 7 rows
// high, so rows 0 and 8 stay empty although the radius is 4.
TEST(PlatformDots, CircleFillRadiusFourIsFortySevenPixels) {
  Rig rig;
  rig.pc->set_mode(Mode::EGA_640x350x16);
  // Colour 16 also tests the fill's boundary: the outline is in the plane as 15, so a fill that
  // looked for 16 would not find it.
  rig.pc->fill_dot(290.0f, 4.0f, 4.0f, 16, DotShape::CIRCLE_FILL);
  // Columns 285 to 295, rows 0 to 8; colour 16 is drawn as 15.
  std::vector<std::string> got;
  for (int16_t y = 0; y <= 8; ++y) {
    std::string row;
    for (int16_t x = 285; x <= 295; ++x) row += rig.pc->read_pixel(x, y) == 15 ? '#' : '.';
    got.push_back(row);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "...........", "....###....", "..#######..", ".#########.", ".#########.",
                     ".#########.", "..#######..", "....###....", "..........."}));
  EXPECT_EQ(count_colour(rig, 15), 47);
}

// This shape reaches 4 pixels in both directions, so it has 9 rows: 3 + 7 + 7 + 9 + 9 + 9 + 7 + 7
// + 3 = 61. The square asked for starts at row -1, which is off the screen and reads as empty.
TEST(PlatformDots, BoxEllipseRadiusFourIsSixtyOnePixels) {
  Rig rig;
  rig.pc->set_mode(Mode::EGA_640x350x16);
  rig.pc->fill_dot(285, 4, 4, 15, DotShape::BOX_ELLIPSE);
  EXPECT_EQ(dot_rows(rig, 285, 4, 5), (std::vector<std::string>{
                                          "...........",
                                          "....###....",
                                          "..#######..",
                                          "..#######..",
                                          ".#########.",
                                          ".#########.",
                                          ".#########.",
                                          "..#######..",
                                          "..#######..",
                                          "....###....",
                                          "...........",
                                      }));
  EXPECT_EQ(count_colour(rig, 15), 61);
}

// Three screens on which the fill, spreading from the centre, meets something other than a
// complete and empty outline.
TEST(PlatformDots, FillStopsAtTheDotColourAndSkipsOffScreenParts) {
  {
    // A pixel of the dot colour inside the outline stops the fill: the pixels it shields stay.
    Rig rig;
    rig.pc->set_mode(Mode::EGA_640x350x16);
    // The wall covers rows 0 to 8, more than the dot's own height, so the fill has no way round it
    // to column 287.
    for (int16_t y = 0; y < 9; ++y) rig.pc->write_pixel(288, y, 15);  // a wall left of centre
    rig.pc->fill_dot(290.0f, 4.0f, 4.0f, 15, DotShape::CIRCLE_FILL);
    EXPECT_EQ(rig.pc->read_pixel(289, 4), 15);
    EXPECT_EQ(rig.pc->read_pixel(286, 4), 15);  // the outline
    EXPECT_EQ(rig.pc->read_pixel(287, 4), 0);   // inside the outline, behind the wall
  }
  {
    // A centre that already has the dot colour gives no fill, only the outline.
    Rig rig;
    rig.pc->set_mode(Mode::EGA_640x350x16);
    // The centre is where the fill starts, so a centre already in the dot colour ends it at once.
    // (101, 100) next to it stays 0, while (104, 100), a radius away, belongs to the outline.
    rig.pc->write_pixel(100, 100, 15);
    rig.pc->fill_dot(100, 100, 4, 15, DotShape::BOX_ELLIPSE);
    EXPECT_EQ(rig.pc->read_pixel(101, 100), 0);
    EXPECT_EQ(rig.pc->read_pixel(104, 100), 15);
  }
  {
    // A dot cut by the top edge: off-screen outline points are skipped, the fill stays inside
    // what is left of the outline and on the screen.
    Rig rig;
    rig.pc->set_mode(Mode::EGA_640x350x16);
    rig.pc->fill_dot(10, 1, 4, 15, DotShape::BOX_ELLIPSE);
    EXPECT_EQ(rig.pc->read_pixel(10, 0), 15);
    // The outline is open where the edge cuts it, so this pixel in the top row, well to the right
    // of the dot, shows whether the fill leaked out along the edge.
    EXPECT_EQ(rig.pc->read_pixel(20, 0), 0);
    // The whole dot would cover rows -3 to 5 with widths 3, 7, 7, 9, 9, 9, 7, 7, 3. The first
    // three are above the screen, which leaves 44 pixels.
    EXPECT_EQ(count_colour(rig, 15), 9 + 9 + 9 + 7 + 7 + 3);  // rows 0 to 5 of the dot
  }
}

// The pixel and the cursor position serve as markers: both must survive selecting the mode that is
// already active, and a change to another mode must reset both.
TEST(PlatformModes, SharedFormKeepsAnActiveModeAndStopsOnAMissingOne) {
  Rig rig;
  rig.pc->set_mode(Mode::EGA_640x350x16);
  rig.pc->write_pixel(5, 5, 7);
  rig.pc->locate_text(3, 4);
  rig.pc->set_mode(Mode::EGA_640x350x16);
  EXPECT_EQ(rig.pc->read_pixel(5, 5), 7);
  EXPECT_EQ(rig.adapter->cursor_row, 3);
  rig.pc->set_mode(Mode::VGA_320x200x256);
  EXPECT_EQ(rig.pc->read_pixel(5, 5), 0);
  EXPECT_EQ(rig.adapter->draw_colour, 15);
  EXPECT_EQ(rig.adapter->cursor_row, 1);

  Rig ega(Form::SHARED, Machine::EGA);
  // Capturing starts before the call because the report is written on the way to the exception,
  // and it is read back only after the catch.
  testing::internal::CaptureStderr();
  try {
    ega.pc->set_mode(Mode::VGA_320x200x256);
    ADD_FAILURE() << "a missing mode must stop the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 1);
  }
  const std::string report = testing::internal::GetCapturedStderr();
  // `rfind(text, 0) == 0` asks whether the report begins with the text. The address that follows
  // is left out of the comparison.
  EXPECT_EQ(report.rfind("\nIllegal function call in module TESTPROG at address ", 0), 0u) << report;
}

// In this form the return value tells the caller whether the mode was set: 25 text rows on
// success, 0 when the machine lacks the mode. A refusal leaves the text mode in place and does not
// end the program.
TEST(PlatformModes, SecondFormAlwaysSetsAndReportsRows) {
  struct Case {
    Machine machine;
    int report;
    AdapterMode after;
  };
  for (const Case& c : {Case{Machine::VGA, 25, AdapterMode::EGA_640x350x16},
                        Case{Machine::EGA, 25, AdapterMode::EGA_640x350x16},
                        Case{Machine::CGA, 0, AdapterMode::TEXT_80x25}}) {
    Rig rig(Form::DOTPX16B, c.machine);
    EXPECT_EQ(rig.pc->set_mode(Mode::EGA_640x350x16), c.report);
    EXPECT_EQ(rig.adapter->mode, c.after);
    rig.pc->write_pixel(1, 1, 3);
    if (c.report == 25) {
      // Set again although active: the screen is cleared.
      EXPECT_EQ(rig.pc->set_mode(Mode::EGA_640x350x16), 25);
      EXPECT_EQ(rig.pc->read_pixel(1, 1), 0);
    } else {
      // The mode was refused, so the screen is still text: the write before this had no pixel to
      // change and the read gives -1.
      EXPECT_EQ(rig.pc->read_pixel(1, 1), -1);
    }
    // Going back to the start-up mode succeeds on all three machines, including the one that
    // refused the graphics mode.
    EXPECT_EQ(rig.pc->set_mode(Mode::STARTUP_MODE), 25);
    EXPECT_EQ(rig.adapter->mode, AdapterMode::TEXT_80x25);
  }
}

TEST(PlatformText, TextModeLinesGoToTheTerminalWithTheirAttribute) {
  Rig rig;
  rig.pc->set_mode(Mode::TEXT_80x25);
  rig.pc->set_text_colour(11, 1);
  rig.pc->print_text("hello");
  rig.pc->print_text("");
  // The attribute holds the text colour in its low four bits, the background in the next three and
  // the blink in the top one. 20 is 16 + 4, so blink and colour 4; 9 mod 8 is background 1;
  // together 80h + 10h + 4 = 94h. The earlier 11 on 1 is 1Bh.
  rig.pc->set_text_colour(20, 9);  // blinking red on blue: 16 to 31 blink, background mod 8
  rig.pc->print_text("x");
  // An empty string still makes a line of its own, with the attribute in force at the time.
  EXPECT_EQ(rig.terminal.lines, (std::vector<std::string>{"hello", "", "x"}));
  EXPECT_EQ(rig.terminal.attributes, (std::vector<uint8_t>{0x1B, 0x1B, 0x94}));
}

// Text is printed over a screen area filled with colour 5, so each pixel tells whether it was
// repainted: 15 or 0 inside the printed cells, 5 everywhere else.
TEST(PlatformText, GraphicsTextRepaintsWholeCellsAndMovesToTheNextLine) {
  for (Mode mode : {Mode::VGA_320x200x256, Mode::EGA_640x350x16}) {
    Rig rig;
    rig.pc->set_mode(mode);
    // Both modes hold 25 text rows: 200 / 25 = 8 and 350 / 25 = 14 pixels a cell.
    const int cell_h = mode == Mode::VGA_320x200x256 ? 8 : 14;
    // Covers two text lines and five columns, more than the two cells printed, so that the
    // neighbours to the right and below can be checked.
    for (int16_t y = 0; y < 2 * cell_h; ++y) {
      for (int16_t x = 0; x < 40; ++x) rig.pc->write_pixel(x, y, 5);
    }
    rig.pc->locate_text(1, 1);
    rig.pc->print_text("I ");
    // Both cells repainted in 15 and 0 only; the glyph "I" has lit pixels, the blank none.
    int lit_i = 0, lit_blank = 0, other = 0;
    for (int y = 0; y < cell_h; ++y) {
      for (int x = 0; x < 16; ++x) {
        const int v = rig.pc->read_pixel(x, y);
        // Columns 0 to 7 are the cell of "I" and 8 to 15 that of the blank. A 5 left in either is
        // counted in `other`, which would mean the cell background was not painted.
        if (v == 15) (x < 8 ? lit_i : lit_blank)++;
        else if (v != 0) ++other;
      }
    }
    EXPECT_GT(lit_i, 4);
    EXPECT_EQ(lit_blank, 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(rig.pc->read_pixel(16, 0), 5) << "the cell after the text is untouched";
    EXPECT_EQ(rig.pc->read_pixel(0, cell_h), 5) << "the next text line is untouched";
    EXPECT_EQ(rig.adapter->cursor_row, 2);
    EXPECT_EQ(rig.adapter->cursor_col, 1);
  }
}

// Checks known first values of each source from its own start state, then how the clock seeds the
// first one. The states are compared as well as the values, since a float could hide a small
// error.
TEST(PlatformRandom, TheThreeSequences) {
  UnitSource unit;
  EXPECT_FLOAT_EQ(unit.next(), 0.7055475f);
  // The value is the new state over 2^24: 11837123 / 16777216 is about 0.7055475.
  EXPECT_EQ(unit.state(), 11837123u);

  IntegerSource integer;
  std::vector<int> first;
  for (int i = 0; i < 5; ++i) first.push_back(integer.next());
  EXPECT_EQ(first, (std::vector<int>{41, 18467, 6334, 26500, 19169}));

  // Seeding replaces bits 8 to 23 and keeps bits 0 to 7 (0 in the start value 50000h).
  struct Case {
    TimeOfDay time;
    uint32_t state;
  };
  // A time of midnight puts zeros in the replaced bits, and one hundredth of a second later
  // already gives quite another state, so the smallest unit of the clock counts.
  for (const Case& c : {Case{{12, 34, 56, 78}, 0x5EFF00}, Case{{0, 0, 0, 0}, 0x000000},
                        Case{{23, 59, 59, 99}, 0x570A00}, Case{{0, 0, 0, 1}, 0x456500}}) {
    UnitSource seeded;
    seeded.seed(c.time);
    EXPECT_EQ(seeded.state(), c.state) << c.time.hours << ":" << c.time.minutes;
  }
  UnitSource low_bits;
  // A low byte other than 0 shows what seeding keeps: the same time that gave 5EFF00h now gives
  // 5EFFEFh.
  low_bits.set_state(0xABCDEF);
  low_bits.seed(TimeOfDay{12, 34, 56, 78});
  EXPECT_EQ(low_bits.state(), 0x5EFFEFu);
}

// The sixteenth key is refused and the fifteen held are not disturbed. `peek` leaves the key in
// place, so the loop of `take` still begins at "a", and taking from an empty buffer gives no key.
TEST(PlatformKeyboard, BufferHoldsFifteenKeysInOrder) {
  KeyBuffer buffer;
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(buffer.add(Key{static_cast<uint8_t>('a' + i), 0}));
  EXPECT_FALSE(buffer.add(Key{'z', 0}));
  EXPECT_EQ(buffer.peek()->character, 'a');
  for (int i = 0; i < 15; ++i) EXPECT_EQ(buffer.take()->character, 'a' + i);
  EXPECT_FALSE(buffer.take());
  // A key without a character reads as two characters, a zero and its scan code. The length is
  // given because the string would otherwise end at the zero. A key with a character, such as
  // Enter, gives that character alone.
  EXPECT_EQ((Key{0, 0x3B}.text()), std::string("\0\x3B", 2));
  EXPECT_EQ((Key{13, 0x1C}.text()), "\r");
}

// An item is a check number from 1 up, or "idle", then a colon and a key. The key is a single
// character or a known name, so "Nope" fails where "x" passes. A trailing comma leaves an empty
// item and "1x" is not wholly a number; both are refused.
TEST(PlatformKeyboard, ScriptParsing) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c : {Case{"1:x", true}, Case{"3:Enter,idle:Esc", true}, Case{"idle:F1", true},
                        Case{"10:Space,11:comma", true}, Case{"", false}, Case{"x", false},
                        Case{"0:x", false}, Case{"-1:x", false}, Case{"1:", false},
                        Case{"1:Nope", false}, Case{"soon:x", false}, Case{"1:x,", false},
                        Case{"1x:a", false}}) {
    std::string error;
    EXPECT_EQ(KeyScript::parse(c.text, error).has_value(), c.ok) << c.text << " " << error;
    if (!c.ok) {
      // Each refusal must also say why, since this text is what the user gets to see.
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(PlatformKeyboard, ScriptedKeysArriveAtTheirCheckAndIdleKeysWhenWaiting) {
  Rig rig(Form::SHARED, Machine::VGA, "3:a,idle:b,idle:F1");
  rig.pc->set_mode(Mode::EGA_640x350x16);
  std::vector<std::string> seen;
  // Checks 1 to 3 with drawing before each, then four checks in a row without: each of those
  // follows a check with nothing in between, so each is idle.
  for (int i = 0; i < 3; ++i) {
    // The drawing is what keeps these checks from counting as idle. Without it the idle keys would
    // be due before check 3 and the order would change.
    rig.pc->write_pixel(0, 0, 1);
    seen.push_back(rig.pc->poll_key());
  }
  // Check 4 is idle and takes "b", check 5 takes F1, and checks 6 and 7 find the script used up
  // and give empty strings.
  for (int i = 0; i < 4; ++i) seen.push_back(rig.pc->poll_key());
  EXPECT_EQ(seen, (std::vector<std::string>{"", "", "a", "b", std::string("\0\x3B", 2), "", ""}));

  // Timed keys out of script order: each at its check, those of one check in script order; the
  // script is exhausted once the last has been pressed.
  std::string error;
  ScriptedKeys script(*KeyScript::parse("5:c,2:a,2:b,idle:d", error));
  KeyBuffer buffer;
  std::vector<int> sizes;
  for (long check = 1; check <= 6; ++check) {
    // Here the test itself says which check is idle, and only the sixth is. Nothing takes keys
    // from the buffer, so its size is the running total: two at check 2, one more at check 5 and
    // the idle one at check 6.
    script.before_check(check, check == 6, buffer);
    sizes.push_back(buffer.size());
    EXPECT_EQ(script.exhausted(), check == 6) << check;
  }
  EXPECT_EQ(sizes, (std::vector<int>{0, 2, 2, 2, 3, 4}));
  std::string order;
  while (auto key = buffer.take()) order += key->text();
  EXPECT_EQ(order, "abcd");

  // The second form looks without taking.
  Rig second(Form::DOTPX16B, Machine::VGA, "1:q");
  EXPECT_EQ(second.pc->poll_key(), "q");
  // The key stays in the buffer in this form, so asking again gives the same one.
  EXPECT_EQ(second.pc->poll_key(), "q");
}

// The last length that runs and the first that doesn't, for each form. An over-long command
// reaches the runner in neither form; they differ in what follows: the shared form reports and
// ends the program, the other reports and returns.
TEST(PlatformCommands, LengthLimitsOfBothForms) {
  struct Case {
    Form form;
    size_t length;
    bool runs;
  };
  for (const Case& c : {Case{Form::SHARED, 124, true}, Case{Form::SHARED, 125, false},
                        Case{Form::DOTPX16B, 121, true}, Case{Form::DOTPX16B, 122, false}}) {
    Rig rig(c.form);
    // "VPIC " is 5 characters, so the padding brings the total to exactly `length`: 119 letters
    // for 124.
    const std::string text = "VPIC " + std::string(c.length - 5, 'N');
    testing::internal::CaptureStderr();
    bool stopped = false;
    try {
      rig.pc->run_command(text);
    } catch (const ProgramEnd& end) {
      stopped = true;
      EXPECT_EQ(end.status, 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(testing::Message() << "form " << int(c.form) << " length " << c.length);
    EXPECT_EQ(rig.runner.commands.size(), c.runs ? 1u : 0u);
    if (c.runs) {
      EXPECT_EQ(rig.runner.commands[0], text);
    }
    if (!c.runs && c.form == Form::SHARED) {
      EXPECT_TRUE(stopped);
      EXPECT_NE(err.find("Illegal function call in module TESTPROG"), std::string::npos) << err;
    }
    if (!c.runs && c.form == Form::DOTPX16B) {
      EXPECT_FALSE(stopped);
      EXPECT_NE(err.find("was not run"), std::string::npos) << err;
    }
  }
}

// Unlike a command that is too long, one that can't be found doesn't end the program in the shared
// form: the call returns false after one line on stderr.
TEST(PlatformCommands, AMissingProgramIsReportedAndTheCallerGoesOn) {
  Rig rig;
  rig.runner.outcome = RunOutcome::NOT_FOUND;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rig.pc->run_command("NOSUCH X /A /R"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad command or file name\n");
}

// A viewer in the same process: it does to the record whatever `paint` does.
class PaintingRunner : public CommandRunner {
 public:
  // Paints before it gives the outcome, so a case can have a viewer that painted and was then
  // killed. `paint` must be set before the first command, because calling an empty std::function
  // throws.
  RunOutcome run(std::string_view) override {
    paint();
    return outcome;
  }
  std::function<void()> paint;
  RunOutcome outcome = RunOutcome::RAN;
};

// After a command the platform puts back its own mode, machine, cursor and colours, and keeps only
// the pixels and the palette. The picture counts as missing unless the viewer ran to its end and
// `paint_serial` moved; either one alone is not enough.
TEST(PlatformCommands, TheViewerGivesOnlyPixelsAndPaletteAndMustPaint) {
  auto adapter = std::make_unique<Adapter>();
  reset_to_mode(*adapter, AdapterMode::TEXT_80x25);
  PaintingRunner runner;
  PlatformSetup setup;
  setup.adapter = adapter.get();
  setup.runner = &runner;
  Platform pc(std::move(setup));
  pc.set_mode(Mode::EGA_640x350x16);
  // Moves the cursor off its starting place, so that the checks for row 3 and column 4 tell a
  // restored cursor from a merely reset one.
  pc.locate_text(3, 4);
  struct Case {
    const char* what;
    std::function<void(Adapter&)> paint;
    RunOutcome outcome;
    bool missing;
  };
  const Case cases[] = {
      {"a painted picture", [](Adapter& a) { ++a.paint_serial; }, RunOutcome::RAN, false},
      {"nothing painted", [](Adapter&) {}, RunOutcome::RAN, true},
      {"painted, then killed", [](Adapter& a) { ++a.paint_serial; }, RunOutcome::ENDED_BY_SIGNAL, true},
      {"not found", [](Adapter&) {}, RunOutcome::NOT_FOUND, true},
      {"everything written over",
       [](Adapter& a) {
         // Mode and machine get values outside the ones the tests use, and the pixels a colour of
         // 200 that a 16-colour mode can't hold. A platform that read the mode back from the
         // record would fail here.
         a.mode = static_cast<AdapterMode>(0x7f);
         a.machine = static_cast<Machine>(9);
         a.magic = a.version = 0;
         a.cursor_row = -5;
         a.cursor_col = 32000;
         a.draw_colour = a.text_attribute = 0xff;
         std::fill(std::begin(a.pixels), std::end(a.pixels), 200);
         a.palette[3] = Rgb{1, 2, 3};
         ++a.paint_serial;
       },
       RunOutcome::RAN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Captures the loop's `c` by reference, which is enough because the command runs within the
    // same turn.
    runner.paint = [&] { c.paint(*adapter); };
    runner.outcome = c.outcome;
    testing::internal::CaptureStderr();
    pc.run_command("VPIC X /A /R");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pc.picture_missing(), c.missing);
    EXPECT_EQ(pc.current_mode(), AdapterMode::EGA_640x350x16);
    EXPECT_EQ(adapter->mode, AdapterMode::EGA_640x350x16);
    EXPECT_EQ(adapter->machine, Machine::VGA);
    EXPECT_EQ(adapter->magic, kAdapterMagic);
    EXPECT_EQ(adapter->cursor_row, 3);
    EXPECT_EQ(adapter->cursor_col, 4);
    EXPECT_EQ(adapter->draw_colour, 15);
    // Looks at the 640 x 350 visible pixels in every case, so the values of 200 must have been
    // brought down to 15 by the time the command returns.
    EXPECT_LE(*std::max_element(adapter->pixels, adapter->pixels + 640 * 350), 15);
  }
  // These two checks read what the last case left behind. A case added after it must not touch
  // palette entry 3 or the first pixel.
  EXPECT_EQ(adapter->palette[3].g, 2) << "palette entries are the viewer's";
  EXPECT_EQ(pc.read_pixel(0, 0), 15) << "pixels clamped to the mode";
}

// Each case sets one variable and leaves the others unset, so the error can only come from that
// one. The clock needs hundredths and an hour below 24, a script can't have an empty item, and a
// snapshot needs an existing folder and a name that isn't itself a folder.
TEST(PlatformSettings, MalformedValuesNameTheVariable) {
  struct Case {
    const char* variable;
    const char* value;
    const char* says;
  };
  for (const Case& c : {Case{"DOTPX_CLOCK", "25:99", "DOTPX_CLOCK"},
                        Case{"DOTPX_CLOCK", "12:34:56", "DOTPX_CLOCK"},
                        Case{"DOTPX_CLOCK", "24:00:00.00", "DOTPX_CLOCK"},
                        Case{"DOTPX_KEYS", "1:x,,2:y", "DOTPX_KEYS"},
                        Case{"DOTPX_KEYS", "10000001:q", "DOTPX_KEYS"},
                        Case{"DOTPX_KEYS", "99999999999:a", "DOTPX_KEYS"},
                        Case{"DOTPX_SNAPSHOT_SCALE", "big", "DOTPX_SNAPSHOT_SCALE"},
                        Case{"DOTPX_MACHINE", "hercules", "DOTPX_MACHINE"},
                        Case{"DOTPX_VIDEO", "tv", "DOTPX_VIDEO"},
                        Case{"DOTPX_SNAPSHOT", "/nonexistent-folder/x.png", "DOTPX_SNAPSHOT"},
                        Case{"DOTPX_SNAPSHOT", "/tmp", "DOTPX_SNAPSHOT"}}) {
    std::string error;
    auto get = [&](const char* name) -> const char* {
      return std::string(name) == c.variable ? c.value : nullptr;
    };
    EXPECT_FALSE(read_settings(get, error).has_value()) << c.variable << "=" << c.value;
    // The message must begin with the variable's name, so that the user knows which setting to
    // correct.
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
  }
  std::string error;
  // The latest time of the day is accepted, the upper bound next to the refused 24:00:00.00.
  auto good = read_settings(
      [](const char* name) -> const char* {
        return std::string(name) == "DOTPX_CLOCK" ? "23:59:59.99" : nullptr;
      },
      error);
  ASSERT_TRUE(good) << error;
  EXPECT_EQ(good->clock->hundredths, 99);
}

// Both sides of the limit: 10000000 is taken and 10000001 is refused with a message that quotes
// the number and gives the range.
TEST(PlatformSettings, TheLastScriptCheckIsTenMillion) {
  std::string error;
  auto script = KeyScript::parse("10000000:q", error);
  ASSERT_TRUE(script) << error;
  EXPECT_EQ(*script->events[0].at_check, 10'000'000);
  EXPECT_FALSE(KeyScript::parse("10000001:q", error));
  EXPECT_EQ(error, "\"10000001\" is not a check number from 1 to 10000000 or \"idle\"");
}

// The start-up check of DOTPX_SNAPSHOT asks the folder the file will be saved in (through a
// link, the final target's), and makes or removes nothing where it looks.
TEST(PlatformSettings, TheSnapshotCheckAsksTheTargetsFolderAndLeavesItAlone) {
  test::TempDir dir;
  // A link whose target lies in /proc, where no file can be made. The link's own folder can be
  // written, so a check of that folder alone would wrongly pass.
  std::filesystem::create_symlink("/proc/nowhere.png", dir / "into-proc.png");
  // A relative target is resolved from the link's folder, and the link may be made before the
  // folder it names. The target file itself never exists in this test; its folder is enough for
  // the check to pass.
  std::filesystem::create_symlink("saved/new.png", dir / "into-saved.png");
  std::filesystem::create_directory(dir / "saved");
  auto check = [](const std::string& path, std::string& error) {
    return read_settings([&](const char* n) { return std::string(n) == "DOTPX_SNAPSHOT" ? path.c_str() : nullptr; },
                         error);
  };
  std::string error;
  EXPECT_FALSE(check(dir / "into-proc.png", error));
  // The message gives the path as the user wrote it, not the target of the link.
  EXPECT_EQ(error.rfind("DOTPX_SNAPSHOT: " + dir / "into-proc.png" + " cannot be written (", 0), 0u)
      << error;
  EXPECT_TRUE(check(dir / "into-saved.png", error)) << error;
  EXPECT_TRUE(check(dir / "plain.png", error)) << error;
  // `plain.png` must not appear here: the check passed for it but left no file under that name.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"into-proc.png", "into-saved.png", "saved"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "saved"));
}

// A shared record gives its plane's memory back and then reads as a cleared plane, the rest of
// the record kept; a record of the program's own memory keeps its plane as it is.
TEST(PlatformAdapter, OnlyASharedPlaneIsGivenBack) {
  auto fill = [](Adapter& a) {
    reset_to_mode(a, AdapterMode::EGA_640x350x16);
    // The values run from 1 to 15 and are never 0, so a zero found later can only come from the
    // plane being given back.
    for (size_t i = 0; i < sizeof a.pixels; ++i) a.pixels[i] = static_cast<uint8_t>(1 + i % 15);
    a.palette[3] = Rgb{1, 2, 3};
    a.text_chars[0] = 'A';
  };
  SharedAdapter shared;
  std::string error;
  ASSERT_TRUE(shared.create(error)) << error;
  Adapter& a = *shared.get();
  fill(a);
  // The mode, palette and text set by `fill` are checked after this, since giving back memory
  // beyond the plane would clear them as well.
  ASSERT_TRUE(release_plane(a));
  EXPECT_TRUE(std::all_of(std::begin(a.pixels), std::end(a.pixels), [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(a.palette[3].b, 3);
  EXPECT_EQ(a.text_chars[0], 'A');
  EXPECT_EQ(a.mode, AdapterMode::EGA_640x350x16);
  auto own = std::make_unique<Adapter>();
  fill(*own);
  // False means the plane was not given back, and the caller must not take it as cleared. The last
  // byte is compared with the formula `fill` used for it.
  EXPECT_FALSE(release_plane(*own));
  EXPECT_EQ(own->pixels[sizeof own->pixels - 1], static_cast<uint8_t>(1 + (sizeof own->pixels - 1) % 15));
}

// A pattern naming one file: the screen a mode change leaves is written at the program's end
// unless a later save replaced it; a numbered pattern writes every save at once.
TEST(PlatformSnapshots, OneFileHoldsTheLastSaveAndIsWrittenAtTheEnd) {
  test::TempDir dir;
  // The screens differ only in their first pixel, so that one colour tells which of them ended up
  // in a file.
  auto screen = [](uint8_t colour) {
    auto adapter = std::make_unique<Adapter>();
    reset_to_mode(*adapter, AdapterMode::EGA_640x350x16);
    adapter->pixels[0] = colour;
    return adapter;
  };
  auto first_pixel = [](const std::string& path) {
    std::string error;
    auto image = read_snapshot(path, error);
    EXPECT_TRUE(image) << error;
    // -1 is no colour, so a file that can't be read fails the caller's comparison as well as the
    // check above.
    return image ? image->at(0, 0) : -1;
  };
  const auto one = screen(1), two = screen(2), three = screen(3);
  {
    SnapshotFiles files(dir / "s.png", false, "dotpx16");
    files.leaving_graphics(*one);
    EXPECT_FALSE(std::filesystem::exists(dir / "s.png"));
    files.program_ended();
    EXPECT_EQ(first_pixel(dir / "s.png"), 1);
  }
  {
    SnapshotFiles files(dir / "t.png", false, "dotpx16");
    files.leaving_graphics(*one);
    files.leaving_graphics(*two);
    files.program_ended();
    EXPECT_EQ(first_pixel(dir / "t.png"), 2);
    // A Print Screen replaces what a mode change left; a later mode change is kept again.
    files.leaving_graphics(*one);
    files.print_screen(*three);
    EXPECT_EQ(first_pixel(dir / "t.png"), 3);
    files.program_ended();
    EXPECT_EQ(first_pixel(dir / "t.png"), 3);
    files.leaving_graphics(*two);
    files.program_ended();
    EXPECT_EQ(first_pixel(dir / "t.png"), 2);
    EXPECT_FALSE(files.failed());
  }
  {
    // With a number in the pattern no save can replace another, so nothing has to wait: each file
    // is there right after its call, numbered from 1.
    SnapshotFiles files(dir / "n-%d.png", false, "dotpx16");
    files.leaving_graphics(*one);
    files.leaving_graphics(*two);
    EXPECT_EQ(first_pixel(dir / "n-1.png"), 1);
    EXPECT_EQ(first_pixel(dir / "n-2.png"), 2);
    files.ended_in_graphics(*three);
    EXPECT_EQ(first_pixel(dir / "n-3.png"), 3);
  }
  {
    // Ending in graphics is a mode change and the end: the screen still showing is the one kept,
    // in the one file or at the first free default name.
    SnapshotFiles files(dir / "e.png", false, "dotpx16");
    files.leaving_graphics(*one);
    // The waiting screen 1 is replaced by 2, the one showing at the end, and this single call also
    // does the writing, with no `program_ended` after it.
    files.ended_in_graphics(*two);
    EXPECT_EQ(first_pixel(dir / "e.png"), 2);
    test::TempDir here;
    const std::string stem = here / "dotpx16";
    SnapshotFiles defaults(std::nullopt, true, stem);
    testing::internal::CaptureStderr();
    defaults.leaving_graphics(*one);
    defaults.ended_in_graphics(*three);
    // The whole of stderr is compared, so a second save, or a message for the screen that was
    // dropped, would show.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "" + stem + ": the screen was saved to " + stem + "-1.png\n");
    EXPECT_EQ(first_pixel(stem + "-1.png"), 3);
    EXPECT_EQ(here.files(), std::vector<std::string>{"dotpx16-1.png"});
  }
  {
    // A screen left for the text mode is kept as its file: the same bytes a save at once makes,
    // in the one file or at the first free default name, and still replaced by a later save.
    std::string error;
    // Gives the bytes to compare with, from the plain way of saving the same screen.
    ASSERT_TRUE(write_snapshot(dir / "direct.png", *two, CreateMode::REPLACE, error)) << error;
    SnapshotFiles files(dir / "k.png", false, "dotpx16");
    files.leaving_graphics(*two, true);
    files.program_ended();
    EXPECT_EQ(test::read_file(dir / "k.png"), test::read_file(dir / "direct.png"));
    files.leaving_graphics(*two, true);
    files.print_screen(*three);
    files.program_ended();
    EXPECT_EQ(first_pixel(dir / "k.png"), 3);
    test::TempDir here;
    const std::string stem = here / "dotpx16";
    SnapshotFiles defaults(std::nullopt, true, stem);
    testing::internal::CaptureStderr();
    defaults.leaving_graphics(*two, true);
    defaults.program_ended();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::read_file(stem + "-1.png"), test::read_file(dir / "direct.png"));
  }
  {
    // A save that cannot be written still fails the run, at its end.
    SnapshotFiles files(dir / "missing/u.png", false, "dotpx16");
    // The folder "missing" is never made. The save waits until the program's end, so the error is
    // looked for there and not at this call.
    files.leaving_graphics(*one);
    testing::internal::CaptureStderr();
    files.program_ended();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot write"), std::string::npos);
    EXPECT_TRUE(files.failed());
  }
}

// The nameless file the check makes is the file of the first save after it: the save ends as
// the only file of the folder, with the mode of the file it replaced (or the umask's).
TEST(PlatformSettings, TheCheckedFileIsSavedWholeWithItsMode) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  auto write_text = [](const std::string& text) {
    // The text is captured by value because the writer runs after `write_text` has returned.
    return [text](FILE* file, std::string&) { return std::fputs(text.c_str(), file) >= 0; };
  };
  auto mode_of = [](const std::string& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
  };
  auto read_text = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto names_in = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  };
  std::string error;
  // The unnamed stream is closed at the end of the statement, so the old file is complete before
  // its permissions are changed.
  std::ofstream(dir / "a.png") << "old";
  std::filesystem::permissions(dir / "a.png", std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_write);
  for (int round = 0; round < 2; ++round) {
    // The second round saves again with no check before it.
    if (round == 0) {
      EXPECT_EQ(check_writable(dir / "a.png"), 0);
    }
    EXPECT_TRUE(write_file_whole(dir / "a.png", CreateMode::REPLACE, write_text("new"), error)) << error;
    EXPECT_EQ(read_text(dir / "a.png"), "new");
    EXPECT_EQ(mode_of(dir / "a.png"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // A check of another folder, then a save to this one, then a new name in that one.
  EXPECT_EQ(check_writable(dir / "sub/b.png"), 0);
  EXPECT_TRUE(write_file_whole(dir / "c.png", CreateMode::NEW_ONLY, write_text("c"), error)) << error;
  EXPECT_TRUE(write_file_whole(dir / "sub/b.png", CreateMode::NEW_ONLY, write_text("b"), error)) << error;
  EXPECT_EQ(read_text(dir / "sub/b.png"), "b");
  // Neither file existed before, so both get the permissions the umask gives, whether or not a
  // check came first.
  EXPECT_EQ(mode_of(dir / "sub/b.png"), mode_of(dir / "c.png"));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.png", "c.png", "sub"}));
  EXPECT_EQ(names_in(dir / "sub"), (std::vector<std::string>{"b.png"}));
}

TEST(PlatformCommandTail, AsDosStoredIt) {
  struct Case {
    std::vector<const char*> args;
    std::u16string tail;  // u'\u0120' and u'\u0109': a blank and a tab inside an argument
  };
  // The program name is dropped, the arguments are joined by plain blanks and a to z become
  // capitals. A blank or tab inside an argument gets 100h added, so 20h becomes 120h, while an
  // argument that is only one of them stays plain and a leading plain blank goes. A carriage
  // return ends the tail. Other bytes pass one by one, so C3h 84h stays two units; its literal is
  // split because "b" and "C" would otherwise be read as hex digits.
  const Case cases[] = {
      {{"prog"}, u""},
      {{"prog", "pictures/rings.png"}, u"PICTURES/RINGS.PNG"},
      {{"prog", "  a", "b "}, u"\u0120\u0120A B\u0120"},
      {{"prog", "\tx"}, u"\u0109X"},
      {{"prog", " ", "\t", "my pic.png"}, u"\t MY\u0120PIC.PNG"},
      {{"prog", "a\rb", "c"}, u"A"},
      {{"prog", "\xC3\x84" "bC-/"}, u"\u00C3\u0084BC-/"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(command_tail(static_cast<int>(c.args.size()), c.args.data()) == c.tail)
        << c.args.size();
  }
}

}  // namespace
}  // namespace dotpx
