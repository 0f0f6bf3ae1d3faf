// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard: a BIOS-like buffer of 15 keys and the script that presses keys in tests and
// batch runs.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dotpx {

// One keystroke as the BIOS stored it: a character, or code 0 and a scan code for a key that has
// no character.
struct Key {
  uint8_t character = 0;
  uint8_t scan = 0;

  // What poll_key hands to the program: one character, or "\0" followed by the scan code.
  std::string text() const;
  bool operator==(const Key&) const = default;
};

// Our own names for the keys a script or a window can press.
std::optional<Key> key_from_name(std::string_view name);

class KeyBuffer {
 public:
  static constexpr int kCapacity = 15;

  // Adds a key at the end. Returns false, keeping the buffer as it was, when it is full.
  bool add(Key key);
  std::optional<Key> peek() const {
    if (count_ == 0) return std::nullopt;
    return keys_[head_];
  }
  std::optional<Key> take();
  bool empty() const { return count_ == 0; }
  int size() const { return count_; }

 private:
  Key keys_[kCapacity];
  int head_ = 0;
  int count_ = 0;
};

// DOTPX_KEYS: comma-separated events "N:KEY" (pressed just before the N-th keyboard check,
// counting from 1) or "idle:KEY" (pressed at a check that follows another check with no display
// operation in between, that is when the program waits).
// The last check a script may name: far beyond any run's checks, and a number that a mistyped
// digit too many cannot make into a wait of years.
inline constexpr long kMaxScriptCheck = 10'000'000;

struct KeyScript {
  struct Event {
    std::optional<long> at_check;  // empty: an idle event
    Key key;
  };
  std::vector<Event> events;

  // Returns nothing and sets `error` when the text is not a script.
  static std::optional<KeyScript> parse(std::string_view text, std::string& error);
};

// Feeds the scripted keys into the buffer at the right checks.
class ScriptedKeys {
 public:
  ScriptedKeys() = default;
  explicit ScriptedKeys(KeyScript script);

  // Called at each keyboard check, before the buffer is looked at. `check` counts from 1; `idle`
  // says that no display operation happened since the previous check.
  void before_check(long check, bool idle, KeyBuffer& buffer) {
    // Most checks press nothing: they come before the next timed key and find no idle key due.
    if (check < next_due_ && !(idle && next_idle_ < idle_.size())) return;
    press_due(check, idle, buffer);
  }
  // True when no scripted key is left to press.
  bool exhausted() const { return next_idle_ == idle_.size() && timed_left_ == 0; }

 private:
  void press_due(long check, bool idle, KeyBuffer& buffer);

  std::vector<KeyScript::Event> timed_;  // in script order
  std::vector<Key> idle_;                // pressed one per idle check, in script order
  size_t next_idle_ = 0;
  std::vector<bool> timed_done_;
  size_t timed_left_ = 0;  // timed keys not pressed yet
  long next_due_ = std::numeric_limits<long>::max();  // the earliest check of those
};

}  // namespace dotpx
