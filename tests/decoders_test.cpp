// SPDX-License-Identifier: GPL-2.0-or-later
// The viewer's own decoders (PCX, BMP, netpbm) into a sink that records what they hand over.
//
// The pictures are written by netpbm and by PIL, and each decoding is compared pixel by pixel
// with netpbm's (or PIL's) reading of the same file, so the reference owes nothing to the code
// under test. What neither tool writes (run-length BMPs with deltas, bit fields, the rarer
// headers) is built here byte by byte, with the pixels it must give written out by hand. Last,
// pictures of each format through dotpx16 and the viewer, headless, compared in the snapshot.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/random.h"
#include "tests/reference_screens.h"
#include "tests/test_support.h"
#include "viewer/own_decoders.h"
#include "viewer/picture.h"
#include "viewer/row_sink.h"

namespace dotpx::test {
namespace {

using viewer::RowFormat;
using viewer::RowKind;
using viewer::RowSink;

using Decoder = bool (*)(std::FILE*, RowSink&, std::string&);

// Records the format and every row, and checks the promises of the row interface as they come:
// `begin` once and first, rows of the named kind, each row once.
class RecordingSink : public RowSink {
 public:
  bool begun = false;
  RowFormat format;
  std::vector<uint8_t> values;  // indexes or greys, row-major
  std::vector<Rgb> colours;     // RGB rows
  std::vector<int> times_handed;
  std::vector<std::string> broken;

  bool begin(const RowFormat& f, std::string&) override {
    if (begun) broken.push_back("begin twice");
    begun = true;
    format = f;
    if (f.width_px <= 0 || f.height_px <= 0 || f.width_px > viewer::kMaxSidePx ||
        f.height_px > viewer::kMaxSidePx) {
      broken.push_back("begin with a bad size");
      return false;
    }
    const size_t pixels = static_cast<size_t>(f.width_px) * f.height_px;
    if (f.kind == RowKind::RGB) {
      colours.assign(pixels, Rgb{});
    } else {
      values.assign(pixels, 0);
    }
    times_handed.assign(static_cast<size_t>(f.height_px), 0);
    return true;
  }
  void indexed_row(int y, const uint8_t* row) override { take(RowKind::INDEXED, y, row, nullptr); }
  void grey_row(int y, const uint8_t* row) override { take(RowKind::GREY, y, row, nullptr); }
  void rgb_row(int y, const Rgb* row) override { take(RowKind::RGB, y, nullptr, row); }

  // The pixel as it shows: a palette entry, a grey, or a colour.
  Rgb shown(int x, int y) const {
    const size_t at = static_cast<size_t>(y) * format.width_px + x;
    switch (format.kind) {
      case RowKind::INDEXED:
        return values[at] < format.palette.size() ? format.palette[values[at]] : Rgb{1, 2, 3};
      case RowKind::GREY:
        return Rgb{values[at], values[at], values[at]};
      case RowKind::RGB:
        return colours[at];
    }
    return {};
  }
  uint8_t value(int x, int y) const {
    return values[static_cast<size_t>(y) * format.width_px + x];
  }
  bool all_rows_once() const {
    for (int n : times_handed) {
      if (n != 1) return false;
    }
    return begun;
  }

 private:
  void take(RowKind kind, int y, const uint8_t* row, const Rgb* rgb) {
    if (!begun) {
      broken.push_back("a row before begin");
      return;
    }
    if (kind != format.kind) broken.push_back("a row of another kind than begin named");
    if (y < 0 || y >= format.height_px) {
      broken.push_back("row " + std::to_string(y) + " outside the picture");
      return;
    }
    if (++times_handed[static_cast<size_t>(y)] > 1) {
      broken.push_back("row " + std::to_string(y) + " handed twice");
    }
    const size_t at = static_cast<size_t>(y) * format.width_px;
    if (rgb != nullptr && kind == format.kind) {
      std::copy(rgb, rgb + format.width_px, colours.begin() + static_cast<long>(at));
    } else if (row != nullptr && kind == format.kind) {
      std::copy(row, row + format.width_px, values.begin() + static_cast<long>(at));
    }
  }
};

struct Decoded {
  bool ok = false;
  std::string reason;
  RecordingSink sink;
};

std::unique_ptr<Decoded> decode(Decoder decoder, const std::string& path) {
  auto result = std::make_unique<Decoded>();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return result;
  }
  result->ok = decoder(file, result->sink, result->reason);
  std::fclose(file);
  for (const std::string& b : result->sink.broken) ADD_FAILURE() << path << ": " << b;
  if (!result->ok) {
    EXPECT_FALSE(result->reason.empty());
    EXPECT_EQ(result->reason.find('\n'), std::string::npos) << result->reason;
  }
  return result;
}

// Runs a shell command in `dir`; fails the test when it does.
std::string shell(const TempDir& dir, const std::string& command) {
  const RunResult r = run({"/bin/sh", "-c", command}, {}, dir.path());
  EXPECT_EQ(r.status, 0) << command << ": " << r.err;
  return r.out;
}

// A picture as the reference reads it: a raw PPM of maxval 255.
struct Reference {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
};

Reference parse_ppm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  Reference picture;
  in >> magic >> picture.width >> picture.height >> maxval;
  in.get();
  EXPECT_TRUE(magic == "P6" && maxval == 255) << magic << " " << maxval;
  std::string data(static_cast<size_t>(picture.width) * picture.height * 3, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  for (size_t i = 0; i + 3 <= data.size(); i += 3) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + i);
    picture.pixels.push_back(Rgb{p[0], p[1], p[2]});
  }
  return picture;
}

