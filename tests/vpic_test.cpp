// SPDX-License-Identifier: GPL-2.0-or-later
// vpic, the stand-in viewer, run as the programs run it: on a shared screen in a graphics mode,
// with the command line handed over as the command runner hands it over. The pictures are made
// here (PNG with libpng, GIF by a small writer of our own, PCX/BMP/TGA by netpbm) or are the
// sample pictures of SDL2_image's tests, checked against netpbm's decoding of them.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/adapter.h"
#include "platform/posix_runner.h"
#include "platform/shared_adapter.h"
#include "tests/reference_screens.h"
#include "tests/test_support.h"
#include "viewer/decode.h"
#include "viewer/row_sink.h"

namespace dotpx::test {
namespace {

namespace fs = std::filesystem;

const std::string kSdlSamples = "/usr/libexec/installed-tests/SDL2_image/";
constexpr AdapterMode kEga = AdapterMode::EGA_640x350x16;
constexpr AdapterMode kVga = AdapterMode::VGA_320x200x256;

std::string hex(Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// The level the viewer must give a colour, in exact integers: luma x 1000 is
// 299 R + 587 G + 114 B, and the level is luma x (colours - 1) / 255 to the nearest, halves up.
int expected_level(Rgb c, int colours) {
  const long scaled = (299L * c.r + 587L * c.g + 114L * c.b) * (colours - 1);
  const long level = scaled / 255000;
  return (scaled % 255000) * 2 >= 255000 ? static_cast<int>(level) + 1 : static_cast<int>(level);
}

// A program's screen for vpic to paint on: a shared adapter in a graphics mode whose pixels hold
// a pattern, and a copy of the whole record, so that a test sees exactly what vpic changed.
class Screen {
 public:
  // The screen is patterned, or with `blank` as the mode leaves it.
  explicit Screen(AdapterMode mode, bool blank = false) {
    std::string error;
    if (!shared_.create(error)) throw std::runtime_error(error);
    unsetenv(kAdapterFdVariable);  // each run names the descriptor itself
    // The command runner clears close-on-exec for the viewer it starts; run() does not know it.
    fcntl(shared_.fd(), F_SETFD, 0);
    Adapter& a = adapter();
    reset_to_mode(a, mode);
    for (int y = 0; y < height() && !blank; ++y) {
      for (int x = 0; x < width(); ++x) {
        a.pixels[y * width() + x] = static_cast<uint8_t>((x * 5 + y * 3) % colours());
      }
    }
    a.paint_serial = 41;
    before_ = std::make_unique<Adapter>(a);
  }

  Adapter& adapter() const { return *shared_.get(); }
  const Adapter& before() const { return *before_; }
  int width() const { return mode_info(adapter().mode).width_px; }
  int height() const { return mode_info(adapter().mode).height_px; }
  int colours() const { return mode_info(adapter().mode).colours; }
  uint8_t at(int x, int y) const { return adapter().pixels[y * width() + x]; }
  int fd() const { return shared_.fd(); }
  bool untouched() const { return std::memcmp(before_.get(), &adapter(), sizeof(Adapter)) == 0; }

  // Runs vpic as the command runner starts it for "VPIC <name><switches>": argv split at blanks
  // and tabs, and the exact tail in DOTPX_COMMAND_TAIL.
  RunResult view(const std::string& name, const std::string& cwd = "",
                 const std::string& switches = " /A /R",
                 std::map<std::string, std::string> env = {}) const {
    const std::string command = "VPIC " + name + switches;
    std::vector<std::string> argv = split_command_words(command);
    argv[0] = bin("vpic");
    env[kAdapterFdVariable] = std::to_string(fd());
    env[kCommandTailVariable] = command.substr(4);
    return run(argv, env, cwd);
  }
  RunResult view_cropped(const std::string& name) const {
    return view(name, "", " /A /R", {{"DOTPX_FIT", "crop"}});
  }

  // Runs vpic with exactly these arguments and no tail, as a shell would.
  RunResult view_args(const std::vector<std::string>& args,
                      std::map<std::string, std::string> env = {}) const {
    std::vector<std::string> argv = {bin("vpic")};
    argv.insert(argv.end(), args.begin(), args.end());
    env[kAdapterFdVariable] = std::to_string(fd());
    return run(argv, env);
  }

 private:
  SharedAdapter shared_;
  std::unique_ptr<Adapter> before_;
};

// Checks that vpic painted `expected(x, y)` into the top-left `width` x `height` pixels, left
// the rest of the screen as it was, and bumped the paint serial. Reports the number of wrong
// pixels and the first of them.
void expect_painted(const Screen& screen, int width, int height,
                    const std::function<int(int, int)>& expected) {
  int wrong = 0;
  std::string first;
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      const bool inside = x < width && y < height;
      const int want = inside ? expected(x, y) : screen.before().pixels[y * screen.width() + x];
      if (screen.at(x, y) != want && wrong++ == 0) {
        first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                std::to_string(screen.at(x, y)) + ", not " + std::to_string(want) +
                (inside ? "" : " (outside the picture)");
      }
    }
  }
  EXPECT_EQ(wrong, 0) << wrong << " pixels differ; the first: " << first;
  EXPECT_EQ(screen.adapter().paint_serial, screen.before().paint_serial + 1);
}

// The adapter's palette begins with `prefix`; every later entry is black.
void expect_palette(const Screen& screen, const std::vector<Rgb>& prefix) {
  for (size_t k = 0; k < 256; ++k) {
    const Rgb want = k < prefix.size() ? prefix[k] : Rgb{};
    ASSERT_EQ(hex(screen.adapter().palette[k]), hex(want)) << "palette entry " << k;
  }
}

// The palette a screen of `mode` gets from a colour palette picture whose indexes it keeps: the
// picture's entries over the mode's standard palette.
std::vector<Rgb> over_standard(AdapterMode mode, const std::vector<Rgb>& entries) {
  auto card = std::make_unique<Adapter>();
  load_standard_palette(*card, mode);
  std::vector<Rgb> palette(card->palette, card->palette + 256);
  const size_t colours = mode_info(mode).colours;
  std::copy_n(entries.begin(), std::min(entries.size(), colours), palette.begin());
  return palette;
}

// --- Pictures -------------------------------------------------------------------------------

struct PngPicture {
  int width = 0;
  int height = 0;
  int colour_type = PNG_COLOR_TYPE_PALETTE;
  int depth = 8;
  bool interlaced = false;
  std::vector<int> samples;  // the channels of each pixel, row by row
  std::vector<Rgb> palette;  // for PNG_COLOR_TYPE_PALETTE
};

void write_png(const std::string& path, const PngPicture& picture) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_check_for_invalid_index(png, 0);  // a test may want indexes beyond the palette
  png_init_io(png, f);
  png_set_IHDR(png, info, picture.width, picture.height, picture.depth, picture.colour_type,
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  std::vector<png_color> colours;
  for (const Rgb& c : picture.palette) colours.push_back(png_color{c.r, c.g, c.b});
  if (!colours.empty()) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<png_byte> bytes(row_bytes * picture.height, 0);
  for (int y = 0; y < picture.height; ++y) {
    png_byte* row = bytes.data() + y * row_bytes;
    for (int i = 0; i < picture.width * channels; ++i) {
      const int v = picture.samples[static_cast<size_t>(y) * picture.width * channels + i];
      if (picture.depth == 16) {
        row[2 * i] = static_cast<png_byte>(v >> 8);
        row[2 * i + 1] = static_cast<png_byte>(v);
      } else {
        const int bit = i * picture.depth;
        row[bit / 8] |= static_cast<png_byte>(v << (8 - picture.depth - bit % 8));
      }
    }
  }
  std::vector<png_bytep> rows;
  for (int y = 0; y < picture.height; ++y) rows.push_back(bytes.data() + y * row_bytes);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// An 8-bit palette picture whose index at (x, y) is `index(x, y)`, with the EGA colours and as
// many greys after them as the indexes need.
void write_indexes_png(const std::string& path, int width, int height,
                       const std::function<int(int, int)>& index, bool interlaced = false) {
  PngPicture picture{width, height, PNG_COLOR_TYPE_PALETTE, 8, interlaced, {}, ega_palette()};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) picture.samples.push_back(index(x, y));
  }
  const int top = *std::max_element(picture.samples.begin(), picture.samples.end());
  for (int k = 16; k <= top; ++k) {
    picture.palette.push_back(Rgb{uint8_t(k), uint8_t(k), uint8_t(k)});
  }
  write_png(path, picture);
}

// The start of a PNG whose header claims `width` x `height` greys: signature, IHDR and a little
// image data, as much as a hostile file needs to reach the viewer's size check.
std::string png_start(uint32_t width, uint32_t height) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    uint32_t crc = 0xffffffff;
    for (unsigned char byte : body) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return be32(static_cast<uint32_t>(data.size())) + body + be32(~crc);
  };
  const std::string header = be32(width) + be32(height) + std::string{8, 0, 0, 0, 0};
  // A zlib stream's start: one stored block of four zero bytes.
  const std::string data{0x78, 0x01, 0x00, 0x04, 0x00, char(0xfb), char(0xff), 0, 0, 0, 0};
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", "");
}

