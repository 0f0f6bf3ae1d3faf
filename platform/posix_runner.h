// SPDX-License-Identifier: GPL-2.0-or-later
// The built-in command runner: no shell is involved. The text is split at blanks and tabs into
// words, no character is special, and the first word names a program that is looked up
// case-insensitively in the programs' own directory, then along PATH, and started directly. The
// started program dies with its caller; one that was killed or crashed is reported in one line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/services.h"

namespace dotpx {

inline constexpr const char* kCommandTailVariable = "DOTPX_COMMAND_TAIL";
// The picture's name as the user typed it, beside a command that may hold it in capitals.
inline constexpr const char* kTypedNameVariable = "DOTPX_TYPED_NAME";

// Words of a command line: runs of characters other than blank and tab.
std::vector<std::string> split_command_words(std::string_view text);

// The directory that holds the running program.
std::string own_directory();

// Finds an executable named `name` (any case) in `directory`; empty when there is none. A folder
// that cannot be read for want of a file descriptor sets `error` (EMFILE or ENFILE) when given.
std::string find_in_directory(const std::string& directory, const std::string& name,
                              int* error = nullptr);

class PosixCommandRunner : public CommandRunner {
 public:
  // `inherited_fd` stays open in the started program (the adapter), or -1. `typed_name`, when
  // not empty, is handed to every started program in DOTPX_TYPED_NAME.
  explicit PosixCommandRunner(int inherited_fd, std::string typed_name = "")
      : inherited_fd_(inherited_fd), typed_name_(std::move(typed_name)) {}
  RunOutcome run(std::string_view text) override;
  // Where the program named by `name` would be found; empty when nowhere (`error` as above).
  std::string locate(const std::string& name, int* error = nullptr) const;

 private:
  int inherited_fd_;
  std::string typed_name_;
};

}  // namespace dotpx
