// SPDX-License-Identifier: GPL-2.0-or-later
#include "reveal/files.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "viewer/decode.h"
#include "viewer/paint.h"
#include "viewer/screen_sink.h"

namespace dotpx::reveal {
namespace {

// Gives the "640 x 350" form that the refusals below put into their reasons.
std::string size_text(int width_px, int height_px) {
  return std::to_string(width_px) + " x " + std::to_string(height_px);
}

// The colour of pixel (x, y) as one number, so that pixels can be compared: the index of an
// indexed picture (the programs copy indexes), the packed RGB of any other.
uint32_t pixel_value(const viewer::Picture& picture, int x, int y) {
  // Rows lie kept_width_px apart, so with 640 kept columns pixel (3, 2) is at 2 * 640 + 3 = 1283.
  // The cast comes before the product so that it is computed in size_t.
  const size_t at = static_cast<size_t>(y) * picture.kept_width_px + x;
  if (picture.indexed) return picture.indexes[at];
  const Rgb c = picture.colours[at];
  return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// Turns a number from pixel_value back into its colour, so it must be given the same picture. For
// a picture without a palette 0xFF8000 unpacks to 255, 128, 0, each cast keeping the low eight
// bits.
Rgb value_colour(const viewer::Picture& picture, uint32_t value) {
  if (!picture.indexed) {
    return Rgb{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
               static_cast<uint8_t>(value)};
  }
  // An index can exceed a short palette; it then gets the default colour instead of a read past
  // the palette's end.
  return value < picture.palette.size() ? picture.palette[value] : Rgb{};
}

bool decode(const std::string& path, int width_px, int height_px, viewer::Picture& picture,
            std::string& reason) {
  if (!viewer::decode_picture(path, viewer::Size{width_px, height_px}, picture, reason)) {
    // The viewer's words name the viewer; here it is reveal that cannot read the file.
    const std::string theirs = "vpic can read";
    // Reasons without these words pass through unchanged, so a wording change in the viewer only
    // loses the renaming, not the message.
    if (const size_t at = reason.find(theirs); at != std::string::npos) {
      reason.replace(at, theirs.size(), "reveal can read");
    }
    return false;
  }
  return true;
}

// Writes through libpng's simplified interface. `pixels` must hold height_px rows without gaps,
// each width_px pixels of the size `format` implies, since nothing here can check the buffer's
// length.
bool write_png(const std::string& path, const void* pixels, int width_px, int height_px,
               png_uint_32 format, std::string& reason) {
  // libpng requires the structure to be zeroed, its opaque pointer above all, before the version
  // and the size are filled in.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width_px);
  image.height = static_cast<png_uint_32>(height_px);
  image.format = format;
  // The zeros mean no conversion to 8 bits and a row stride worked out from width and format; the
  // null is the colour map, which neither format used here has.
  if (png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr) == 0) {
    reason = std::string("cannot be written (") + image.message + ")";
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace

// Decodes, checks the size, then passes over the region twice: once to find its two colours, once
// to turn them into dots. Two passes are needed because which colour is brighter is known only
// after both have been met.
bool load_stereogram(const std::string& path, const Layout& layout, Grid<uint8_t>& dots,
                     std::string& reason) {
  // A layout with a positive width demands exactly its own size; otherwise any size up to
  // kMaxAnySidePx is taken.
  const bool fixed = layout.width_px > 0;
  viewer::Picture picture;
  if (!decode(path, fixed ? layout.width_px : kMaxAnySidePx,
              fixed ? layout.height_px : kMaxAnySidePx, picture, reason)) {
    return false;
  }
  const int width = picture.width_px, height = picture.height_px;
  if (fixed && (width != layout.width_px || height != layout.height_px)) {
    reason = "is " + size_text(width, height) + " pixels, but a " + layout.program +
             " stereogram is " + size_text(layout.width_px, layout.height_px);
    return false;
  }
  // A side of exactly 4096 pixels passes and one of 4097 is refused, whichever side it is.
  if (width > kMaxAnySidePx || height > kMaxAnySidePx) {
    reason = "is " + size_text(width, height) + " pixels, larger than reveal reads (at most " +
             size_text(kMaxAnySidePx, kMaxAnySidePx) + ")";
    return false;
  }
  // An empty region is refused here, so the loops below meet at least one pixel and seen[0] is a
  // real colour when it is used.
  const Region region = rebuilt_region(layout, width, height);
  if (region.pixels() == 0) {
    reason = "is " + size_text(width, height) + " pixels, too small for a strip of " +
             std::to_string(layout.strip_px) + " pixels starting at row " +
             std::to_string(layout.first_row);
    return false;
  }

  // The random strip and the rebuilt region hold the stereogram's two colours and no other.
  std::array<uint32_t, 2> seen{};
  // Says how many entries of `seen` are filled. The zeros in it are not yet colours: 0 is also the
  // value of black or of the first index, so an entry is compared only once it counts.
  int distinct = 0;
  for (int y = region.first_row; y < region.end_row; ++y) {
    for (int x = 0; x < region.end_column; ++x) {
      const uint32_t v = pixel_value(picture, x, y);
      if (distinct > 0 && v == seen[0]) continue;
      if (distinct > 1 && v == seen[1]) continue;
      // Both entries are taken and the pixel matched neither, so this is a third colour. The
      // message counts columns and rows from 0 and names the last ones inside the region, hence
      // the - 1.
      if (distinct == 2) {
        reason = "is not a black-and-white stereogram: a third colour at pixel " +
                 std::to_string(x) + "," + std::to_string(y) + " (only two may be in rows " +
                 std::to_string(region.first_row) + " to " + std::to_string(region.end_row - 1) +
                 ", columns 0 to " + std::to_string(region.end_column - 1) + ")";
        return false;
      }
      seen[distinct++] = v;
    }
  }
  // Brightness is judged on colours, not on values, because an index says nothing about it: index
  // 0 may be white and index 1 black. With a single colour, or two of equal luminance, seen[0]
  // counts as bright, so a region of one colour becomes all ones.
  const uint32_t bright =
      distinct == 2 && viewer::luminance_level(value_colour(picture, seen[1]), 256) >
                           viewer::luminance_level(value_colour(picture, seen[0]), 256)
          ? seen[1]
          : seen[0];

  // Only the region's cells are set from the picture; columns left of the rebuilt ones are
  // included because the random strip lies there.
  dots = Grid<uint8_t>(width, height);
  for (int y = region.first_row; y < region.end_row; ++y) {
    for (int x = 0; x < region.end_column; ++x) {
      dots.at(x, y) = pixel_value(picture, x, y) == bright;
    }
  }
  return true;
}

bool load_picture_levels(const std::string& path, const Layout& layout, int width_px, int height_px,
                         Grid<uint8_t>& levels, std::string& reason) {
  // Through exactly what the viewer does: its fit (as DOTPX_FIT chooses it) and its rule.
  viewer::Fit fit = viewer::Fit::FIT;
  // The fit is settled before the picture is touched, so a bad value in the environment fails the
  // call whatever the file holds.
  if (!viewer::parse_fit(std::getenv(viewer::kFitVariable), fit, reason)) return false;
  auto rename_reader = [&] {
    // The viewer's words name the viewer; here it is reveal that cannot read the file.
    const std::string theirs = "vpic can read";
    if (const size_t at = reason.find(theirs); at != std::string::npos) {
      reason.replace(at, theirs.size(), "reveal can read");
    }
  };
  // A positive picture width marks a layout with a screen mode of its own, and there the picture
  // is painted on a whole screen and read back. Otherwise the levels come straight from
  // paint_file_levels.
  if (layout.picture_width_px > 0) {
    // One of our programs: the screen it had when the viewer painted the picture on it.
    const AdapterMode mode = layout.picture_colours == 256 ? AdapterMode::VGA_320x200x256
                                                           : AdapterMode::EGA_640x350x16;
    const ModeInfo& info = mode_info(mode);
    auto screen = std::make_unique<Adapter>();
    if (!viewer::paint_file_in_mode(path, mode, fit, *screen, reason)) {
      rename_reader();
      return false;
    }
    levels = Grid<uint8_t>(layout.picture_width_px, layout.picture_height_px);
    // Bounded by both the grid and the screen, so neither is overrun if a layout's picture size
    // differs from its mode's.
    for (int y = 0; y < levels.height_px && y < info.height_px; ++y) {
      for (int x = 0; x < levels.width_px && x < info.width_px; ++x) {
        // The screen's rows are info.width_px apart, which need not be the width of `levels`.
        levels.at(x, y) = screen->pixels[static_cast<size_t>(y) * info.width_px + x];
      }
    }
    return true;
  }
  // Any other maker: a picture of the stereogram's size, read into its levels by the same rule.
  viewer::PaintedLevels painted;
  if (!viewer::paint_file_levels(path, width_px, height_px, layout.picture_colours, fit, painted,
                                 reason)) {
    rename_reader();
    return false;
  }
  // Without a screen to fit it onto, the map must match the stereogram pixel for pixel: a 320 x
  // 200 map for a 640 x 350 stereogram is refused.
  if (painted.picture_width_px != width_px || painted.picture_height_px != height_px) {
    reason = "is " + size_text(painted.picture_width_px, painted.picture_height_px) +
             " pixels, but the stereogram is " + size_text(width_px, height_px);
    return false;
  }
  levels = Grid<uint8_t>(width_px, height_px);
  // Replaces the cells just made with the painted ones, so those must be one level per pixel, row
  // by row, at the size checked above.
  levels.cells = std::move(painted.levels);
  return true;
}

bool write_grey_png(const std::string& path, const Grid<uint8_t>& grey, std::string& reason) {
  return write_png(path, grey.cells.data(), grey.width_px, grey.height_px, PNG_FORMAT_GRAY, reason);
}

bool write_rgb_png(const std::string& path, const Grid<Rgb>& colours, std::string& reason) {
  // A padding byte in Rgb would shift every colour after the first, because libpng reads three
  // bytes per pixel from the raw cells.
  static_assert(sizeof(Rgb) == 3, "the rows are handed to libpng as they are");
  return write_png(path, colours.cells.data(), colours.width_px, colours.height_px, PNG_FORMAT_RGB,
                   reason);
}

}  // namespace dotpx::reveal
