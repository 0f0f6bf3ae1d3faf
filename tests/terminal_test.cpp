// SPDX-License-Identifier: GPL-2.0-or-later
// The programs on a real terminal, driven through tmux: keys typed there, what the shell gets
// afterwards, the failure report's wait for a key, job control (a run in the background, Ctrl-Z
// and fg) and the terminal's settings after the display went away under the window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/posix_terminal.h"
#include "platform/window_module.h"
#include "tests/reference_screens.h"
#include "tests/test_support.h"

namespace dotpx::test {
namespace {

class Tmux {
 public:
  // A server of its own for each terminal, so that one test's server going down never meets
  // the next test's.
  explicit Tmux(const std::string& cwd)
      : socket_("dotpx-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
    tmux({"new-session", "-d", "-x", "120", "-y", "40", "-c", cwd, "bash --norc --noprofile"});
  }
  ~Tmux() { tmux({"kill-server"}); }
  void type(const std::string& keys) { tmux({"send-keys", "-l", keys}); }
  void enter() { tmux({"send-keys", "Enter"}); }
  void press(const std::string& key) { tmux({"send-keys", key}); }
  std::string screen() { return tmux({"capture-pane", "-p", "-J"}).out; }
  // Waits until the pane shows `text`, for at most `seconds`.
  bool wait_for(const std::string& text, int seconds = 20) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  RunResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/tmux", "-L", socket_});
    return run(args);
  }
  static inline int count_ = 0;
  std::string socket_;
};

bool have_tmux() { return access("/usr/bin/tmux", X_OK) == 0; }

TEST(Terminal, AKeyForTheSecondBuildStaysForTheShell) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  Plane picture(640, 350, 3);
  write_indexed_png(dir / "p.png", 640, 350, picture.px, ega_palette());
  Tmux term(dir.path());
  // A script that presses nothing in time: the program waits for a key typed on the terminal.
  const std::string env = "DOTPX_VIDEO=headless DOTPX_KEYS=999999:x DOTPX_SNAPSHOT=out-%d.png ";
  term.type(env + bin("dotpx16b") + " p.png; echo \"status $?\"; read -rn1 -t 20 k; "
                                     "echo \"shell got [$k]\"");
  term.enter();
  // Whenever the key comes (the depth pass or the final wait looks for it), it is left unread.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  term.type("k");
  EXPECT_TRUE(term.wait_for("status 0")) << term.screen();
  EXPECT_TRUE(term.wait_for("shell got [k]")) << term.screen();
}

TEST(Terminal, TheSharedFormTakesTheKey) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  Plane picture(640, 350, 3);
  write_indexed_png(dir / "p.png", 640, 350, picture.px, ega_palette());
  Tmux term(dir.path());
  const std::string env = "DOTPX_VIDEO=headless DOTPX_KEYS=999999:x DOTPX_SNAPSHOT=out.png ";
  term.type(env + bin("dotpx16") + " p.png; echo \"status $?\"; read -rn1 -t 1 k; "
                                    "echo \"shell got [$k]\"");
  term.enter();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  term.type("k");
  EXPECT_TRUE(term.wait_for("status 0")) << term.screen();
  EXPECT_TRUE(term.wait_for("shell got []")) << term.screen();
}

TEST(Terminal, TheFailureReportWaitsForAKeyOnATerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  Tmux term(dir.path());
  const std::string name(114, 'q');  // the viewer command would be 125 characters long
  term.type("DOTPX_VIDEO=headless DOTPX_SNAPSHOT=out.png " + bin("dotpx16") + " " + name +
            "; echo \"status $?\"");
  term.enter();
  ASSERT_TRUE(term.wait_for("Hit any key to return to system")) << term.screen();
  EXPECT_NE(term.screen().find("Illegal function call in module DOTPX16  at address"),
            std::string::npos);
  // After the short pause that discards what was typed before it, a key ends the wait. Keys
  // are typed again while nothing happens, in case one fell into the pause on a busy machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(term.screen().find("status 1"), std::string::npos) << "it waits for the key";
  bool ended = false;
  for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
    term.type("z");
    ended = term.wait_for("status 1", 2);
  }
  EXPECT_TRUE(ended) << term.screen();
}

