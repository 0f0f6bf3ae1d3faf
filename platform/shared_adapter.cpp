// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/shared_adapter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dotpx {

SharedAdapter::~SharedAdapter() {
  if (adapter_ != nullptr) munmap(adapter_, sizeof(Adapter));
  if (fd_ >= 0 && owner_) close(fd_);
}

bool SharedAdapter::create(std::string& error) {
  // Close-on-exec: the command runner hands the descriptor on to the children it starts, and to
  // nothing else.
  fd_ = memfd_create("dotpx-adapter", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd_ < 0) {
    error = std::string("cannot create the adapter's shared memory: ") + std::strerror(errno);
    return false;
  }
  owner_ = true;
  fchmod(fd_, 0600);
  if (ftruncate(fd_, sizeof(Adapter)) != 0) {
    error = std::string("cannot size the adapter's shared memory: ") + std::strerror(errno);
    // The memory counts as a file: the size limit of files (ulimit -f) must leave room for it.
    if (errno == EFBIG) {
      error += " (the file size limit, ulimit -f, is below the " +
               std::to_string((sizeof(Adapter) + 1023) / 1024) + " KiB the screen needs)";
    }
    return false;
  }
  // The viewer gets the descriptor: sealed, its size is fixed, so that no child can cut the
  // record short under the program's mapping (which would end the program with SIGBUS).
  if (fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    error = std::string("cannot seal the adapter's shared memory: ") + std::strerror(errno);
    return false;
  }
  // Every page is written at once (the record is cleared), so all are mapped in one call
  // rather than one fault at a time.
  void* p = mmap(nullptr, sizeof(Adapter), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, 0);
  if (p == MAP_FAILED) {
    error = std::string("cannot map the adapter's shared memory: ") + std::strerror(errno);
    return false;
  }
  adapter_ = new (p) Adapter();
  reset_to_mode(*adapter_, AdapterMode::TEXT_80x25);
  setenv(kAdapterFdVariable, std::to_string(fd_).c_str(), 1);
  return true;
}

bool SharedAdapter::attach_from_environment(std::string& error) {
  const char* value = std::getenv(kAdapterFdVariable);
  if (value == nullptr || *value == '\0') {
    error = "no program's screen to paint on";
    return false;
  }
  int fd = -1;
  const char* end = value + std::strlen(value);
  auto [ptr, ec] = std::from_chars(value, end, fd);
  struct stat st {};
  if (ec != std::errc() || ptr != end || fd < 0 || fstat(fd, &st) != 0 ||
      static_cast<size_t>(st.st_size) < sizeof(Adapter)) {
    error = std::string(kAdapterFdVariable) + " does not name a program's screen";
    return false;
  }
  void* p = mmap(nullptr, sizeof(Adapter), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    error = std::string("cannot map the program's screen: ") + std::strerror(errno);
    return false;
  }
  auto* adapter = static_cast<Adapter*>(p);
  if (adapter->magic != kAdapterMagic || adapter->version != kAdapterVersion) {
    munmap(p, sizeof(Adapter));
    error = "the program's screen is of another version";
    return false;
  }
  // The viewer may paint the whole plane of the current mode: those pages are mapped in one
  // call rather than one fault at a time, and no others (a 320 x 200 screen is under a third
  // of the plane). A kernel without MADV_POPULATE_WRITE (before 5.14) just faults them in.
  // The mode is read as the record has it, trusted for nothing: any other value maps all.
  size_t plane_bytes = sizeof adapter->pixels;
  if (adapter->mode == AdapterMode::TEXT_80x25) plane_bytes = 0;
  if (adapter->mode == AdapterMode::VGA_320x200x256) plane_bytes = 320 * 200;
  const size_t used = offsetof(Adapter, pixels) + plane_bytes;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  madvise(p, std::min(sizeof(Adapter), (used + page - 1) / page * page), MADV_POPULATE_WRITE);
  adapter_ = adapter;
  fd_ = fd;
  return true;
}

}  // namespace dotpx
