// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix_runner.h"

#include <dirent.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace dotpx {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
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

std::string find_in_directory(const std::string& directory, const std::string& name) {
  const std::string exact = directory + "/" + name;
  if (is_executable_file(exact)) return exact;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return "";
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

std::string PosixCommandRunner::locate(const std::string& name) const {
  if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : "";
  // The programs' own folder, then the installed helpers' folder beside it, then PATH.
  std::string found;
  for (const std::string& dir : {own_directory(), own_directory() + "/../lib/dotpx"}) {
    found = find_in_directory(dir, name);
    if (!found.empty()) return found;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    found = find_in_directory(dir, name);
    if (!found.empty()) return found;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "";
}

RunOutcome PosixCommandRunner::run(std::string_view text) {
  std::vector<std::string> words = split_command_words(text);
  if (words.empty()) return RunOutcome::NOT_FOUND;
  const std::string program = locate(words[0]);
  if (program.empty()) return RunOutcome::NOT_FOUND;

  // The exact text after the program's name, so that a viewer can take a file name with blanks
  // in it whole.
  const size_t name_at = text.find(words[0]);
  const std::string tail(text.substr(name_at + words[0].size()));
  setenv(kCommandTailVariable, tail.c_str(), 1);

  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto itself clears close-on-exec, for this child only.
  if (inherited_fd_ >= 0) posix_spawn_file_actions_adddup2(&actions, inherited_fd_, inherited_fd_);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  unsetenv(kCommandTailVariable);
  if (rc != 0) return rc == ENOMEM ? RunOutcome::OUT_OF_MEMORY : RunOutcome::NOT_STARTED;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return RunOutcome::RAN;
}

}  // namespace dotpx
