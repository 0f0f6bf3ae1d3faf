// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/keyboard.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace dotpx {
namespace {

// Turns a text script of key presses into keystrokes that reach a ring buffer at chosen keyboard
// checks. The parser resolves each key by name through one table and gives back either the whole
// script or an error, never a part. The scheduler then splits the events into timed and idle ones,
// and the gate in before_check lets press_due run only when a key may be due. The caller owns the
// buffer, so scripted keys queue behind whatever it already holds.
struct NamedKey {
  std::string_view name;
  Key key;
};

// Characters carry their scan codes as the BIOS reported them; keys without a character carry
// code 0 and the scan code.
constexpr NamedKey kNamedKeys[] = {
    {"Enter", {13, 0x1C}},    {"Esc", {27, 0x01}},      {"Escape", {27, 0x01}},
    {"Space", {' ', 0x39}},   {"Tab", {9, 0x0F}},       {"Backspace", {8, 0x0E}},
    {"Comma", {',', 0x33}},   {"Colon", {':', 0x27}},   {"F1", {0, 0x3B}},
    {"F2", {0, 0x3C}},        {"F3", {0, 0x3D}},        {"F4", {0, 0x3E}},
    {"F5", {0, 0x3F}},        {"F6", {0, 0x40}},        {"F7", {0, 0x41}},
    {"F8", {0, 0x42}},        {"F9", {0, 0x43}},        {"F10", {0, 0x44}},
    {"F11", {0, 0x85}},       {"F12", {0, 0x86}},       {"Up", {0, 0x48}},
    {"Down", {0, 0x50}},      {"Left", {0, 0x4B}},      {"Right", {0, 0x4D}},
    {"Home", {0, 0x47}},      {"End", {0, 0x4F}},       {"PageUp", {0, 0x49}},
    {"PageDown", {0, 0x51}},  {"Insert", {0, 0x52}},    {"Delete", {0, 0x53}},
};

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter: tolower is undefined for a negative char.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// A key without a character gives two bytes, the first of them NUL: F1 is 0, 0x3B. Callers must go
// by the string's size, not by a terminator.
std::string Key::text() const {
  if (character != 0) return std::string(1, static_cast<char>(character));
  return std::string{'\0', static_cast<char>(scan)};
}

std::optional<Key> key_from_name(std::string_view name) {
  if (name.size() == 1) {
    const auto c = static_cast<unsigned char>(name[0]);
    // A single character stands for itself, case kept, with scan code 0; blank is outside the
    // range and needs its name, Space.
    if (c >= 33 && c <= 126) return Key{c, 0};
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys) {
    if (same_name(k.name, name)) return k.key;
  }
  return std::nullopt;
}

bool KeyBuffer::add(Key key) {
  if (count_ == kCapacity) return false;
  // The free slot wraps round: with head_ 13 and 4 keys held, the next goes to (13 + 4) % 15 = 2.
  keys_[(head_ + count_) % kCapacity] = key;
  ++count_;
  return true;
}

std::optional<Key> KeyBuffer::take() {
  if (count_ == 0) return std::nullopt;
  Key key = keys_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return key;
}

std::optional<KeyScript> KeyScript::parse(std::string_view text, std::string& error) {
  KeyScript script;
  size_t pos = 0;
  // With <=, a trailing comma or an empty text still yields one empty item, and so an error.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = text.substr(pos, comma - pos);
    pos = comma + 1;
    if (item.empty()) {
      error = "an empty event (events are N:KEY or idle:KEY, separated by commas)";
      return std::nullopt;
    }
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == item.size()) {
      error = "\"" + std::string(item) + "\" is not N:KEY or idle:KEY";
      return std::nullopt;
    }
    std::string_view when = item.substr(0, colon);
    std::string_view name = item.substr(colon + 1);
    Event event;
    auto key = key_from_name(name);
    if (!key) {
      error = "\"" + std::string(name) + "\" is not a key (one printable character, or a name "
              "such as Enter, Esc, Space, F1)";
      return std::nullopt;
    }
    event.key = *key;
    if (same_name(when, "idle")) {
      event.at_check = std::nullopt;
    } else {
      long n = 0;
      auto [end, ec] = std::from_chars(when.data(), when.data() + when.size(), n);
      // The end check refuses trailing characters such as "12x"; a number too large for long sets
      // ec.
      if (ec != std::errc() || end != when.data() + when.size() || n < 1 ||
          n > kMaxScriptCheck) {
        error = "\"" + std::string(when) + "\" is not a check number from 1 to " +
                std::to_string(kMaxScriptCheck) + " or \"idle\"";
        return std::nullopt;
      }
      event.at_check = n;
    }
    script.events.push_back(event);
    if (comma == text.size()) break;
  }
  return script;
}

ScriptedKeys::ScriptedKeys(KeyScript script) {
  for (const auto& e : script.events) {
    if (e.at_check) {
      timed_.push_back(e);
    } else {
      idle_.push_back(e.key);
    }
  }
  timed_done_.assign(timed_.size(), false);
  timed_left_ = timed_.size();
  for (const auto& e : timed_) next_due_ = std::min(next_due_, *e.at_check);
}

void ScriptedKeys::press_due(long check, bool idle, KeyBuffer& buffer) {
  // Worked out afresh from the keys left, since the script need not be in check order: after
  // "5:a,3:b" presses b at check 3, this becomes 5.
  next_due_ = std::numeric_limits<long>::max();
  for (size_t i = 0; i < timed_.size(); ++i) {
    if (timed_done_[i]) continue;
    if (*timed_[i].at_check <= check) {
      // Marked before the add, so a dropped key is not retried and exhausted() can still come
      // true.
      timed_done_[i] = true;
      --timed_left_;
      buffer.add(timed_[i].key);  // a full buffer drops the key, as the BIOS beeped and did
    } else {
      next_due_ = std::min(next_due_, *timed_[i].at_check);
    }
  }
  // At most one idle key goes in per call, after the timed ones.
  if (idle && next_idle_ < idle_.size()) buffer.add(idle_[next_idle_++]);
}

}  // namespace dotpx
