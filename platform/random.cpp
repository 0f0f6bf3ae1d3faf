// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/random.h"

#include <cstring>

namespace dotpx {

void UnitSource::seed(const TimeOfDay& time) {
  const int32_t centis =
      ((time.hours * 60 + time.minutes) * 60 + time.seconds) * 100 + time.hundredths;
  // A day has at most 8639999 hundredths, below 2^24, so the conversion is exact and only the
  // division rounds.
  const float seconds = static_cast<float>(centis) / 100.0f;
  const double widened = seconds;
  uint64_t bits = 0;
  std::memcpy(&bits, &widened, sizeof bits);
  const uint32_t top = static_cast<uint32_t>(bits >> 48) & 0xFFFFu;
  const uint32_t next = static_cast<uint32_t>(bits >> 32) & 0xFFFFu;
  // The low eight bits survive, so earlier draws still matter; from kStart, 00:00:01.00 gives
  // words 0x3FF0 and 0, hence state 0x3FF000.
  state_ = (state_ & 0xFFu) | ((top ^ next) << 8);
}

}  // namespace dotpx
