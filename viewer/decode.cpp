// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/decode.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "viewer/decoders.h"
#include "viewer/own_decoders.h"
#include "viewer/pixel_sink.h"

namespace dotpx::viewer {
namespace {

// Checks a path, picks a decoder by the file's first bytes and gathers the rows it delivers into a
// Picture. decode_picture wraps the caller's Picture in a PictureSink and passes that to
// decode_rows, which hands the decoder either the open file, rewound, or the path. A decoder has
// to call begin before it delivers anything, since the row and pixel methods check what they get
// against the picture started there.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The length is tested first because head is zero-filled: a file of just the three bytes "II*"
// would otherwise match the four-byte "II*\0".
bool starts_with(const unsigned char* head, size_t got, const char* magic, size_t length) {
  return got >= length && std::memcmp(head, magic, length) == 0;
}

// Keeps the top-left part of the picture as its file holds it.
class PictureSink final : public RowSink, public PixelSink {
 public:
  PictureSink(Size screen, Picture& picture) : screen_(screen), picture_(picture) {}

  bool begin(const RowFormat& format, std::string& reason) override {
    if (!size_fits(format.width_px, format.height_px, reason)) return false;
    // Clears what the caller's Picture held, so that nothing of an earlier picture mixes with this
    // one.
    picture_ = Picture{};
    picture_.start(format.width_px, format.height_px, format.kind == RowKind::INDEXED, screen_);
    if (format.kind == RowKind::INDEXED) {
      // An index is one byte, so entries past 256 could not be reached. A shorter palette is
      // copied as it is.
      picture_.palette.assign(format.palette.begin(),
                              format.palette.begin() + std::min<size_t>(format.palette.size(), 256));
    }
    return true;
  }
  void indexed_row(int y, const uint8_t* indexes) override {
    if (!picture_.indexed || y < 0 || y >= picture_.height_px) return;
    // Taken over the full width and before the test of the kept height, so that indexes outside
    // the kept part count too.
    picture_.max_index =
        std::max<int>(picture_.max_index, *std::max_element(indexes, indexes + picture_.width_px));
    if (y < picture_.kept_height_px) {
      std::copy_n(indexes, picture_.kept_width_px, picture_.index_row(y));
    }
  }
  void grey_row(int y, const uint8_t* greys) override {
    if (picture_.indexed || y < 0 || y >= picture_.kept_height_px) return;
    Rgb* out = picture_.colour_row(y);
    for (int x = 0; x < picture_.kept_width_px; ++x) out[x] = Rgb{greys[x], greys[x], greys[x]};
  }
  void rgb_row(int y, const Rgb* colours) override {
    if (picture_.indexed || y < 0 || y >= picture_.kept_height_px) return;
    std::copy_n(colours, picture_.kept_width_px, picture_.colour_row(y));
  }
  // Value i belongs to column first_x + i * step_x. As in indexed_row, the largest index takes in
  // values that are not kept.
  void indexed_pixels(int y, int first_x, int step_x, int count, const uint8_t* indexes) override {
    if (!picture_.indexed || !part_fits(y, first_x, step_x, count)) return;
    for (int i = 0; i < count; ++i) picture_.max_index = std::max<int>(picture_.max_index, indexes[i]);
    for_kept(y, first_x, step_x, count, [&](int x, int i) { picture_.index_row(y)[x] = indexes[i]; });
  }
  void grey_pixels(int y, int first_x, int step_x, int count, const uint8_t* greys) override {
    if (picture_.indexed || !part_fits(y, first_x, step_x, count)) return;
    for_kept(y, first_x, step_x, count,
             [&](int x, int i) { picture_.colour_row(y)[x] = Rgb{greys[i], greys[i], greys[i]}; });
  }
  void rgb_pixels(int y, int first_x, int step_x, int count, const Rgb* colours) override {
    if (picture_.indexed || !part_fits(y, first_x, step_x, count)) return;
    for_kept(y, first_x, step_x, count, [&](int x, int i) { picture_.colour_row(y)[x] = colours[i]; });
  }

 private:
  // Checks the last column touched: first_x 4, step_x 8 and count 3 reach 4 + 8 * 2 = 20, so the
  // width must be at least 21. A count of 0 touches none and passes.
  bool part_fits(int y, int first_x, int step_x, int count) const {
    return y >= 0 && y < picture_.height_px && first_x >= 0 && step_x > 0 && count >= 0 &&
           (count == 0 || first_x + static_cast<long>(step_x) * (count - 1) < picture_.width_px);
  }
  template <typename Keep>
  void for_kept(int y, int first_x, int step_x, int count, Keep keep) {
    if (y >= picture_.kept_height_px) return;
    // Stopping at the first column beyond the kept width relies on part_fits having required a
    // positive step. With a kept width of 16, columns 4, 12 and 20 store the first two values.
    for (int i = 0, x = first_x; i < count && x < picture_.kept_width_px; ++i, x += step_x) keep(x, i);
  }

  Size screen_;
  // Not owned: the Picture must outlive the sink.
  Picture& picture_;
};

}  // namespace

bool decode_rows(const std::string& path, RowSink& sink, std::string& reason) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    reason = errno == ENOENT || errno == ENOTDIR
                 ? "no such file"
                 : std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = "is a directory, not a picture";
    return false;
  }
  // A pipe or a device could block or never end.
  if (!S_ISREG(st.st_mode)) {
    reason = "is not a plain file";
    return false;
  }
  // Closes the file on every return below, so a decoder given the FILE only borrows it.
  std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    reason = std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  unsigned char head[8] = {};
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  if (got == 0) {
    reason = std::ferror(file.get()) ? std::string("cannot be read (") + std::strerror(errno) + ")"
                                     : "the file is empty";
    return false;
  }
  // The decoders read the signature again themselves. Rewinding also clears the end-of-file mark
  // that a file shorter than eight bytes has set.
  std::rewind(file.get());
  // A file that begins like a PNG is one: libpng then names what is wrong with the rest of the
  // signature, in one line, rather than another decoder printing its own complaints.
  if (starts_with(head, got, "\x89PNG", 4)) return decode_png(file.get(), sink, reason);
  if (starts_with(head, got, "GIF8", 4)) return decode_gif(file.get(), sink, reason);

  // PCX, BMP and the netpbm formats are read here, by their first bytes: PCX 0x0A, a version of
  // 0 to 5 and run-length coding; BMP "BM"; netpbm "P1" to "P7" and white space.
  if (got >= 3 && head[0] == 0x0A && head[1] <= 5 && head[2] == 1) {
    return decode_pcx(file.get(), sink, reason);
  }
  if (starts_with(head, got, "BM", 2)) return decode_bmp(file.get(), sink, reason);
  if (got >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && std::isspace(head[2])) {
    return decode_netpbm(file.get(), sink, reason);
  }

  // The two byte orders of TIFF. The signatures contain a zero byte, hence the explicit length.
  if (starts_with(head, got, "II*\0", 4) || starts_with(head, got, "MM\0*", 4)) {
    // This decoder works from the path, so the stream is closed before it starts.
    file.reset();
    return decode_tiff(path, sink, reason);
  }
  file.reset();
  return decode_with_sdl_image(path, sink, reason);
}

bool decode_picture(const std::string& path, Size screen, Picture& picture, std::string& reason) {
  PictureSink sink(screen, picture);
  return decode_rows(path, sink, reason);
}

}  // namespace dotpx::viewer
