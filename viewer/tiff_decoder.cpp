// SPDX-License-Identifier: GPL-2.0-or-later
// TIFF through libtiff, loaded at run time as SDL2_image is, and only for a file that begins as
// a TIFF does: SDL2_image hands a palette TIFF over as true colour, which loses its indexes.
//
// A palette picture and a grey one (1 to 8 bits, or 16 bits of grey; grey with alpha too) in
// strips are read line by line with their own samples; any other kind goes through libtiff's RGBA reader, a band of
// rows at a time. libtiff reads a strip or a tile whole, so a picture whose strips or tiles are
// larger than kMaxChunkBytes is refused; libtiff cuts an uncompressed picture of one strip into
// small strips itself. The memory limit of decoders.h bounds whatever else it allocates.
#include <dlfcn.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "viewer/decoders.h"
#include "viewer/picture.h"

namespace dotpx::viewer {
namespace {

constexpr const char* kLibrary = "libtiff.so.6";
constexpr tmsize_t kMaxChunkBytes = 32 * 1024 * 1024;
constexpr size_t kBandBytes = 4 * 1024 * 1024;

struct Tiff {
  decltype(&TIFFOpen) open = nullptr;
  decltype(&TIFFClose) close = nullptr;
  decltype(&TIFFGetField) get_field = nullptr;
  decltype(&TIFFGetFieldDefaulted) get_field_defaulted = nullptr;
  decltype(&TIFFIsTiled) is_tiled = nullptr;
  decltype(&TIFFScanlineSize) scanline_size = nullptr;
  decltype(&TIFFStripSize) strip_size = nullptr;
  decltype(&TIFFTileSize) tile_size = nullptr;
  decltype(&TIFFReadScanline) read_scanline = nullptr;
  decltype(&TIFFRGBAImageOK) rgba_ok = nullptr;
  decltype(&TIFFRGBAImageBegin) rgba_begin = nullptr;
  decltype(&TIFFRGBAImageGet) rgba_get = nullptr;
  decltype(&TIFFRGBAImageEnd) rgba_end = nullptr;
  decltype(&TIFFSetErrorHandler) set_error_handler = nullptr;
  decltype(&TIFFSetWarningHandler) set_warning_handler = nullptr;
};

// libtiff's first complaint about the file, for the one line.
std::string g_first_error;

void on_error(const char*, const char* format, va_list args) {
  if (!g_first_error.empty()) return;
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  g_first_error = text;
  for (char& c : g_first_error) {
    if (c == '\n' || c == '\r') c = ' ';
  }
}

void on_warning(const char*, const char*, va_list) {}

bool open_libtiff(Tiff& tiff, std::string& reason) {
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    reason = std::string("cannot read a TIFF picture without libtiff (") + dlerror() + ")";
    return false;
  }
  auto find = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
    return function != nullptr;
  };
  if (!find(tiff.open, "TIFFOpen") || !find(tiff.close, "TIFFClose") ||
      !find(tiff.get_field, "TIFFGetField") ||
      !find(tiff.get_field_defaulted, "TIFFGetFieldDefaulted") ||
      !find(tiff.is_tiled, "TIFFIsTiled") || !find(tiff.scanline_size, "TIFFScanlineSize") ||
      !find(tiff.strip_size, "TIFFStripSize") || !find(tiff.tile_size, "TIFFTileSize") ||
      !find(tiff.read_scanline, "TIFFReadScanline") || !find(tiff.rgba_ok, "TIFFRGBAImageOK") ||
      !find(tiff.rgba_begin, "TIFFRGBAImageBegin") || !find(tiff.rgba_get, "TIFFRGBAImageGet") ||
      !find(tiff.rgba_end, "TIFFRGBAImageEnd") ||
      !find(tiff.set_error_handler, "TIFFSetErrorHandler") ||
      !find(tiff.set_warning_handler, "TIFFSetWarningHandler")) {
    reason = std::string("cannot read a TIFF picture: ") + kLibrary + " lacks a function vpic needs";
    return false;
  }
  return true;
}

