// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/window/key_map.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace dotpx::window {
namespace {

// The PC's scan code of a key (set 1, the code the BIOS buffered), by its position on the
// keyboard; 0 for a key the PC keyboard did not have.
uint8_t pc_scan(SDL_Scancode s) {
  switch (s) {
    case SDL_SCANCODE_ESCAPE: return 0x01;
    case SDL_SCANCODE_1: return 0x02;
    case SDL_SCANCODE_2: return 0x03;
    case SDL_SCANCODE_3: return 0x04;
    case SDL_SCANCODE_4: return 0x05;
    case SDL_SCANCODE_5: return 0x06;
    case SDL_SCANCODE_6: return 0x07;
    case SDL_SCANCODE_7: return 0x08;
    case SDL_SCANCODE_8: return 0x09;
    case SDL_SCANCODE_9: return 0x0A;
    case SDL_SCANCODE_0: return 0x0B;
    case SDL_SCANCODE_MINUS: return 0x0C;
    case SDL_SCANCODE_EQUALS: return 0x0D;
    case SDL_SCANCODE_BACKSPACE: return 0x0E;
    case SDL_SCANCODE_TAB: return 0x0F;
    case SDL_SCANCODE_Q: return 0x10;
    case SDL_SCANCODE_W: return 0x11;
    case SDL_SCANCODE_E: return 0x12;
    case SDL_SCANCODE_R: return 0x13;
    case SDL_SCANCODE_T: return 0x14;
    case SDL_SCANCODE_Y: return 0x15;
    case SDL_SCANCODE_U: return 0x16;
    case SDL_SCANCODE_I: return 0x17;
    case SDL_SCANCODE_O: return 0x18;
    case SDL_SCANCODE_P: return 0x19;
    case SDL_SCANCODE_LEFTBRACKET: return 0x1A;
    case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;
    case SDL_SCANCODE_RETURN: return 0x1C;
    case SDL_SCANCODE_A: return 0x1E;
    case SDL_SCANCODE_S: return 0x1F;
    case SDL_SCANCODE_D: return 0x20;
    case SDL_SCANCODE_F: return 0x21;
    case SDL_SCANCODE_G: return 0x22;
    case SDL_SCANCODE_H: return 0x23;
    case SDL_SCANCODE_J: return 0x24;
    case SDL_SCANCODE_K: return 0x25;
    case SDL_SCANCODE_L: return 0x26;
    case SDL_SCANCODE_SEMICOLON: return 0x27;
    case SDL_SCANCODE_APOSTROPHE: return 0x28;
    case SDL_SCANCODE_GRAVE: return 0x29;
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH: return 0x2B;
    case SDL_SCANCODE_Z: return 0x2C;
    case SDL_SCANCODE_X: return 0x2D;
    case SDL_SCANCODE_C: return 0x2E;
    case SDL_SCANCODE_V: return 0x2F;
    case SDL_SCANCODE_B: return 0x30;
    case SDL_SCANCODE_N: return 0x31;
    case SDL_SCANCODE_M: return 0x32;
    case SDL_SCANCODE_COMMA: return 0x33;
    case SDL_SCANCODE_PERIOD: return 0x34;
    case SDL_SCANCODE_SLASH: return 0x35;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x37;
    case SDL_SCANCODE_SPACE: return 0x39;
    case SDL_SCANCODE_F1: return 0x3B;
    case SDL_SCANCODE_F2: return 0x3C;
    case SDL_SCANCODE_F3: return 0x3D;
    case SDL_SCANCODE_F4: return 0x3E;
    case SDL_SCANCODE_F5: return 0x3F;
    case SDL_SCANCODE_F6: return 0x40;
    case SDL_SCANCODE_F7: return 0x41;
    case SDL_SCANCODE_F8: return 0x42;
    case SDL_SCANCODE_F9: return 0x43;
    case SDL_SCANCODE_F10: return 0x44;
    case SDL_SCANCODE_HOME:
    case SDL_SCANCODE_KP_7: return 0x47;
    case SDL_SCANCODE_UP:
    case SDL_SCANCODE_KP_8: return 0x48;
    case SDL_SCANCODE_PAGEUP:
    case SDL_SCANCODE_KP_9: return 0x49;
    case SDL_SCANCODE_KP_MINUS: return 0x4A;
    case SDL_SCANCODE_LEFT:
    case SDL_SCANCODE_KP_4: return 0x4B;
    case SDL_SCANCODE_KP_5: return 0x4C;
    case SDL_SCANCODE_RIGHT:
    case SDL_SCANCODE_KP_6: return 0x4D;
    case SDL_SCANCODE_KP_PLUS: return 0x4E;
    case SDL_SCANCODE_END:
    case SDL_SCANCODE_KP_1: return 0x4F;
    case SDL_SCANCODE_DOWN:
    case SDL_SCANCODE_KP_2: return 0x50;
    case SDL_SCANCODE_PAGEDOWN:
    case SDL_SCANCODE_KP_3: return 0x51;
    case SDL_SCANCODE_INSERT:
    case SDL_SCANCODE_KP_0: return 0x52;
    case SDL_SCANCODE_DELETE:
    case SDL_SCANCODE_KP_PERIOD: return 0x53;
    case SDL_SCANCODE_NONUSBACKSLASH: return 0x56;
    case SDL_SCANCODE_F11: return 0x85;
    case SDL_SCANCODE_F12: return 0x86;
    case SDL_SCANCODE_KP_ENTER: return 0x1C;
    case SDL_SCANCODE_KP_DIVIDE: return 0x35;
    default: return 0;
  }
}

// The keypad's digits and point: characters with Num Lock on, cursor keys with it off.
char keypad_character(SDL_Scancode s) {
  switch (s) {
    case SDL_SCANCODE_KP_0: return '0';
    case SDL_SCANCODE_KP_1: return '1';
    case SDL_SCANCODE_KP_2: return '2';
    case SDL_SCANCODE_KP_3: return '3';
    case SDL_SCANCODE_KP_4: return '4';
    case SDL_SCANCODE_KP_5: return '5';
    case SDL_SCANCODE_KP_6: return '6';
    case SDL_SCANCODE_KP_7: return '7';
    case SDL_SCANCODE_KP_8: return '8';
    case SDL_SCANCODE_KP_9: return '9';
    case SDL_SCANCODE_KP_PERIOD: return '.';
    default: return 0;
  }
}

// The keypad's operators, which give their character whatever the locks are.
char keypad_operator(SDL_Scancode s) {
  switch (s) {
    case SDL_SCANCODE_KP_DIVIDE: return '/';
    case SDL_SCANCODE_KP_MULTIPLY: return '*';
    case SDL_SCANCODE_KP_MINUS: return '-';
    case SDL_SCANCODE_KP_PLUS: return '+';
    case SDL_SCANCODE_KP_ENTER: return 13;
    default: return 0;
  }
}

// Shift on the US layout, the layout the PC's BIOS knew. The text event gives the right
// character for any other layout.
char us_shifted(char c) {
  constexpr std::string_view plain = "`1234567890-=[]\\;',./";
  constexpr std::string_view shifted = "~!@#$%^&*()_+{}|:\"<>?";
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  const size_t at = plain.find(c);
  return at == std::string_view::npos ? c : shifted[at];
}

bool printable(uint32_t c) { return c >= 32 && c <= 126; }

// A key code that is a character of the layout beyond ASCII (SDL marks the codes of keys without
// a character with a flag).
bool layout_character(SDL_Keycode sym) { return sym >= 128 && (sym & SDLK_SCANCODE_MASK) == 0; }

// Whether a text event may follow the key press and name its character: printable keys without
// Ctrl or Alt.
bool awaits_text(const SDL_Keysym& keysym) {
  if ((keysym.mod & (KMOD_CTRL | KMOD_ALT)) != 0) return false;
  return printable(static_cast<uint32_t>(keysym.sym)) || layout_character(keysym.sym);
}

}  // namespace

