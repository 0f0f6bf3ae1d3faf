// SPDX-License-Identifier: GPL-2.0-or-later
// The sink that puts a decoded picture on a program's screen: the fit and the viewer's rule.
//
// The rule, in this order:
//  1. A grey picture (rows of grey values, or indexes into a palette whose entries are all grey)
//     keeps its grey values as colour numbers when every value of the picture is below the
//     mode's colour count; otherwise value v becomes round(v x (colours - 1) / 255). The screen
//     gets the grey ramp k -> round(k x 255 / (colours - 1)).
//  2. A colour palette picture whose indexes all fit the mode keeps them; its palette entries
//     become the screen's, the entries it lacks keep the mode's standard palette.
//  3. Anything else is mapped by luminance, round(luma x (colours - 1) / 255), with the ramp.
//
// The fit: a picture that fits the screen is painted pixel for pixel at the top-left corner. A
// larger one is scaled down by one factor s = min(screen width / width, screen height / height),
// at the top-left, so that all of it shows with its shape kept. Source pixel (x, y) belongs to
// screen pixel (floor(x s), floor(y s)); kept indexes are those of the source pixel nearest each
// screen pixel's centre, grey and luminance values are averaged over the screen pixel's source
// pixels before the rule. So a picture of exact k x k blocks shows as its one-pixel-per-block
// original. With Fit::CROP the picture is cut at the screen's edges instead.
//
// Whether the indexes are kept, and whether grey values stay as they are, depends on every
// pixel of the picture, so the sink gathers per screen pixel what either outcome needs and
// decides in `paint`: for a picture painted pixel for pixel one byte (the index, the grey value,
// or for true colour the level of its luminance, which no outcome changes), for a scaled one the
// nearest index and the sum of luminances. It keeps nothing of the size of the picture beyond a
// few numbers a row and a column: memory is the screen's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/adapter.h"
#include "viewer/pixel_sink.h"
#include "viewer/row_sink.h"

namespace dotpx::viewer {

enum class Fit : uint8_t { FIT, CROP };

// The environment variable that chooses the fit, read by vpic (and checked by the programs).
inline constexpr const char* kFitVariable = "DOTPX_FIT";

// Reads the variable's value: unset is FIT, "fit" and "crop" in any case are theirs. Returns
// false with `error` set to the one line naming the variable for anything else.
bool parse_fit(const char* value, Fit& fit, std::string& error);

class ScreenSink final : public RowSink, public PixelSink {
 public:
  // A screen of `width_px` x `height_px` pixels and `colours` colour numbers (2 to 256).
  // `plane`, when given, is the screen's own plane (the screen's width a row), all zero: an
  // unscaled picture's bytes are gathered there rather than in memory of the sink's, and `paint`
  // must then be given that plane. A picture that fails leaves bytes in it.
  ScreenSink(int width_px, int height_px, int colours, Fit fit, uint8_t* plane = nullptr);

  bool begin(const RowFormat& format, std::string& reason) override;
  void indexed_row(int y, const uint8_t* indexes) override;
  void grey_row(int y, const uint8_t* greys) override;
  void rgb_row(int y, const Rgb* colours) override;
  void indexed_pixels(int y, int first_x, int step_x, int count, const uint8_t* indexes) override;
  void grey_pixels(int y, int first_x, int step_x, int count, const uint8_t* greys) override;
  void rgb_pixels(int y, int first_x, int step_x, int count, const Rgb* colours) override;

  // The screen pixels the picture covers, from the top-left corner (valid after `begin`).
  int shown_width_px() const { return shown_width_px_; }
  int shown_height_px() const { return shown_height_px_; }
  int picture_width_px() const { return format_.width_px; }
  int picture_height_px() const { return format_.height_px; }

  // Puts the picture on the screen once every row has come: the shown pixels of `pixels`
  // (row-major, the screen's width a row) and the 256 entries of `palette`. `standard_palette`
  // (256 entries) is the mode's, for the entries a colour palette picture lacks.
  void paint(uint8_t* pixels, Rgb* palette, const Rgb* standard_palette) const;

