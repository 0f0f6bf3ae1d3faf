// SPDX-License-Identifier: GPL-2.0-or-later
// The maths library, loaded only if it is called. With the codecs linked in, nothing of the
// viewer calls it but libpng's gamma and number-to-text code, which a picture shown by the
// viewer's rule never reaches; mapping libm into every run would cost a third of a megabyte
// and its loading. These four are the functions libpng takes from it: pow and floor come from
// libm, loaded on the first call; frexp and modf from the C library, which has them too.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

template <typename Function>
Function resolve(void* handle, const char* library, const char* name) {
  void* found = handle != nullptr ? dlsym(handle, name) : nullptr;
  if (found == nullptr) {
    std::fprintf(stderr, "vpic: cannot find %s in %s\n", name, library);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

template <typename Function>
Function from_libm(const char* name) {
  static void* const libm = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  return resolve<Function>(libm, "libm.so.6", name);
}

template <typename Function>
Function from_libc(const char* name) {
  return resolve<Function>(RTLD_NEXT, "the C library", name);
}

}  // namespace

extern "C" double pow(double x, double y) {
  static const auto real = from_libm<double (*)(double, double)>("pow");
  return real(x, y);
}

extern "C" double floor(double x) {
  static const auto real = from_libm<double (*)(double)>("floor");
  return real(x);
}

extern "C" double frexp(double x, int* exponent) {
  static const auto real = from_libc<double (*)(double, int*)>("frexp");
  return real(x, exponent);
}

extern "C" double modf(double x, double* whole) {
  static const auto real = from_libc<double (*)(double, double*)>("modf");
  return real(x, whole);
}
