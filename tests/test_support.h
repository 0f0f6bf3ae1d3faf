// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers shared by the tests: running a built program with a chosen environment, temporary
// folders, and comparing snapshots with a useful failure.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/snapshot.h"

namespace dotpx::test {

std::string bin(const std::string& program);      // build/bin/<program>
std::string source(const std::string& relative);  // a file of the source tree

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is a path) in `cwd` with the environment of the test process, minus every
// DOTPX_* variable, with `env` added or replacing. Standard input is /dev/null.
RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        const std::string& cwd = "");

// The argument and environment arrays for starting a child: the test process's environment less
// every variable whose "NAME=" starts with one of `dropped` (DOTPX_* always), with `env` added or
// replacing.
class ChildCommand {
 public:
  ChildCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& dropped = {});
  char** argv() { return argp_.data(); }
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> envs_;
  std::vector<char*> argp_;
  std::vector<char*> envp_;
};

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> files() const;  // names in the folder, sorted

 private:
  std::string path_;
};

// A file's bytes (empty when it cannot be read), and a file made of `bytes`.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// " a b c": names for a failure message.
std::string joined(const std::vector<std::string>& names);

// A device that takes nothing, as /dev/full: one of our own in `dir` when we may make one, so
// that a run that wrongly removed it would remove only that; empty when there is none.
std::string full_device(const TempDir& dir);

// The help texts of dotpx16 and dotpx256, as the programs print them without a word.
extern const std::vector<std::string> kDotpx16Help;
extern const std::vector<std::string> kDotpx256Help;

SnapshotImage load(const std::string& path);  // fails the test when unreadable

// Writes an indexed 8-bit PNG (tests make their own pictures).
void write_indexed_png(const std::string& path, int width, int height,
                       const std::vector<uint8_t>& indexes, const std::vector<Rgb>& palette);
std::vector<Rgb> ega_palette();

// Compares a snapshot with the expected colour indexes. On a difference the failure names the
// count of differing pixels and the first one, and both screens are saved as PNGs in
// failed-screens/ of the current folder, named after `name`.
void expect_same_screen(const SnapshotImage& got, const std::vector<uint8_t>& want, int width,
                        int height, const std::string& name);
std::vector<Rgb> grey_palette(int entries);

}  // namespace dotpx::test
