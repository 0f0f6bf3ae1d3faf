// SPDX-License-Identifier: GPL-2.0-or-later
// DOTPX16: a 640 x 350 16-colour picture becomes a random-dot stereogram in place, each colour
// number the height of the surface there.
#include <iterator>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "stereo/command_notes.h"
#include "stereo/comline.h"
#include "stereo/in_place.h"

namespace {

using dotpx::Mode;
using dotpx::Platform;

// Turns one picture into a stereogram on the screen it was drawn on. The entry point gathers the
// option, the command tail and the surplus words from argv, and a lambda given to run_program
// either answers a help or version request or goes on to the main routine. With one argument, that
// routine has VPIC draw the picture, then reworks the screen in place. The screen itself carries
// the heights between steps, so their order matters.
constexpr const char* kHelp[] = {
    "Usage: DOTPX16 Pic-Filename(650x350x16)",
    "",
    "This program takes a picture file and displays it using a picture viewer",
    "like VPIC 4.5 from Harlowen. The picture file must be EGA",
    "650 x 350 and with 16 colors.",
    "",
    "Once the picture is displayed, it is converted into a 3D random dot",
    "stereogram. The height of objects in the 3D picture are based on the",
    "numerical value of the colors. Black = 0, Blue = 1, etc.",
    "After the stereogram is completed, use a screen capture program to",
    "save it to disk or hit Print Screen to print it on a graphics printer.",
    "",
    "Linux build: vpic shows PNG/GIF/PCX/BMP; DOTPX_SNAPSHOT=FILE.png saves it.",
    "",
};

// The help branch. --help adds the line on options and settings before the last, empty line.
void show_help(Platform& pc, bool with_options) { dotpx::show_help_text(pc, kHelp, with_options); }

void dotpx16_main(Platform& pc, const dotpx::TailText& command_tail,
                  const std::vector<std::string>& ignored) {
  namespace r = dotpx::in_place;
  const int16_t MaxArgs = 1;
  int16_t NumArgs = 0;
  dotpx::Args args(MaxArgs);
  // NumArgs and args are both filled here, so the count is meaningful only after this call.
  // Arguments are numbered from 1.
  dotpx::COMLINE(command_tail, NumArgs, args, MaxArgs);
  if (NumArgs == 1) {
    dotpx::report_ignored_words(pc, ignored);
    const std::string picture = dotpx::tail_bytes(args(1));
    pc.set_mode(Mode::EGA_640x350x16);
    const int16_t black = 0;
    const int16_t white = 15;
    // The word A.PCX gives "VPIC A.PCX /A /R".
    const std::string command = "VPIC " + picture + " /A /R";
    dotpx::report_when_too_long(pc, command);
    pc.run_command(command);
    // Without a seed before rand_strip, every run would draw the same strip.
    pc.seed_random_from_clock();
    // The strip is 60 pixels wide; all three drawing calls must agree on that.
    r::draw_dots(pc, r::DOTPX16, 60.0f);
    r::rand_strip(pc, r::DOTPX16, 60, black, white);
    r::three_dee(pc, r::DOTPX16, 60);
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
      {"DOTPX16", dotpx::Form::SHARED, dotpx::first_word_argument(argc, argv)}, [&](Platform& pc) {
        // Returning here keeps the option from being taken for a picture name.
        if (option == dotpx::LoneOption::HELP) return show_help(pc, true);
        if (option == dotpx::LoneOption::VERSION) {
          return pc.write_standard_output(std::string("dotpx16 ") + dotpx::kVersion + "\n");
        }
        dotpx16_main(pc, tail, ignored);
      });
}
