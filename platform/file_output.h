// SPDX-License-Identifier: GPL-2.0-or-later
// Files written whole or not at all. A plain file is written to a new temporary file in its
// folder, flushed (to the disk as well when it replaces a file) and renamed over the target, so that a full disk, a kill in the
// middle or a second run saving to the same name never leaves a part of a file where a whole one
// was. A symbolic link is followed to its final target, which is replaced, so that the link stays.
// A device or a pipe is written directly and is never removed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace dotpx {

// REPLACE puts the new file in place of any old one; NEW_ONLY claims a name that nothing holds
// yet and never replaces a file (it fails with EEXIST instead).
enum class CreateMode { REPLACE, NEW_ONLY };

// Writes the contents of a file to `file`. Returns false with `error` set (errno, when it is the
// reason, is read after a false return if `error` is empty).
using FileWriter = std::function<bool(FILE* file, std::string& error)>;

// Writes `path` through `write`. On failure nothing of the attempt is left behind and whatever
// `path` held before is as it was; `error` says why and `errno_out`, when given, gets the errno of
// the failure (0 when the writer failed for a reason of its own).
bool write_file_whole(const std::string& path, CreateMode create, const FileWriter& write,
                      std::string& error, int* errno_out = nullptr);

// The file a write to `path` ends in: `path` itself, or for a symbolic link the final target of
// the chain of links (which need not exist yet). Empty with `err` set for a loop of links.
std::string final_target(const std::string& path, int& err);

// The folder holding `path` ("." for a bare name).
std::string folder_of(const std::string& path);

// Whether a file could be saved at `path` now, asked without creating or removing anything there:
// the final target's folder must let this user make a file, an existing device or pipe must open
// for writing (a pipe must have a reader). Returns 0 or the errno of the refusal.
int check_writable(const std::string& path);

// The size limit of files (ulimit -f) ends a process that passes it with SIGXFSZ; the programs
// and reveal ignore the signal, so that a write past it fails with EFBIG and is reported.
void ignore_file_size_signal();

}  // namespace dotpx