TEST(Terminal, ARunInTheBackgroundFinishesWhileTheShellWaits) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  Plane picture(640, 350, 3);
  write_indexed_png(dir / "p.png", 640, 350, picture.px, ega_palette());
  Tmux term(dir.path());
  // A background job that touched the terminal's settings or read from it would be stopped.
  term.type("DOTPX_VIDEO=headless DOTPX_SNAPSHOT=out.png " + bin("dotpx16") +
            " p.png & wait $!; echo \"status $?\"");
  term.enter();
  EXPECT_TRUE(term.wait_for("status 0")) << term.screen();
  EXPECT_EQ(term.screen().find("Stopped"), std::string::npos) << term.screen();
}

TEST(Terminal, AfterCtrlZAndFgAKeyStillEndsTheRun) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  Plane picture(640, 350, 3);
  write_indexed_png(dir / "p.png", 640, 350, picture.px, ega_palette());
  // A script, so that the line after the program waits for it through the stop.
  std::ofstream(dir / "run.sh") << "#!/bin/bash\nDOTPX_VIDEO=headless DOTPX_KEYS=999999:x "
                                   "DOTPX_SNAPSHOT=out.png " + bin("dotpx16") + " p.png\n"
                                   "echo \"status $?\"\n";
  chmod((dir / "run.sh").c_str(), 0755);
  Tmux term(dir.path());
  term.type("./run.sh");
  term.enter();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  term.press("C-z");
  ASSERT_TRUE(term.wait_for("Stopped")) << term.screen();
  term.type("fg");
  term.enter();
  // Back in the foreground the terminal is raw again: one key, without Enter, ends the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(term.screen().find("status 0"), std::string::npos) << "it waits for the key";
  bool ended = false;
  for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
    term.type("k");
    ended = term.wait_for("status 0", 2);
  }
  EXPECT_TRUE(ended) << term.screen();
}

TEST(Terminal, TheTerminalIsGivenBackWhenTheDisplayGoesAwayUnderTheWindow) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (access(bin(kWindowModuleFile).c_str(), R_OK) != 0) GTEST_SKIP() << "no window module";
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  TempDir dir;
  Plane picture(640, 350, 3);
  write_indexed_png(dir / "p.png", 640, 350, picture.px, ega_palette());
  Tmux term(dir.path());
  // An X server of the shell's own, its display number and process id in files; the program
  // shows its window there and waits for a key with the terminal raw.
  term.type("/usr/bin/Xvfb -displayfd 5 -nolisten tcp -screen 0 1024x768x24 5>disp.txt "
            "2>/dev/null & echo $! > xvfb.pid; until [ -s disp.txt ]; do sleep 0.1; done; "
            "DISPLAY=:$(cat disp.txt) DOTPX_VIDEO=window DOTPX_KEYS=999999:x DOTPX_SNAPSHOT=out.png " +
            bin("dotpx16") + " p.png 2>/dev/null; echo \"status $?\"; "
            "echo \"modes $(stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo -e -echo "
            "| tr '\\n' ' ')\"");
  term.enter();
  // Once the program has shown its stereogram it saved nothing yet; give it time to get there.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  pid_t xvfb = 0;
  for (int i = 0; i < 100 && xvfb == 0; ++i) {
    std::ifstream(dir / "xvfb.pid") >> xvfb;
    if (xvfb == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(xvfb, 0) << term.screen();
  EXPECT_EQ(term.screen().find("status 1"), std::string::npos) << "the run ended early";
  kill(xvfb, SIGKILL);
  ASSERT_TRUE(term.wait_for("status 1")) << term.screen();
  EXPECT_TRUE(term.wait_for("modes icanon echo", 5)) << term.screen();
}

// Colour codes only where a terminal shows them and the user has not asked for plain text.
TEST(TerminalColours, OnlyOnATerminalThatShowsThem) {
  struct Case {
    bool tty;
    const char* term;
    const char* no_color;
    bool colours;
  };
  const Case cases[] = {
      {true, "xterm-256color", nullptr, true}, {true, nullptr, nullptr, true},
      {true, "xterm", "", true},               {false, "xterm", nullptr, false},
      {true, "dumb", nullptr, false},          {true, "xterm", "1", false},
      {true, "xterm", "yes please", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colours_wanted(c.tty, c.term, c.no_color), c.colours)
        << "tty " << c.tty << ", TERM " << (c.term ? c.term : "unset") << ", NO_COLOR "
        << (c.no_color ? c.no_color : "unset");
  }
}

}  // namespace
}  // namespace dotpx::test
