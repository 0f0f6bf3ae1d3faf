// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dotpx {
namespace {

// What the signal handlers and the exit handler need: the settings to give back, and whether
// the terminal is raw by this program's doing: 0 no, 1 yes, 2 it was raw when the program was
// stopped by a signal it could not catch, and may be still (to be set raw again at the next key
// check, and given back at the end).
termios g_saved_for_signal{};
volatile sig_atomic_t g_raw_active = 0;
int g_stdout_errno = 0;  // the first failed write to standard output

bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Gives the terminal back. Also from the background, where the settings still must be undone:
// SIGTTOU is held off for the call, so that it does not stop the program.
void give_terminal_back() {
  if (g_raw_active == 0) return;
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_for_signal);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  g_raw_active = 0;
}

void restore_on_signal(int signal_number) {
  give_terminal_back();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void stop_on_signal(int signal_number) {
  const int saved_errno = errno;
  give_terminal_back();
  std::signal(signal_number, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  std::raise(signal_number);  // the program stops here until it is continued
  std::signal(signal_number, stop_on_signal);
  errno = saved_errno;
}

// After a stop that could not be caught (SIGSTOP) the shell may have set the terminal its own
// way: the raw mode is taken again at the next key check, in the foreground only. (Ctrl-Z has
// given the terminal back already, in stop_on_signal.)
void continued(int) {
  if (g_raw_active == 1) g_raw_active = 2;
}

void restore_at_exit() { give_terminal_back(); }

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

bool colours_wanted(bool output_is_tty, const char* term, const char* no_color) {
  if (!output_is_tty) return false;
  if (no_color != nullptr && *no_color != '\0') return false;
  return term == nullptr || std::string_view(term) != "dumb";
}

void write_to_standard_output(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if ((!written || std::fflush(stdout) != 0) && g_stdout_errno == 0) {
    g_stdout_errno = errno != 0 ? errno : EIO;
  }
}

bool standard_streams_written(const std::string& program_lower) {
  if (std::fflush(stdout) != 0 && g_stdout_errno == 0) g_stdout_errno = errno != 0 ? errno : EIO;
  if (std::ferror(stdout) != 0 && g_stdout_errno == 0) g_stdout_errno = EIO;
  bool ok = true;
  if (g_stdout_errno != 0) {
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program_lower.c_str(),
                 std::strerror(g_stdout_errno));
    ok = false;
  }
  // Standard error is unbuffered: any failed write has already marked it.
  if (std::ferror(stderr) != 0) ok = false;
  return ok;
}

PosixTerminal::PosixTerminal()
    : input_is_tty_(isatty(STDIN_FILENO) != 0),
      output_is_tty_(isatty(STDOUT_FILENO) != 0),
      colours_(colours_wanted(output_is_tty_, std::getenv("TERM"), std::getenv("NO_COLOR"))) {}

PosixTerminal::~PosixTerminal() { restore(); }

bool PosixTerminal::interactive() const { return input_is_tty_ && output_is_tty_ && in_foreground(); }

void PosixTerminal::write_line(std::string_view text, uint8_t attribute) {
  std::string line;
  if (colours_) {
    line = ansi_for_attribute(attribute);
    line.append(text);
    line += "\x1b[0m\n";
  } else {
    line.assign(text);
    line += '\n';
  }
  write_to_standard_output(line);
}

bool PosixTerminal::enter_raw() {
  if (!input_is_tty_ || !in_foreground()) return false;
  if (g_raw_active == 1) return true;
  if (!saved_valid_) {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) {
      input_is_tty_ = false;
      return false;
    }
    saved_valid_ = true;
    g_saved_for_signal = saved_;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, restore_on_signal);
    std::signal(SIGTSTP, stop_on_signal);
    std::signal(SIGCONT, continued);
    std::atexit(restore_at_exit);
  }
  termios raw = saved_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  g_raw_active = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  return true;
}

bool PosixTerminal::key_waiting() {
  if (!enter_raw()) return false;
  int waiting = 0;
  return ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0;
}

void PosixTerminal::take_keys(KeyBuffer& keys) {
  if (!enter_raw()) return;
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
  // TCSANOW keeps what was typed but not read: it is the shell's input now.
  give_terminal_back();
}

}  // namespace dotpx
