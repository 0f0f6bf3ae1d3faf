// SPDX-License-Identifier: GPL-2.0-or-later
// The window's key presses as the PC's keyboard buffer held them.
//
// A printable key reaches SDL twice: as a key press (its physical position and the layout's
// unshifted character) and, when text input works, as text (the character the layout really
// gives, shifted digits and symbols included). Some X setups deliver only the key press, so the
// key press alone must give a usable character; the text, when it comes right behind its key
// press, only corrects that character. Each press is buffered once.
#pragma once

#include <SDL.h>

#include <optional>

#include "platform/keyboard.h"

namespace dotpx::window {

// The key one key press buffers: a character with the key's scan code, or code 0 and the scan
// code. Nothing for what the PC did not buffer: Shift, Ctrl and Alt alone, the lock keys, and
// Print Screen (the window saves a snapshot for it). A key whose character on this layout is not
// ASCII also gives code 0 and its scan code; only its text can name a character for it.
std::optional<Key> key_for(const SDL_Keysym& keysym);

class KeyInput {
 public:
  void key_down(const SDL_Keysym& keysym, KeyBuffer& keys);
  void text(const char* utf8, KeyBuffer& keys);
  // Called after the last event of a batch: a key press still waiting for its text goes in as it
  // is.
  void flush(KeyBuffer& keys);

 private:
  // A printable key press whose text may still follow. Character 0: the layout gives no ASCII
  // character without the text, so the press counts only if the text brings one.
  std::optional<Key> pending_;
};

}  // namespace dotpx::window
