// SPDX-License-Identifier: GPL-2.0-or-later
// Finding a file as DOS found it.
#pragma once

#include <string>

namespace dotpx::viewer {

// The path of `name`: the name itself when it exists; otherwise each part of the path is matched
// without regard to case (the programs hand over names in capitals), and "\" separates parts as
// "/" does. Empty when no file answers to the name.
std::string find_file(const std::string& name);

}  // namespace dotpx::viewer
