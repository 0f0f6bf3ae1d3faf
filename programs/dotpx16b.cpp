// SPDX-License-Identifier: GPL-2.0-or-later
// DOTPX16B: the second build of the 16-colour program, with a 70-pixel strip, an unseeded
// random source (the same strip on every run), box-drawn dots, a keyboard check that leaves the
// key for whatever reads next, and its own return to the start-up display mode.
#include <string>

#include "platform/arguments.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "stereo/command_notes.h"
#include "stereo/in_place.h"

namespace {

using dotpx::Mode;
using dotpx::Platform;

constexpr const char* kUsage = "Usage: DOTPX16B Pic-Filename(640x350x16)  \r\n";

void dotpx16b_main(Platform& pc, int argc, char** argv) {
  namespace r = dotpx::in_place;
  if (argc != 2) {
    pc.write_standard_output(kUsage);
    return;
  }
  pc.set_mode(Mode::EGA_640x350x16);
  // A growing buffer: a name of any length fits; run_command refuses what is too long to run.
  const std::string cmd = std::string("VPIC ") + argv[1] + " /A /R";
  dotpx::report_when_too_long(pc, cmd);
  pc.run_command(cmd);
  r::draw_dots(pc, r::DOTPX16B, 70);
  r::rand_strip(pc, r::DOTPX16B, 70);
  r::three_dee(pc, r::DOTPX16B, 70);
  while (pc.poll_key().empty()) {
  }
  pc.set_mode(Mode::STARTUP_MODE);
}

}  // namespace

int main(int argc, char** argv) {
  const dotpx::LoneOption option = dotpx::lone_option(argc, argv);
  const std::string typed = argc == 2 ? argv[1] : "";
  // Every line this program writes to standard output ends with carriage return and line feed.
  return dotpx::run_program({"DOTPX16B", dotpx::Form::DOTPX16B, typed}, [&](Platform& pc) {
    if (option == dotpx::LoneOption::HELP) {
      return pc.write_standard_output(std::string(kUsage) + dotpx::kOptionsLine + "\r\n");
    }
    if (option == dotpx::LoneOption::VERSION) {
      return pc.write_standard_output(std::string("dotpx16b ") + dotpx::kVersion + "\r\n");
    }
    dotpx16b_main(pc, argc, argv);
  });
}
