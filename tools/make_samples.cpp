// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the bundled sample pictures: samples/shapes16.png (640 x 350, 16 colours) and
// samples/dome256.png (320 x 200, 256 colours). A colour number is a height, so each picture is
// a small landscape of flat and rounded shapes at several heights.
//
//   build/bin/make_samples samples
#include <png.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Picture {
  int width, height;
  std::vector<unsigned char> index;
  std::vector<png_color> palette;
  unsigned char& at(int x, int y) { return index[static_cast<size_t>(y) * width + x]; }
};

bool save(const Picture& p, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, p.width, p.height, p.palette.size() <= 16 ? 4 : 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_PLTE(png, info, p.palette.data(), static_cast<int>(p.palette.size()));
  png_write_info(png, info);
  png_set_packing(png);
  for (int y = 0; y < p.height; ++y) {
    png_write_row(png, p.index.data() + static_cast<size_t>(y) * p.width);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

Picture shapes16() {
  Picture p{640, 350, std::vector<unsigned char>(640 * 350, 0), {}};
  // The standard EGA colours, so the picture shows as the 16-colour screen would show it.
  const int ega[16][3] = {{0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
                          {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
                          {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
                          {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};
  for (auto& c : ega) {
    p.palette.push_back(png_color{static_cast<png_byte>(c[0]), static_cast<png_byte>(c[1]),
                                  static_cast<png_byte>(c[2])});
  }
  for (int y = 0; y < 350; ++y) {
    for (int x = 0; x < 640; ++x) {
      unsigned char h = 0;
      // A stepped pyramid: five terraces, heights 3 to 11.
      const int d = std::max(std::abs(x - 200), std::abs(y - 190) * 4 / 3);
      if (d < 110) h = static_cast<unsigned char>(3 + 2 * ((110 - d) / 23));
      // A dome, heights rising to 15 at its centre.
      const double r = std::hypot(x - 460.0, (y - 150.0) * 1.3);
      if (r < 95) h = static_cast<unsigned char>(std::lround(6 + 9 * std::sqrt(1 - (r / 95) * (r / 95))));
      // A floating ring at height 13 and a low slab at height 2.
      const double ring = std::hypot(x - 470.0, (y - 290.0) * 1.4);
      if (ring > 32 && ring < 48) h = 13;
      if (x >= 90 && x < 600 && y >= 318 && y < 340 && h == 0) h = 2;
      p.at(x, y) = h;
    }
  }
  return p;
}

Picture dome256() {
  Picture p{320, 200, std::vector<unsigned char>(320 * 200, 0), {}};
  // A warm gradient from black: index k is a little brighter than k - 1.
  for (int k = 0; k < 256; ++k) {
    p.palette.push_back(png_color{static_cast<png_byte>(k), static_cast<png_byte>(k * 3 / 4),
                                  static_cast<png_byte>(k / 3)});
  }
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      int h = 1;  // the ground, lowered to 0 by the capture
      const double r = std::hypot(x - 120.0, y - 90.0);
      if (r < 60) h = 1 + static_cast<int>(std::lround(22 * std::sqrt(1 - (r / 60) * (r / 60))));
      // A staircase of four blocks on the right.
      if (x >= 200 && x < 290 && y >= 40 && y < 150) h = 5 + 4 * ((x - 200) / 23);
      // A thin bar in front of everything.
      if (y >= 150 && y < 160 && x >= 50 && x < 280) h = 26;
      p.at(x, y) = static_cast<unsigned char>(9 * h);
    }
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "samples";
  if (!save(shapes16(), dir + "/shapes16.png") || !save(dome256(), dir + "/dome256.png")) {
    std::fprintf(stderr, "make_samples: cannot write the samples in %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
