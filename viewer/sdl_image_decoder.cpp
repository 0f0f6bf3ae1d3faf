// Every format other than PNG and GIF, through SDL2_image loaded at run time.
//
// Linking SDL would cost every viewer run the start-up of some sixty libraries, so the library is
// opened here, on the one path that needs it; its SDL dependencies come with it and the SDL
// functions are found through its handle. Only the headers are used at build time, for the types.
//
// SDL2_image sizes its surfaces from the file's header before we see them, so the process's
// address space is bounded first: a hostile header then costs a failed allocation, not the
// machine's memory.
#include <SDL_image.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "viewer/decoders.h"

namespace dotpx::viewer {
namespace {

constexpr const char* kLibrary = "libSDL2_image-2.0.so.0";
constexpr rlim_t kAddressSpaceBytes = rlim_t{2} << 30;

struct SdlImage {
  decltype(&IMG_Load) load = nullptr;
  decltype(&SDL_FreeSurface) free_surface = nullptr;
  decltype(&SDL_ConvertSurfaceFormat) convert = nullptr;
  decltype(&SDL_LockSurface) lock = nullptr;
  decltype(&SDL_UnlockSurface) unlock = nullptr;
  decltype(&SDL_GetError) get_error = nullptr;
};

bool open_sdl_image(SdlImage& sdl, std::string& reason) {
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    reason = std::string("cannot read this kind of picture without SDL2_image (") + dlerror() + ")";
    return false;
  }
  auto find = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
    return function != nullptr;
  };
  if (!find(sdl.load, "IMG_Load") || !find(sdl.free_surface, "SDL_FreeSurface") ||
      !find(sdl.convert, "SDL_ConvertSurfaceFormat") || !find(sdl.lock, "SDL_LockSurface") ||
      !find(sdl.unlock, "SDL_UnlockSurface") || !find(sdl.get_error, "SDL_GetError")) {
    reason = std::string("cannot read this kind of picture: ") + kLibrary +
             " lacks a function vpic needs";
    return false;
  }
  return true;
}

void limit_address_space() {
#ifndef DOTPX_SANITIZED  // AddressSanitizer reserves far more address space than this
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kAddressSpaceBytes) {
    limit.rlim_cur = std::min(limit.rlim_max, kAddressSpaceBytes);
    setrlimit(RLIMIT_AS, &limit);
  }
#endif
}

// Standard error goes to /dev/null while the object lives.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

// A surface of 1, 4 or 8 bits a pixel: its indexes and palette.
void keep_indexes(const SDL_Surface& surface, Picture& picture) {
  const SDL_PixelFormat& format = *surface.format;
  const int bits = format.BitsPerPixel;
  const bool high_bits_first = SDL_PIXELORDER(format.format) == SDL_BITMAPORDER_1234;
  const int per_byte = 8 / bits;
  const int mask = (1 << bits) - 1;
  for (int i = 0; i < format.palette->ncolors; ++i) {
    const SDL_Color& c = format.palette->colors[i];
    picture.palette.push_back(Rgb{c.r, c.g, c.b});
  }
  for (int y = 0; y < surface.h; ++y) {
    const auto* row =
        static_cast<const uint8_t*>(surface.pixels) + static_cast<size_t>(y) * surface.pitch;
    for (int x = 0; x < surface.w; ++x) {
      const int slot = x % per_byte;
      const int shift = high_bits_first ? (per_byte - 1 - slot) * bits : slot * bits;
      const int index = (row[x / per_byte] >> shift) & mask;
      picture.max_index = std::max(picture.max_index, index);
      if (x < picture.kept_width_px && y < picture.kept_height_px) {
        picture.index_row(y)[x] = static_cast<uint8_t>(index);
      }
    }
  }
}

// A surface converted to 24-bit RGB: its colours.
void keep_colours(const SDL_Surface& rgb, Picture& picture) {
  for (int y = 0; y < picture.kept_height_px; ++y) {
    const auto* row = static_cast<const uint8_t*>(rgb.pixels) + static_cast<size_t>(y) * rgb.pitch;
    Rgb* out = picture.colour_row(y);
    for (int x = 0; x < picture.kept_width_px; ++x)
      out[x] = Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  }
}

bool read_surface(const SdlImage& sdl, SDL_Surface* surface, Size screen, Picture& picture,
                  std::string& reason) {
  if (surface->w > kMaxSidePx || surface->h > kMaxSidePx) {
    reason = too_large_picture(surface->w, surface->h);
    return false;
  }
  const SDL_PixelFormat& format = *surface->format;
  const bool indexed =
      format.palette != nullptr && (format.BitsPerPixel == 1 || format.BitsPerPixel == 2 ||
                                    format.BitsPerPixel == 4 || format.BitsPerPixel == 8);
  picture.start(surface->w, surface->h, indexed, screen);
  if (indexed) {
    if (SDL_MUSTLOCK(surface) && sdl.lock(surface) != 0) {
      reason = unreadable_picture(sdl.get_error());
      return false;
    }
    keep_indexes(*surface, picture);
    if (SDL_MUSTLOCK(surface)) sdl.unlock(surface);
    return true;
  }
  SDL_Surface* rgb = sdl.convert(surface, SDL_PIXELFORMAT_RGB24, 0);
  if (rgb == nullptr) {
    reason = unreadable_picture(sdl.get_error());
    return false;
  }
  keep_colours(*rgb, picture);
  sdl.free_surface(rgb);
  return true;
}

}  // namespace

bool decode_with_sdl_image(const std::string& path, Size screen, Picture& picture,
                           std::string& reason) {
  limit_address_space();
  SdlImage sdl;
  if (!open_sdl_image(sdl, reason)) return false;
  // IMG_Load tells most formats by their content; TGA, which has no signature, by its name.
  // The libraries behind it may print their own complaints; the viewer's one line says it all.
  SDL_Surface* surface = nullptr;
  {
    QuietStandardError quiet;
    surface = sdl.load(path.c_str());
  }
  if (surface == nullptr) {
    const std::string why = sdl.get_error();
    reason = why == "Out of memory" ? "the picture is too large for vpic to decode"
                                    : unreadable_picture(why);
    return false;
  }
  const bool ok = read_surface(sdl, surface, screen, picture, reason);
  sdl.free_surface(surface);
  return ok;
}

}  // namespace dotpx::viewer