std::string tiff_failure(const char* fallback) {
  return unreadable_picture("TIFF: " + (g_first_error.empty() ? std::string(fallback) : g_first_error));
}

struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  bool tiled = false;
};

// Sample `x` of `bits` bits from a packed line, the first in the high bits.
unsigned sample(const uint8_t* line, uint32_t x, int bits) {
  if (bits == 8) return line[x];
  if (bits == 16) return reinterpret_cast<const uint16_t*>(line)[x];
  const uint32_t bit = x * bits;
  return (line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

bool read_lines(const Tiff& tiff, TIFF* file, const Layout& layout, bool palette, RowSink& sink,
                std::string& reason) {
  RowFormat format;
  format.width_px = static_cast<int>(layout.width);
  format.height_px = static_cast<int>(layout.height);
  format.kind = palette ? RowKind::INDEXED : RowKind::GREY;
  if (palette) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (tiff.get_field(file, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
      reason = tiff_failure("the palette is missing");
      return false;
    }
    const int entries = 1 << layout.bits;
    // Old writers put 8-bit values in the 16-bit entries; libtiff's own reader allows for it.
    bool eight_bit = true;
    for (int i = 0; i < entries; ++i) eight_bit = eight_bit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    const int shift = eight_bit ? 0 : 8;
    for (int i = 0; i < entries; ++i) {
      format.palette.push_back(Rgb{uint8_t(red[i] >> shift), uint8_t(green[i] >> shift),
                                   uint8_t(blue[i] >> shift)});
    }
  }
  const tmsize_t line_bytes = tiff.scanline_size(file);
  if (line_bytes <= 0 || static_cast<uint64_t>(line_bytes) * 8 <
                            uint64_t{layout.width} * layout.bits * layout.samples) {
    reason = tiff_failure("unexpected line layout");
    return false;
  }
  if (!sink.begin(format, reason)) return false;
  std::vector<uint8_t> line(static_cast<size_t>(line_bytes));
  std::vector<uint8_t> values(layout.width);
  const bool white_is_zero = layout.photometric == PHOTOMETRIC_MINISWHITE;
  for (uint32_t y = 0; y < layout.height; ++y) {
    if (tiff.read_scanline(file, line.data(), y, 0) != 1) {
      reason = tiff_failure("the file ends early");
      return false;
    }
    for (uint32_t x = 0; x < layout.width; ++x) {
      // Grey with alpha: the grey sample of each pixel, the alpha dropped.
      const unsigned v = sample(line.data(), x * layout.samples, layout.bits);
      unsigned grey = 0;
      if (palette) {
        values[x] = static_cast<uint8_t>(v);
        continue;
      }
      // Grey to 0..255 as a PNG's: 1, 2 and 4 bits multiplied out, 16 bits rounded.
      grey = layout.bits == 16 ? (v * 255 + 32767) / 65535 : v * 255 / ((1u << layout.bits) - 1);
      values[x] = static_cast<uint8_t>(white_is_zero ? 255 - grey : grey);
    }
    if (palette) {
      sink.indexed_row(static_cast<int>(y), values.data());
    } else {
      sink.grey_row(static_cast<int>(y), values.data());
    }
  }
  return true;
}

bool read_rgba(const Tiff& tiff, TIFF* file, const Layout& layout, RowSink& sink,
               std::string& reason) {
  char message[1024] = {};
  if (tiff.rgba_ok(file, message) != 1) {
    reason = unreadable_picture(std::string("TIFF: ") + message);
    return false;
  }
  TIFFRGBAImage image{};
  if (tiff.rgba_begin(&image, file, 0, message) != 1) {
    reason = unreadable_picture(std::string("TIFF: ") + message);
    return false;
  }
  image.req_orientation = ORIENTATION_TOPLEFT;
  RowFormat format;
  format.width_px = static_cast<int>(layout.width);
  format.height_px = static_cast<int>(layout.height);
  format.kind = RowKind::RGB;
  bool ok = sink.begin(format, reason);
  const uint32_t band_rows =
      static_cast<uint32_t>(std::max<size_t>(1, kBandBytes / (4 * size_t{layout.width})));
  std::vector<uint32_t> raster;
  std::vector<Rgb> row(layout.width);
  for (uint32_t first = 0; ok && first < layout.height; first += band_rows) {
    const uint32_t rows = std::min(band_rows, layout.height - first);
    raster.assign(size_t{layout.width} * rows, 0);
    image.row_offset = static_cast<int>(first);
    image.col_offset = 0;
    if (tiff.rgba_get(&image, raster.data(), layout.width, rows) != 1) {
      reason = tiff_failure("the file ends early");
      ok = false;
      break;
    }
    for (uint32_t y = 0; y < rows; ++y) {
      const uint32_t* in = raster.data() + size_t{y} * layout.width;
      for (uint32_t x = 0; x < layout.width; ++x) {
        row[x] = Rgb{uint8_t(TIFFGetR(in[x])), uint8_t(TIFFGetG(in[x])), uint8_t(TIFFGetB(in[x]))};
      }
      sink.rgb_row(static_cast<int>(first + y), row.data());
    }
  }
  tiff.rgba_end(&image);
  return ok;
}

bool read_tiff(const Tiff& tiff, TIFF* file, RowSink& sink, std::string& reason) {
  Layout layout;
  if (tiff.get_field(file, TIFFTAG_IMAGEWIDTH, &layout.width) != 1 ||
      tiff.get_field(file, TIFFTAG_IMAGELENGTH, &layout.height) != 1) {
    reason = tiff_failure("the picture has no size");
    return false;
  }
  if (!sides_fit(layout.width, layout.height, reason)) return false;
  if (layout.width == 0 || layout.height == 0) {
    reason = unreadable_picture("the picture has no pixels");
    return false;
  }
  tiff.get_field_defaulted(file, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  tiff.get_field_defaulted(file, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  tiff.get_field_defaulted(file, TIFFTAG_PLANARCONFIG, &layout.planar);
  if (tiff.get_field(file, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 1) {
    layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  layout.tiled = tiff.is_tiled(file) != 0;
  const tmsize_t chunk = layout.tiled ? tiff.tile_size(file) : tiff.strip_size(file);
  if (chunk <= 0) {
    reason = tiff_failure("unexpected layout");
    return false;
  }
  if (chunk > kMaxChunkBytes) {
    reason = "the picture is stored in pieces too large for vpic to decode (" +
             std::to_string(chunk >> 20) + " MB each, at most " +
             std::to_string(kMaxChunkBytes >> 20) + " MB)";
    return false;
  }
  const bool lines = !layout.tiled && layout.planar == PLANARCONFIG_CONTIG;
  const bool palette = lines && layout.samples == 1 && layout.photometric == PHOTOMETRIC_PALETTE &&
                       (layout.bits == 1 || layout.bits == 2 || layout.bits == 4 || layout.bits == 8);
  const bool grey = lines && (layout.samples == 1 || layout.samples == 2) &&
                    (layout.photometric == PHOTOMETRIC_MINISBLACK ||
                     layout.photometric == PHOTOMETRIC_MINISWHITE) &&
                    (layout.bits == 1 || layout.bits == 2 || layout.bits == 4 || layout.bits == 8 ||
                     layout.bits == 16);
  if (palette || grey) return read_lines(tiff, file, layout, palette, sink, reason);
  return read_rgba(tiff, file, layout, sink, reason);
}

}  // namespace

bool decode_tiff(const std::string& path, RowSink& sink, std::string& reason) {
  Tiff tiff;
  if (!open_libtiff(tiff, reason)) return false;
  tiff.set_error_handler(on_error);
  tiff.set_warning_handler(on_warning);
  g_first_error.clear();
  LibraryMemoryLimit limit;
  // "m": read, not map, the file: a mapping's pages would count as the viewer's memory.
  TIFF* file = tiff.open(path.c_str(), "rm");
  if (file == nullptr) {
    reason = tiff_failure("cannot be opened");
    return false;
  }
  const bool ok = read_tiff(tiff, file, sink, reason);
  tiff.close(file);
  return ok;
}

}  // namespace dotpx::viewer
