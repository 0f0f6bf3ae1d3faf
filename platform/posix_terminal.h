// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal the program was started from: text lines on standard output (in colour on a
// terminal), keys from standard input when it is a terminal (raw and unechoed while the program
// reads it, given back as found).
//
// Only a program in the terminal's foreground process group touches it: one started in the
// background reads no keys and changes no setting, so the terminal never stops it (SIGTTIN,
// SIGTTOU). Ctrl-Z gives the terminal back before the program stops, and the raw mode is taken
// again once the program is continued in the foreground. The settings are given back on every
// way out: the program's end, a fatal signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and exit() from
// anywhere, as the X library's handler of a lost display calls it.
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
  bool interactive() const override;
  void restore() override;

 private:
  // Puts the terminal into raw mode when the program is in the terminal's foreground and it is
  // not raw already (a stop and a continue give it back as the shell left it). Returns whether
  // keys may be read now.
  bool enter_raw();

  bool input_is_tty_ = false;
  bool output_is_tty_ = false;
  bool colours_ = false;
  bool saved_valid_ = false;
  termios saved_{};
};

// ANSI colour sequence for a character attribute (foreground, background, blinking).
std::string ansi_for_attribute(uint8_t attribute);

// Whether text lines get colour codes: standard output is a terminal, TERM is not "dumb" and
// NO_COLOR is unset or empty.
bool colours_wanted(bool output_is_tty, const char* term, const char* no_color);

// Writes `text` to standard output at once; a failure is kept for the program's end.
void write_to_standard_output(std::string_view text);

// At the program's end: flushes standard output and tells whether every write to standard output
// and standard error went through. When one failed it says so on standard error, if it still can.
bool standard_streams_written(const std::string& program_lower);

}  // namespace dotpx
