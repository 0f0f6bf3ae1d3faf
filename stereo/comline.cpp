// SPDX-License-Identifier: GPL-2.0-or-later
#include "stereo/comline.h"

namespace dotpx {

// Splits the tail in one pass: a word's first character raises NumArgs and later ones are
// appended, so a run of blanks makes no empty word.
void COMLINE(std::u16string_view command_tail, int16_t& NumArgs, Args& args, int16_t MaxArgs) {
  NumArgs = 0;
  bool in_word = false;
  const size_t length = command_tail.size();
  for (size_t i = 0; i < length; ++i) {
    const char16_t c = command_tail[i];
    if (c != u' ' && c != u'\t') {
      if (!in_word) {
        // Tested before the count goes up, so NumArgs never passes MaxArgs.
        if (NumArgs == MaxArgs) return;
        ++NumArgs;
        in_word = true;
      }
      args(NumArgs) += c;
    } else {
      in_word = false;
    }
  }
}

}  // namespace dotpx
