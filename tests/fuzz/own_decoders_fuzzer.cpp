// SPDX-License-Identifier: GPL-2.0-or-later
// A libFuzzer target over the viewer's own decoders (PCX, BMP, netpbm): every input goes to all
// three, each from a file of its own (the decoders read a FILE and ask its length), into a sink
// that holds them to the row interface.
//
// Besides what the sanitizers catch: a refusal has a reason of one line; `begin` comes once,
// before any row, with a size within the limit and a palette of at most 256 entries; every row
// is of the kind `begin` named, inside the picture, and handed once; a decoding that succeeds
// has handed every row. The sink reads each row whole, so that a short row shows. It keeps
// nothing, so a large picture costs only its rows' time.
//
// Replay one input: build-fuzz/own_decoders_fuzzer FILE
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "viewer/own_decoders.h"
#include "viewer/picture.h"
#include "viewer/row_sink.h"

namespace {

using namespace dotpx;
using namespace dotpx::viewer;

void expect(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "own_decoders_fuzzer: broken: %s\n", promise);
  std::abort();
}

class CheckingSink : public RowSink {
 public:
  bool begin(const RowFormat& format, std::string&) override {
    expect(!begun_, "begin comes once");
    begun_ = true;
    format_ = format;
    expect(format.width_px > 0 && format.height_px > 0 && format.width_px <= kMaxSidePx &&
               format.height_px <= kMaxSidePx,
           "begin names a size within the limit");
    expect(format.palette.size() <= 256, "a palette has at most 256 entries");
    expect(format.kind == RowKind::INDEXED || format.palette.empty(),
           "only an indexed picture has a palette");
    handed_.assign(static_cast<size_t>(format.height_px), false);
    return true;
  }
  void indexed_row(int y, const uint8_t* row) override { take(RowKind::INDEXED, y, row, 1); }
  void grey_row(int y, const uint8_t* row) override { take(RowKind::GREY, y, row, 1); }
  void rgb_row(int y, const Rgb* row) override {
    take(RowKind::RGB, y, reinterpret_cast<const uint8_t*>(row), sizeof(Rgb));
  }
  bool begun() const { return begun_; }
  bool all_handed() const {
    for (bool h : handed_) {
      if (!h) return false;
    }
    return begun_;
  }
  unsigned sum() const { return sum_; }

 private:
  void take(RowKind kind, int y, const uint8_t* row, size_t bytes_a_pixel) {
    expect(begun_, "no row before begin");
    expect(kind == format_.kind, "rows are of the kind begin named");
    expect(y >= 0 && y < format_.height_px, "a row is inside the picture");
    expect(!handed_[static_cast<size_t>(y)], "a row is handed once");
    handed_[static_cast<size_t>(y)] = true;
    const size_t bytes = static_cast<size_t>(format_.width_px) * bytes_a_pixel;
    for (size_t i = 0; i < bytes; ++i) sum_ += row[i];
  }

  bool begun_ = false;
  RowFormat format_;
  std::vector<bool> handed_;
  unsigned sum_ = 0;
};

int g_memory_file = -1;

void run_decoder(bool (*decoder)(std::FILE*, RowSink&, std::string&)) {
  const int fd = dup(g_memory_file);
  expect(fd >= 0 && lseek(fd, 0, SEEK_SET) == 0, "the input file can be opened");
  std::FILE* file = fdopen(fd, "rb");
  expect(file != nullptr, "the input file can be opened");
  CheckingSink sink;
  std::string reason;
  const bool ok = decoder(file, sink, reason);
  std::fclose(file);
  if (ok) {
    expect(sink.all_handed(), "a decoding that succeeds hands every row");
  } else {
    expect(!reason.empty(), "a refusal has a reason");
    expect(reason.find_first_of("\r\n") == std::string::npos, "a reason is one line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_memory_file = memfd_create("own-decoders-input", MFD_CLOEXEC);
  if (g_memory_file < 0) {
    std::perror("own_decoders_fuzzer: memfd_create");
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  expect(ftruncate(g_memory_file, 0) == 0 && lseek(g_memory_file, 0, SEEK_SET) == 0,
         "the input file can be emptied");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(g_memory_file, data + done, size - done);
    expect(n > 0, "the input can be written");
    done += static_cast<size_t>(n);
  }
  run_decoder(decode_pcx);
  run_decoder(decode_bmp);
  run_decoder(decode_netpbm);
  return 0;
}
