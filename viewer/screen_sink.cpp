// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/screen_sink.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "viewer/decode.h"

namespace dotpx::viewer {
namespace {

constexpr size_t kCacheEntries = 4096;

uint32_t milli_luma_of(Rgb c) { return 299u * c.r + 587u * c.g + 114u * c.b; }

// round(sum / (1000 count)), halves up: the average grey value.
uint8_t average_value(uint64_t sum, uint64_t count) {
  return static_cast<uint8_t>((2 * sum + 1000 * count) / (2000 * count));
}

// round(average x (colours - 1) / 255), halves up: the average's level among `colours`.
uint8_t average_level(uint64_t sum, uint64_t count, int colours) {
  const uint64_t top = static_cast<uint64_t>(colours - 1);
  return static_cast<uint8_t>((2 * sum * top + 255000 * count) / (510000 * count));
}

// The first byte from `at` on (up to `end`) that differs from the byte three before it: where a
// run of pixels of the colour just before `at` ends. Reads nothing outside [at - 3, end).
const uint8_t* end_of_run(const uint8_t* at, const uint8_t* end) {
  while (end - at >= 8) {
    uint64_t here = 0, before = 0;
    std::memcpy(&here, at, 8);
    std::memcpy(&before, at - 3, 8);
    if (const uint64_t differ = here ^ before; differ != 0) {
      return at + (std::countr_zero(differ) >> 3);  // little-endian: the lowest byte comes first
    }
    at += 8;
  }
  while (at < end && *at == at[-3]) ++at;
  return at;
}

void grey_ramp(Rgb* palette, int colours) {
  std::fill(palette, palette + 256, Rgb{});
  for (int k = 0; k < colours; ++k) {
    const auto v = static_cast<uint8_t>((2 * k * 255 + (colours - 1)) / (2 * (colours - 1)));
    palette[k] = Rgb{v, v, v};
  }
}

}  // namespace

bool parse_fit(const char* value, Fit& fit, std::string& error) {
  fit = Fit::FIT;
  if (value == nullptr || strcasecmp(value, "fit") == 0) return true;
  if (strcasecmp(value, "crop") == 0) {
    fit = Fit::CROP;
    return true;
  }
  error = std::string(kFitVariable) + ": \"" + value + "\" is not fit or crop";
  return false;
}

ScreenSink::ScreenSink(int width_px, int height_px, int colours, Fit fit, uint8_t* plane)
    : screen_width_px_(width_px),
      screen_height_px_(height_px),
      colours_(colours),
      fit_(fit),
      plane_(plane) {}

bool ScreenSink::begin(const RowFormat& format, std::string& reason) {
  // The decoders check this before they decode; the sink's tables are sized by it all the same.
  if (!size_fits(format.width_px, format.height_px, reason)) return false;
  format_ = format;
  if (format_.palette.size() > 256) format_.palette.resize(256);
  const long width = format.width_px, height = format.height_px;

  // s = numerator / denominator: the smaller of the two ratios, and 1 for a picture that fits.
  long numerator = 1, denominator = 1;
  if (fit_ == Fit::FIT && (width > screen_width_px_ || height > screen_height_px_)) {
    if (screen_width_px_ * height <= screen_height_px_ * width) {
      numerator = screen_width_px_;
      denominator = width;
    } else {
      numerator = screen_height_px_;
      denominator = height;
    }
  }
  scaled_ = numerator != denominator;
  auto shown = [&](long size, long screen) {
    // The screen pixel of the last source pixel, and all before it: none is left out, as s < 1.
    return static_cast<int>(scaled_ ? (size - 1) * numerator / denominator + 1
                                    : std::min(size, screen));
  };
  shown_width_px_ = std::min(shown(width, screen_width_px_), screen_width_px_);
  shown_height_px_ = std::min(shown(height, screen_height_px_), screen_height_px_);

  // Where each source column and row goes, and which source pixel is nearest each screen
  // pixel's centre: floor((X + 1/2) / s), within the picture.
  auto place = [&](long size, int shown_size, std::vector<int>& of, std::vector<uint32_t>& in) {
    of.assign(static_cast<size_t>(size), -1);
    in.assign(static_cast<size_t>(shown_size), 0);
    for (long i = 0; i < size; ++i) {
      const long to = i * numerator / denominator;
      if (to < shown_size) {
        of[i] = static_cast<int>(to);
        ++in[to];
      }
    }
  };
  place(width, shown_width_px_, column_of_, columns_in_);
  place(height, shown_height_px_, row_of_, rows_in_);
  auto nearest = [&](long screen_i, long size) {
    return std::min(size - 1, (2 * screen_i + 1) * denominator / (2 * numerator));
  };
  nearest_column_.resize(static_cast<size_t>(shown_width_px_));
  for (int x = 0; x < shown_width_px_; ++x) nearest_column_[x] = static_cast<int>(nearest(x, width));
  auto nearest_ranges = [&](int shown_size, long size, std::vector<int>& first,
                            std::vector<int>& end) {
    first.assign(static_cast<size_t>(size), 0);
    end.assign(static_cast<size_t>(size), 0);
    for (int i = shown_size - 1; i >= 0; --i) {
      const long from = nearest(i, size);
      if (end[from] == 0) end[from] = i + 1;
      first[from] = i;
    }
  };
  nearest_ranges(shown_height_px_, height, nearest_first_row_, nearest_end_row_);
  nearest_ranges(shown_width_px_, width, nearest_first_column_, nearest_end_column_);

  std::fill(std::begin(seen_), std::end(seen_), false);
  largest_value_ = 0;
  std::fill(std::begin(milli_luma_), std::end(milli_luma_), 0u);
  grey_ = format.kind == RowKind::GREY;
  if (format.kind == RowKind::GREY) {
    for (int v = 0; v < 256; ++v) milli_luma_[v] = 1000u * v;
  } else if (format.kind == RowKind::INDEXED) {
    // An index the palette lacks shows as black, as on a card whose register was never set; a
    // palette whose entries are all grey is a grey picture.
    grey_ = std::all_of(format_.palette.begin(), format_.palette.end(),
                        [](Rgb c) { return c.r == c.g && c.g == c.b; });
    for (size_t i = 0; i < format_.palette.size(); ++i) {
      milli_luma_[i] = milli_luma_of(format_.palette[i]);
      grey_of_[i] = format_.palette[i].r;
    }
    for (size_t i = format_.palette.size(); i < 256; ++i) grey_of_[i] = 0;
  } else {
    cache_ = std::make_unique<CachedColour[]>(kCacheEntries);
  }
  const size_t shown_pixels = static_cast<size_t>(shown_width_px_) * shown_height_px_;
  gather_in_plane_ = !scaled_ && plane_ != nullptr;
  if (!scaled_) {
    // Each shown screen pixel has one source pixel: its byte is all the outcomes need.
    if (gather_in_plane_) {
      values_.clear();
    } else {
      values_.assign(shown_pixels, 0);
    }
    sums_.clear();
    nearest_.clear();
    return true;
  }
  values_.clear();
  sums_.assign(shown_pixels, 0);
  if (format.kind == RowKind::INDEXED && !grey_) {
    nearest_.assign(shown_pixels, 0);
  } else {
    nearest_.clear();
  }
  return true;
}

// A scaled picture only: the row's luminances added to its screen row's sums.
template <typename MilliLuma>
void ScreenSink::add_row(int y, MilliLuma milli_luma) {
  const int row = row_of_[y];
  if (row < 0) return;
  uint64_t* sums = sums_.data() + static_cast<size_t>(row) * shown_width_px_;
  const int* column_of = column_of_.data();
  for (int x = 0; x < format_.width_px; ++x) sums[column_of[x]] += milli_luma(x);
}

template <typename MilliLuma>
void ScreenSink::add_pixels(int y, int first_x, int step_x, int count, MilliLuma milli_luma) {
  const int row = row_of_[y];
  if (row < 0) return;
  uint64_t* sums = sums_.data() + static_cast<size_t>(row) * shown_width_px_;
  for (int i = 0, x = first_x; i < count; ++i, x += step_x) {
    if (const int column = column_of_[x]; column >= 0) sums[column] += milli_luma(i);
  }
}

// An unscaled picture: the bytes of source row y (value(i) for source column x) on its screen
// row, where the screen shows them.
template <typename Value>
void ScreenSink::put_values(int y, int first_x, int step_x, int count, Value value) {
  const int row = row_of_[y];
  if (row < 0) return;
  // Locals, so that the compiler need not fear a byte written changes them.
  const int shown_width = shown_width_px_;
  uint8_t* const values = value_row(row);
  for (int i = 0, x = first_x; i < count && x < shown_width; ++i, x += step_x) values[x] = value(i);
}

void ScreenSink::note_values(const uint8_t* values, int count) {
  if (format_.kind == RowKind::INDEXED && grey_) {
    // The largest grey value of a grey palette's indexes is known once all are in.
    bool* const seen = seen_;
    for (int x = 0; x < count; ++x) seen[values[x]] = true;
    return;
  }
  uint8_t largest = largest_value_;
  for (int x = 0; x < count; ++x) largest = std::max(largest, values[x]);
  largest_value_ = largest;
}

uint32_t ScreenSink::colour_milli_luma(Rgb c) {
  const uint32_t key = 0x1000000u | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
  CachedColour& slot = cache_[(key * 2654435761u) >> 20 & (kCacheEntries - 1)];
  if (slot.key != key) {
    const uint32_t milli_luma = milli_luma_of(c);
    slot = CachedColour{key, milli_luma, average_level(milli_luma, 1, colours_)};
  }
  return slot.milli_luma;
}

uint8_t ScreenSink::colour_level(Rgb c) {
  const uint32_t key = 0x1000000u | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
  CachedColour& slot = cache_[(key * 2654435761u) >> 20 & (kCacheEntries - 1)];
  if (slot.key != key) {
    const uint32_t milli_luma = milli_luma_of(c);
    slot = CachedColour{key, milli_luma, average_level(milli_luma, 1, colours_)};
  }
  return slot.level;
}

bool ScreenSink::part_fits(int y, int first_x, int step_x, int count) const {
  return y >= 0 && y < format_.height_px && first_x >= 0 && step_x > 0 && count >= 0 &&
         (count == 0 || first_x + static_cast<long>(step_x) * (count - 1) < format_.width_px);
}

void ScreenSink::indexed_pixels(int y, int first_x, int step_x, int count,
                                const uint8_t* indexes) {
  if (!part_fits(y, first_x, step_x, count)) return;
  note_values(indexes, count);
  if (!scaled_) {
    put_values(y, first_x, step_x, count, [&](int i) { return indexes[i]; });
    return;
  }
  add_pixels(y, first_x, step_x, count, [&](int i) { return milli_luma_[indexes[i]]; });
  if (nearest_.empty()) return;
  for (int row = nearest_first_row_[y]; row < nearest_end_row_[y]; ++row) {
    uint8_t* out = nearest_.data() + static_cast<size_t>(row) * shown_width_px_;
    for (int i = 0, x = first_x; i < count; ++i, x += step_x) {
      for (int column = nearest_first_column_[x]; column < nearest_end_column_[x]; ++column) {
        out[column] = indexes[i];
      }
    }
  }
}

void ScreenSink::grey_pixels(int y, int first_x, int step_x, int count, const uint8_t* greys) {
  if (!part_fits(y, first_x, step_x, count)) return;
  note_values(greys, count);
  if (!scaled_) {
    put_values(y, first_x, step_x, count, [&](int i) { return greys[i]; });
    return;
  }
  add_pixels(y, first_x, step_x, count, [&](int i) { return milli_luma_[greys[i]]; });
}

void ScreenSink::rgb_pixels(int y, int first_x, int step_x, int count, const Rgb* colours) {
  if (!part_fits(y, first_x, step_x, count)) return;
  if (!scaled_) {
    put_values(y, first_x, step_x, count, [&](int i) { return colour_level(colours[i]); });
    return;
  }
  add_pixels(y, first_x, step_x, count, [&](int i) { return colour_milli_luma(colours[i]); });
}

void ScreenSink::indexed_row(int y, const uint8_t* indexes) {
  if (y < 0 || y >= format_.height_px) return;
  note_values(indexes, format_.width_px);
  if (!scaled_) {
    // The first shown_width_px_ bytes of the row as they are (the picture is at least as wide).
    if (const int row = row_of_[y]; row >= 0) {
      std::copy_n(indexes, shown_width_px_, value_row(row));
    }
    return;
  }
  add_row(y, [&](int x) { return milli_luma_[indexes[x]]; });
  if (nearest_.empty()) return;
  for (int row = nearest_first_row_[y]; row < nearest_end_row_[y]; ++row) {
    uint8_t* out = nearest_.data() + static_cast<size_t>(row) * shown_width_px_;
    for (int x = 0; x < shown_width_px_; ++x) out[x] = indexes[nearest_column_[x]];
  }
}

void ScreenSink::grey_row(int y, const uint8_t* greys) {
  if (y < 0 || y >= format_.height_px) return;
  note_values(greys, format_.width_px);
  if (!scaled_) {
    // The first shown_width_px_ bytes of the row as they are (the picture is at least as wide).
    if (const int row = row_of_[y]; row >= 0) {
      std::copy_n(greys, shown_width_px_, value_row(row));
    }
    return;
  }
  add_row(y, [&](int x) { return milli_luma_[greys[x]]; });
}

void ScreenSink::rgb_row(int y, const Rgb* colours) {
  if (y < 0 || y >= format_.height_px) return;
  if (!scaled_) {
    const int row = row_of_[y];
    if (row < 0) return;
    // A row is runs of one colour: one level a run, the run found eight bytes at a time.
    static_assert(sizeof(Rgb) == 3);
    const auto* bytes = reinterpret_cast<const uint8_t*>(colours);
    const int shown_width = shown_width_px_;
    const uint8_t* const end = bytes + 3 * static_cast<size_t>(shown_width);
    uint8_t* const out = value_row(row);
    for (int x = 0; x < shown_width;) {
      const uint8_t level = colour_level(colours[x]);
      const int run_end = static_cast<int>((end_of_run(bytes + 3 * (x + 1), end) - bytes) / 3);
      std::fill(out + x, out + run_end, level);
      x = run_end;
    }
    return;
  }
  add_row(y, [&](int x) { return colour_milli_luma(colours[x]); });
}

void ScreenSink::paint(uint8_t* pixels, Rgb* palette, const Rgb* standard_palette) const {
  // The largest index, or for a grey picture the largest grey value.
  const bool grey_indexes = format_.kind == RowKind::INDEXED && grey_;
  int largest = largest_value_;
  for (int v = 0; v < 256 && grey_indexes; ++v) {
    if (seen_[v]) largest = std::max<int>(largest, grey_of_[v]);
  }
  const bool keep_indexes = format_.kind == RowKind::INDEXED && !grey_ && largest < colours_;
  const bool keep_greys = grey_ && largest < colours_;
  if (!scaled_) {
    // Each byte through a table of what its one source pixel becomes: the index kept, the
    // grey value kept, or the level of its luminance; true colour's bytes are levels already.
    uint8_t becomes[256];
    for (int v = 0; v < 256; ++v) {
      becomes[v] = keep_indexes || format_.kind == RowKind::RGB ? static_cast<uint8_t>(v)
                   : keep_greys ? average_value(milli_luma_[v], 1)
                                : average_level(milli_luma_[v], 1, colours_);
    }
    const bool as_they_are = keep_indexes || format_.kind == RowKind::RGB;
    for (int y = 0; y < shown_height_px_; ++y) {
      // Gathered in the plane, the bytes are turned into colours where they are.
      const uint8_t* in = gather_in_plane_ ? plane_ + static_cast<size_t>(y) * screen_width_px_
                                           : values_.data() + static_cast<size_t>(y) * shown_width_px_;
      uint8_t* out = pixels + static_cast<size_t>(y) * screen_width_px_;
      if (as_they_are) {
        if (in != out) std::copy_n(in, shown_width_px_, out);
      } else {
        for (int x = 0; x < shown_width_px_; ++x) out[x] = becomes[in[x]];
      }
    }
  }
  for (int y = 0; scaled_ && y < shown_height_px_; ++y) {
    uint8_t* out = pixels + static_cast<size_t>(y) * screen_width_px_;
    const size_t at = static_cast<size_t>(y) * shown_width_px_;
    if (keep_indexes) {
      std::copy_n(nearest_.data() + at, shown_width_px_, out);
      continue;
    }
    const uint64_t* sums = sums_.data() + at;
    for (int x = 0; x < shown_width_px_; ++x) {
      const uint64_t count = uint64_t{columns_in_[x]} * rows_in_[y];
      out[x] = keep_greys ? average_value(sums[x], count) : average_level(sums[x], count, colours_);
    }
  }
  if (keep_indexes) {
    std::copy_n(standard_palette, 256, palette);
    std::copy_n(format_.palette.begin(), std::min<size_t>(format_.palette.size(), colours_),
                palette);
  } else {
    grey_ramp(palette, colours_);
  }
}

bool paint_file(const std::string& path, Fit fit, Adapter& adapter, std::string& reason) {
  const ModeInfo& mode = mode_info(adapter.mode);
  // A blank screen (as a mode leaves it) gathers the picture in its own plane, and is blanked
  // again when the picture fails; any other keeps it as it is until the picture is whole.
  const size_t plane_bytes = static_cast<size_t>(mode.width_px) * mode.height_px;
  uint8_t* const plane = adapter.pixels;
  uint8_t any = 0;
  for (size_t i = 0; i < plane_bytes; ++i) any |= plane[i];
  const bool blank = any == 0;
  ScreenSink sink(mode.width_px, mode.height_px, mode.colours, fit, blank ? plane : nullptr);
  if (!decode_rows(path, sink, reason)) {
    if (blank) std::fill(plane, plane + plane_bytes, uint8_t{0});
    return false;
  }
  // The standard palette of the mode, as the card holds it after the mode was set.
  Rgb standard[256];
  load_standard_palette(standard, adapter.mode);
  sink.paint(adapter.pixels, adapter.palette, standard);
  ++adapter.paint_serial;
  return true;
}

bool paint_file_in_mode(const std::string& path, AdapterMode mode, Fit fit, Adapter& adapter,
                        std::string& reason) {
  reset_to_mode(adapter, mode);
  return paint_file(path, fit, adapter, reason);
}

bool paint_file_levels(const std::string& path, int width_px, int height_px, int colours, Fit fit,
                       PaintedLevels& painted, std::string& reason) {
  ScreenSink sink(width_px, height_px, colours, fit);
  if (!decode_rows(path, sink, reason)) return false;
  painted.picture_width_px = sink.picture_width_px();
  painted.picture_height_px = sink.picture_height_px();
  painted.levels.assign(static_cast<size_t>(width_px) * height_px, 0);
  Rgb palette[256];
  const Rgb standard[256] = {};
  sink.paint(painted.levels.data(), palette, standard);
  return true;
}

}  // namespace dotpx::viewer
