// SPDX-License-Identifier: GPL-2.0-or-later
// What the caller asked of the viewer: `vpic FILE /A /R`.
#pragma once

#include <string>
#include <string_view>

namespace dotpx::viewer {

struct ViewerRequest {
  std::string file_name;
  bool keep_mode = false;            // /A
  bool return_when_painted = false;  // /R
};

// The text after the program's name. The programs' command runner hands it over whole in
// DOTPX_COMMAND_TAIL (`runner_tail`); it is taken when its words are exactly argv[1..], so a
// stale variable from a start by someone else is not. Otherwise, as from a shell, the arguments
// are joined with single blanks.
std::string command_tail(int argc, char** argv, const char* runner_tail);

// The file name is the text between the program's name and the trailing switches /A and /R (any
// case, each after a blank), less the one blank that follows the program's name. So a name with
// blanks arrives whole, and no character in it has a meaning of its own.
ViewerRequest parse_request(std::string_view tail);

// The request of a viewer started with `argv`: the tail (see command_tail) parsed, and the file
// name as the user typed it (`typed_name`, which the programs hand over beside the command) where
// the name given is that name or its capitals, so that a message names the file as typed and,
// of names that differ only in case, the typed one is opened.
ViewerRequest viewer_request(int argc, char** argv, const char* runner_tail, const char* typed_name);

// The text of `vpic --help`.
extern const char* const kViewerHelp;

}  // namespace dotpx::viewer
