// SPDX-License-Identifier: GPL-2.0-or-later
// GIF through giflib, record by record rather than slurping the whole file, so that every size is
// checked before anything is allocated for it, and line by line into the sink.
//
// The picture is the first image placed at its (Left, Top) on the logical screen, whose other
// pixels are the background colour; it is read with the image's own colour map when it has one,
// otherwise the global map.
#include <gif_lib.h>

#include <algorithm>
#include <vector>

#include "viewer/decoders.h"
#include "viewer/picture.h"

namespace dotpx::viewer {
namespace {

struct GifInput {
  std::FILE* file = nullptr;
  bool ended_early = false;
};

int on_read(GifFileType* gif, GifByteType* buffer, int length) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(length), input->file);
  if (got < static_cast<size_t>(length) && !std::ferror(input->file)) input->ended_early = true;
  return static_cast<int>(got);
}

std::string gif_failure(const GifInput& input, int error_code) {
  if (input.ended_early) return unreadable_picture("GIF: the file ends early");
  const char* text = GifErrorString(error_code);
  return unreadable_picture(std::string("GIF: ") + (text != nullptr ? text : "unknown error"));
}

// The order in which an image's rows arrive: top to bottom, or the four interlace passes.
std::vector<int> row_order(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(static_cast<size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  constexpr int kStart[4] = {0, 4, 2, 1};
  constexpr int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
  }
  return rows;
}

bool read_image(GifFileType* gif, const GifInput& input, RowSink& sink, std::string& reason) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) {
    reason = gif_failure(input, gif->Error);
    return false;
  }
  const GifImageDesc& image = gif->Image;
  if (image.Width <= 0 || image.Height <= 0) {
    reason = unreadable_picture("GIF: the image has no pixels");
    return false;
  }
  // An image reaching beyond the logical screen widens it rather than being cut.
  const long width = std::max<long>(gif->SWidth, static_cast<long>(image.Left) + image.Width);
  const long height = std::max<long>(gif->SHeight, static_cast<long>(image.Top) + image.Height);
  if (!sides_fit(width, height, reason)) return false;

  RowFormat format;
  format.width_px = static_cast<int>(width);
  format.height_px = static_cast<int>(height);
  format.kind = RowKind::INDEXED;
  if (const ColorMapObject* map = image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap) {
    for (int i = 0; i < map->ColorCount; ++i) {
      format.palette.push_back(Rgb{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    }
  } else {
    // No colour map at all: the indexes read as a grey scale.
    for (int k = 0; k < 256; ++k) format.palette.push_back(Rgb{uint8_t(k), uint8_t(k), uint8_t(k)});
  }
  if (!sink.begin(format, reason)) return false;

  // Each row of the logical screen is the background colour where the image does not cover it.
  const auto background = static_cast<uint8_t>(gif->SBackGroundColor);
  std::vector<GifPixelType> row(static_cast<size_t>(width), background);
  GifPixelType* line = row.data() + image.Left;
  for (int y : row_order(image.Height, image.Interlace)) {
    if (DGifGetLine(gif, line, image.Width) == GIF_ERROR) {
      reason = gif_failure(input, gif->Error);
      return false;
    }
    sink.indexed_row(image.Top + y, row.data());
  }
  // The rows above and below the image, once the image has been read whole.
  std::fill(row.begin(), row.end(), background);
  for (int y = 0; y < height; ++y) {
    if (y < image.Top || y >= image.Top + image.Height) sink.indexed_row(y, row.data());
  }
  return true;
}

bool read_first_image(GifFileType* gif, const GifInput& input, RowSink& sink,
                      std::string& reason) {
  if (!sides_fit(gif->SWidth, gif->SHeight, reason)) return false;
  while (true) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      reason = gif_failure(input, gif->Error);
      return false;
    }
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE:
        return read_image(gif, input, sink, reason);
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
          reason = gif_failure(input, gif->Error);
          return false;
        }
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
            reason = gif_failure(input, gif->Error);
            return false;
          }
        }
        break;
      }
      case TERMINATE_RECORD_TYPE:
        reason = unreadable_picture("GIF: the file holds no image");
        return false;
      default:
        reason = unreadable_picture("GIF: unknown record");
        return false;
    }
  }
}

}  // namespace

bool decode_gif(std::FILE* file, RowSink& sink, std::string& reason) {
  GifInput input;
  input.file = file;
  int error_code = 0;
  GifFileType* gif = DGifOpen(&input, on_read, &error_code);
  if (gif == nullptr) {
    reason = gif_failure(input, error_code);
    return false;
  }
  const bool ok = read_first_image(gif, input, sink, reason);
  DGifCloseFile(gif, &error_code);
  return ok;
}

}  // namespace dotpx::viewer
