// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal the program was started from: text lines on standard output (in colour on a
// terminal), keys from standard input when it is a terminal (raw and unechoed while the program
// reads it, given back as found).
#pragma once

#include <termios.h>

#include "platform/services.h"

namespace dotpx {

class PosixTerminal : public Terminal {
 public:
  PosixTerminal();
  ~PosixTerminal() override;
  void write_line(std::string_view text, uint8_t attribute) override;
  void take_keys(KeyBuffer& keys) override;
  bool key_waiting() override;
  bool delivers_keys() const override { return input_is_tty_; }
  bool interactive() const override { return input_is_tty_ && output_is_tty_; }
  void restore() override;

 private:
  void enter_raw();

  bool input_is_tty_ = false;
  bool output_is_tty_ = false;
  bool raw_ = false;
  termios saved_{};
};

// ANSI colour sequence for a character attribute (foreground, background, blinking).
std::string ansi_for_attribute(uint8_t attribute);

}  // namespace dotpx
