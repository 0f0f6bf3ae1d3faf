// SPDX-License-Identifier: GPL-2.0-or-later
// A libFuzzer target over the viewer's whole path from a file's bytes to the program's screen:
// decode_picture as vpic calls it, then paint_picture into an adapter in a graphics mode.
//
// decode_picture reads a path (SDL2_image opens the file itself), so each input is written to a
// file in a private folder under TMPDIR (run.sh points it into memory), else /dev/shm. The name
// matters to SDL2_image: a file named .tga is read as TGA whatever it holds, any other by its
// content. So each input is read twice, named input.tga and input.pic.
//
// The input's last byte chooses the screen: odd, 320 x 200 x 256; even, 640 x 350 x 16. The
// decoders keep only what reaches the screen, so its size matters to them as much as to the
// painting.
//
// Besides what the sanitizers catch, each input is held to what the viewer promises: a refusal
// has a reason of one line, a picture keeps no more than its top-left part on the screen, its
// largest index is at least every index it keeps, every painted pixel is a colour of the mode,
// and the screen beyond the picture is left as it was.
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
#include "viewer/paint.h"
#include "viewer/picture.h"

// The viewer's ordinary build bounds its address space to 2 GiB before SDL2_image sizes a
// surface from a header (see sdl_image_decoder.cpp); under AddressSanitizer that limit cannot be
// set, so an allocation above it is refused here instead, as the limit would refuse it.
//
// Leaks are not looked for: the viewer is a process of one picture, and SDL2_image's readers
// leak small allocations of their own (its SVG reader does), which a stack through
// uninstrumented library code cannot tell from ours.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=2048:detect_leaks=0";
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

void check_screen(const Picture& picture, const Adapter& adapter, const ModeInfo& mode) {
  for (int y = 0; y < mode.height_px; ++y) {
    for (int x = 0; x < mode.width_px; ++x) {
      const uint8_t pixel = adapter.pixels[static_cast<size_t>(y) * mode.width_px + x];
      expect(pixel < mode.colours, "every painted pixel is a colour of the mode");
      if (x >= picture.kept_width_px || y >= picture.kept_height_px) {
        expect(pixel == before(x, y, mode), "the screen beyond the picture is left as it was");
      }
    }
  }
  expect(adapter.paint_serial == 1, "painting is counted once");
}

// Decodes the file at `path` for the screen of `screen_mode` and paints it there, as vpic does.
void view(const std::string& path, AdapterMode screen_mode) {
  const ModeInfo& mode = mode_info(screen_mode);
  Picture picture;
  std::string reason;
  if (!decode_picture(path, Size{mode.width_px, mode.height_px}, picture, reason)) {
    expect(!reason.empty(), "a refusal has a reason");
    expect(reason.find_first_of("\r\n") == std::string::npos, "a reason is one line");
    return;
  }
  check_picture(picture, mode);

  static Adapter adapter;
  reset_to_mode(adapter, screen_mode);
  for (int y = 0; y < mode.height_px; ++y) {
    for (int x = 0; x < mode.width_px; ++x) {
      adapter.pixels[static_cast<size_t>(y) * mode.width_px + x] = before(x, y, mode);
    }
  }
  adapter.paint_serial = 0;
  paint_picture(picture, adapter);
  check_screen(picture, adapter, mode);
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
  const AdapterMode screen_mode = size > 0 && (data[size - 1] & 1) != 0
                                      ? AdapterMode::VGA_320x200x256
                                      : AdapterMode::EGA_640x350x16;
  view(g_tga_file, screen_mode);
  if (rename(g_tga_file.c_str(), g_other_file.c_str()) != 0) {
    std::perror(("decode_paint_fuzzer: " + g_other_file).c_str());
    std::abort();
  }
  view(g_other_file, screen_mode);
  return 0;
}