// Compares what the sink shows with the reference, naming the first difference.
void expect_same_pixels(const RecordingSink& sink, const Reference& want) {
  ASSERT_EQ(sink.format.width_px, want.width);
  ASSERT_EQ(sink.format.height_px, want.height);
  int differ = 0;
  std::string first;
  for (int y = 0; y < want.height; ++y) {
    for (int x = 0; x < want.width; ++x) {
      const Rgb got = sink.shown(x, y);
      const Rgb w = want.pixels[static_cast<size_t>(y) * want.width + x];
      if (got.r != w.r || got.g != w.g || got.b != w.b) {
        if (differ++ == 0) {
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): got " +
                  std::to_string(got.r) + "," + std::to_string(got.g) + "," +
                  std::to_string(got.b) + " want " + std::to_string(w.r) + "," +
                  std::to_string(w.g) + "," + std::to_string(w.b);
        }
      }
    }
  }
  EXPECT_EQ(differ, 0) << "pixels differ, the first at " << first;
}

// The source pictures, written as plain netpbm so the encoders under comparison make the rest.
// 637 wide where the width matters: not a multiple of 8, so the last pixels of a row share
// their byte with padding.
std::string ppm_of(int width, int height, const std::function<Rgb(int, int)>& colour) {
  std::string text = "P3\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      text += std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\n";
    }
  }
  return text;
}

void write_sources(const TempDir& dir) {
  const std::vector<Rgb> ega = ega_palette();
  write_file(dir / "c16.ppm", ppm_of(637, 5, [&](int x, int y) {
               return ega[static_cast<size_t>((x * 7 + y * 3 + x / 5) % 16)];
             }));
  write_file(dir / "c4.ppm", ppm_of(637, 3, [&](int x, int y) {
               return ega[static_cast<size_t>((x + y) % 4 * 5)];
             }));
  write_file(dir / "c56.ppm", ppm_of(61, 4, [](int x, int y) {
               const int k = (x + 13 * y) % 56;
               return Rgb{uint8_t(k * 4), uint8_t(255 - k * 3), uint8_t(k * 37 % 256)};
             }));
  write_file(dir / "grad.ppm", ppm_of(37, 5, [](int x, int y) {
               return Rgb{uint8_t(x * 7), uint8_t(y * 50), uint8_t((x * y * 11) % 256)};
             }));
  std::string pbm = "P1\n637 3\n";
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 637; ++x) pbm += ((x / 3 + y) % 2 != 0 || x == 636) ? "1" : "0";
    pbm += "\n";
  }
  write_file(dir / "c2.pbm", pbm);
  // Sixteen greys of a depth map (plain heights 0..15), and a wider ramp.
  std::string pgm = "P2\n41 4\n15\n";
  for (int i = 0; i < 41 * 4; ++i) pgm += std::to_string(i * 5 % 16) + " ";
  write_file(dir / "heights.pgm", pgm + "\n");
  std::string ramp = "P2\n51 3\n255\n";
  for (int i = 0; i < 51 * 3; ++i) ramp += std::to_string(i * 5 % 256) + "\n";
  write_file(dir / "ramp.pgm", ramp);
}

constexpr const char* kToPpm = " | pamtopnm | ppmtoppm | pamdepth 255";
constexpr const char* kPil = "/usr/bin/python3 -c 'from PIL import Image; import sys; ";
constexpr const char* kPilRead =
    "/usr/bin/python3 -c 'from PIL import Image; import sys; im = Image.open(\"pic\")."
    "convert(\"RGB\"); sys.stdout.buffer.write(b\"P6 %d %d 255 \" % im.size + im.tobytes())'";

struct Case {
  const char* name;
  Decoder decoder;
  std::string make;       // writes `pic` from the sources
  std::string reference;  // reads `pic` into a raw PPM of maxval 255
  RowKind kind;
};

std::string netpbm(const std::string& reader) { return reader + " pic" + kToPpm; }

