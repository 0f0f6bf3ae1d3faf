// SPDX-License-Identifier: GPL-2.0-or-later
// dotpx_pair_time: times two commands in pairs, the order swapped from one pair to the next (A B,
// B A, A B, ...), so that a slow spell of a shared machine falls on both sides of a pair alike.
// Prints one line a pair, "A-ns B-ns", after a few untimed warm-up runs of each.
//
//   dotpx_pair_time PAIRS WARMUP OUTDIR -- [">"] A [ARGS...] -- [">"] B [ARGS...]
//
// Each command starts directly (no shell, no PATH search: give full paths), with standard input
// from /dev/null and standard error to /dev/null. A command marked ">" writes its picture to
// standard output: that goes into a new file in OUTDIR, which the spawn itself creates as part
// of the timed run, as a shell's `>` does before the command starts. Standard output of an
// unmarked command goes to /dev/null. Before each run, untimed, the command's old output file
// and the file that DOTPX_SNAPSHOT names are removed (only regular files: a device stays), so
// that every run, ours or the peer's, creates its picture's file afresh. A run that fails stops
// it all with status 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

struct Command {
  std::vector<char*> argv;  // null-terminated
  bool to_stdout = false;   // its picture is its standard output
  std::string out_path;
};

void remove_regular_file(const char* path) {
  struct stat st {};
  if (path != nullptr && lstat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
}

// One run of `c`, its wall time in nanoseconds; -1 when it could not start or failed.
long long time_run(const Command& c) {
  remove_regular_file(std::getenv("DOTPX_SNAPSHOT"));
  remove_regular_file(c.out_path.c_str());
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null, 0);
  if (c.to_stdout) {
    posix_spawn_file_actions_addopen(&actions, 1, c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  } else {
    posix_spawn_file_actions_adddup2(&actions, null, 1);
  }
  posix_spawn_file_actions_adddup2(&actions, null, 2);
  pid_t pid = -1;
  const long long start = now_ns();
  const int err = posix_spawn(&pid, c.argv[0], &actions, nullptr, c.argv.data(), environ);
  int status = 0;
  const bool waited = err == 0 && waitpid(pid, &status, 0) == pid;
  const long long end = now_ns();
  posix_spawn_file_actions_destroy(&actions);
  close(null);
  if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "dotpx_pair_time: %s %s\n", c.argv[0],
                 err != 0 ? std::strerror(err) : "failed");
    return -1;
  }
  return end - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr,
                 "usage: dotpx_pair_time PAIRS WARMUP OUTDIR -- [\">\"] A [ARGS...] -- [\">\"] B "
                 "[ARGS...]\n");
    return 2;
  }
  const int pairs = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  const std::string outdir = argv[3];
  Command commands[2];
  int side = 0;
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0 && side == 0) {
      side = 1;
      continue;
    }
    if (commands[side].argv.empty() && !commands[side].to_stdout && std::strcmp(argv[i], ">") == 0) {
      commands[side].to_stdout = true;
      continue;
    }
    commands[side].argv.push_back(argv[i]);
  }
  for (int k = 0; k < 2; ++k) {
    if (commands[k].argv.empty()) {
      std::fprintf(stderr, "dotpx_pair_time: command %c is empty\n", "AB"[k]);
      return 2;
    }
    commands[k].argv.push_back(nullptr);
    commands[k].out_path = outdir + "/stdout-" + "ab"[k];
  }

  for (int i = 0; i < warmup; ++i) {
    for (const Command& c : commands) {
      if (time_run(c) < 0) return 1;
    }
  }
  for (int i = 0; i < pairs; ++i) {
    long long t[2];
    const int first = i % 2;
    for (int k = 0; k < 2; ++k) {
      const int which = (first + k) % 2;
      t[which] = time_run(commands[which]);
      if (t[which] < 0) return 1;
    }
    std::printf("%lld %lld\n", t[0], t[1]);
  }
  return 0;
}
