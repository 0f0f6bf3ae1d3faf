// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/command_line.h"

#include <algorithm>
#include <vector>

#include "platform/arguments.h"
#include "platform/posix_runner.h"

namespace dotpx::viewer {
namespace {

// Turns the viewer's arguments into a request. viewer_request takes the text from command_tail,
// has parse_request peel the switches off its end, and then restores the typed spelling of the
// file name.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string command_tail(int argc, char** argv, const char* runner_tail) {
  // The min keeps the range empty when argc is 0, where argv + 1 would lie past argv + argc.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (runner_tail != nullptr && split_command_words(runner_tail) == args) return runner_tail;
  std::string joined;
  for (const std::string& arg : args) joined += " " + arg;
  return joined;
}

ViewerRequest parse_request(std::string_view tail) {
  ViewerRequest request;
  // Switches are peeled from the end, three characters at a time: " PIC.GIF /A /R" loses " /R",
  // then " /A", and leaves " PIC.GIF". Any other letter ends the loop, so " PIC.GIF /A /X" keeps
  // both as part of the name.
  while (tail.size() >= 3 && is_blank(tail[tail.size() - 3]) && tail[tail.size() - 2] == '/') {
    const char letter = tail.back();
    if (letter == 'A' || letter == 'a') {
      request.keep_mode = true;
    } else if (letter == 'R' || letter == 'r') {
      request.return_when_painted = true;
    } else {
      break;
    }
    tail.remove_suffix(3);
  }
  // Just one blank goes; a second one belongs to the file name.
  if (!tail.empty() && is_blank(tail.front())) tail.remove_prefix(1);
  request.file_name = tail;
  return request;
}

ViewerRequest viewer_request(int argc, char** argv, const char* runner_tail,
                             const char* typed_name) {
  ViewerRequest request = parse_request(command_tail(argc, argv, runner_tail));
  if (typed_name != nullptr && *typed_name != '\0' &&
      (request.file_name == typed_name || request.file_name == dos_capitals(typed_name))) {
    request.file_name = typed_name;
  }
  return request;
}

const char* const kViewerHelp =
    "Usage: vpic FILE /A /R\n"
    "Paints FILE on the screen of the program that starts it (dotpx16, dotpx16b or\n"
    "dotpx256). /A keeps its display mode, /R returns once the picture is painted.\n"
    "-h/--help, -V/--version; screen and command come from the caller (man vpic)\n";

}  // namespace dotpx::viewer