std::vector<Case> cases() {
  using viewer::decode_bmp;
  using viewer::decode_netpbm;
  using viewer::decode_pcx;
  const std::string pcx = netpbm("pcxtoppm");
  const std::string bmp = netpbm("bmptopnm");
  const std::string pnm = netpbm("cat");
  const std::string pil = std::string(kPil);
  auto pil_save = [&](const char* source, const char* mode, const char* file_type) {
    return pil + "Image.open(\"" + source + "\").convert(\"" + mode + "\").save(\"pic\", \"" +
           file_type + "\")'";
  };
  const auto I = RowKind::INDEXED, G = RowKind::GREY, C = RowKind::RGB;
  return {
      // PCX from netpbm: 16 colours in 4 planes of 1 bit, and packed in 1 plane of 4 bits.
      {"pcx planar 16", decode_pcx, "ppmtopcx c16.ppm > pic", pcx, I},
      {"pcx packed 16", decode_pcx, "ppmtopcx -packed c16.ppm > pic", pcx, I},
      {"pcx planes 2", decode_pcx, "ppmtopcx -planes 2 c4.ppm > pic", pcx, I},
      {"pcx packed 4", decode_pcx, "ppmtopcx -packed c4.ppm > pic", pcx, I},
      {"pcx two colours", decode_pcx, "ppmtopcx c2.pbm > pic", pcx, I},
      {"pcx 8 bit", decode_pcx, "ppmtopcx -8bit c56.ppm > pic", pcx, I},
      {"pcx 24 bit", decode_pcx, "ppmtopcx -24bit grad.ppm > pic", pcx, C},
      {"pcx PIL palette", decode_pcx, pil_save("c56.ppm", "P", "PCX"), kPilRead, I},
      {"pcx PIL grey", decode_pcx, pil_save("ramp.pgm", "L", "PCX"), kPilRead, I},
      {"pcx PIL bilevel", decode_pcx, pil_save("c2.pbm", "1", "PCX"), kPilRead, I},
      {"pcx PIL colour", decode_pcx, pil_save("grad.ppm", "RGB", "PCX"), kPilRead, C},
      // BMP from netpbm, Windows and OS/2 1.x headers.
      {"bmp 1 bit", decode_bmp, "ppmtobmp -bpp 1 c2.pbm > pic", bmp, I},
      {"bmp 4 bit", decode_bmp, "ppmtobmp -bpp 4 c16.ppm > pic", bmp, I},
      {"bmp 8 bit", decode_bmp, "ppmtobmp -bpp 8 c56.ppm > pic", bmp, I},
      {"bmp 24 bit", decode_bmp, "ppmtobmp -bpp 24 grad.ppm > pic", bmp, C},
      {"bmp os2 4 bit", decode_bmp, "ppmtobmp -os2 -bpp 4 c16.ppm > pic", bmp, I},
      {"bmp os2 24 bit", decode_bmp, "ppmtobmp -os2 -bpp 24 grad.ppm > pic", bmp, C},
      {"bmp PIL palette", decode_bmp, pil_save("c56.ppm", "P", "BMP"), kPilRead, I},
      {"bmp PIL grey", decode_bmp, pil_save("ramp.pgm", "L", "BMP"), kPilRead, I},
      {"bmp PIL bilevel", decode_bmp, pil_save("c2.pbm", "1", "BMP"), kPilRead, I},
      {"bmp PIL 24 bit", decode_bmp, pil_save("grad.ppm", "RGB", "BMP"), kPilRead, C},
      {"bmp PIL 32 bit", decode_bmp, pil_save("grad.ppm", "RGBA", "BMP"), kPilRead, C},
      // netpbm's own formats, plain and raw, at several maxvals.
      {"pbm plain", decode_netpbm, "cp c2.pbm pic", pnm, G},
      {"pbm raw", decode_netpbm, "pnmtopnm c2.pbm > pic", pnm, G},
      {"pgm plain", decode_netpbm, "cp heights.pgm pic", pnm, G},
      {"pgm raw", decode_netpbm, "pnmtopnm ramp.pgm > pic", pnm, G},
      {"pgm maxval 1000", decode_netpbm, "pamdepth 1000 ramp.pgm > pic", pnm, G},
      {"pgm 16 bit", decode_netpbm, "pamdepth 65535 ramp.pgm > pic", pnm, G},
      {"pgm plain 16 bit", decode_netpbm, "pamdepth 65535 ramp.pgm | pnmtoplainpnm > pic", pnm,
       G},
      {"ppm plain", decode_netpbm, "cp grad.ppm pic", pnm, C},
      {"ppm raw", decode_netpbm, "pnmtopnm grad.ppm > pic", pnm, C},
      {"ppm 16 bit", decode_netpbm, "pamdepth 65535 grad.ppm > pic", pnm, C},
      {"pam grayscale", decode_netpbm, "pamtopam < ramp.pgm > pic", pnm, G},
      {"pam blackandwhite", decode_netpbm, "pamtopam < c2.pbm > pic", pnm, G},
      {"pam rgb", decode_netpbm, "pamtopam < grad.ppm > pic", pnm, C},
      {"pam grayscale alpha", decode_netpbm,
       "pamstack -tupletype=GRAYSCALE_ALPHA ramp.pgm ramp.pgm > pic", pnm, G},
      {"pam rgb alpha", decode_netpbm,
       "pamdepth 65535 grad.ppm > g16; pgmmake 0.5 37 5 | pamdepth 65535 > a16;"
       " pamstack -tupletype=RGB_ALPHA g16 a16 > pic",
       pnm, C},
      // Comments between the header's numbers, and a second picture after the first.
      {"pgm comments, two pictures", decode_netpbm,
       "{ printf 'P5 # a depth map\\n51 #wide\\n3\\n# maxval next\\n255\\n'; pnmtopnm ramp.pgm |"
       " tail -c 153; pnmtopnm grad.ppm; } > pic",
       pnm, G},
  };
}

TEST(OwnDecoders, ReadPicturesAsNetpbmAndPilReadThem) {
  TempDir dir;
  write_sources(dir);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    shell(dir, "rm -f pic; " + c.make);
    const Reference want = parse_ppm(shell(dir, c.reference));
    const auto got = decode(c.decoder, dir / "pic");
    ASSERT_TRUE(got->ok) << got->reason;
    EXPECT_TRUE(got->sink.all_rows_once());
    EXPECT_EQ(got->sink.format.kind, c.kind);
    expect_same_pixels(got->sink, want);
  }
}

