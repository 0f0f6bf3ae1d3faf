// SPDX-License-Identifier: GPL-2.0-or-later
// The programs on a real terminal, driven through tmux: keys typed there, what the shell gets
// afterwards, and the failure report's wait for a key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace dotpx::test
