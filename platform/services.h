// SPDX-License-Identifier: GPL-2.0-or-later
// The seams between the platform operations and the host: display backend, command runner,
// terminal and snapshots. Each has a real implementation in this folder and a fake in the tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/adapter.h"
#include "platform/keyboard.h"

namespace dotpx {

// Where the screen is shown. Headless shows nothing; the window module shows it in SDL2.
class Backend {
 public:
  virtual ~Backend() = default;
  // The adapter has just entered a new mode (the text mode: the display is given back).
  virtual void mode_changed(const Adapter& adapter) = 0;
  // Shows the adapter's current picture.
  virtual void present(const Adapter& adapter) = 0;
  // Moves pending key presses into `keys`. Returns false when the user closed the display.
  virtual bool pump_input(KeyBuffer& keys) = 0;
  // Sleeps until input may have arrived, at most `timeout_ms`.
  virtual void wait_for_input(int timeout_ms) = 0;
  // True when presenting has a visible effect, so the platform presents as the program draws.
  virtual bool shows_frames() const = 0;
};

// ENDED_BY_SIGNAL: the program was started and then killed or crashed (the runner has said so in
// one line). TOO_MANY_FILES: the program could not be looked for, out of file descriptors.
enum class RunOutcome { RAN, NOT_FOUND, NOT_STARTED, OUT_OF_MEMORY, ENDED_BY_SIGNAL, TOO_MANY_FILES };

// Starts a command line and waits for it. No shell: the first word names the program, nothing is
// special in the rest.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual RunOutcome run(std::string_view text) = 0;
};

// The terminal the program was started from: standard output for text, and standard input for
// keys when it is a terminal.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Writes one text-mode line with the given character attribute.
  virtual void write_line(std::string_view text, uint8_t attribute) = 0;
  // Moves keys typed on the terminal into `keys` (the shared form takes keys).
  virtual void take_keys(KeyBuffer& keys) = 0;
  // True when a key typed on the terminal is waiting; it stays there for whoever reads next.
  virtual bool key_waiting() = 0;
  // True when keys can arrive from the terminal at all.
  virtual bool delivers_keys() const = 0;
  // True when both standard input and standard output are terminals.
  virtual bool interactive() const = 0;
  // Gives the terminal back as it was found.
  virtual void restore() = 0;
};

// Keeps the screens a user may want: called whenever the program leaves a graphics mode, on
// Print Screen, and once at the end.
class Snapshots {
 public:
  virtual ~Snapshots() = default;
  // `to_text`: the program goes on in the text mode, where no screen is saved. `read_done`,
  // when given, may be called once the screen is no longer needed.
  virtual void leaving_graphics(const Adapter& adapter, bool to_text,
                                const std::function<void()>& read_done = nullptr) = 0;
  virtual void print_screen(const Adapter& adapter) = 0;
  virtual void program_ended() = 0;
  // The program ends with `adapter` still in a graphics mode: leaving_graphics and then
  // program_ended, which a keeper may do without keeping a copy of the screen in between.
  // `read_done`, when given, may be called once the screen is no longer needed.
  virtual void ended_in_graphics(const Adapter& adapter,
                                 const std::function<void()>& read_done = nullptr) {
    (void)read_done;
    leaving_graphics(adapter, false);
    program_ended();
  }
};

}  // namespace dotpx