// Indexes are the file's own, not only their colours: a depth map keeps its heights.
TEST(OwnDecoders, KeepTheFilesIndexesAndGreys) {
  TempDir dir;
  write_sources(dir);
  shell(dir, "ppmtopcx -packed c16.ppm > packed.pcx; ppmtopcx c16.ppm > planar.pcx");
  const auto packed = decode(viewer::decode_pcx, dir / "packed.pcx");
  const auto planar = decode(viewer::decode_pcx, dir / "planar.pcx");
  ASSERT_TRUE(packed->ok && planar->ok);
  EXPECT_EQ(packed->sink.values, planar->sink.values);
  EXPECT_EQ(packed->sink.format.palette.size(), 16u);

  const auto heights = decode(viewer::decode_netpbm, dir / "heights.pgm");
  ASSERT_TRUE(heights->ok);
  // 0..15 at maxval 15 are the greys 0, 17, .. 255; PBM's 1 is black.
  EXPECT_EQ(heights->sink.value(0, 0), 0);
  EXPECT_EQ(heights->sink.value(1, 0), 5 * 17);
  EXPECT_EQ(heights->sink.value(3, 0), 15 * 17);
  const auto bits = decode(viewer::decode_netpbm, dir / "c2.pbm");
  ASSERT_TRUE(bits->ok);
  EXPECT_EQ(bits->sink.value(0, 0), 255);
  EXPECT_EQ(bits->sink.value(3, 0), 0);
  EXPECT_EQ(bits->sink.value(636, 0), 0);
}

// A PCX whose version has no palette (0, and 3), or whose palette is all black, was shown in
// the EGA's own 16 colours; a 2-colour one in black and white.
TEST(OwnDecoders, PcxWithoutAPaletteShowsTheEgasColours) {
  TempDir dir;
  const std::vector<Rgb> ega = ega_palette();
  for (int version : {0, 3, 5}) {
    for (int bits : {1, 4}) {
      SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(bits) + " bits");
      std::string pcx(128, '\0');
      pcx[0] = 0x0A;
      pcx[1] = static_cast<char>(version);
      pcx[2] = 1;
      pcx[3] = static_cast<char>(bits);
      pcx[8] = 15;  // 16 pixels wide, 1 high
      pcx[65] = 1;
      pcx[66] = 8;
      // Bytes of 0xC0 and over are written as runs of one.
      pcx += bits == 4 ? std::string("\x01\x23\x45\x67\x89\xab\xc1\xcd\xc1\xef", 10)
                       : std::string("\x5a\x0f\x00\x00\x00\x00\x00\x00", 8);
      write_file(dir / "p.pcx", pcx);
      const auto got = decode(viewer::decode_pcx, dir / "p.pcx");
      ASSERT_TRUE(got->ok) << got->reason;
      const std::vector<Rgb>& palette = got->sink.format.palette;
      ASSERT_EQ(palette.size(), bits == 4 ? 16u : 2u);
      for (size_t i = 0; i < palette.size(); ++i) {
        const Rgb want = bits == 4 ? ega[i] : i == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
        EXPECT_TRUE(palette[i].r == want.r && palette[i].g == want.g && palette[i].b == want.b)
            << "entry " << i;
      }
      for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(got->sink.value(x, 0), bits == 4 ? x : (0x5a0f >> (15 - x)) & 1) << x;
      }
    }
  }
}

// ---- BMP built byte by byte ----

std::string le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

struct BmpLayout {
  int width = 0;
  int height = 0;  // negative: top down
  int bits = 8;
  uint32_t compression = 0;
  uint32_t info_bytes = 40;
  std::string masks;    // after a 40-byte header, or inside a longer one
  std::string palette;  // entries of 4 bytes (3 for a 12-byte header)
  std::string pixels;
};

std::string bmp_file(const BmpLayout& s) {
  std::string info;
  if (s.info_bytes == 12) {
    info = le(12, 4) + le(s.width, 2) + le(s.height, 2) + le(1, 2) + le(s.bits, 2);
  } else {
    info = le(s.info_bytes, 4) + le(static_cast<uint32_t>(s.width), 4) +
           le(static_cast<uint32_t>(s.height), 4) + le(1, 2) + le(s.bits, 2) +
           le(s.compression, 4) + le(static_cast<uint32_t>(s.pixels.size()), 4) + le(2835, 4) +
           le(2835, 4) + le(0, 4) + le(0, 4);
    if (s.info_bytes >= 52) info += s.masks;
    info.resize(s.info_bytes, '\0');
  }
  const std::string after = s.info_bytes < 52 ? s.masks : "";
  const uint32_t offset = static_cast<uint32_t>(14 + info.size() + after.size() + s.palette.size());
  return "BM" + le(offset + static_cast<uint32_t>(s.pixels.size()), 4) + le(0, 4) + le(offset, 4) +
         info + after + s.palette + s.pixels;
}

// Sixteen entries, each told apart from the others.
std::string bmp_palette(int entries, int entry_bytes = 4) {
  std::string out;
  for (int i = 0; i < entries; ++i) {
    out += {char(i * 3), char(255 - i * 5), char(i * 11)};
    if (entry_bytes == 4) out += '\0';
  }
  return out;
}

std::vector<uint8_t> indexes_of(const RecordingSink& sink) { return sink.values; }

