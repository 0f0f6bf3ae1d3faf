// SPDX-License-Identifier: GPL-2.0-or-later
// vpic, the stand-in picture viewer: `vpic FILE /A /R`, started by the programs through their
// command runner. It paints the picture into the caller's screen (the shared adapter) and ends.
//
// /A asked the viewer to keep the display mode the caller chose, and /R to return as soon as the
// picture is painted. This viewer always does both: it never changes the mode and never waits, so
// the switches are accepted and the behaviour is the same without them.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/adapter.h"
#include "platform/posix_runner.h"
#include "platform/shared_adapter.h"
#include "viewer/command_line.h"
#include "viewer/decode.h"
#include "viewer/find_file.h"
#include "viewer/screen_sink.h"

#ifdef DOTPX_SANITIZED
// Without its memory limit (see memory_limit.cpp) a sanitized viewer meets a hostile header with
// a huge allocation; it must fail as in the ordinary build, not abort the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

int fail(const std::string& line) {
  std::fprintf(stderr, "vpic: %s\n", line.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dotpx;
  using namespace dotpx::viewer;

  SharedAdapter screen;
  std::string error;
  if (!screen.attach_from_environment(error)) {
    return fail(error + "; vpic is started by dotpx16, dotpx16b and dotpx256");
  }
  Adapter& adapter = *screen.get();
  // The record is another process's memory: a mode outside the known ones is not trusted.
  if (adapter.mode != AdapterMode::EGA_640x350x16 && adapter.mode != AdapterMode::VGA_320x200x256) {
    return fail(adapter.mode == AdapterMode::TEXT_80x25
                    ? "the program's screen is in the text mode, with no pixels to paint on"
                    : "the program's screen is in a mode vpic does not know");
  }

  const ViewerRequest request =
      parse_request(command_tail(argc, argv, std::getenv(kCommandTailVariable)));
  if (request.file_name.empty()) return fail("no picture named; usage: vpic FILE /A /R");

  // When no name answers, the name as given tells why: missing, or in a folder vpic may not read.
  std::string path = find_file(request.file_name);
  if (path.empty()) path = request.file_name;
  Fit fit = Fit::FIT;
  if (!parse_fit(std::getenv(kFitVariable), fit, error)) return fail(error);
  std::string reason;
  try {
    if (!paint_file(path, fit, adapter, reason)) return fail(request.file_name + ": " + reason);
  } catch (const std::bad_alloc&) {
    return fail(request.file_name + ": the picture is too large for vpic to decode");
  }
  return 0;
}