std::optional<Key> key_for(const SDL_Keysym& keysym) {
  const SDL_Scancode s = keysym.scancode;
  const uint16_t mod = keysym.mod;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  const uint8_t scan = pc_scan(s);

  switch (s) {
    case SDL_SCANCODE_RETURN: return Key{13, scan};
    case SDL_SCANCODE_ESCAPE: return Key{27, scan};
    case SDL_SCANCODE_BACKSPACE: return Key{8, scan};
    case SDL_SCANCODE_TAB: return shift ? Key{0, scan} : Key{9, scan};
    default: break;
  }
  if (const char c = keypad_operator(s); c != 0) return Key{static_cast<uint8_t>(c), scan};
  if (const char c = keypad_character(s); c != 0) {
    if ((mod & KMOD_NUM) != 0 && !shift) return Key{static_cast<uint8_t>(c), scan};
    return Key{0, scan};
  }

  const SDL_Keycode sym = keysym.sym;
  if (printable(static_cast<uint32_t>(sym))) {
    const char plain = static_cast<char>(sym);
    const bool letter = plain >= 'a' && plain <= 'z';
    if (alt && scan != 0) {
      // Alt with a letter gives the letter's scan code; with a digit, minus or equals the codes
      // 0x78 to 0x83.
      if (scan >= 0x02 && scan <= 0x0D) return Key{0, static_cast<uint8_t>(scan + 0x76)};
      return Key{0, scan};
    }
    if (ctrl && letter) return Key{static_cast<uint8_t>(plain - 'a' + 1), scan};
    const bool caps = (mod & KMOD_CAPS) != 0;
    char c = plain;
    if (letter) {
      if (shift != caps) c = us_shifted(c);
    } else if (shift) {
      c = us_shifted(c);
    }
    return Key{static_cast<uint8_t>(c), scan};
  }
  if (layout_character(sym)) {
    // The layout's character for this key is not ASCII: only its text can give one.
    if (alt && scan != 0) return Key{0, scan};
    if (ctrl) return std::nullopt;
    return Key{0, scan};
  }

  // Keys without a character: the function keys and the cursor block.
  switch (s) {
    case SDL_SCANCODE_F1:
    case SDL_SCANCODE_F2:
    case SDL_SCANCODE_F3:
    case SDL_SCANCODE_F4:
    case SDL_SCANCODE_F5:
    case SDL_SCANCODE_F6:
    case SDL_SCANCODE_F7:
    case SDL_SCANCODE_F8:
    case SDL_SCANCODE_F9:
    case SDL_SCANCODE_F10:
    case SDL_SCANCODE_F11:
    case SDL_SCANCODE_F12:
    case SDL_SCANCODE_UP:
    case SDL_SCANCODE_DOWN:
    case SDL_SCANCODE_LEFT:
    case SDL_SCANCODE_RIGHT:
    case SDL_SCANCODE_HOME:
    case SDL_SCANCODE_END:
    case SDL_SCANCODE_PAGEUP:
    case SDL_SCANCODE_PAGEDOWN:
    case SDL_SCANCODE_INSERT:
    case SDL_SCANCODE_DELETE:
      return Key{0, scan};
    default:
      return std::nullopt;
  }
}