TEST(OwnDecoders, BmpRunLengthsDrawAsTheirCodesSay) {
  // 5 x 4, bottom row first: a run of 3, an end of line; 5 pixels as they are (padded to a
  // word); an end of line; a delta of 2 right and 1 up; a run of 2; the end of the picture.
  // Pixels the codes pass over are index 0.
  struct RleCase {
    const char* name;
    int bits;
    uint32_t compression;
    std::string codes;
  };
  const RleCase rle[] = {
      {"RLE8", 8, 1,
       std::string("\x03\x01\x00\x00"
                   "\x00\x05\x01\x02\x03\x04\x05\x00"
                   "\x00\x00"
                   "\x00\x02\x02\x01"
                   "\x02\x07"
                   "\x00\x01",
                   22)},
      {"RLE4", 4, 2,
       std::string("\x03\x11\x00\x00"
                   "\x00\x05\x12\x34\x50\x00"
                   "\x00\x00"
                   "\x00\x02\x02\x01"
                   "\x02\x77"
                   "\x00\x01",
                   20)},
  };
  const std::vector<uint8_t> want = {
      0, 0, 7, 7, 0,  // top: the run after the delta
      0, 0, 0, 0, 0,  // passed over by the delta
      1, 2, 3, 4, 5,  // as they are
      1, 1, 1, 0, 0,  // the run, then the end of the line
  };
  TempDir dir;
  for (const RleCase& c : rle) {
    SCOPED_TRACE(c.name);
    BmpLayout layout;
    layout.width = 5;
    layout.height = 4;
    layout.bits = c.bits;
    layout.compression = c.compression;
    layout.palette = bmp_palette(16);
    layout.pixels = c.codes;
    write_file(dir / "rle.bmp", bmp_file(layout));
    const auto got = decode(viewer::decode_bmp, dir / "rle.bmp");
    ASSERT_TRUE(got->ok) << got->reason;
    EXPECT_TRUE(got->sink.all_rows_once());
    EXPECT_EQ(indexes_of(got->sink), want);
    // Cut before the end of the picture: refused, in one line.
    layout.pixels = c.codes.substr(0, 12);
    write_file(dir / "cut.bmp", bmp_file(layout));
    const auto cut = decode(viewer::decode_bmp, dir / "cut.bmp");
    EXPECT_FALSE(cut->ok);
    EXPECT_EQ(cut->reason, "not a picture vpic can read (BMP: the file ends early)");
  }
}

// One 3 x 2 picture of 8-bit indexes under every header kind, bottom up and top down.
TEST(OwnDecoders, BmpHeadersOfEveryKindReadTheSamePicture) {
  const std::string bottom_up = std::string("\x04\x05\x06\x00", 4) + std::string("\x01\x02\x03\x00", 4);
  const std::string top_down = std::string("\x01\x02\x03\x00", 4) + std::string("\x04\x05\x06\x00", 4);
  const std::vector<uint8_t> want = {1, 2, 3, 4, 5, 6};
  TempDir dir;
  for (uint32_t info_bytes : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    for (bool down : {false, true}) {
      if (down && info_bytes == 12) continue;  // its height is unsigned
      SCOPED_TRACE(std::to_string(info_bytes) + (down ? " top down" : " bottom up"));
      BmpLayout layout;
      layout.width = 3;
      layout.height = down ? -2 : 2;
      layout.info_bytes = info_bytes;
      layout.palette = bmp_palette(16, info_bytes == 12 ? 3 : 4);
      layout.pixels = down ? top_down : bottom_up;
      if (info_bytes == 12) layout.palette = bmp_palette(256, 3);
      write_file(dir / "h.bmp", bmp_file(layout));
      const auto got = decode(viewer::decode_bmp, dir / "h.bmp");
      ASSERT_TRUE(got->ok) << got->reason;
      EXPECT_EQ(indexes_of(got->sink), want);
      ASSERT_GE(got->sink.format.palette.size(), 7u);
      // Stored blue first.
      EXPECT_EQ(got->sink.format.palette[6].r, 66);
      EXPECT_EQ(got->sink.format.palette[6].g, 225);
      EXPECT_EQ(got->sink.format.palette[6].b, 18);
    }
  }
}

