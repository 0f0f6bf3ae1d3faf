// SPDX-License-Identifier: GPL-2.0-or-later
// What the programs and the viewer make of their arguments on this machine, before their own
// logic sees them: a lone --help or --version, and the command tail the splitter reads.
//
// DOS handed a program one line of text and the program cut it at blanks. Here the shell has
// already cut the line into arguments, and a name such as "my picture.png" is one of them. The
// tail keeps that: it is text of 16-bit characters, one for each byte of the command line, in
// which a blank or tab inside an argument carries kWithinArgument on top of its code. The
// splitter cuts at codes 32 and 9 as it always did, so each argument is one word, and
// tail_bytes() gives a word's bytes back for the viewer command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dotpx {

#ifndef DOTPX_VERSION
#define DOTPX_VERSION "0.0.0"
#endif
// The version of the system, from the build.
inline constexpr const char* kVersion = DOTPX_VERSION;

enum class LoneOption { NONE, HELP, VERSION };

// --help or -h, --version or -V, when it is the only argument. Anything else (a second word, or
// "./--help") keeps its ordinary meaning.
inline LoneOption lone_option(int argc, const char* const* argv) {
  if (argc != 2) return LoneOption::NONE;
  const std::string_view word = argv[1];
  if (word == "--help" || word == "-h") return LoneOption::HELP;
  if (word == "--version" || word == "-V") return LoneOption::VERSION;
  return LoneOption::NONE;
}

using TailText = std::u16string;
inline constexpr char16_t kWithinArgument = 0x100;

inline bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }

// True when `argument` holds a character other than blank and tab, and so makes a word.
inline bool makes_a_word(std::string_view argument) {
  for (const char c : argument) {
    if (!is_blank_or_tab(c)) return true;
  }
  return false;
}

// The bytes of tail characters, without the marks.
inline std::string tail_bytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const char16_t c : text) bytes += static_cast<char>(c & 0xFF);
  return bytes;
}

// The name a program's first word came from, as typed: the first argument that makes a word.
// Empty when there is none.
inline std::string first_word_argument(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (makes_a_word(argv[i])) return argv[i];
  }
  return "";
}

// The arguments that make words after the first one, as typed: what a program that takes one
// word ignores.
inline std::vector<std::string> words_after_the_first(int argc, const char* const* argv) {
  std::vector<std::string> rest;
  bool first = true;
  for (int i = 1; i < argc; ++i) {
    if (!makes_a_word(argv[i])) continue;
    if (!first) rest.emplace_back(argv[i]);
    first = false;
  }
  return rest;
}

// The ASCII capitals of `text` (a to z only), as DOS made the command tail.
inline std::string dos_capitals(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

}  // namespace dotpx