void KeyInput::key_down(const SDL_Keysym& keysym, KeyBuffer& keys) {
  flush(keys);
  const std::optional<Key> key = key_for(keysym);
  if (!key) return;
  if (awaits_text(keysym)) {
    pending_ = key;
  } else {
    keys.add(*key);
  }
}

void KeyInput::text(const char* utf8, KeyBuffer& keys) {
  // Text without a key press in front of it (an input method's late commit) was delivered with
  // its key press already.
  if (!pending_) return;
  if (std::strlen(utf8) == 1 && printable(static_cast<unsigned char>(utf8[0]))) {
    pending_->character = static_cast<uint8_t>(utf8[0]);
  }
  flush(keys);
}

void KeyInput::flush(KeyBuffer& keys) {
  if (pending_ && pending_->character != 0) keys.add(*pending_);
  pending_.reset();
}

}  // namespace dotpx::window

// For the tests, which cannot include SDL: runs a batch of key events, named as SDL names keys,
// through the same translation the window uses and writes the keys it buffers to `out`. Events
// are separated by '|': "text:X" is a text event, anything else a key press, such as "Up",
// "shift+A" or "num+Keypad 8" (modifiers shift, ctrl, alt, caps, num). Returns the number of
// keys, or -1 for a name SDL does not know.
extern "C" __attribute__((visibility("default"))) int dotpx_window_translate_keys(
    const char* events, dotpx::Key* out, int capacity) {
  using namespace dotpx;
  KeyBuffer keys;
  window::KeyInput input;
  std::string_view rest = events;
  while (!rest.empty()) {
    const size_t bar = rest.find('|');
    std::string_view event = rest.substr(0, bar);
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    if (event.substr(0, 5) == "text:") {
      input.text(std::string(event.substr(5)).c_str(), keys);
      continue;
    }
    SDL_Keysym keysym{};
    constexpr std::pair<std::string_view, uint16_t> kModifiers[] = {
        {"shift+", KMOD_LSHIFT}, {"ctrl+", KMOD_LCTRL}, {"alt+", KMOD_LALT},
        {"caps+", KMOD_CAPS},    {"num+", KMOD_NUM}};
    for (bool found = true; found;) {
      found = false;
      for (const auto& [prefix, flag] : kModifiers) {
        if (event.size() > prefix.size() && event.substr(0, prefix.size()) == prefix) {
          keysym.mod = static_cast<uint16_t>(keysym.mod | flag);
          event.remove_prefix(prefix.size());
          found = true;
        }
      }
    }
    const std::string name(event);
    keysym.scancode = SDL_GetScancodeFromName(name.c_str());
    keysym.sym = SDL_GetKeyFromName(name.c_str());
    if (keysym.scancode == SDL_SCANCODE_UNKNOWN || keysym.sym == SDLK_UNKNOWN) return -1;
    input.key_down(keysym, keys);
  }
  input.flush(keys);
  int count = 0;
  while (count < capacity) {
    const std::optional<Key> key = keys.take();
    if (!key) break;
    out[count++] = *key;
  }
  return count;
}
