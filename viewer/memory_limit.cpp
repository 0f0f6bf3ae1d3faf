// SPDX-License-Identifier: GPL-2.0-or-later
// The bound on a library's whole-picture decoding (see decoders.h).
//
// RLIMIT_DATA counts the process's heap and private writable mappings, which is where a
// library's picture goes, and not the code of the libraries it loads; so it bounds what a
// decoder can take without refusing the sixty libraries SDL2_image brings.
#include <sys/resource.h>

#include <algorithm>

#include "viewer/decoders.h"

namespace dotpx::viewer {
namespace {

// With the viewer's own few megabytes, the process stays below 256 MB of memory.
constexpr rlim_t kLibraryDataBytes = rlim_t{200} << 20;

}  // namespace

LibraryMemoryLimit::LibraryMemoryLimit() {
#ifndef DOTPX_SANITIZED  // AddressSanitizer maps far more than this for its own bookkeeping
  rlimit limit{};
  if (getrlimit(RLIMIT_DATA, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= kLibraryDataBytes) return;
  saved_ = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kLibraryDataBytes
                                                   : std::min(limit.rlim_max, kLibraryDataBytes);
  set_ = setrlimit(RLIMIT_DATA, &limit) == 0;
#endif
}

LibraryMemoryLimit::~LibraryMemoryLimit() {
  if (!set_) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_DATA, &limit) != 0) return;
  limit.rlim_cur = static_cast<rlim_t>(saved_);
  setrlimit(RLIMIT_DATA, &limit);
}

}  // namespace dotpx::viewer