 private:
  template <typename MilliLuma>
  void add_row(int y, MilliLuma milli_luma);
  template <typename MilliLuma>
  void add_pixels(int y, int first_x, int step_x, int count, MilliLuma milli_luma);
  template <typename Value>
  void put_values(int y, int first_x, int step_x, int count, Value value);
  void note_values(const uint8_t* values, int count);
  uint32_t colour_milli_luma(Rgb colour);
  uint8_t colour_level(Rgb colour);
  bool part_fits(int y, int first_x, int step_x, int count) const;
  // Where the bytes of shown screen row `row` are gathered (unscaled pictures).
  uint8_t* value_row(int row) {
    return gather_in_plane_ ? plane_ + static_cast<size_t>(row) * screen_width_px_
                            : values_.data() + static_cast<size_t>(row) * shown_width_px_;
  }

  int screen_width_px_;
  int screen_height_px_;
  int colours_;
  Fit fit_;
  uint8_t* plane_;
  bool gather_in_plane_ = false;
  RowFormat format_;
  bool grey_ = false;    // rule 1: no colour in the picture
  bool scaled_ = false;  // the fit scales the picture down
  int shown_width_px_ = 0;
  int shown_height_px_ = 0;
  // Luminance x 1000 (299 R + 587 G + 114 B, so grey v is 1000 v) of each index or grey value.
  uint32_t milli_luma_[256] = {};
  uint8_t grey_of_[256] = {};  // the grey value of each index of a grey palette
  bool seen_[256] = {};        // the indexes of a grey palette that occur in the picture
  uint8_t largest_value_ = 0;  // else the largest index or grey value that occurs
  // Geometry, by source column and row: the screen column/row it belongs to (-1: cut off).
  std::vector<int> column_of_;
  std::vector<int> row_of_;
  // By screen column: the nearest source column; by source row: the screen rows it is nearest
  // to, [first, end).
  std::vector<int> nearest_column_;
  std::vector<int> nearest_first_row_;
  std::vector<int> nearest_end_row_;
  // By source column: the screen columns it is nearest to, [first, end).
  std::vector<int> nearest_first_column_;
  std::vector<int> nearest_end_column_;
  std::vector<uint32_t> columns_in_;  // source columns in each screen column
  std::vector<uint32_t> rows_in_;     // source rows in each screen row
  // By shown screen pixel, unscaled: its source pixel's byte (see above), unless the plane
  // holds them.
  std::vector<uint8_t> values_;
  // By shown screen pixel, scaled: the sum of the source pixels' luminances x 1000, and the
  // nearest source pixel's index (colour palette pictures only).
  std::vector<uint64_t> sums_;
  std::vector<uint8_t> nearest_;
  // True colour: the luminance of recent colours, by a hash of the colour.
  struct CachedColour {
    uint32_t key = 0;  // 0x1RRGGBB, 0 when empty
    uint32_t milli_luma = 0;
    uint8_t level = 0;  // round(luma x (colours - 1) / 255)
  };
  std::unique_ptr<CachedColour[]> cache_;
};

// Decodes the file at `path` and paints it on `adapter`'s graphics screen by the rule and `fit`,
// bumping paint_serial. On failure the adapter is left as it was and `reason` follows
// "vpic: NAME: ".
bool paint_file(const std::string& path, Fit fit, Adapter& adapter, std::string& reason);

// The screen a program in `mode` sees after running the viewer on `path`: `adapter` is put into
// the mode as the program puts it (plane cleared, standard palette) and the file painted on it.
bool paint_file_in_mode(const std::string& path, AdapterMode mode, Fit fit, Adapter& adapter,
                        std::string& reason);

// The same for a screen of any size and number of colours: `levels` gets its colour numbers,
// 0 where the picture does not reach, and `picture` the picture's own size.
struct PaintedLevels {
  int picture_width_px = 0;
  int picture_height_px = 0;
  std::vector<uint8_t> levels;  // width_px x height_px, row-major
};
bool paint_file_levels(const std::string& path, int width_px, int height_px, int colours, Fit fit,
                       PaintedLevels& painted, std::string& reason);

}  // namespace dotpx::viewer
