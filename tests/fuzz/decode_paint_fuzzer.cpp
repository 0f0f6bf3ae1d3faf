// SPDX-License-Identifier: GPL-2.0-or-later
// A libFuzzer target over the viewer's whole path from a file's bytes to the program's screen:
// the decoders into the screen sink and its painting into an adapter in a graphics mode, as vpic
// does, and decode_picture, the raw picture reveal reads.
//
// The decoders read a path (SDL2_image opens the file itself), so each input is written to a
// file in a private folder under TMPDIR (run.sh points it into memory), else /dev/shm. The name
// matters to SDL2_image: a file named .tga is read as TGA whatever it holds, any other by its
// content. So each input is read twice, named input.tga and input.pic.
//
// The input's last byte chooses the screen (odd: 320 x 200 x 256; even: 640 x 350 x 16) and the
// fit (bit 1 set: crop).
//
// Besides what the sanitizers catch, each input is held to what the viewer promises: a refusal
// has a reason of one line, both paths agree on whether the file is a picture, the raw picture
// keeps no more than its top-left part and its largest index is at least every index it keeps;
// the picture covers the top-left part of the screen the fit gives it, every painted pixel is a
// colour of the mode, and the screen beyond the picture is left as it was.
//
// Replay one input: build-fuzz/decode_paint_fuzzer FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/adapter.h"
#include "viewer/decode.h"
#include "viewer/picture.h"
#include "viewer/screen_sink.h"

// The viewer's ordinary build bounds its memory before SDL2_image or libtiff size a picture from
// a header (see memory_limit.cpp); under AddressSanitizer that limit cannot be set, so an
// allocation above it is refused here instead, as the limit would refuse it.
//
// Leaks are not looked for: the viewer is a process of one picture, and SDL2_image's readers
// leak small allocations of their own (its SVG reader does), which a stack through
// uninstrumented library code cannot tell from ours.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=0";
}

namespace {

using namespace dotpx;
using namespace dotpx::viewer;

std::string g_folder;
std::string g_tga_file;
std::string g_other_file;

void remove_folder() {
  unlink(g_tga_file.c_str());
  unlink(g_other_file.c_str());
  rmdir(g_folder.c_str());
}

void expect(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "decode_paint_fuzzer: broken: %s\n", promise);
  std::abort();
}

bool write_input(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && done == size;
}

void check_picture(const Picture& picture, const ModeInfo& mode) {
  expect(picture.width_px > 0 && picture.height_px > 0, "a decoded picture has pixels");
  expect(picture.width_px <= kMaxSidePx && picture.height_px <= kMaxSidePx,
         "no picture beyond the largest size is decoded");
  expect(picture.kept_width_px == std::min<int>(picture.width_px, mode.width_px) &&
             picture.kept_height_px == std::min<int>(picture.height_px, mode.height_px),
         "the kept part is the picture's top-left part on the screen");
  const size_t kept = static_cast<size_t>(picture.kept_width_px) * picture.kept_height_px;
  if (picture.indexed) {
    expect(picture.indexes.size() == kept && picture.colours.empty(),
           "an indexed picture keeps one index a kept pixel");
    expect(picture.palette.size() <= 256, "a palette has at most 256 entries");
    const int largest =
        picture.indexes.empty() ? 0 : *std::max_element(picture.indexes.begin(), picture.indexes.end());
    expect(picture.max_index >= largest && picture.max_index <= 255,
           "the largest index covers every kept index");
  } else {
    expect(picture.colours.size() == kept && picture.indexes.empty(),
           "a colour picture keeps one colour a kept pixel");
  }
}

// What the screen holds before the viewer paints: every colour of the mode, so that a pixel
// painted beyond the picture shows.
uint8_t before(int x, int y, const ModeInfo& mode) {
  return static_cast<uint8_t>((x * 5 + y * 3) % mode.colours);
}

