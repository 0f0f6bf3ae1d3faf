// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace dotpx {
namespace {

// The links a chain may hold before it counts as a loop, as the kernel counts them.
constexpr int kMaxLinks = 40;

// The name of a temporary file beside `target`: hidden, and short enough for any folder.
std::string temporary_template(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder_of(target) + "/." + base.substr(0, 64) + ".XXXXXX";
}

// The nameless file the last check made in its folder (O_TMPFILE), kept open for the first
// write there: making a file is the costly part of a small save on some file systems, and so a
// run that checks and then saves makes one file, not two. Never shared with a child (O_CLOEXEC).
struct KeptNameless {
  std::string folder;
  int fd = -1;
};

KeptNameless& kept_nameless() {
  static KeptNameless kept;
  return kept;
}

// Keeps `fd` where descriptors are plentiful: under a low limit (ulimit -n) the run needs
// every one it has, and the file is closed as the check always closed it.
void keep_nameless(const std::string& folder, int fd) {
  KeptNameless& kept = kept_nameless();
  if (kept.fd >= 0) close(kept.fd);
  kept.fd = -1;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      (limit.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(fd) + 64 >= limit.rlim_cur)) {
    close(fd);
    return;
  }
  kept.folder = folder;
  kept.fd = fd;
}

// Gives the kept nameless file of `folder`, if there is one, the name `temporary` (a template
// ending in XXXXXX, filled in here) and returns its descriptor, or -1.
int name_kept_nameless(const std::string& folder, std::string& temporary) {
  KeptNameless& kept = kept_nameless();
  if (kept.fd < 0 || kept.folder != folder) return -1;
  const int fd = kept.fd;
  kept.fd = -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t state = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temporary;
    for (size_t i = name.size() - 6; i < name.size(); ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      name[i] = kLetters[(state >> 33) % (sizeof kLetters - 1)];
    }
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary = name;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  close(fd);  // no /proc, or a folder that refuses the link: a file of its own, as always
  return -1;
}

mode_t creation_mode() {
  // The mode a new file gets from open(..., 0666): the umask is read by setting it back.
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

bool fail_with(int err, std::string& error, int* errno_out) {
  if (errno_out != nullptr) *errno_out = err;
  error = std::strerror(err);
  return false;
}

// Writes a device or a pipe in place. A pipe without a reader fails rather than waiting for one.
bool write_in_place(const std::string& target, const FileWriter& write, std::string& error,
                    int* errno_out) {
  const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail_with(errno, error, errno_out);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int err = errno;
    close(fd);
    return fail_with(err, error, errno_out);
  }
  errno = 0;
  bool ok = write(file, error);
  int err = errno;
  if (ok && std::fflush(file) != 0) ok = false, err = errno;
  if (std::fclose(file) != 0 && ok) ok = false, err = errno;
  if (!ok) {
    if (errno_out != nullptr) *errno_out = error.empty() ? err : 0;
    if (error.empty()) error = std::strerror(err != 0 ? err : EIO);
  }
  return ok;
}

// Puts the finished temporary file at `target` without replacing anything there.
int claim_new_name(const std::string& temporary, const std::string& target) {
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name just the same.
  if (link(temporary.c_str(), target.c_str()) != 0) return errno;
  unlink(temporary.c_str());
  return 0;
}

}  // namespace

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string final_target(const std::string& path, int& err) {
  err = 0;
  std::string current = path;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    char target[PATH_MAX];
    const ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
    if (n < 0) return current;  // not a link (or nothing there): the file itself
    const std::string next(target, static_cast<size_t>(n));
    current = next.starts_with("/") ? next : folder_of(current) + "/" + next;
  }
  err = ELOOP;
  return "";
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

int check_writable(const std::string& path) {
  int err = 0;
  const std::string target = final_target(path, err);
  if (target.empty()) return err;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) {
      // O_NONBLOCK: a pipe with no reader fails here rather than stopping the program.
      const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) return errno;
      close(fd);
      return 0;
    }
  }
  const std::string folder = folder_of(target);
  if (access(folder.c_str(), W_OK | X_OK) != 0) return errno;
  // The permission bits pass root everywhere, also where no file can be made (/proc, /sys, a
  // read-only mount): a nameless file asks the file system itself, and where it cannot be
  // made, a temporary name of this run's own, never the target's.
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    keep_nameless(folder, fd);
    return 0;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  std::string probe = folder + "/.dotpx-check-XXXXXX";
  fd = mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  unlink(probe.c_str());
  return 0;
}

bool write_file_whole(const std::string& path, CreateMode create, const FileWriter& write,
                      std::string& error, int* errno_out) {
  ignore_file_size_signal();
  if (errno_out != nullptr) *errno_out = 0;
  error.clear();
  std::string target = path;
  mode_t mode = creation_mode();
  struct stat st {};
  if (create == CreateMode::NEW_ONLY) {
    // A default name is never taken over, not even through a link.
    if (lstat(path.c_str(), &st) == 0) return fail_with(EEXIST, error, errno_out);
  } else {
    int err = 0;
    target = final_target(path, err);
    if (target.empty()) return fail_with(err, error, errno_out);
    if (stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return fail_with(EISDIR, error, errno_out);
      if (!S_ISREG(st.st_mode)) return write_in_place(target, write, error, errno_out);
      mode = st.st_mode & 07777;
    }
  }

  std::string temporary = temporary_template(target);
  int fd = name_kept_nameless(folder_of(target), temporary);
  if (fd < 0) fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail_with(errno, error, errno_out);
  fchmod(fd, mode);
  // A file replaced by root keeps its owner where it can.
  if (create == CreateMode::REPLACE && st.st_ino != 0 && geteuid() == 0) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Left to root: the file stays readable as its mode says.
    }
  }
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int err = errno;
    close(fd);
    unlink(temporary.c_str());
    return fail_with(err, error, errno_out);
  }
  errno = 0;
  bool ok = write(file, error);
  int err = errno;
  if (ok && std::fflush(file) != 0) ok = false, err = errno;
  // The data reaches the disk before the rename only where the rename replaces a file: that is
  // the old file a crash must not leave empty. A new name holds nothing to lose, and a default
  // name is always new, so those saves spare the wait for the disk.
  const bool replaces = create == CreateMode::REPLACE && st.st_ino != 0;
  if (ok && replaces && fsync(fileno(file)) != 0 && errno != EINVAL) ok = false, err = errno;
  if (std::fclose(file) != 0 && ok) ok = false, err = errno;
  if (ok) {
    if (create == CreateMode::NEW_ONLY) {
      err = claim_new_name(temporary, target);
    } else {
      err = rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
    ok = err == 0;
  }
  if (!ok) {
    unlink(temporary.c_str());
    if (errno_out != nullptr) *errno_out = error.empty() ? (err != 0 ? err : EIO) : 0;
    if (error.empty()) error = std::strerror(err != 0 ? err : EIO);
  }
  return ok;
}

}  // namespace dotpx
