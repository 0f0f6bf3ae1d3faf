// SPDX-License-Identifier: GPL-2.0-or-later
#include "stereo/command_notes.h"

namespace dotpx {

void report_ignored_words(Platform& pc, const std::vector<std::string>& ignored) {
  if (ignored.empty()) return;
  std::string line = "only the first picture is used; ignored:";
  for (const std::string& word : ignored) {
    const bool blanks = word.find_first_of(" \t") != std::string::npos;
    line += blanks ? " \"" + word + "\"" : " " + word;
  }
  pc.report(line);
}

void report_when_too_long(Platform& pc, std::string_view command) {
  if (command.size() <= pc.command_capacity()) return;
  pc.report("the picture's path is longer than the " +
            std::to_string(pc.command_capacity() - kViewerCommandFrame) +
            " characters the viewer command can hold");
}

}  // namespace dotpx
