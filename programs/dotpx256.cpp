// SPDX-License-Identifier: GPL-2.0-or-later
// DOTPX256: a 320 x 200 256-colour picture is read into a height map on its own screen, then
// drawn as a random-dot stereogram on the 640 x 350 screen, enlarged by two.
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "stereo/command_notes.h"
#include "stereo/comline.h"
#include "stereo/height_map.h"
#include "stereo/scaled.h"

namespace {

using dotpx::Mode;
using dotpx::Platform;

// Makes a stereogram in two stages that use different screens. VPIC draws the picture in the 320 x
// 200 mode, capture_heights copies it into a height map, and the drawing calls then work in the
// 640 x 350 mode from that map. The map is what links the stages, since the picture is no longer
// on display once the mode changes. The entry point handles help and version requests first, and
// the main routine shows the help unless it finds one argument.
constexpr const char* kHelp[] = {
    "Usage: DOTPX256 Pic-Filename(320x200x256)",
    "",
    "This program takes a picture file and displays it using a picture viewer",
    "like VPIC 4.5 from Harlowen. The picture file must be VGA",
    "320 x 200 and with 256 colors.",
    "",
    "Once the picture is displayed, it is read into an array and converted",
    "into 640 x 350. Then it is converted into a 3D random dot",
    "stereogram. The height of objects in the 3D picture are based on the",
    "numerical value of the colors. ",
    "After the stereogram is completed, use a screen capture program to",
    "save it to disk or hit Print Screen to print it on a graphics printer.",
    "",
    "Linux build: vpic shows PNG/GIF/PCX/BMP; DOTPX_SNAPSHOT=FILE.png saves it.",
    "",
};

// The help branch. --help adds the line on options and settings before the last, empty line.
void show_help(Platform& pc, bool with_options) { dotpx::show_help_text(pc, kHelp, with_options); }

void dotpx256_main(Platform& pc, const dotpx::TailText& command_tail,
                   const std::vector<std::string>& ignored) {
  namespace s = dotpx::scaled;
  dotpx::Args args(1);
  // The map is allocated before the arguments are counted, so running out of memory is reported
  // even when only the help was wanted. The unique_ptr owns it until the routine ends.
  std::unique_ptr<dotpx::HeightMap> height_map = dotpx::HeightMap::create();
  if (!height_map) pc.fail("Out of memory");

  const int16_t MaxArgs = 1;
  int16_t NumArgs = 0;
  dotpx::COMLINE(command_tail, NumArgs, args, MaxArgs);
  s::ScreenSettings screen;
  screen.screen_height = 200;
  screen.screen_width = 320;
  // Strip width on the 320-column screen. The output has 640 columns, twice as many, so the strip
  // doubles too: 30 becomes 60.
  int16_t strip_width = 30;
  const int16_t wide_strip_width = 60;

  if (NumArgs == 1) {
    dotpx::report_ignored_words(pc, ignored);
    pc.set_mode(Mode::VGA_320x200x256);
    const int16_t black = 0;
    const int16_t white = 15;
    const std::string command = "VPIC " + dotpx::tail_bytes(args(1)) + " /A /R";
    dotpx::report_when_too_long(pc, command);
    pc.run_command(command);
    // This must run after VPIC has drawn and before the next set_mode, while the picture is still
    // on its own screen. It takes the narrow width, 30, because it works in the picture's columns.
    dotpx::capture_heights(pc, *height_map, strip_width);
    pc.set_mode(Mode::EGA_640x350x16);
    pc.seed_random_from_clock();
    // From here on the settings describe the output screen, and the drawing calls below receive
    // them together with the wide strip.
    screen.screen_width = 640;
    screen.screen_height = 350;
    strip_width = wide_strip_width;
    s::draw_dots(pc, screen, strip_width);
    s::rand_strip(pc, screen, strip_width, black, white);
    // The heights come from the map, so the dots and strip already drawn cannot disturb them.
    s::three_dee(pc, screen, *height_map, strip_width);
    while (pc.poll_key().empty()) {
    }
    pc.end_program(0);
  }
  show_help(pc, false);
}

}  // namespace

int main(int argc, char** argv) {
  const dotpx::LoneOption option = dotpx::lone_option(argc, argv);
  const dotpx::TailText tail = dotpx::command_tail(argc, argv);
  const std::vector<std::string> ignored = dotpx::words_after_the_first(argc, argv);
  return dotpx::run_program(
      {"DOTPX256", dotpx::Form::SHARED, dotpx::first_word_argument(argc, argv)}, [&](Platform& pc) {
        if (option == dotpx::LoneOption::HELP) return show_help(pc, true);
        if (option == dotpx::LoneOption::VERSION) {
          return pc.write_standard_output(std::string("dotpx256 ") + dotpx::kVersion + "\n");
        }
        dotpx256_main(pc, tail, ignored);
      });
}
