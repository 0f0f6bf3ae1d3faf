// SPDX-License-Identifier: GPL-2.0-or-later
// The two pseudo-random sources and the seeding from the time of day.
#pragma once

#include <cstdint>

namespace dotpx {

struct TimeOfDay {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
};

// The unit source of the 16-colour and 256-colour programs: a 24-bit linear congruential
// generator giving single-precision values in [0, 1).
class UnitSource {
 public:
  static constexpr uint32_t kStart = 0x50000;

  float next() {
    state_ = (state_ * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    return static_cast<float>(state_) / 16777216.0f;
  }
  // Bits 8 to 23 of the state become the exclusive-or of the two most significant 16-bit words
  // of the seconds since midnight, formed in single precision and widened to double.
  void seed(const TimeOfDay& time);

  uint32_t state() const { return state_; }
  void set_state(uint32_t state) { state_ = state & 0xFFFFFFu; }

 private:
  uint32_t state_ = kStart;
};

// The integer source of the second 16-colour build: 32-bit state, values 0 to 32767.
class IntegerSource {
 public:
  int16_t next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int16_t>((state_ >> 16) & 0x7FFF);
  }
  uint32_t state() const { return state_; }

 private:
  uint32_t state_ = 1;
};

}  // namespace dotpx