// A GIF of one image. The image data is written with a clear code before the code width would
// grow, so each pixel is one 9-bit code: valid for every decoder, and simple enough to trust.
struct GifPicture {
  int screen_width = 0;
  int screen_height = 0;
  std::vector<Rgb> global_map;  // none when empty
  int background = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<Rgb> local_map;  // none when empty
  bool interlaced = false;
  std::vector<int> indexes;  // top to bottom; when empty the file ends after the image header
};

std::string gif_bytes(const GifPicture& gif) {
  std::string out;
  auto u8 = [&](int v) { out += static_cast<char>(v & 0xff); };
  auto u16 = [&](int v) { u8(v); u8(v >> 8); };
  // A colour table's size field, and the table padded to its power of two.
  auto table_bits = [](const std::vector<Rgb>& map) {
    int bits = 1;
    while ((1u << bits) < map.size()) ++bits;
    return bits;
  };
  auto table = [&](const std::vector<Rgb>& map) {
    for (int k = 0; k < (1 << table_bits(map)); ++k) {
      const Rgb c = k < static_cast<int>(map.size()) ? map[k] : Rgb{};
      u8(c.r); u8(c.g); u8(c.b);
    }
  };
  out += "GIF89a";
  u16(gif.screen_width);
  u16(gif.screen_height);
  u8(gif.global_map.empty() ? 0 : 0x80 | 0x70 | (table_bits(gif.global_map) - 1));
  u8(gif.background);
  u8(0);
  if (!gif.global_map.empty()) table(gif.global_map);
  u8(0x2c);
  u16(gif.left);
  u16(gif.top);
  u16(gif.width);
  u16(gif.height);
  u8((gif.local_map.empty() ? 0 : 0x80 | (table_bits(gif.local_map) - 1)) |
     (gif.interlaced ? 0x40 : 0));
  if (!gif.local_map.empty()) table(gif.local_map);
  if (gif.indexes.empty()) return out;

  std::vector<int> rows;
  if (gif.interlaced) {
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
      for (int y = start; y < gif.height; y += step) rows.push_back(y);
    }
  } else {
    for (int y = 0; y < gif.height; ++y) rows.push_back(y);
  }
  constexpr int kClear = 256, kEnd = 257;
  std::vector<int> codes = {kClear};
  int since_clear = 0;
  for (int y : rows) {
    for (int x = 0; x < gif.width; ++x) {
      if (since_clear == 254) {
        codes.push_back(kClear);
        since_clear = 0;
      }
      codes.push_back(gif.indexes[y * gif.width + x]);
      ++since_clear;
    }
  }
  codes.push_back(kEnd);
  std::string data;
  uint32_t bits = 0;
  int count = 0;
  for (int code : codes) {
    bits |= static_cast<uint32_t>(code) << count;
    for (count += 9; count >= 8; count -= 8, bits >>= 8) data += static_cast<char>(bits & 0xff);
  }
  if (count > 0) data += static_cast<char>(bits & 0xff);
  u8(8);  // the minimum code size
  for (size_t at = 0; at < data.size(); at += 255) {
    const std::string block = data.substr(at, 255);
    u8(static_cast<int>(block.size()));
    out += block;
  }
  u8(0);
  u8(0x3b);
  return out;
}

// A picture as netpbm decodes it, independently of vpic: one colour a pixel.
struct Colours {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Colours parse_pnm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  Colours picture;
  in >> magic >> picture.width >> picture.height >> maxval;
  in.get();
  EXPECT_TRUE((magic == "P6" || magic == "P5") && maxval == 255) << magic << " " << maxval;
  const int channels = magic == "P6" ? 3 : 1;
  std::string data(static_cast<size_t>(picture.width) * picture.height * channels, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  for (size_t i = 0; i + channels <= data.size(); i += channels) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + i);
    picture.pixels.push_back(channels == 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[0], p[0], p[0]});
  }
  return picture;
}

Colours netpbm_decode(const std::string& tool, const std::string& path) {
  const RunResult decoded = run({"/usr/bin/" + tool, path});
  EXPECT_EQ(decoded.status, 0) << tool << " " << path << ": " << decoded.err;
  return parse_pnm(decoded.out);
}

// Writes `colours` as a PPM and has netpbm's `tool` turn it into `path`.
void netpbm_encode(const std::string& tool, const std::vector<std::string>& options,
                   const Colours& colours, const std::string& path) {
  std::string ppm = "P6\n" + std::to_string(colours.width) + " " +
                    std::to_string(colours.height) + "\n255\n";
  for (const Rgb& c : colours.pixels) ppm += {char(c.r), char(c.g), char(c.b)};
  const std::string ppm_path = path + ".ppm";
  write_file(ppm_path, ppm);
  std::vector<std::string> argv = {"/usr/bin/" + tool};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(ppm_path);
  const RunResult encoded = run(argv);
  ASSERT_EQ(encoded.status, 0) << tool << ": " << encoded.err;
  write_file(path, encoded.out);
}

// Checks the screen against netpbm's colours: with the indexes kept, each pixel's palette entry
// is the picture's colour; otherwise each pixel is the colour's grey level, with a grey palette.
void expect_shows(const Screen& screen, const Colours& picture, bool indexes_kept) {
  const int width = std::min(picture.width, screen.width());
  const int height = std::min(picture.height, screen.height());
  int wrong = 0;
  std::string first;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb want = picture.at(x, y);
      const int index = screen.at(x, y);
      const bool right = indexes_kept
                             ? index < screen.colours() &&
                                   hex(screen.adapter().palette[index]) == hex(want)
                             : index == expected_level(want, screen.colours());
      if (!right && wrong++ == 0) {
        first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") shows index " +
                std::to_string(index) + " (" + hex(screen.adapter().palette[index]) +
                ") for " + hex(want);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << wrong << " pixels differ; the first: " << first;
  if (!indexes_kept) expect_palette(screen, grey_palette(screen.colours()));
  EXPECT_EQ(screen.adapter().paint_serial, screen.before().paint_serial + 1);
}

// --- Mapping onto the mode ------------------------------------------------------------------

std::vector<Rgb> four_colours() {
  return {Rgb{10, 20, 30}, Rgb{200, 0, 0}, Rgb{0, 150, 0}, Rgb{255, 255, 255}};
}

std::vector<Rgb> ega_then(const std::vector<Rgb>& more) {
  std::vector<Rgb> palette = ega_palette();
  palette.insert(palette.end(), more.begin(), more.end());
  return palette;
}

std::vector<int> greys_17k() {
  std::vector<int> samples;
  for (int k = 0; k < 16; ++k) samples.push_back(17 * k);
  return samples;
}

std::vector<int> ramp(int count) {
  std::vector<int> values;
  for (int k = 0; k < count; ++k) values.push_back(k);
  return values;
}

// Black, white, red, green, blue, yellow, grey 128 and (10, 200, 30), and their levels worked
// out by hand for 16 and for 256 colours.
const std::vector<int> kEightColours = {0,   0, 0,   255, 255, 255, 255, 0,   0,   0,   255, 0,
                                        0,   0, 255, 255, 255, 0,   128, 128, 128, 10,  200, 30};
const std::vector<int> kEightLevels16 = {0, 15, 4, 9, 2, 13, 8, 7};
const std::vector<int> kEightLevels256 = {0, 255, 76, 150, 29, 226, 128, 124};

std::vector<int> with_alpha(const std::vector<int>& samples, int channels, int alpha) {
  std::vector<int> out;
  for (size_t i = 0; i < samples.size(); i += channels) {
    out.insert(out.end(), samples.begin() + i, samples.begin() + i + channels);
    out.push_back(alpha);
  }
  return out;
}

std::vector<int> times(const std::vector<int>& samples, int factor) {
  std::vector<int> out;
  for (int v : samples) out.push_back(v * factor);
  return out;
}

struct PngCase {
  const char* what;
  AdapterMode mode;
  PngPicture picture;
  std::vector<int> screen;     // the picture's pixels as they must appear, row by row
  std::vector<Rgb> palette;    // the adapter's palette after, followed by black
};

TEST(VpicMapping, EachKindOfPngLandsAsTheModeShowsIt) {
  const std::vector<Rgb> greys16 = grey_palette(16), greys256 = grey_palette(256);
  const std::vector<PngCase> cases = {
      {"palette, 8 bits, indexes fit", kEga,
       {4, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {3, 2, 1, 0}, four_colours()},
       {3, 2, 1, 0}, over_standard(kEga, four_colours())},
      {"palette, 4 bits", kEga,
       {16, 1, PNG_COLOR_TYPE_PALETTE, 4, false, ramp(16), ega_palette()}, ramp(16), ega_palette()},
      {"palette, 1 bit", kEga,
       {3, 1, PNG_COLOR_TYPE_PALETTE, 1, false, {1, 0, 1}, {Rgb{9, 9, 9}, Rgb{250, 0, 5}}},
       {1, 0, 1}, over_standard(kEga, {Rgb{9, 9, 9}, Rgb{250, 0, 5}})},
      {"palette, 2 bits, in 256 colours", kVga,
       {4, 1, PNG_COLOR_TYPE_PALETTE, 2, false, {3, 2, 1, 0}, four_colours()},
       {3, 2, 1, 0}, over_standard(kVga, four_colours())},
      {"palette of greys in the writer's order: their grey values count", kEga,
       {4, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1, 2, 3},
        {Rgb{255, 255, 255}, Rgb{0, 0, 0}, Rgb{136, 136, 136}, Rgb{68, 68, 68}}},
       {15, 0, 8, 4}, greys16},
      {"palette of greys all below 16: the values as they are", kEga,
       {3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1, 2}, {Rgb{9, 9, 9}, Rgb{0, 0, 0}, Rgb{15, 15, 15}}},
       {9, 0, 15}, greys16},
      {"palette, indexes beyond 16 in the 16-colour mode", kEga,
       {3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {16, 17, 0},
        ega_then({Rgb{255, 0, 0}, Rgb{255, 255, 255}})},
       {4, 15, 0}, greys16},
      {"palette, an index beyond the palette is kept, its entry the mode's standard one", kVga,
       {2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {200, 1}, four_colours()}, {200, 1},
       over_standard(kVga, four_colours())},
      {"grey 8 bits: 17k is k in 16 colours", kEga,
       {16, 1, PNG_COLOR_TYPE_GRAY, 8, false, greys_17k(), {}}, ramp(16), greys16},
      {"grey 8 bits keeps its levels in 256 colours", kVga,
       {16, 1, PNG_COLOR_TYPE_GRAY, 8, false, greys_17k(), {}}, greys_17k(), greys256},
      {"grey 8 bits below 16 keeps them in 16 colours, with the grey ramp", kEga,
       {11, 1, PNG_COLOR_TYPE_GRAY, 8, false, ramp(11), {}}, ramp(11), greys16},
      {"grey 4 bits: 17k", kEga,
       {16, 1, PNG_COLOR_TYPE_GRAY, 4, false, ramp(16), {}}, ramp(16), greys16},
      {"grey 4 bits in 256 colours", kVga,
       {16, 1, PNG_COLOR_TYPE_GRAY, 4, false, ramp(16), {}}, greys_17k(), greys256},
      {"grey 2 bits: 85k", kEga,
       {4, 1, PNG_COLOR_TYPE_GRAY, 2, false, {3, 2, 1, 0}, {}}, {15, 10, 5, 0}, greys16},
      {"grey 2 bits in 256 colours", kVga,
       {4, 1, PNG_COLOR_TYPE_GRAY, 2, false, {3, 2, 1, 0}, {}}, {255, 170, 85, 0}, greys256},
      {"grey 1 bit: white 15", kEga,
       {2, 1, PNG_COLOR_TYPE_GRAY, 1, false, {1, 0}, {}}, {15, 0}, greys16},
      {"grey 1 bit, interlaced", kEga,
       {9, 2, PNG_COLOR_TYPE_GRAY, 1, true, {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1}, {}},
       {15, 0, 15, 15, 0, 0, 15, 0, 15, 0, 0, 0, 15, 15, 15, 0, 15, 15}, greys16},
      {"grey 16 bits", kEga,
       {16, 1, PNG_COLOR_TYPE_GRAY, 16, false, times(greys_17k(), 257), {}}, ramp(16), greys16},
      {"grey with alpha, alpha ignored", kEga,
       {16, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, with_alpha(greys_17k(), 1, 0), {}},
       ramp(16), greys16},
      {"true colour in 16 colours", kEga,
       {8, 1, PNG_COLOR_TYPE_RGB, 8, false, kEightColours, {}}, kEightLevels16, greys16},
      {"true colour in 256 colours", kVga,
       {8, 1, PNG_COLOR_TYPE_RGB, 8, false, kEightColours, {}}, kEightLevels256, greys256},
      {"true colour with alpha, alpha ignored", kVga,
       {8, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, with_alpha(kEightColours, 3, 0), {}},
       kEightLevels256, greys256},
      {"true colour, 16 bits", kEga,
       {8, 1, PNG_COLOR_TYPE_RGB, 16, false, times(kEightColours, 257), {}}, kEightLevels16,
       greys16},
      {"true colour, interlaced", kEga,
       {4, 2, PNG_COLOR_TYPE_RGB, 8, true, kEightColours, {}}, kEightLevels16, greys16},
  };
  // The largest case above is 16 pixels wide and 2 high.
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_png(dir / "p.png", c.picture);
    Screen screen(c.mode);
    const RunResult r = screen.view(dir / "p.png");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_painted(screen, c.picture.width, c.picture.height,
                   [&](int x, int y) { return c.screen[y * c.picture.width + x]; });
    expect_palette(screen, c.palette);
  }
}

