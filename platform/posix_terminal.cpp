// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace dotpx {
namespace {

// The terminal settings to give back if the program is stopped by a signal.
termios g_saved_for_signal{};
volatile sig_atomic_t g_raw_active = 0;

void restore_on_signal(int signal_number) {
  if (g_raw_active != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_for_signal);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Scan codes of the keys a terminal sends as escape sequences.
struct Sequence {
  const char* text;
  uint8_t scan;
};
constexpr Sequence kSequences[] = {
    {"[A", 0x48}, {"[B", 0x50}, {"[C", 0x4D}, {"[D", 0x4B},   {"[H", 0x47},   {"[F", 0x4F},
    {"[2~", 0x52}, {"[3~", 0x53}, {"[5~", 0x49}, {"[6~", 0x51}, {"OP", 0x3B},   {"OQ", 0x3C},
    {"OR", 0x3D},  {"OS", 0x3E},  {"[15~", 0x3F}, {"[17~", 0x40}, {"[18~", 0x41}, {"[19~", 0x42},
    {"[20~", 0x43}, {"[21~", 0x44},
};

}  // namespace

std::string ansi_for_attribute(uint8_t attribute) {
  // PC colour numbers run blue-green-red; ANSI's run red-green-blue.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int fg = attribute & 15;
  const int bg = (attribute >> 4) & 7;
  std::string s = "\x1b[";
  s += std::to_string((fg >= 8 ? 90 : 30) + kAnsi[fg & 7]);
  s += ";" + std::to_string(40 + kAnsi[bg]);
  if ((attribute & 0x80) != 0) s += ";5";
  return s + "m";
}

PosixTerminal::PosixTerminal()
    : input_is_tty_(isatty(STDIN_FILENO) != 0), output_is_tty_(isatty(STDOUT_FILENO) != 0) {}

PosixTerminal::~PosixTerminal() { restore(); }

void PosixTerminal::write_line(std::string_view text, uint8_t attribute) {
  std::string line;
  if (output_is_tty_) {
    line = ansi_for_attribute(attribute);
    line.append(text);
    line += "\x1b[0m\n";
  } else {
    line.assign(text);
    line += '\n';
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void PosixTerminal::enter_raw() {
  if (raw_ || !input_is_tty_) return;
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) {
    input_is_tty_ = false;
    return;
  }
  g_saved_for_signal = saved_;
  g_raw_active = 1;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, restore_on_signal);
  termios raw = saved_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  raw_ = true;
}

bool PosixTerminal::key_waiting() {
  if (!input_is_tty_) return false;
  enter_raw();
  int waiting = 0;
  return ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0;
}

void PosixTerminal::take_keys(KeyBuffer& keys) {
  if (!input_is_tty_) return;
  enter_raw();
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  while (poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0) {
    unsigned char buf[64];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == 27 && i + 1 < n && (buf[i + 1] == '[' || buf[i + 1] == 'O')) {
        std::string rest(reinterpret_cast<char*>(buf + i + 1), static_cast<size_t>(n - i - 1));
        bool matched = false;
        for (const auto& seq : kSequences) {
          const std::string text = seq.text;
          if (rest.compare(0, text.size(), text) == 0) {
            keys.add(Key{0, seq.scan});
            i += static_cast<ssize_t>(text.size());
            matched = true;
            break;
          }
        }
        if (matched) continue;
      }
      const uint8_t c = buf[i] == '\n' ? 13 : buf[i];
      keys.add(Key{c, 0});
    }
  }
}

void PosixTerminal::restore() {
  if (!raw_) return;
  // TCSANOW keeps what was typed but not read: it is the shell's input now.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  raw_ = false;
  g_raw_active = 0;
}

}  // namespace dotpx
