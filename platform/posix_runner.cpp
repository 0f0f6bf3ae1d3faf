// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace dotpx {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Signals that end a process through a fault of its own, rather than from outside.
bool is_crash_signal(int signal_number) {
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP}) {
    if (signal_number == s) return true;
  }
  return false;
}

// What the child needs between its start and the exec, on the program's side of memory.
struct ChildStart {
  const char* program;
  char* const* argv;
  int inherited_fd;
  int report_fd;
  pid_t parent;
  sigset_t before;
};

// The child, until it is the viewer: it runs in the program's memory (on a stack of its own)
// while the program waits, so it makes system calls and touches nothing else.
int child_main(void* arg) {
  const auto& start = *static_cast<const ChildStart*>(arg);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL) {
      sigaction(s, &dfl, nullptr);
    }
  }
  // The size limit of files is the user's again: the program ignores its signal for itself.
  sigaction(SIGXFSZ, &dfl, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != start.parent) _exit(127);
  if (start.inherited_fd >= 0) fcntl(start.inherited_fd, F_SETFD, 0);
  sigprocmask(SIG_SETMASK, &start.before, nullptr);
  execve(start.program, start.argv, environ);
  // errno is the program's own here; the program reads it only once the child is gone.
  const int exec_errno = errno;
  if (start.report_fd >= 0) {
    ssize_t ignored = write(start.report_fd, &exec_errno, sizeof exec_errno);
    (void)ignored;
  }
  _exit(127);
}

// Starts `program` and returns its process id, or -1 with `err` set. The child dies with the
// program that started it (PR_SET_PDEATHSIG, checked against a parent that died before it was
// set) and gets the signal dispositions of a fresh process; `inherited_fd` alone of the
// program's close-on-exec descriptors stays open in it. An exec failure comes back through a
// close-on-exec pipe. The child shares the program's memory until its exec (CLONE_VM and
// CLONE_VFORK, as posix_spawn starts a child), so that no page of the program is copied or
// marked for copying.
pid_t start_process(const char* program, char* const* argv, int inherited_fd, int& err) {
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;  // then exec failures are 127
  ChildStart start{program, argv, inherited_fd, report[1], getpid(), {}};
  sigset_t all;
  sigfillset(&all);
  // No handler of the program may run in the child before it is a program of its own.
  pthread_sigmask(SIG_SETMASK, &all, &start.before);
  constexpr size_t kChildStackBytes = 64 * 1024;
  void* stack = mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  pid_t pid = -1;
  if (stack != MAP_FAILED) {
    pid = clone(child_main, static_cast<char*>(stack) + kChildStackBytes,
                CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  }
  err = stack == MAP_FAILED || pid < 0 ? errno : 0;
  if (stack != MAP_FAILED) munmap(stack, kChildStackBytes);
  const sigset_t& before = start.before;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (report[1] >= 0) close(report[1]);
  if (pid > 0 && report[0] >= 0) {
    int exec_errno = 0;
    ssize_t n;
    while ((n = read(report[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof exec_errno)) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      err = exec_errno;
    }
  }
  if (report[0] >= 0) close(report[0]);
  return err == 0 ? pid : -1;
}

}  // namespace

std::vector<std::string> split_command_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string own_directory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash == 0 ? 1 : slash);
}

std::string find_in_directory(const std::string& directory, const std::string& name, int* error) {
  const std::string exact = directory + "/" + name;
  if (is_executable_file(exact)) return exact;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    if (error != nullptr && (errno == EMFILE || errno == ENFILE)) *error = errno;
    return "";
  }
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      std::string candidate = directory + "/" + entry->d_name;
      if (is_executable_file(candidate)) {
        found = std::move(candidate);
        break;
      }
    }
  }
  closedir(dir);
  return found;
}

std::string PosixCommandRunner::locate(const std::string& name, int* error) const {
  if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : "";
  // The programs' own folder, then the installed helpers' folder beside it, then PATH.
  const std::string own = own_directory();
  for (const std::string& dir : {own, own + "/../lib/dotpx"}) {
    std::string found = find_in_directory(dir, name, error);
    if (!found.empty()) return found;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string found = find_in_directory(dir, name, error);
    if (!found.empty()) return found;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "";
}

RunOutcome PosixCommandRunner::run(std::string_view text) {
  std::vector<std::string> words = split_command_words(text);
  if (words.empty()) return RunOutcome::NOT_FOUND;
  int lookup_error = 0;
  const std::string program = locate(words[0], &lookup_error);
  if (program.empty()) return lookup_error != 0 ? RunOutcome::TOO_MANY_FILES : RunOutcome::NOT_FOUND;

  // The exact text after the program's name, so that a viewer can take a file name with blanks
  // in it whole.
  const size_t name_at = text.find(words[0]);
  const std::string tail(text.substr(name_at + words[0].size()));
  setenv(kCommandTailVariable, tail.c_str(), 1);
  if (typed_name_.empty()) {
    unsetenv(kTypedNameVariable);
  } else {
    setenv(kTypedNameVariable, typed_name_.c_str(), 1);
  }

  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int rc = 0;
  const pid_t pid = start_process(program.c_str(), argv.data(), inherited_fd_, rc);
  unsetenv(kCommandTailVariable);
  unsetenv(kTypedNameVariable);
  if (pid < 0) {
    if (rc == EMFILE || rc == ENFILE) return RunOutcome::TOO_MANY_FILES;
    return rc == ENOMEM || rc == EAGAIN ? RunOutcome::OUT_OF_MEMORY : RunOutcome::NOT_STARTED;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const std::string shown = program.substr(program.rfind('/') + 1);
    if (is_crash_signal(signal_number)) {
      std::fprintf(stderr, "%s crashed (signal %d)\n", shown.c_str(), signal_number);
    } else {
      std::fprintf(stderr, "%s was killed by signal %d\n", shown.c_str(), signal_number);
    }
    return RunOutcome::ENDED_BY_SIGNAL;
  }
  return RunOutcome::RAN;
}

}  // namespace dotpx