TEST(VpicMapping, EveryGreyAndAColourCubeFollowTheLuminanceFormula) {
  // 256 greys, then an 8 x 8 x 8 cube of colours: 768 pixels, 32 x 24.
  PngPicture picture{32, 24, PNG_COLOR_TYPE_RGB, 8, false, {}, {}};
  for (int g = 0; g < 256; ++g) picture.samples.insert(picture.samples.end(), {g, g, g});
  for (int r = 0; r < 8; ++r) {
    for (int g = 0; g < 8; ++g) {
      for (int b = 0; b < 8; ++b) {
        picture.samples.insert(picture.samples.end(), {r * 36 + 3, g * 36, 255 - b * 36});
      }
    }
  }
  TempDir dir;
  write_png(dir / "cube.png", picture);
  Colours colours{32, 24, {}};
  for (size_t i = 0; i < picture.samples.size(); i += 3) {
    colours.pixels.push_back(Rgb{uint8_t(picture.samples[i]), uint8_t(picture.samples[i + 1]),
                                 uint8_t(picture.samples[i + 2])});
  }
  for (AdapterMode mode : {kEga, kVga}) {
    SCOPED_TRACE(mode_info(mode).name);
    Screen screen(mode);
    ASSERT_EQ(screen.view(dir / "cube.png").status, 0);
    expect_shows(screen, colours, false);
  }
}

// Pixels of 1, 2 and 4 bits are unpacked by vpic itself: every width from 1 to 17 shows what
// the same picture at 8 bits shows (the grey values multiplied out, the palette the same).
TEST(VpicMapping, PackedPixelsShowAsTheirEightBitPicture) {
  TempDir dir;
  for (const int depth : {1, 2, 4}) {
    for (const int colour_type : {PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_GRAY}) {
      for (int width = 1; width <= 17; ++width) {
        SCOPED_TRACE(std::to_string(depth) + " bits, " +
                     (colour_type == PNG_COLOR_TYPE_GRAY ? "grey" : "palette") + ", width " +
                     std::to_string(width));
        const int levels = 1 << depth, height = 3;
        PngPicture packed{width, height, colour_type, depth, false, {}, {}};
        PngPicture eight{width, height, colour_type, 8, false, {}, {}};
        if (colour_type == PNG_COLOR_TYPE_PALETTE) {
          for (int i = 0; i < levels; ++i) {
            packed.palette.push_back(Rgb{uint8_t(40 * i), uint8_t(200 - 30 * i), uint8_t(7 * i)});
          }
          eight.palette = packed.palette;
        }
        for (int i = 0; i < width * height; ++i) {
          const int v = (i * 7 + i / width) % levels;
          packed.samples.push_back(v);
          eight.samples.push_back(colour_type == PNG_COLOR_TYPE_GRAY ? v * 255 / (levels - 1) : v);
        }
        write_png(dir / "packed.png", packed);
        write_png(dir / "eight.png", eight);
        Screen from_packed(kEga), from_eight(kEga);
        ASSERT_EQ(from_packed.view(dir / "packed.png").status, 0);
        ASSERT_EQ(from_eight.view(dir / "eight.png").status, 0);
        EXPECT_EQ(std::memcmp(&from_packed.adapter(), &from_eight.adapter(), sizeof(Adapter)), 0);
      }
    }
  }
}

// True colour is taken a run of one colour at a time: runs of every length from 1 to 12 at
// every offset, each run one channel away from the one before it, rows of an odd width.
TEST(VpicMapping, RunsOfOneColourEndWhereAnyChannelChanges) {
  constexpr int kWidth = 97, kHeight = 12;
  const std::array<Rgb, 6> steps = {Rgb{0, 0, 0},       Rgb{255, 0, 0},   Rgb{255, 255, 0},
                                    Rgb{255, 255, 255}, Rgb{0, 255, 255}, Rgb{0, 0, 255}};
  PngPicture picture{kWidth, kHeight, PNG_COLOR_TYPE_RGB, 8, false, {}, {}};
  Colours colours{kWidth, kHeight, {}};
  for (int y = 0; y < kHeight; ++y) {
    int step = y % 6, left = 1 + y;  // this row's runs: y + 1, y + 2, ... pixels, wrapping at 12
    for (int x = 0; x < kWidth; ++x) {
      if (left == 0) {
        step = (step + 1) % 6;
        left = 1 + (x + y) % 12;
      }
      --left;
      const Rgb c = steps[step];
      picture.samples.insert(picture.samples.end(), {c.r, c.g, c.b});
      colours.pixels.push_back(c);
    }
  }
  TempDir dir;
  write_png(dir / "runs.png", picture);
  for (AdapterMode mode : {kEga, kVga}) {
    SCOPED_TRACE(mode_info(mode).name);
    Screen screen(mode);
    ASSERT_EQ(screen.view(dir / "runs.png").status, 0);
    expect_shows(screen, colours, false);
  }
}