// Bit fields: each channel from its mask, scaled to 8 bits rounded; 16 bits without fields are
// 5-5-5, 32 bits 8-8-8 with the top byte unused.
TEST(OwnDecoders, BmpBitFieldsGiveEachChannelItsMask) {
  struct FieldCase {
    const char* name;
    int bits;
    uint32_t compression;
    uint32_t info_bytes;
    std::string masks;
    std::vector<uint32_t> pixels;
    std::vector<Rgb> want;
  };
  const std::string m565 = le(0xF800, 4) + le(0x07E0, 4) + le(0x001F, 4);
  const std::string m_bgra = le(0x0000FF00, 4) + le(0x00FF0000, 4) + le(0xFF000000, 4) +
                             le(0x000000FF, 4);
  const FieldCase fields[] = {
      {"565 after the header", 16, 3, 40, m565, {0xF800, 0x07E0, 0x001F, 0x1234},
       {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {16, 69, 165}}},
      {"565 in a V5 header", 16, 3, 124, m565, {0xF800, 0x07E0, 0x001F, 0x1234},
       {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {16, 69, 165}}},
      {"555 by default", 16, 0, 40, "", {0x7C00, 0x03E0, 0x001F, 0x4210},
       {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {132, 132, 132}}},
      {"alpha fields", 32, 6, 40, m_bgra, {0x0000FF00, 0x00FF00FF, 0xFF000011, 0x12345678},
       {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x56, 0x34, 0x12}}},
      {"alpha fields in 56", 32, 3, 56, m_bgra, {0x0000FF00, 0x00FF00FF, 0xFF000011, 0x12345678},
       {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x56, 0x34, 0x12}}},
      {"8-8-8 by default", 32, 0, 40, "", {0xFFFF0000, 0x0000FF00, 0x000000FF, 0x00123456},
       {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x12, 0x34, 0x56}}},
  };
  TempDir dir;
  for (const FieldCase& c : fields) {
    SCOPED_TRACE(c.name);
    BmpLayout layout;
    layout.width = 4;
    layout.height = 1;
    layout.bits = c.bits;
    layout.compression = c.compression;
    layout.info_bytes = c.info_bytes;
    layout.masks = c.masks;
    if (c.compression == 3 && c.info_bytes == 40) layout.masks = c.masks.substr(0, 12);
    for (uint32_t p : c.pixels) layout.pixels += le(p, c.bits / 8);
    write_file(dir / "f.bmp", bmp_file(layout));
    const auto got = decode(viewer::decode_bmp, dir / "f.bmp");
    ASSERT_TRUE(got->ok) << got->reason;
    ASSERT_EQ(got->sink.format.kind, RowKind::RGB);
    for (int x = 0; x < 4; ++x) {
      const Rgb g = got->sink.shown(x, 0);
      const Rgb w = c.want[static_cast<size_t>(x)];
      EXPECT_TRUE(g.r == w.r && g.g == w.g && g.b == w.b)
          << "pixel " << x << ": " << int(g.r) << "," << int(g.g) << "," << int(g.b);
    }
  }
}

// ---- Refusals ----

