// SPDX-License-Identifier: GPL-2.0-or-later
#include "stereo/command_notes.h"

namespace dotpx {

// Tells the user about the command line through Platform: help goes to the text screen, while the
// two notes go to pc.report as one line, or not at all when there is nothing to say.
void show_help_text(Platform& pc, std::span<const char* const> lines, bool with_options) {
  pc.set_mode(Mode::TEXT_80x25);
  pc.set_text_colour(11, 1);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (with_options && i + 1 == lines.size()) pc.print_text(kOptionsLine);
    pc.print_text(lines[i]);
  }
}

void report_ignored_words(Platform& pc, const std::vector<std::string>& ignored) {
  if (ignored.empty()) return;
  std::string line = "only the first picture is used; ignored:";
  for (const std::string& word : ignored) {
    // Quotes keep a name with blanks readable as one word: b.pcx "my pic.pcx".
    const bool blanks = word.find_first_of(" \t") != std::string::npos;
    line += blanks ? " \"" + word + "\"" : " " + word;
  }
  pc.report(line);
}

void report_when_too_long(Platform& pc, std::string_view command) {
  if (command.size() <= pc.command_capacity()) return;
  // The frame's 11 characters come off, so a capacity of 127 would leave 116 for the path.
  pc.report("the picture's path is longer than the " +
            std::to_string(pc.command_capacity() - kViewerCommandFrame) +
            " characters the viewer command can hold");
}

}  // namespace dotpx
