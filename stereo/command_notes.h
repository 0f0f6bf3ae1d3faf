// SPDX-License-Identifier: GPL-2.0-or-later
// What the programs say about their command line on this machine, beyond the system's own
// words: the line on options and settings that --help adds, the words a program ignores, and
// a viewer command too long to run.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace dotpx {

// The line --help adds to a program's help text.
inline constexpr const char* kOptionsLine =
    "--help, --version; DOTPX_VIDEO _SNAPSHOT[_SCALE] _FIT _CLOCK _KEYS _MACHINE";

// The help text in the text mode, light cyan on blue; with `with_options`, kOptionsLine stands
// before its last line.
void show_help_text(Platform& pc, std::span<const char* const> lines, bool with_options);

// "VPIC " and " /A /R" around the picture's name.
inline constexpr size_t kViewerCommandFrame = 11;

// One line naming the words after the first, which a program that takes one word ignores; none
// for no such word.
void report_ignored_words(Platform& pc, const std::vector<std::string>& ignored);

// One line when `command` is longer than run_command can run: how long the picture's path may
// be. run_command then refuses it in its own words.
void report_when_too_long(Platform& pc, std::string_view command);

}  // namespace dotpx