// A header that claims more than the file holds is refused before `begin`, so before anything
// is allocated for the picture; so is one beyond the largest size. A file cut short after its
// header is refused too, in one line, whenever the decoder finds out.
TEST(OwnDecoders, RefuseLyingHeadersBeforeBeginning) {
  TempDir dir;
  write_sources(dir);
  auto pcx_header = [](int width, int height, int bits, int planes, int bytes_per_line) {
    std::string h(128, '\0');
    h[0] = 0x0A;
    h[1] = 5;
    h[2] = 1;
    h[3] = static_cast<char>(bits);
    h.replace(8, 2, le(static_cast<uint32_t>(width - 1), 2));
    h.replace(10, 2, le(static_cast<uint32_t>(height - 1), 2));
    h[65] = static_cast<char>(planes);
    h.replace(66, 2, le(static_cast<uint32_t>(bytes_per_line), 2));
    return h;
  };
  const std::string ends_early = "not a picture vpic can read (%s: the file ends early)";
  auto early = [&](const char* format) {
    std::string s = ends_early;
    return s.replace(s.find("%s"), 2, format);
  };
  BmpLayout huge_bmp;
  huge_bmp.width = 16000;
  huge_bmp.height = 16000;
  huge_bmp.bits = 24;
  BmpLayout over_bmp = huge_bmp;
  over_bmp.width = 70000;
  over_bmp.height = -30000;
  struct Refusal {
    const char* name;
    Decoder decoder;
    std::string bytes;
    std::string reason;
  };
  const Refusal refusals[] = {
      {"pcx of 148 bytes claiming 29501 x 26479", viewer::decode_pcx,
       pcx_header(29501, 26479, 1, 4, 3688) + std::string(20, '\x55'),
       viewer::too_large_picture(29501, 26479)},
      {"pcx of 148 bytes claiming 16384 x 16384", viewer::decode_pcx,
       pcx_header(16384, 16384, 1, 4, 2048) + std::string(20, '\xff'), early("PCX")},
      {"bmp header of 54 bytes claiming 16000 x 16000", viewer::decode_bmp, bmp_file(huge_bmp),
       early("BMP")},
      {"bmp beyond the largest size", viewer::decode_bmp, bmp_file(over_bmp),
       viewer::too_large_picture(70000, 30000)},
      {"raw pgm claiming 16000 x 16000", viewer::decode_netpbm,
       "P5 16000 16000 255\n" + std::string(100, 'x'), early("PGM")},
      {"plain ppm claiming 9000 x 9000", viewer::decode_netpbm,
       "P3 9000 9000 255\n" + std::string(100, '1'), early("PPM")},
      {"pam claiming 99999 x 2", viewer::decode_netpbm,
       "P7\nWIDTH 99999\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n",
       viewer::too_large_picture(99999, 2)},
      {"pbm of 18 digits", viewer::decode_netpbm, "P4 999999999999999999 1\n",
       "not a picture vpic can read (PBM: a number of the header is too large)"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    write_file(dir / "bad", r.bytes);
    const auto got = decode(r.decoder, dir / "bad");
    EXPECT_FALSE(got->ok);
    EXPECT_FALSE(got->sink.begun) << "began a picture the file cannot hold";
    EXPECT_EQ(got->reason, r.reason);
  }
}

// Real files cut short at any point, and malformed headers, each get one line; the rows handed
// over before the cut are each handed once.
TEST(OwnDecoders, RefuseCutAndMalformedFilesInOneLine) {
  TempDir dir;
  write_sources(dir);
  shell(dir,
        "ppmtopcx c16.ppm > a.pcx; ppmtopcx -8bit c56.ppm > b.pcx; ppmtobmp -bpp 4 c16.ppm > "
        "a.bmp; pnmtopnm grad.ppm > a.ppm; cp heights.pgm a.pgm; pamtopam < ramp.pgm > a.pam");
  const std::pair<const char*, Decoder> files[] = {
      {"a.pcx", viewer::decode_pcx},   {"b.pcx", viewer::decode_pcx},
      {"a.bmp", viewer::decode_bmp},   {"a.ppm", viewer::decode_netpbm},
      {"a.pgm", viewer::decode_netpbm}, {"a.pam", viewer::decode_netpbm},
  };
  for (const auto& [name, decoder] : files) {
    const std::string whole = read_file(dir / name);
    for (size_t cut : {size_t{0}, size_t{1}, size_t{10}, whole.size() / 3, whole.size() - 800,
                       whole.size() - 5}) {
      if (cut >= whole.size()) continue;
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      write_file(dir / "cut", whole.substr(0, cut));
      const auto got = decode(decoder, dir / "cut");
      EXPECT_FALSE(got->ok);
    }
  }
  struct Malformed {
    const char* name;
    Decoder decoder;
    std::string bytes;
    std::string reason;
  };
  std::string pcx_two_planes(128, '\0');
  pcx_two_planes[0] = 0x0A;
  pcx_two_planes[1] = 5;
  pcx_two_planes[2] = 1;
  pcx_two_planes[3] = 8;
  pcx_two_planes[65] = 2;
  pcx_two_planes[66] = 2;
  std::string pcx_short_lines = pcx_two_planes;
  pcx_short_lines[3] = 1;
  pcx_short_lines[65] = 1;
  pcx_short_lines[8] = 100;  // 101 pixels in lines of 2 bytes
  BmpLayout jpeg;
  jpeg.width = 2;
  jpeg.height = 2;
  jpeg.bits = 0;
  jpeg.compression = 4;
  jpeg.pixels = "xxxxxxxx";
  const std::string bmp_odd = "BM" + std::string(12, '\0') + le(200, 4) + std::string(200, '\0');
  const Malformed malformed[] = {
      {"pcx of 2 planes of 8 bits", viewer::decode_pcx, pcx_two_planes + "ab",
       "not a picture vpic can read (PCX: 2 planes of 8 bits)"},
      {"pcx lines too short", viewer::decode_pcx, pcx_short_lines + "ab",
       "not a picture vpic can read (PCX: the lines are shorter than the picture is wide)"},
      {"bmp compressed as JPEG", viewer::decode_bmp, bmp_file(jpeg),
       "not a picture vpic can read (BMP: 0 bits a pixel with compression 4)"},
      {"bmp header of 200 bytes", viewer::decode_bmp, bmp_odd,
       "not a picture vpic can read (BMP: an information header of 200 bytes)"},
      {"pgm sample over maxval", viewer::decode_netpbm, "P2 2 1 15 3 16\n",
       "not a picture vpic can read (PGM: a sample is larger than the maxval 15)"},
      {"pgm maxval 0", viewer::decode_netpbm, "P5 2 1 0\nab",
       "not a picture vpic can read (PGM: maxval 0 is not from 1 to 65535)"},
      {"pbm not a bit", viewer::decode_netpbm, "P1 2 1 0 2\n",
       "not a picture vpic can read (PBM: a pixel is not 0 or 1)"},
      {"pam rgb of depth 1", viewer::decode_netpbm,
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nx",
       "not a picture vpic can read (PAM: TUPLTYPE RGB with DEPTH 1)"},
      {"pam without a height", viewer::decode_netpbm,
       "P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\nx",
       "not a picture vpic can read (PAM: the header lacks WIDTH, HEIGHT, DEPTH or MAXVAL)"},
      {"empty", viewer::decode_netpbm, "P6",
       "not a picture vpic can read (PPM: the header is not whole)"},
  };
  for (const Malformed& m : malformed) {
    SCOPED_TRACE(m.name);
    write_file(dir / "bad", m.bytes);
    const auto got = decode(m.decoder, dir / "bad");
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(got->reason, m.reason);
  }
}

// ---- Through the programs ----

const TimeOfDay kClock{12, 34, 56, 78};

std::string ppm_of_indexes(int width, int height, const std::vector<Rgb>& palette,
                           const std::function<int(int, int)>& index) {
  return ppm_of(width, height, [&](int x, int y) { return palette[static_cast<size_t>(index(x, y))]; });
}

std::string pgm_raw(int width, int height, const std::function<int(int, int)>& grey) {
  std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out += static_cast<char>(grey(x, y));
  }
  return out;
}

// An RLE8 BMP of 64 x 40 in the EGA's colours. Its first 30 stored rows (the bottom ones) are a
// run of 8 pixels of the row's number, 5 pixels 1 to 5 as they are, a run of 10 of colour 15
// and an end of line; then a delta of 3 right and 2 up, a run of 4 of colour 9 and the end of
// the picture. The rest is never drawn, so index 0.
std::string rle8_bmp() {
  std::string codes;
  for (int row = 0; row < 30; ++row) {
    codes += {char(8), char(row % 16), char(0), char(5), char(1), char(2), char(3), char(4),
              char(5), char(0), char(10), char(15), char(0), char(0)};
  }
  codes += {char(0), char(2), char(3), char(2), char(4), char(9), char(0), char(1)};
  BmpLayout layout;
  layout.width = 64;
  layout.height = 40;
  layout.compression = 1;
  for (const Rgb& c : ega_palette()) layout.palette += {char(c.b), char(c.g), char(c.r), char(0)};
  layout.pixels = codes;
  return bmp_file(layout);
}