void check_screen(const ScreenSink& sink, const Adapter& adapter, const ModeInfo& mode, Fit fit) {
  const int w = sink.picture_width_px(), h = sink.picture_height_px();
  const int shown_w = sink.shown_width_px(), shown_h = sink.shown_height_px();
  const bool fits = w <= mode.width_px && h <= mode.height_px;
  if (fit == Fit::CROP || fits) {
    expect(shown_w == std::min<int>(w, mode.width_px) && shown_h == std::min<int>(h, mode.height_px),
           "a picture that fits, or a cropped one, covers its own pixels on the screen");
  } else {
    expect(shown_w <= mode.width_px && shown_h <= mode.height_px && shown_w > 0 && shown_h > 0 &&
               (shown_w == mode.width_px || shown_h == mode.height_px),
           "a fitted picture reaches one edge of the screen and crosses none");
  }
  for (int y = 0; y < mode.height_px; ++y) {
    for (int x = 0; x < mode.width_px; ++x) {
      const uint8_t pixel = adapter.pixels[static_cast<size_t>(y) * mode.width_px + x];
      expect(pixel < mode.colours, "every painted pixel is a colour of the mode");
      if (x >= shown_w || y >= shown_h) {
        expect(pixel == before(x, y, mode), "the screen beyond the picture is left as it was");
      }
    }
  }
}

void expect_one_line(const std::string& reason) {
  expect(!reason.empty(), "a refusal has a reason");
  expect(reason.find_first_of("\r\n") == std::string::npos, "a reason is one line");
}

// Decodes the file at `path` for the screen of `screen_mode` and paints it there, as vpic does,
// and reads it as reveal does.
void view(const std::string& path, AdapterMode screen_mode, Fit fit) {
  const ModeInfo& mode = mode_info(screen_mode);
  static Adapter adapter;
  reset_to_mode(adapter, screen_mode);
  for (int y = 0; y < mode.height_px; ++y) {
    for (int x = 0; x < mode.width_px; ++x) {
      adapter.pixels[static_cast<size_t>(y) * mode.width_px + x] = before(x, y, mode);
    }
  }
  ScreenSink sink(mode.width_px, mode.height_px, mode.colours, fit);
  std::string reason;
  const bool painted = decode_rows(path, sink, reason);
  if (painted) {
    static Adapter standard;
    load_standard_palette(standard, screen_mode);
    sink.paint(adapter.pixels, adapter.palette, standard.palette);
    check_screen(sink, adapter, mode, fit);
  } else {
    expect_one_line(reason);
  }

  Picture picture;
  reason.clear();
  const bool decoded = decode_picture(path, Size{mode.width_px, mode.height_px}, picture, reason);
  expect(decoded == painted, "the screen and the raw picture agree on what is a picture");
  if (decoded) {
    check_picture(picture, mode);
  } else {
    expect_one_line(reason);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = tmpdir != nullptr && *tmpdir != '\0'  ? tmpdir
                           : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                            : "/tmp";
  std::string folder = base + "/dotpx-fuzz-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror(("decode_paint_fuzzer: " + base).c_str());
    std::exit(2);
  }
  g_folder = folder;
  g_tga_file = folder + "/input.tga";
  g_other_file = folder + "/input.pic";
  std::atexit(remove_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!write_input(g_tga_file, data, size)) {
    std::perror(("decode_paint_fuzzer: " + g_tga_file).c_str());
    std::abort();
  }
  const uint8_t last = size > 0 ? data[size - 1] : 0;
  const AdapterMode screen_mode =
      (last & 1) != 0 ? AdapterMode::VGA_320x200x256 : AdapterMode::EGA_640x350x16;
  const Fit fit = (last & 2) != 0 ? Fit::CROP : Fit::FIT;
  view(g_tga_file, screen_mode, fit);
  if (rename(g_tga_file.c_str(), g_other_file.c_str()) != 0) {
    std::perror(("decode_paint_fuzzer: " + g_other_file).c_str());
    std::abort();
  }
  view(g_other_file, screen_mode, fit);
  return 0;
}