// The choice between keeping the indexes and the grey scale looks at the whole picture, also
// at the part the screen cuts off (DOTPX_FIT=crop).
TEST(VpicMapping, AnIndexBeyondTheModeOffTheScreenStillCounts) {
  struct Case {
    const char* what;
    int width, height, x, y;
    bool interlaced;
  };
  const Case cases[] = {
      {"below the screen", 20, 400, 3, 380, false},
      {"below the screen, interlaced", 20, 400, 3, 380, true},
      {"right of the screen", 700, 10, 660, 2, false},
      {"right of the screen, interlaced", 700, 10, 660, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto index = [&](int x, int y) { return x == c.x && y == c.y ? 16 : (x + y) % 16; };
    write_indexes_png(dir / "p.png", c.width, c.height, index, c.interlaced);
    Screen screen(kEga);
    ASSERT_EQ(screen.view_cropped(dir / "p.png").status, 0);
    const std::vector<Rgb> ega = ega_palette();
    expect_painted(screen, std::min(c.width, 640), std::min(c.height, 350),
                   [&](int x, int y) { return expected_level(ega[index(x, y)], 16); });
    expect_palette(screen, grey_palette(16));
  }
}

// --- Placing on the screen ------------------------------------------------------------------

TEST(VpicPlacing, CroppedPaintsAtTheTopLeftCutAtTheEdgesAndLeavesTheRest) {
  struct Case {
    AdapterMode mode;
    int width, height;
    bool interlaced;
  };
  const Case cases[] = {
      {kEga, 700, 400, false}, {kEga, 700, 400, true}, {kVga, 330, 210, false},
      {kVga, 5, 3, false},     {kEga, 641, 2, false},  {kEga, 3, 351, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in " +
                 mode_info(c.mode).name + (c.interlaced ? ", interlaced" : ""));
    TempDir dir;
    auto index = [](int x, int y) { return (x / 3 + y * 7) % 16; };
    write_indexes_png(dir / "p.png", c.width, c.height, index, c.interlaced);
    Screen screen(c.mode);
    ASSERT_EQ(screen.view_cropped(dir / "p.png").status, 0);
    expect_painted(screen, std::min(c.width, screen.width()), std::min(c.height, screen.height()),
                   index);
  }
}

// A larger picture is scaled down by s = min(W / w, H / h) to the top-left corner: kept indexes
// from the source pixel nearest each screen pixel's centre, grey values averaged over the
// source pixels whose floor(x s), floor(y s) is the screen pixel. Worked out here in floating
// point, independently of the viewer's integer arithmetic.
TEST(VpicPlacing, LargerPicturesAreFittedWithTheirShapeKept) {
  struct Case {
    AdapterMode mode;
    int width, height;
    bool interlaced;
  };
  const Case cases[] = {
      {kEga, 700, 400, false}, {kEga, 1300, 100, true}, {kVga, 330, 1000, false},
      {kEga, 641, 2, false},   {kVga, 16384, 3, false},
  };
  for (const Case& c : cases) {
    const double s = std::min(double(mode_info(c.mode).width_px) / c.width,
                              double(mode_info(c.mode).height_px) / c.height);
    const int shown_w = static_cast<int>(std::floor((c.width - 1) * s)) + 1;
    const int shown_h = static_cast<int>(std::floor((c.height - 1) * s)) + 1;
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in " +
                 mode_info(c.mode).name);
    TempDir dir;
    // Colour indexes, kept: the nearest source pixel.
    auto index = [](int x, int y) { return (x / 3 + y * 7) % 16; };
    write_indexes_png(dir / "p.png", c.width, c.height, index, c.interlaced);
    auto nearest = [&](int i, int size) {
      return std::min(size - 1, static_cast<int>(std::floor((i + 0.5) / s)));
    };
    {
      Screen screen(c.mode);
      ASSERT_EQ(screen.view(dir / "p.png").status, 0);
      expect_painted(screen, shown_w, shown_h, [&](int x, int y) {
        return index(nearest(x, c.width), nearest(y, c.height));
      });
    }
    // Grey values beyond the colours: the average's level.
    PngPicture grey{c.width, c.height, PNG_COLOR_TYPE_GRAY, 8, c.interlaced, {}, {}};
    auto value = [](int x, int y) { return (x * 37 + y * 91) % 256; };
    std::vector<double> sum(static_cast<size_t>(shown_w) * shown_h, 0);
    std::vector<int> count(sum.size(), 0);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        grey.samples.push_back(value(x, y));
        const size_t at = static_cast<size_t>(std::floor(y * s)) * shown_w +
                          static_cast<size_t>(std::floor(x * s));
        sum[at] += value(x, y);
        ++count[at];
      }
    }
    write_png(dir / "g.png", grey);
    Screen screen(c.mode);
    ASSERT_EQ(screen.view(dir / "g.png").status, 0);
    const int top = screen.colours() - 1;
    expect_painted(screen, shown_w, shown_h, [&](int x, int y) {
      const size_t at = static_cast<size_t>(y) * shown_w + x;
      return static_cast<int>(std::floor(sum[at] / count[at] * top / 255 + 0.5));
    });
    expect_palette(screen, grey_palette(screen.colours()));
  }
}

// A sink that takes whole rows only (as a new one may) still gets an interlaced PNG's rows
// whole and once each, gathered from the passes.
TEST(VpicDecoders, AnInterlacedPngReachesARowOnlySinkAsWholeRows) {
  class Rows final : public viewer::RowSink {
   public:
    bool begin(const viewer::RowFormat& format, std::string&) override {
      width = format.width_px;
      rows.assign(static_cast<size_t>(format.height_px), {});
      return true;
    }
    void indexed_row(int, const uint8_t*) override { ADD_FAILURE() << "not indexed"; }
    void grey_row(int, const uint8_t*) override { ADD_FAILURE() << "not grey"; }
    void rgb_row(int y, const Rgb* colours) override {
      EXPECT_TRUE(rows[y].empty()) << "row " << y << " came twice";
      for (int x = 0; x < width; ++x) rows[y].insert(rows[y].end(), {colours[x].r, colours[x].g, colours[x].b});
    }
    int width = 0;
    std::vector<std::vector<int>> rows;
  };
  PngPicture picture{37, 29, PNG_COLOR_TYPE_RGB, 8, true, {}, {}};
  for (int i = 0; i < 37 * 29 * 3; ++i) picture.samples.push_back((i * 7919) % 251);
  TempDir dir;
  write_png(dir / "p.png", picture);
  Rows sink;
  std::string reason;
  ASSERT_TRUE(viewer::decode_rows(dir / "p.png", sink, reason)) << reason;
  std::vector<int> all;
  for (const auto& row : sink.rows) all.insert(all.end(), row.begin(), row.end());
  EXPECT_EQ(all, picture.samples);
}

// --- GIF ------------------------------------------------------------------------------------