int rle8_level(int x, int y) {
  const int row = 39 - y;
  if (row < 30) {
    return x < 8 ? row % 16 : x < 13 ? x - 7 : x < 23 ? 15 : 0;
  }
  return row == 32 && x >= 3 && x < 7 ? 9 : 0;
}

// Each format as the viewer paints it for dotpx16, by the rule: a palette picture whose indexes
// fit keeps them and its palette, a grey one (a PBM, a PGM, a BMP of a grey palette) shows its
// greys as levels of the grey ramp, PBM's 1 as black.
TEST(OwnDecodersThroughThePrograms, EachFormatShowsByTheRule) {
  const std::vector<Rgb> ega = ega_palette();
  const std::vector<Rgb> greys = grey_palette(16);
  auto colours16 = [](int x, int y) { return (x / 3 + y / 4 + x * y % 5) % 16; };
  auto bits = [](int x, int y) { return (x / 8 + y / 5) % 2; };
  auto heights = [](int x, int y) { return (x + 2 * y) % 16; };
  auto four = [](int x, int y) { return (x / 16 + y / 10) % 4; };
  struct ProgramCase {
    const char* what;
    std::string name;
    std::function<void(const TempDir&)> make;
    int width, height;
    std::function<int(int, int)> level;
    std::vector<Rgb> palette;
  };
  auto netpbm_tool = [](const std::string& command, const std::string& source,
                        const std::string& source_bytes) {
    return [=](const TempDir& dir) {
      write_file(dir / source, source_bytes);
      shell(dir, command);
    };
  };
  std::string ega_ppm = "P3\n16 1\n255\n";
  for (const Rgb& c : ega) ega_ppm += std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\n";
  const std::string colours_ppm = ppm_of_indexes(637, 40, ega, colours16);
  std::string pbm = "P1\n64 40\n";
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 64; ++x) pbm += bits(x, y) != 0 ? "1 " : "0 ";
  }
  const ProgramCase cases[] = {
      {"ppmtopcx -packed, 16 colours", "packed.pcx",
       [&](const TempDir& dir) {
         write_file(dir / "ega.ppm", ega_ppm);
         netpbm_tool("ppmtopcx -packed -palette=ega.ppm c.ppm > packed.pcx", "c.ppm", colours_ppm)(dir);
       },
       637, 40, colours16, ega},
      {"ppmtopcx in planes, 637 wide", "planar.pcx",
       [&](const TempDir& dir) {
         write_file(dir / "ega.ppm", ega_ppm);
         netpbm_tool("ppmtopcx -palette=ega.ppm c.ppm > planar.pcx", "c.ppm", colours_ppm)(dir);
       },
       637, 40, colours16, ega},
      {"PBM: 1 is black", "bits.pbm", netpbm_tool("pnmtopnm p.pbm > bits.pbm", "p.pbm", pbm), 64, 40,
       [&](int x, int y) { return bits(x, y) != 0 ? 0 : 15; }, greys},
      {"BMP of 8 bits, a grey palette", "grey.bmp",
       netpbm_tool("ppmtobmp -bpp 8 g.pgm > grey.bmp", "g.pgm",
                   pgm_raw(64, 40, [&](int x, int y) { return 17 * heights(x, y); })),
       64, 40, heights, greys},
      {"BMP in RLE8", "rle.bmp", [](const TempDir& dir) { write_file(dir / "rle.bmp", rle8_bmp()); },
       64, 40, rle8_level, ega},
      {"PGM of four values", "few.pgm",
       [&](const TempDir& dir) {
         write_file(dir / "few.pgm", pgm_raw(64, 40, [&](int x, int y) {
                      return std::array{0, 68, 136, 255}[static_cast<size_t>(four(x, y))];
                    }));
       },
       64, 40, [&](int x, int y) { return std::array{0, 4, 8, 15}[static_cast<size_t>(four(x, y))]; },
       greys},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir);
    const RunResult r = run({bin("dotpx16"), c.name},
                            {{"DOTPX_VIDEO", "headless"},
                             {"DOTPX_CLOCK", "12:34:56.78"},
                             {"DOTPX_SNAPSHOT", dir / "shot.png"},
                             {"DOTPX_KEYS", "1:x"}},
                            dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const SnapshotImage shot = load(dir / "shot.png");
    Plane want(640, 350, 0);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) want.px[static_cast<size_t>(y) * 640 + x] = static_cast<uint8_t>(c.level(x, y));
    }
    // What dotpx16 draws before its first key check: the alignment dots.
    want = dotpx16_screen(want, kClock, Progress{0, 0, 0});
    expect_same_screen(shot, want.px, 640, 350, std::string("own-") + c.name);
    ASSERT_GE(shot.palette.size(), 16u);
    for (size_t k = 0; k < 16; ++k) {
      const Rgb g = shot.palette[k], w = c.palette[k];
      EXPECT_TRUE(g.r == w.r && g.g == w.g && g.b == w.b) << "palette entry " << k;
    }
  }
}

}  // namespace
}  // namespace dotpx::test
