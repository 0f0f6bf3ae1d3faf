// SPDX-License-Identifier: GPL-2.0-or-later
// Fakes of the platform's seams for tests on an in-memory adapter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace dotpx::test {

// Records the commands it is asked to run and answers with `outcome`.
class RecordingRunner : public CommandRunner {
 public:
  RunOutcome run(std::string_view text) override {
    commands.emplace_back(text);
    return outcome;
  }
  std::vector<std::string> commands;
  RunOutcome outcome = RunOutcome::RAN;
};

// Records the text-mode lines and their attributes; no keys are typed on it.
class RecordingTerminal : public Terminal {
 public:
  void write_line(std::string_view text, uint8_t attribute) override {
    lines.emplace_back(text);
    attributes.push_back(attribute);
  }
  void take_keys(KeyBuffer&) override {}
  bool key_waiting() override { return false; }
  bool delivers_keys() const override { return false; }
  bool interactive() const override { return false; }
  void restore() override {}
  std::vector<std::string> lines;
  std::vector<uint8_t> attributes;
};

}  // namespace dotpx::test
