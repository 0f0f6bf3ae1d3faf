// SPDX-License-Identifier: GPL-2.0-or-later
// The adapter record in shared memory, inherited by child processes.
//
// A program creates the record in an anonymous memfd (no name in the file system, so no other
// user can reach it) and names the descriptor in DOTPX_ADAPTER_FD for its children. The viewer
// maps the same descriptor and paints into it.
#pragma once

#include <string>

#include "platform/adapter.h"

namespace dotpx {

inline constexpr const char* kAdapterFdVariable = "DOTPX_ADAPTER_FD";

class SharedAdapter {
 public:
  SharedAdapter() = default;
  SharedAdapter(const SharedAdapter&) = delete;
  SharedAdapter& operator=(const SharedAdapter&) = delete;
  ~SharedAdapter();

  // Creates a fresh record (text mode, standard palette) and exports its descriptor in the
  // environment, so that children started afterwards inherit it. Returns false with `error` set.
  bool create(std::string& error);
  // Maps the record named by DOTPX_ADAPTER_FD. Returns false when there is none or it is not a
  // record of this version.
  bool attach_from_environment(std::string& error);

  Adapter* get() const { return adapter_; }
  int fd() const { return fd_; }

 private:
  Adapter* adapter_ = nullptr;
  int fd_ = -1;
  bool owner_ = false;
};

}  // namespace dotpx
