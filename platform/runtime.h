// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up and end of a program on this machine: the settings from the environment, the shared
// adapter, the display backend, the keyboard sources, the command runner and the snapshots, then
// the program's own logic, then the program end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/adapter.h"
#include "platform/arguments.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/snapshot.h"

namespace dotpx {

struct ProgramInfo {
  const char* name;  // as the failure report names the module: "DOTPX16"
  Form form;
  // The picture's name as the user typed it, handed to the viewer beside the command (whose
  // text holds it in capitals for DOTPX16 and DOTPX256); empty for none.
  std::string typed_name;
};

// Runs `body` on a fully set-up platform and returns the exit status. A malformed DOTPX_*
// setting gets one line on standard error and status 1 before anything runs.
int run_program(const ProgramInfo& program, const std::function<void(Platform&)>& body);

// What DOS stored after the program's name: the arguments joined by single blanks, leading
// blanks removed, cut before the first carriage return, and a to z made capitals. The blanks
// and tabs of an argument that holds anything else are marked as its own (arguments.h), so that
// the argument stays one word.
TailText command_tail(int argc, const char* const* argv);

// The parsed DOTPX_* settings (also used by the tests of their error messages).
enum class Video { WINDOW, HEADLESS, DEFAULT_HEADLESS };
struct Settings {
  Machine machine = Machine::VGA;
  Video video = Video::HEADLESS;
  std::optional<KeyScript> keys;
  std::optional<TimeOfDay> clock;
  std::optional<std::string> snapshot;
  SnapshotScale snapshot_scale = SnapshotScale::RAW;
};
// Reads the settings through `get` (getenv in the programs). Returns nothing and sets `error`
// to a line naming the variable and the reason when one is malformed.
std::optional<Settings> read_settings(const std::function<const char*(const char*)>& get,
                                      std::string& error);
std::optional<TimeOfDay> parse_clock(std::string_view text);

}  // namespace dotpx
