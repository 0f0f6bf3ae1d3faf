// SPDX-License-Identifier: GPL-2.0-or-later
// Every format the viewer does not read itself (TGA, XPM, ILBM, ...), through SDL2_image loaded at
// run time.
//
// Linking SDL would cost every viewer run the start-up of some sixty libraries, so the library is
// opened here, on the one path that needs it; its SDL dependencies come with it and the SDL
// functions are found through its handle. Only the headers are used at build time, for the types.
//
// SDL2_image decodes the whole picture into one surface, sized from the file's header before we
// see it, so the process's memory is bounded while it loads (LibraryMemoryLimit): a hostile
// header, or a picture too large to hold at once, then costs a failed allocation, not the
// machine's memory. The surface's rows then go to the sink one at a time.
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
#include <vector>

#include "viewer/decoders.h"
#include "viewer/picture.h"

namespace dotpx::viewer {
namespace {

constexpr const char* kLibrary = "libSDL2_image-2.0.so.0";

struct SdlImage {
  decltype(&IMG_Load) load = nullptr;
  decltype(&SDL_FreeSurface) free_surface = nullptr;
  decltype(&SDL_ConvertPixels) convert_pixels = nullptr;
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
      !find(sdl.convert_pixels, "SDL_ConvertPixels") || !find(sdl.lock, "SDL_LockSurface") ||
      !find(sdl.unlock, "SDL_UnlockSurface") || !find(sdl.get_error, "SDL_GetError")) {
    reason = std::string("cannot read this kind of picture: ") + kLibrary +
             " lacks a function vpic needs";
    return false;
  }
  return true;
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

// A surface of 1, 2, 4 or 8 bits a pixel: its indexes and palette, row by row.
bool hand_indexes(const SDL_Surface& surface, RowSink& sink, std::string& reason) {
  const SDL_PixelFormat& format = *surface.format;
  RowFormat rows;
  rows.width_px = surface.w;
  rows.height_px = surface.h;
  rows.kind = RowKind::INDEXED;
  for (int i = 0; i < format.palette->ncolors && i < 256; ++i) {
    const SDL_Color& c = format.palette->colors[i];
    rows.palette.push_back(Rgb{c.r, c.g, c.b});
  }
  if (!sink.begin(rows, reason)) return false;
  const int bits = format.BitsPerPixel;
  const bool high_bits_first = SDL_PIXELORDER(format.format) != SDL_BITMAPORDER_4321;
  const int per_byte = 8 / bits;
  const int mask = (1 << bits) - 1;
  std::vector<uint8_t> line(static_cast<size_t>(surface.w));
  for (int y = 0; y < surface.h; ++y) {
    const auto* row =
        static_cast<const uint8_t*>(surface.pixels) + static_cast<size_t>(y) * surface.pitch;
    if (bits == 8) {
      sink.indexed_row(y, row);
      continue;
    }
    for (int x = 0; x < surface.w; ++x) {
      const int slot = x % per_byte;
      const int shift = high_bits_first ? (per_byte - 1 - slot) * bits : slot * bits;
      line[x] = static_cast<uint8_t>((row[x / per_byte] >> shift) & mask);
    }
    sink.indexed_row(y, line.data());
  }
  return true;
}

// Any other surface: its colours, each row converted to 24-bit RGB on its own, so that no
// second copy of the picture is made.
bool hand_colours(const SdlImage& sdl, const SDL_Surface& surface, RowSink& sink,
                  std::string& reason) {
  RowFormat rows;
  rows.width_px = surface.w;
  rows.height_px = surface.h;
  rows.kind = RowKind::RGB;
  std::vector<Rgb> line(static_cast<size_t>(surface.w));
  static_assert(sizeof(Rgb) == 3, "SDL writes the row's bytes as they are");
  const int line_bytes = 3 * surface.w;
  if (!sink.begin(rows, reason)) return false;
  for (int y = 0; y < surface.h; ++y) {
    const auto* row =
        static_cast<const uint8_t*>(surface.pixels) + static_cast<size_t>(y) * surface.pitch;
    if (sdl.convert_pixels(surface.w, 1, surface.format->format, row, surface.pitch,
                           SDL_PIXELFORMAT_RGB24, line.data(), line_bytes) != 0) {
      reason = unreadable_picture(sdl.get_error());
      return false;
    }
    sink.rgb_row(y, line.data());
  }
  return true;
}

bool read_surface(const SdlImage& sdl, SDL_Surface* surface, RowSink& sink, std::string& reason) {
  if (!sides_fit(surface->w, surface->h, reason)) return false;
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
  if (SDL_MUSTLOCK(surface) && sdl.lock(surface) != 0) {
    reason = unreadable_picture(sdl.get_error());
    return false;
  }
  const bool ok =
      indexed ? hand_indexes(*surface, sink, reason) : hand_colours(sdl, *surface, sink, reason);
  if (SDL_MUSTLOCK(surface)) sdl.unlock(surface);
  return ok;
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
  if (!sides_fit(static_cast<long>(width), static_cast<long>(height), reason)) return false;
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

bool decode_with_sdl_image(const std::string& path, RowSink& sink, std::string& reason) {
  if (!tga_fits_its_file(path, reason)) return false;
  SdlImage sdl;
  if (!open_sdl_image(sdl, reason)) return false;
  // IMG_Load tells the formats by their content, but a file named .tga is always read as TGA.
  // The libraries behind it may print their own complaints; the viewer's one line says it all.
  SDL_Surface* surface = nullptr;
  {
    QuietStandardError quiet;
    LibraryMemoryLimit limit;
    surface = sdl.load(path.c_str());
  }
  if (surface == nullptr) {
    const std::string why = sdl.get_error();
    reason = why == "Out of memory" ? "the picture is too large for vpic to decode"
                                    : unreadable_picture(why);
    return false;
  }
  const bool ok = read_surface(sdl, surface, sink, reason);
  sdl.free_surface(surface);
  return ok;
}

}  // namespace dotpx::viewer
