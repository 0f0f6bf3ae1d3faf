// SPDX-License-Identifier: GPL-2.0-or-later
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
#include <strings.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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
  // A header of no rows or no columns (SDL2_image's TGA reader takes one) is a damaged file,
  // not an empty picture to paint.
  if (surface->w <= 0 || surface->h <= 0) {
    reason = unreadable_picture("the picture has no pixels");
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

// IMG_Load reads a file named .tga (any case) as TGA before it looks at the content, and its TGA
// reader goes on through every pixel its header claims after the file has ended: 26 bytes
// claiming 16000 x 16000 pixels cost it seconds of work, and a cut file passes for a picture.
// So a TGA is judged here first, its header and the lengths of its runs: a picture too large to
// show, or one whose pixels are not all in the file, is refused. Returns false with `reason` set.
bool tga_holds_its_pixels(const uint8_t* tga, size_t size, std::string& reason) {
  // Colour-mapped, true-colour and grey, plain (1 to 3) or in runs (9 to 11): IMG_Load names
  // any other kind itself.
  if ((tga[2] & ~8) < 1 || (tga[2] & ~8) > 3) return true;
  const uint64_t width = tga[12] | tga[13] << 8;
  const uint64_t height = tga[14] | tga[15] << 8;
  if (width > kMaxSidePx || height > kMaxSidePx) {
    reason = too_large_picture(static_cast<long>(width), static_cast<long>(height));
    return false;
  }
  const uint64_t pixel_bytes = (tga[16] + 7u) / 8;
  const uint64_t map_bytes = tga[1] != 0 ? uint64_t(tga[5] | tga[6] << 8) * ((tga[7] + 7u) / 8) : 0;
  const uint64_t pixels = width * height;
  uint64_t at = 18 + tga[0] + map_bytes;
  uint64_t found = pixels;
  if ((tga[2] & 8) == 0) {
    at += pixels * pixel_bytes;
  } else {
    // Each run is a count byte, then one pixel for all of it or one pixel for each.
    for (found = 0; found < pixels && at < size;) {
      const uint64_t count = (tga[at] & 0x7Fu) + 1;
      at += 1 + ((tga[at] & 0x80) != 0 ? 1 : count) * pixel_bytes;
      found += count;
    }
  }
  if (at > size || found < pixels) {
    reason = unreadable_picture("TGA: the file ends early");
    return false;
  }
  return true;
}

bool tga_fits_its_file(const std::string& path, std::string& reason) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || strcasecmp(path.c_str() + dot + 1, "tga") != 0) return true;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // IMG_Load names the reason
  struct stat st {};
  const size_t size = fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  // Shorter than a header: IMG_Load says so.
  void* bytes = size >= 18 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  close(fd);
  if (bytes == MAP_FAILED) return true;
  const bool fits = tga_holds_its_pixels(static_cast<const uint8_t*>(bytes), size, reason);
  munmap(bytes, size);
  return fits;
}

}  // namespace

bool decode_with_sdl_image(const std::string& path, Size screen, Picture& picture,
                           std::string& reason) {
  if (!tga_fits_its_file(path, reason)) return false;
  limit_address_space();
  SdlImage sdl;
  if (!open_sdl_image(sdl, reason)) return false;
  // IMG_Load tells the formats by their content, but a file named .tga is always read as TGA.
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