TEST(VpicGif, FirstImageOnItsLogicalScreen) {
  const std::vector<Rgb> global = four_colours();
  const std::vector<Rgb> local = {Rgb{1, 2, 3}, Rgb{4, 5, 6}, Rgb{7, 8, 9}, Rgb{90, 80, 70}};
  std::vector<Rgb> wide_map = ega_palette();
  wide_map.resize(32, Rgb{255, 255, 255});
  std::vector<int> rows_by_y;
  for (int y = 0; y < 19; ++y) rows_by_y.insert(rows_by_y.end(), {y % 16, y % 16});
  struct Case {
    const char* what;
    AdapterMode mode;
    GifPicture gif;
    int width, height;
    std::vector<int> screen;
    std::vector<Rgb> palette;
  };
  const std::vector<Case> cases = {
      {"the global colour map", kEga,
       {4, 2, global, 0, 0, 0, 4, 2, {}, false, {0, 1, 2, 3, 3, 2, 1, 0}},
       4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, over_standard(kEga, global)},
      {"a local colour map before the global one", kVga,
       {2, 1, global, 0, 0, 0, 2, 1, local, false, {3, 1}}, 2, 1, {3, 1},
       over_standard(kVga, local)},
      {"placed at (Left, Top) on a background", kEga,
       {5, 3, global, 3, 2, 1, 2, 2, {}, false, {0, 1, 2, 0}}, 5, 3,
       {3, 3, 3, 3, 3,
        3, 3, 0, 1, 3,
        3, 3, 2, 0, 3}, over_standard(kEga, global)},
      {"an image reaching beyond the logical screen widens it", kEga,
       {2, 1, global, 2, 1, 0, 2, 2, {}, false, {0, 1, 1, 0}}, 3, 2, {2, 0, 1, 2, 1, 0},
       over_standard(kEga, global)},
      {"interlaced rows", kEga, {2, 19, ega_palette(), 0, 0, 0, 2, 19, {}, true, rows_by_y}, 2, 19,
       rows_by_y, over_standard(kEga, ega_palette())},
      {"indexes beyond 16 in the 16-colour mode", kEga,
       {3, 1, wide_map, 0, 0, 0, 3, 1, {}, false, {20, 4, 0}}, 3, 1,
       {15, expected_level(wide_map[4], 16), 0}, grey_palette(16)},
      {"a background beyond 16 in the 16-colour mode", kEga,
       {3, 1, wide_map, 20, 0, 0, 2, 1, {}, false, {4, 0}}, 3, 1,
       {expected_level(wide_map[4], 16), 0, 15}, grey_palette(16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "p.gif", gif_bytes(c.gif));
    Screen screen(c.mode);
    const RunResult r = screen.view(dir / "p.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_painted(screen, c.width, c.height,
                   [&](int x, int y) { return c.screen[y * c.width + x]; });
    expect_palette(screen, c.palette);
  }
}

// --- Finding the file -----------------------------------------------------------------------

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(VpicLookup, FindsNamesAsDosDid) {
  TempDir dir;
  fs::create_directories(dir / "samples/deep");
  write_indexes_png(dir / "samples/rings.png", 2, 1, [](int x, int) { return x + 4; });
  fs::copy_file(dir / "samples/rings.png", dir / "samples/deep/Dome.png");
  // Two names that differ only in case: the exact one wins, else the first in byte order.
  fs::create_directories(dir / "twins");
  write_indexes_png(dir / "twins/b.png", 2, 1, [](int x, int) { return x + 4; });
  write_indexes_png(dir / "twins/B.PNG", 2, 1, [](int x, int) { return x + 9; });
  struct Case {
    std::string name;
    int first;  // the first pixel of the file found
  };
  const Case cases[] = {
      {"SAMPLES/RINGS.PNG", 4},
      {"samples/rings.png", 4},
      {"Samples/Rings.Png", 4},
      {"SAMPLES/DEEP/DOME.PNG", 4},
      {"samples\\deep\\dome.png", 4},
      {"./SAMPLES//DEEP/../Rings.png", 4},
      {upper(dir / "samples/deep/dome.png"), 4},
      {"twins/b.png", 4},
      {"TWINS/B.PNG", 9},
      {"Twins/b.PNG", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(kEga);
    const RunResult r = screen.view(c.name, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_painted(screen, 2, 1, [&](int x, int) { return c.first + x; });
  }
  for (const std::string name : {"SAMPLES/RING.PNG", "SAMPLE/RINGS.PNG", "SAMPLES/RINGS.PNG/X"}) {
    SCOPED_TRACE(name);
    Screen screen(kEga);
    const RunResult r = screen.view(name, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vpic: " + name + ": no such file\n");
    EXPECT_TRUE(screen.untouched());
  }
}

// The name is the text between "VPIC " and the trailing switches, whatever it holds, and
// nothing in it is run.
TEST(VpicCommandLine, TakesTheWholeNameAndRunsNothing) {
  struct Case {
    std::string name;
    std::string switches;
  };
  const Case cases[] = {
      {"my picture.png", " /A /R"},
      {"two  blanks\tand a tab.png", " /A /R"},
      {"a;b|c&d>e<f$(touch PWNED)'g\"h`touch PWNED`.png", " /A /R"},
      {" leading blank.png", " /A /R"},
      {"lower switches.png", " /a /r"},
      {"other order.png", " /R /A"},
      {"no switches.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.name + "]" + c.switches);
    TempDir dir;
    write_indexes_png(dir / c.name, 2, 1, [](int x, int) { return 6 + x; });
    Screen screen(kEga);
    const RunResult r = screen.view(c.name, dir.path(), c.switches);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_painted(screen, 2, 1, [](int x, int) { return 6 + x; });
    EXPECT_EQ(dir.files(), std::vector<std::string>{c.name});
  }
  // An absolute name with blanks in its folders too.
  TempDir dir;
  fs::create_directories(dir / "my pictures");
  write_indexes_png(dir / "my pictures/a b.png", 2, 1, [](int x, int) { return 6 + x; });
  Screen screen(kEga);
  const RunResult r = screen.view(upper(dir / "my pictures/a b.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_painted(screen, 2, 1, [](int x, int) { return 6 + x; });
}

TEST(VpicCommandLine, FromAShellTheArgumentsAreJoined) {
  TempDir dir;
  write_indexes_png(dir / "my picture.png", 2, 1, [](int x, int) { return 6 + x; });
  write_indexes_png(dir / "other.png", 2, 1, [](int x, int) { return 11 + x; });
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int first;
  };
  const Case cases[] = {
      {"a quoted name", {dir / "my picture.png", "/A", "/R"}, {}, 6},
      {"split words", {dir / "my", "picture.png", "/a"}, {}, 6},
      // A tail that does not agree with argv was left by someone else.
      {"a stale tail", {dir / "other.png", "/A", "/R"},
       {{kCommandTailVariable, " " + dir / "my picture.png /A /R"}}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen screen(kEga);
    const RunResult r = screen.view_args(c.args, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_painted(screen, 2, 1, [&](int x, int) { return c.first + x; });
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/A", "/R"}}) {
    Screen screen(kEga);
    const RunResult r = screen.view_args(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vpic: no picture named; usage: vpic FILE /A /R\n");
    EXPECT_TRUE(screen.untouched());
  }
}

// --- Pictures no one here wrote -------------------------------------------------------------

TEST(VpicRealPictures, SdlImageSamplesShowWhatNetpbmDecodes) {
  struct Case {
    const char* file;
    const char* netpbm;
    bool indexed;  // decodes to palette indexes, more than 16 of them
  };
  const Case cases[] = {
      {"sample.png", "pngtopnm", false}, {"sample.bmp", "bmptopnm", false},
      {"sample.pcx", "pcxtoppm", false}, {"sample.tga", "tgatoppm", false},
      {"palette.gif", "giftopnm", true}, {"palette.bmp", "bmptopnm", true},
  };
  for (const Case& c : cases) {
    const std::string path = kSdlSamples + c.file;
    if (!fs::exists(path)) GTEST_SKIP() << path << " is missing: install libsdl2-image-tests";
    const Colours expected = netpbm_decode(c.netpbm, path);
    for (AdapterMode mode : {kEga, kVga}) {
      SCOPED_TRACE(std::string(c.file) + " in " + mode_info(mode).name);
      Screen screen(mode);
      const RunResult r = screen.view(path);
      ASSERT_EQ(r.status, 0) << r.err;
      expect_shows(screen, expected, c.indexed && mode == kVga);
      expect_painted(screen, expected.width, expected.height,
                     [&](int x, int y) { return screen.at(x, y); });  // the rest untouched
    }
  }
}

TEST(VpicRealPictures, IndexedPicturesWrittenByNetpbmKeepTheirColours) {
  // Blocks of the EGA colours and, past 16, of others.
  auto picture = [](int colour_count, int width) {
    Colours c{width, 9, {}};
    const std::vector<Rgb> ega = ega_palette();
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const int k = (x / 2 + y * 3) % colour_count;
        c.pixels.push_back(k < 16 ? ega[k] : Rgb{uint8_t(k * 5), uint8_t(250 - k), uint8_t(k * 3)});
      }
    }
    return c;
  };
  struct Case {
    const char* file;
    const char* tool;
    std::vector<std::string> options;
    int colour_count;
    int width;
  };
  // SDL2_image 2.6 misplaces the last pixels of each row of a planar PCX whose width is not a
  // multiple of 8, so the PCX pictures here are 24 wide.
  const Case cases[] = {
      {"planes16.pcx", "ppmtopcx", {}, 16, 24},
      {"two.pcx", "ppmtopcx", {}, 2, 24},
      {"planes2.pcx", "ppmtopcx", {"-planes", "2"}, 4, 24},
      {"eight.pcx", "ppmtopcx", {"-8bit"}, 16, 23},
      {"eight56.pcx", "ppmtopcx", {"-8bit"}, 56, 23},
      {"one.bmp", "ppmtobmp", {"-bpp", "1"}, 2, 23},
      {"four.bmp", "ppmtobmp", {"-bpp", "4"}, 16, 23},
      {"eight.bmp", "ppmtobmp", {"-bpp", "8"}, 16, 23},
      {"eight56.bmp", "ppmtobmp", {"-bpp", "8"}, 56, 23},
      {"mapped.tga", "ppmtotga", {"-cmap"}, 16, 23},
      {"mapped.tif", "pamtotiff", {}, 16, 23},
      {"mapped56.tif", "pamtotiff", {}, 56, 23},
      {"packed.tif", "pamtotiff", {"-lzw"}, 4, 23},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Colours colours = picture(c.colour_count, c.width);
    netpbm_encode(c.tool, c.options, colours, dir / c.file);
    for (AdapterMode mode : {kEga, kVga}) {
      SCOPED_TRACE(std::string(c.file) + " in " + mode_info(mode).name);
      Screen screen(mode);
      const RunResult r = screen.view(upper(c.file), dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      expect_shows(screen, colours, c.colour_count <= mode_info(mode).colours);
    }
  }
}

// --- Bad files ------------------------------------------------------------------------------

std::string truncated(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }

std::string noise_png(const TempDir& dir) {
  PngPicture picture{48, 48, PNG_COLOR_TYPE_RGB, 8, false, {}, {}};
  for (int i = 0; i < 48 * 48 * 3; ++i) picture.samples.push_back((i * 7919) % 251);
  write_png(dir / "noise.png", picture);
  return read_file(dir / "noise.png");
}

// A 24-bit BMP whose header claims `width` x `height`, followed by a few bytes of pixels.
std::string bmp_header(uint32_t width, uint32_t height) {
  std::string out = "BM";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&](uint32_t v) { u32(v); out.resize(out.size() - 2); };
  u32(54 + 16);  // file size
  u32(0);        // reserved
  u32(54);       // where the pixels start
  u32(40);       // BITMAPINFOHEADER
  u32(width);
  u32(height);
  u16(1);   // planes
  u16(24);  // bits a pixel
  for (int field = 0; field < 6; ++field) u32(0);  // no compression, sizes and colours unset
  return out + std::string(16, '\x7f');
}

TEST(VpicBadFiles, OneLineNamingTheFileAndTheScreenUntouched) {
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const TempDir&)> make;
    std::string reason;  // what follows "vpic: NAME: "; a trailing "..." matches any rest
  };
  GifPicture gif{30, 30, ega_palette(), 0, 0, 0, 30, 30, {}, false, std::vector<int>(900, 5)};
  GifPicture huge_gif{65535, 65535, ega_palette(), 0, 0, 0, 65535, 65535, {}, false, {}};
  const std::string pcx_sample = kSdlSamples + "sample.pcx";
  const std::string bmp_sample = kSdlSamples + "sample.bmp";
  const std::vector<Case> cases = {
      {"missing", "PICTURE.PNG", [](const TempDir&) {}, "no such file"},
      {"a directory", "FOLDER", [](const TempDir& d) { fs::create_directory(d / "folder"); },
       "is a directory, not a picture"},
      {"empty", "empty.png", [](const TempDir& d) { write_file(d / "empty.png", ""); },
       "the file is empty"},
      {"a text file named .png", "notes.png",
       [](const TempDir& d) { write_file(d / "notes.png", "just some words\n"); },
       "not a picture vpic can read (..."},
      {"a PNG signature and then rubbish", "junk.png",
       [](const TempDir& d) {
         write_file(d / "junk.png", "\x89PNG\r\n\x1a\n" + std::string(40, 'x'));
       },
       "not a picture vpic can read (PNG: ..."},
      {"a PNG whose signature a text transfer damaged", "ascii.png",
       [](const TempDir& d) {
         std::string bytes = noise_png(d);
         bytes.replace(4, 2, "\n");
         write_file(d / "ascii.png", bytes);
       },
       "not a picture vpic can read (PNG: PNG file corrupted by ASCII conversion)"},
      {"a truncated PNG", "cut.png",
       [](const TempDir& d) { write_file(d / "cut.png", truncated(noise_png(d))); },
       "not a picture vpic can read (PNG: the file ends early)"},
      {"a PNG with a damaged image chunk", "bad.png",
       [](const TempDir& d) {
         std::string bytes = noise_png(d);
         bytes[bytes.find("IDAT") + 40] ^= 0x55;
         write_file(d / "bad.png", bytes);
       },
       "not a picture vpic can read (PNG: ..."},
      {"a PNG claiming 100000 x 100000", "big.png",
       [](const TempDir& d) { write_file(d / "big.png", png_start(100000, 100000)); },
       "the picture is 100000 x 100000 pixels, larger than vpic shows (at most 16384 x 16384)"},
      {"a PNG claiming 16385 x 1", "wide.png",
       [](const TempDir& d) { write_file(d / "wide.png", png_start(16385, 1)); },
       "the picture is 16385 x 1 pixels, larger than vpic shows (at most 16384 x 16384)"},
      {"a truncated GIF", "cut.gif",
       [&](const TempDir& d) { write_file(d / "cut.gif", truncated(gif_bytes(gif))); },
       "not a picture vpic can read (GIF: the file ends early)"},
      {"a GIF with no image", "none.gif",
       [&](const TempDir& d) {
         write_file(d / "none.gif", gif_bytes(gif).substr(0, 13 + 48) + ";");  // header, map, end
       },
       "not a picture vpic can read (GIF: the file holds no image)"},
      {"a GIF claiming 65535 x 65535", "big.gif",
       [&](const TempDir& d) { write_file(d / "big.gif", gif_bytes(huge_gif)); },
       "the picture is 65535 x 65535 pixels, larger than vpic shows (at most 16384 x 16384)"},
      {"a truncated PCX", "cut.pcx",
       [&](const TempDir& d) { write_file(d / "cut.pcx", truncated(read_file(pcx_sample))); },
       "not a picture vpic can read (..."},
      {"a truncated BMP", "cut.bmp",
       [&](const TempDir& d) { write_file(d / "cut.bmp", truncated(read_file(bmp_sample))); },
       "not a picture vpic can read (..."},
      {"a BMP claiming 100000 x 100000", "big.bmp",
       [](const TempDir& d) { write_file(d / "big.bmp", bmp_header(100000, 100000)); },
       "the picture is 100000 x 100000 pixels, larger than vpic shows (at most 16384 x 16384)"},
  };
  // A blank screen, as the programs hand it over, gathers the picture in place and is blanked
  // again; any other is kept as it is.
  for (const Case& c : cases) for (const bool blank : {false, true}) {
    SCOPED_TRACE(std::string(c.what) + (blank ? " on a blank screen" : ""));
    TempDir dir;
    c.make(dir);
    Screen screen(kEga, blank);
    const RunResult r = screen.view(c.name, dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string start = "vpic: " + c.name + ": ";
    if (c.reason.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(start + c.reason.substr(0, c.reason.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, start + c.reason + "\n");
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    EXPECT_TRUE(screen.untouched());
  }
}

// Root reads a file of mode 000, so as root the viewer runs as nobody.
TEST(VpicBadFiles, UnreadableFileOrFolder) {
  std::vector<std::string> as_user;
  if (geteuid() == 0) {
    as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  fs::create_directory(dir / "locked");
  write_indexes_png(dir / "locked.png", 2, 1, [](int x, int) { return x; });
  write_indexes_png(dir / "locked/inside.png", 2, 1, [](int x, int) { return x; });
  chmod((dir / "locked.png").c_str(), 0);
  chmod((dir / "locked").c_str(), 0);
  for (const std::string name : {"locked.png", "LOCKED.PNG", "locked/inside.png"}) {
    SCOPED_TRACE(name);
    Screen screen(kEga);
    std::vector<std::string> argv = as_user;
    argv.insert(argv.end(), {bin("vpic"), name, "/A", "/R"});
    const RunResult r = run(argv, {{kAdapterFdVariable, std::to_string(screen.fd())}}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vpic: " + name + ": cannot be read (Permission denied)\n");
    EXPECT_TRUE(screen.untouched());
  }
}

// Where the dynamic loader finds SDL2_image; empty when it is not installed.
std::string sdl_image_library() {
  const RunResult listed = run({"/sbin/ldconfig", "-p"});
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" => ");
    if (line.find("libSDL2_image-2.0.so.0 ") != std::string::npos && arrow != std::string::npos) {
      return fs::canonical(line.substr(arrow + 4)).string();
    }
  }
  return "";
}

// Without SDL2_image only the pictures that need it fail, each with one line. The library is
// hidden by mounting an empty file over it in a mount namespace of vpic's own.
TEST(VpicBadFiles, WithoutSdlImageOnlyItsFormatsFail) {
  const std::string library = sdl_image_library();
  if (library.empty()) GTEST_SKIP() << "SDL2_image is not installed";
  TempDir dir;
  netpbm_encode("ppmtotga", {}, Colours{8, 1, std::vector<Rgb>(8, Rgb{0, 0, 170})}, dir / "p.tga");
  write_indexes_png(dir / "p.png", 2, 1, [](int x, int) { return 6 + x; });
  write_file(dir / "p.gif", gif_bytes({2, 1, ega_palette(), 0, 0, 0, 2, 1, {}, false, {6, 7}}));
  auto view_hidden = [&](const Screen& screen, const std::string& name) {
    return run({"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                "mount --bind /dev/null \"$1\" || exit 99; exec \"$2\" \"$3\" /A /R", "sh",
                library, bin("vpic"), name},
               {{kAdapterFdVariable, std::to_string(screen.fd())}}, dir.path());
  };
  {
    Screen screen(kEga);
    const RunResult r = view_hidden(screen, "p.tga");
    if (r.status == 99 || r.err.starts_with("unshare:")) {
      GTEST_SKIP() << "no mount namespace here: " << r.err;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("vpic: p.tga: cannot read this kind of picture without "
                                  "SDL2_image (")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(screen.untouched());
  }
  for (const std::string name : {"p.png", "p.gif"}) {
    SCOPED_TRACE(name);
    Screen screen(kEga);
    const RunResult r = view_hidden(screen, name);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_painted(screen, 2, 1, [](int x, int) { return 6 + x; });
  }
}

// --- Without a program's screen -------------------------------------------------------------

TEST(VpicScreen, NeedsAProgramsScreenInAGraphicsMode) {
  TempDir dir;
  write_indexes_png(dir / "p.png", 2, 1, [](int x, int) { return x; });
  const std::string hint = "; vpic is started by dotpx16, dotpx16b and dotpx256\n";
  const int plain_file = open((dir / "p.png").c_str(), O_RDONLY);  // inherited: no close-on-exec
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const Case cases[] = {
      {"no variable", {}, "vpic: no program's screen to paint on" + hint},
      {"not a number", {{kAdapterFdVariable, "banana"}},
       "vpic: DOTPX_ADAPTER_FD does not name a program's screen" + hint},
      {"a closed descriptor", {{kAdapterFdVariable, "987"}},
       "vpic: DOTPX_ADAPTER_FD does not name a program's screen" + hint},
      {"a descriptor of a small file", {{kAdapterFdVariable, std::to_string(plain_file)}},
       "vpic: DOTPX_ADAPTER_FD does not name a program's screen" + hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run({bin("vpic"), dir / "p.png", "/A", "/R"}, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  close(plain_file);

  Screen screen(kEga);
  reset_to_mode(screen.adapter(), AdapterMode::TEXT_80x25);
  const Adapter before = screen.adapter();
  const RunResult r = screen.view(dir / "p.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vpic: the program's screen is in the text mode, with no pixels to paint on\n");
  EXPECT_EQ(std::memcmp(&before, &screen.adapter(), sizeof(Adapter)), 0);
}

// --- Through the programs -------------------------------------------------------------------

const TimeOfDay kClock{12, 34, 56, 78};
const char* const kClockText = "12:34:56.78";

std::map<std::string, std::string> headless_run(const std::string& snapshot,
                                                const std::string& keys = "") {
  std::map<std::string, std::string> env = {
      {"DOTPX_VIDEO", "headless"}, {"DOTPX_CLOCK", kClockText}, {"DOTPX_SNAPSHOT", snapshot}};
  if (!keys.empty()) env["DOTPX_KEYS"] = keys;
  return env;
}

bool have_pil() {
  static const bool found = run({"/usr/bin/python3", "-c", "import PIL"}).status == 0;
  return found;
}

// The pictures PIL writes here, 64 x 40: the formulas are those of pil_value below.
constexpr int kPilWidth = 64, kPilHeight = 40;
const char* const kPilScript = R"(
import sys
from PIL import Image
kind, path = sys.argv[1], sys.argv[2]
W, H = 64, 40
xy = [(x, y) for y in range(H) for x in range(W)]
if kind == 'L':
    im = Image.new('L', (W, H)); im.putdata([(x * 4 + y * 3) % 256 for x, y in xy])
elif kind == 'LA':
    im = Image.new('LA', (W, H)); im.putdata([((x * 4 + y * 3) % 256, x % 256) for x, y in xy])
elif kind == 'RGB':
    im = Image.new('RGB', (W, H)); im.putdata([(x * 4 % 256, y * 6 % 256, x * y % 256) for x, y in xy])
elif kind == '1':
    im = Image.new('1', (W, H)); im.putdata([255 if (x // 8 + y // 5) % 2 else 0 for x, y in xy])
else:
    im = Image.new('P', (W, H))
    im.putpalette([10, 20, 30, 200, 0, 0, 0, 150, 0, 255, 255, 255])
    im.putdata([(x // 16 + y // 10) % 4 for x, y in xy])
im.save(path)
)";

void pil_write(const std::string& kind, const std::string& path) {
  const RunResult r = run({"/usr/bin/python3", "-c", kPilScript, kind, path});
  ASSERT_EQ(r.status, 0) << r.err;
}

// A picture made for a case: written into `dir` under the name returned (empty: the tool it
// needs is missing, the case is skipped).
using MakePicture = std::function<std::string(const TempDir&)>;

struct ProgramCase {
  const char* what;
  AdapterMode mode;  // the 16-colour screen of dotpx16, or the 256-colour one of dotpx256
  MakePicture make;
  int width, height;
  std::function<int(int, int)> level;  // the colour number the rule gives pixel (x, y)
  std::vector<Rgb> palette;            // the screen's palette by the rule
};

MakePicture with_netpbm(const std::string& name, const std::string& pnm) {
  return [=](const TempDir& dir) {
    write_file(dir / "in.pnm", pnm);
    const RunResult r = run({"/usr/bin/pnmtopng", dir / "in.pnm"});
    EXPECT_EQ(r.status, 0) << r.err;
    write_file(dir / name, r.out);
    return name;
  };
}

MakePicture as_it_is(const std::string& name, const std::string& bytes) {
  return [=](const TempDir& dir) {
    write_file(dir / name, bytes);
    return name;
  };
}

MakePicture with_pil(const std::string& kind, const std::string& name) {
  return [=](const TempDir& dir) {
    if (!have_pil()) return std::string();
    pil_write(kind, dir / name);
    return name;
  };
}

MakePicture with_libpng(const PngPicture& picture) {
  return [=](const TempDir& dir) {
    write_png(dir / "p.png", picture);
    return std::string("p.png");
  };
}

std::string pnm_text(const std::string& magic, int width, int height, int maxval,
                     const std::function<int(int, int)>& value) {
  std::string text = magic + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  if (maxval > 0) text += std::to_string(maxval) + "\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) text += std::to_string(value(x, y)) + " ";
    text += "\n";
  }
  return text;
}

PngPicture grey_png(int width, int height, int depth, const std::function<int(int, int)>& sample) {
  PngPicture p{width, height, PNG_COLOR_TYPE_GRAY, depth, false, {}, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) p.samples.push_back(sample(x, y));
  }
  return p;
}

PngPicture palette_png(int width, int height, const std::vector<Rgb>& palette,
                       const std::function<int(int, int)>& index) {
  PngPicture p = grey_png(width, height, 8, index);
  p.colour_type = PNG_COLOR_TYPE_PALETTE;
  p.palette = palette;
  return p;
}

// round(v x (colours - 1) / 255), halves up.
int scaled(int v, int colours) { return (2 * v * (colours - 1) + 255) / 510; }

// What a program's snapshot holds after the viewer painted: the rule's levels on the cleared
// screen, then what the program draws before the first key check (dotpx16's alignment dots).
TEST(VpicThroughThePrograms, EachKindOfPictureShowsByTheRule) {
  const std::vector<Rgb> greys16 = grey_palette(16), greys256 = grey_palette(256);
  auto bits = [](int x, int y) { return (x / 8 + y / 5) % 2; };
  auto four = [](int x, int y) { return (x / 16 + y / 10) % 4; };
  auto few = [&](int x, int y) { return std::array{0, 68, 136, 255}[four(x, y)]; };
  auto heights = [](int x, int y) { return (x + 2 * y) % 16; };
  auto wide = [](int x, int y) { return (x * 4 + y * 3) % 256; };
  const std::vector<Rgb> writer_order = {Rgb{255, 255, 255}, Rgb{0, 0, 0}, Rgb{136, 136, 136},
                                         Rgb{68, 68, 68}};
  const std::vector<int> writer_levels = {15, 0, 8, 4};
  const std::vector<Rgb> pil_palette = {Rgb{10, 20, 30}, Rgb{200, 0, 0}, Rgb{0, 150, 0},
                                        Rgb{255, 255, 255}};
  auto pil_rgb = [](int x, int y) {
    return Rgb{uint8_t(x * 4 % 256), uint8_t(y * 6 % 256), uint8_t(x * y % 256)};
  };
  const std::vector<ProgramCase> cases = {
      {"pnmtopng of a PBM: black 0, white 15", kEga, with_netpbm("pbm.png", pnm_text("P1", 64, 40, 0, bits)),
       64, 40, [&](int x, int y) { return bits(x, y) ? 0 : 15; }, greys16},
      {"pnmtopng of a PBM in 256 colours", kVga, with_netpbm("pbm.png", pnm_text("P1", 64, 40, 0, bits)),
       64, 40, [&](int x, int y) { return bits(x, y) ? 0 : 255; }, greys256},
      {"pnmtopng of a PGM of four values", kEga, with_netpbm("pgm.png", pnm_text("P2", 64, 40, 255, few)),
       64, 40, [&](int x, int y) { return scaled(few(x, y), 16); }, greys16},
      {"pnmtopng of a PGM of heights 0 to 15", kEga,
       with_netpbm("heights.png", pnm_text("P2", 64, 40, 255, heights)), 64, 40, heights, greys16},
      {"a PBM: 1 is black", kEga, as_it_is("p.pbm", pnm_text("P1", 64, 40, 0, bits)), 64, 40,
       [&](int x, int y) { return bits(x, y) ? 0 : 15; }, greys16},
      {"a PGM of heights 0 to 15, maxval 15: 17k", kEga,
       as_it_is("p.pgm", pnm_text("P2", 64, 40, 15, heights)), 64, 40, heights, greys16},
      {"grey PNG, 1 bit", kEga, with_libpng(grey_png(64, 40, 1, bits)), 64, 40,
       [&](int x, int y) { return bits(x, y) * 15; }, greys16},
      {"grey PNG, 2 bits: 85k is 5k", kEga, with_libpng(grey_png(64, 40, 2, four)), 64, 40,
       [&](int x, int y) { return 5 * four(x, y); }, greys16},
      {"grey PNG, 4 bits: 17k is k", kEga, with_libpng(grey_png(64, 40, 4, heights)), 64, 40,
       heights, greys16},
      {"grey PNG, 4 bits in 256 colours: 17k", kVga, with_libpng(grey_png(64, 40, 4, heights)),
       64, 40, [&](int x, int y) { return 17 * heights(x, y); }, greys256},
      {"grey PNG, 8 bits", kEga, with_libpng(grey_png(64, 40, 8, wide)), 64, 40,
       [&](int x, int y) { return scaled(wide(x, y), 16); }, greys16},
      {"grey PNG, 8 bits, all below 16: the heights as they are", kEga,
       with_libpng(grey_png(64, 40, 8, heights)), 64, 40, heights, greys16},
      {"grey PNG, 16 bits", kEga,
       with_libpng(grey_png(64, 40, 16, [&](int x, int y) { return 257 * wide(x, y) + (wide(x, y) < 255 ? 100 : 0); })),
       64, 40, [&](int x, int y) { return scaled(wide(x, y), 16); }, greys16},
      {"palette of greys in the writer's order", kEga,
       with_libpng(palette_png(64, 40, writer_order, four)), 64, 40,
       [&](int x, int y) { return writer_levels[four(x, y)]; }, greys16},
      {"palette of four colours: colour 15 stays white", kEga,
       with_libpng(palette_png(64, 40, four_colours(), four)), 64, 40, four,
       over_standard(kEga, four_colours())},
      {"palette of four colours in 256 colours", kVga,
       with_libpng(palette_png(64, 40, four_colours(), four)), 64, 40, four,
       over_standard(kVga, four_colours())},
      {"PIL: grey PNG", kEga, with_pil("L", "l.png"), 64, 40,
       [&](int x, int y) { return scaled(wide(x, y), 16); }, greys16},
      {"PIL: black-and-white PNG", kEga, with_pil("1", "one.png"), 64, 40,
       [&](int x, int y) { return bits(x, y) * 15; }, greys16},
      {"PIL: true colour PNG", kEga, with_pil("RGB", "rgb.png"), 64, 40,
       [&](int x, int y) { return expected_level(pil_rgb(x, y), 16); }, greys16},
      {"PIL: palette GIF", kEga, with_pil("P", "p.gif"), 64, 40, four,
       over_standard(kEga, pil_palette)},
      {"PIL: palette TIFF keeps its indexes", kEga, with_pil("P", "p.tif"), 64, 40, four, {}},
      {"PIL: palette TIFF in 256 colours", kVga, with_pil("P", "p.tif"), 64, 40, four, {}},
      {"PIL: grey TIFF", kEga, with_pil("L", "l.tif"), 64, 40,
       [&](int x, int y) { return scaled(wide(x, y), 16); }, greys16},
      {"PIL: grey TIFF with alpha", kEga, with_pil("LA", "la.tif"), 64, 40,
       [&](int x, int y) { return scaled(wide(x, y), 16); }, greys16},
      {"PIL: grey PNG with alpha", kVga, with_pil("LA", "la.png"), 64, 40, wide, greys256},
      {"PIL: true colour TIFF", kVga, with_pil("RGB", "rgb.tif"), 64, 40,
       [&](int x, int y) { return expected_level(pil_rgb(x, y), 256); }, greys256},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string name = c.make(dir);
    if (name.empty()) {
      std::printf("skipped without PIL: %s\n", c.what);
      continue;
    }
    const bool ega = c.mode == kEga;
    const RunResult r =
        run({bin(ega ? "dotpx16" : "dotpx256"), name},
            headless_run(dir / (ega ? "shot.png" : "shot-%d.png"), ega ? "1:x" : ""), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const SnapshotImage shot = load(dir / (ega ? "shot.png" : "shot-1.png"));
    const ModeInfo& mode = mode_info(c.mode);
    ASSERT_EQ(shot.width, mode.width_px);
    Plane want(mode.width_px, mode.height_px, 0);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) want.px[static_cast<size_t>(y) * want.width + x] = c.level(x, y);
    }
    if (ega) {
      want = dotpx16_screen(want, kClock, Progress{0, 0, 0});
    } else {
      // dotpx256 writes its progress into the first 32 x 8 pixels before it leaves the mode.
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 32; ++x) want.px[static_cast<size_t>(y) * want.width + x] = shot.at(x, y);
      }
    }
    expect_same_screen(shot, want.px, want.width, want.height,
                       std::string("rule-") + (ega ? "16-" : "256-") + name);
    // A palette TIFF's colour map has an entry for every index its bits reach: those entries
    // are the picture's, and PIL leaves them black.
    std::vector<Rgb> palette = c.palette;
    if (palette.empty()) {
      palette = pil_palette;
      palette.resize(256, Rgb{});
    }
    for (int k = 0; k < mode.colours; ++k) {
      ASSERT_EQ(hex(shot.palette[k]), hex(k < static_cast<int>(palette.size()) ? palette[k] : Rgb{}))
          << "palette entry " << k;
    }
  }
}

// A picture of exact 2 x 2 blocks shows as its one-pixel-per-block original, so dotpx16 makes
// exactly the same stereogram of it; the same for grey values, which are averaged.
TEST(VpicThroughThePrograms, BlocksOfTwoGiveTheStereogramOfTheOriginal) {
  auto height = [](int x, int y) { return ((x / 23) + (y / 31)) % 16; };
  struct Case {
    const char* what;
    std::function<void(const std::string&, int)> write;  // a picture of blocks of `k` x `k`
  } const cases[] = {
      {"palette indexes",
       [&](const std::string& path, int k) {
         write_indexes_png(path, 640 * k, 350 * k, [&](int x, int y) { return height(x / k, y / k); });
       }},
      {"grey 17k",
       [&](const std::string& path, int k) {
         write_png(path, grey_png(640 * k, 350 * k, 8,
                                  [&](int x, int y) { return 17 * height(x / k, y / k); }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.write(dir / "small.png", 1);
    c.write(dir / "large.png", 2);
    ASSERT_EQ(run({bin("dotpx16"), "small.png"}, headless_run(dir / "small-shot.png"), dir.path()).status, 0);
    const RunResult r = run({bin("dotpx16"), "large.png"}, headless_run(dir / "large-shot.png"), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const SnapshotImage small = load(dir / "small-shot.png");
    expect_same_screen(load(dir / "large-shot.png"), small.indexes, small.width, small.height,
                       std::string("blocks-") + c.what);
  }
}

// A 1920 x 1080 depth map is fitted whole onto the screen: reveal, which reads the picture
// through the same rule and fit, finds its heights in the stereogram.
TEST(VpicThroughThePrograms, AFullHdDepthMapGivesItsStereogram) {
  TempDir dir;
  auto grey = [](int x, int y) {
    const double dx = (x - 800) / 500.0, dy = (y - 540) / 420.0;
    const double dome = 1 - dx * dx - dy * dy;
    int h = dome > 0 ? static_cast<int>(15 * dome) : 0;
    if (x > 1400 && x < 1800 && y > 200 && y < 900) h = 9;
    return 17 * h;
  };
  write_png(dir / "big.png", grey_png(1920, 1080, 8, grey));
  const RunResult made = run({bin("dotpx16"), "big.png"}, headless_run(dir / "st.png"), dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  const RunResult r = run({bin("reveal"), "--program", "dotpx16", "--against", dir / "big.png",
                           "--min-match", "0.9", dir / "st.png"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// DOTPX_FIT=crop cuts a larger picture at the screen's edges, as before the fit; a value that
// is neither gets one line naming the variable, from the viewer and from the programs before
// they start.
TEST(VpicThroughThePrograms, FitCanBeCropAndAnythingElseIsRefused) {
  TempDir dir;
  auto index = [](int x, int y) { return (x / 5 + y / 7) % 16; };
  write_indexes_png(dir / "wide.png", 900, 500, index);
  std::map<std::string, std::string> env = headless_run(dir / "shot.png", "1:x");
  env["DOTPX_FIT"] = "CROP";
  RunResult r = run({bin("dotpx16"), "wide.png"}, env, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  Plane want(640, 350);
  for (int y = 0; y < 350; ++y) {
    for (int x = 0; x < 640; ++x) want.px[static_cast<size_t>(y) * 640 + x] = index(x, y);
  }
  expect_same_screen(load(dir / "shot.png"), dotpx16_screen(want, kClock, Progress{0, 0, 0}).px,
                     640, 350, "crop");

  for (const std::string program : {"dotpx16", "dotpx16b", "dotpx256"}) {
    env["DOTPX_FIT"] = "zoom";
    r = run({bin(program), "wide.png"}, env, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, program + ": DOTPX_FIT: \"zoom\" is not fit or crop\n");
  }
  Screen screen(kEga);
  r = screen.view("wide.png", dir.path(), " /A /R", {{"DOTPX_FIT", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vpic: DOTPX_FIT: \"\" is not fit or crop\n");
  EXPECT_TRUE(screen.untouched());
}

// --- Start-up cost --------------------------------------------------------------------------

TEST(VpicStartup, LinksNoSdlLibrary) {
  const RunResult r = run({"/usr/bin/ldd", bin("vpic")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("SDL"), std::string::npos) << r.out;
  // Linked in (DOTPX_STATIC_CODECS), the codecs are no shared libraries at all.
  EXPECT_EQ(r.out.find("libpng") != std::string::npos, !DOTPX_CODECS_LINKED_IN) << r.out;
  EXPECT_EQ(r.out.find("libgif") != std::string::npos, !DOTPX_CODECS_LINKED_IN) << r.out;
  // libpng's calls into libm are the viewer's own then, and libm is loaded only when called.
  EXPECT_EQ(r.out.find("libm.so") != std::string::npos, !DOTPX_CODECS_LINKED_IN) << r.out;
  EXPECT_EQ(r.out.find("libtiff"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace dotpx::test
