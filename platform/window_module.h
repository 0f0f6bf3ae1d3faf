// SPDX-License-Identifier: GPL-2.0-or-later
// The contract between the programs and the window module, which is loaded at run time only when
// a window is chosen, so that a headless run loads no SDL library.
#pragma once

#include <string>

#include "platform/services.h"

namespace dotpx {

inline constexpr const char* kWindowModuleFile = "dotpx-window.so";
inline constexpr const char* kWindowFactorySymbol = "dotpx_create_window_backend";

struct WindowOptions {
  const char* program_name = "";  // for the title, e.g. "dotpx16"
  Snapshots* snapshots = nullptr;  // Print Screen saves through it
};

// The module's one entry point. Returns null and fills `error` when no window can be opened.
using WindowFactory = Backend* (*)(const WindowOptions& options, std::string& error);

}  // namespace dotpx
