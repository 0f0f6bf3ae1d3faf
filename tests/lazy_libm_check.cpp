// SPDX-License-Identifier: GPL-2.0-or-later
// The viewer's own pow, floor, frexp and modf (viewer/lazy_libm.cpp), linked as the viewer
// links them: libm is not loaded until pow or floor is first called, and all four give the
// maths library's answers. Prints what is wrong and exits 1, or exits 0.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>

namespace {

bool libm_loaded() { return dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD) != nullptr; }

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("lazy_libm_check: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  expect(!libm_loaded(), "libm is loaded before any of its functions is called");
  // Volatile, so that the compiler works nothing out itself and every call is made.
  volatile double two = 2.0, ten = 10.0, eight = 8.0, minus = -2.75, minus_zero = -0.0;
  int exponent = 0;
  double whole = 0.0;
  expect(std::frexp(eight, &exponent) == 0.5 && exponent == 4, "frexp(8) is not 0.5 x 2^4");
  expect(std::modf(minus, &whole) == -0.75 && whole == -2.0, "modf(-2.75) is not -2 and -0.75");
  expect(!libm_loaded(), "frexp or modf loaded libm");
  expect(std::pow(two, ten) == 1024.0, "pow(2, 10) is not 1024");
  expect(std::floor(minus) == -3.0, "floor(-2.75) is not -3");
  expect(std::signbit(std::floor(minus_zero)), "floor(-0) lost its sign");
  expect(libm_loaded(), "libm is not loaded after pow and floor");
  return failures == 0 ? 0 : 1;
}
