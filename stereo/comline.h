// SPDX-License-Identifier: GPL-2.0-or-later
// COMLINE: cuts the command tail into words at blanks and tabs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/arguments.h"

namespace dotpx {

// The words of the command line, Args(1) to Args(MaxArgs), in the tail's characters
// (tail_bytes() gives their text). Every element starts empty; COMLINE only appends to them.
class Args {
 public:
  explicit Args(int16_t capacity) : words_(static_cast<size_t>(capacity)) {}
  TailText& operator()(int16_t i) { return words_.at(static_cast<size_t>(i - 1)); }
  const TailText& operator()(int16_t i) const { return words_.at(static_cast<size_t>(i - 1)); }

 private:
  std::vector<TailText> words_;
};

// Scans `command_tail` and stores its words: NumArgs is set, Args is appended to, MaxArgs is only
// read. The scan stops at the first character of a word past the capacity.
void COMLINE(std::u16string_view command_tail, int16_t& NumArgs, Args& args, int16_t MaxArgs);

}  // namespace dotpx
