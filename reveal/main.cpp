// SPDX-License-Identifier: GPL-2.0-or-later
// reveal: recovers the depth of a black-and-white random-dot stereogram, writes it as a grey
// image or a red/cyan anaglyph, and checks it against the picture it was made from.
//
// Exit status: 0 success, 1 a bad or mismatched file or too few matching pixels, 2 a usage error.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reveal/depth.h"
#include "reveal/files.h"
#include "reveal/render.h"

#ifndef DOTPX_VERSION
#define DOTPX_VERSION "unknown"
#endif

namespace {

using namespace dotpx::reveal;

constexpr int kUsageError = 2;
constexpr int kBadInput = 1;
// Below this share of clear pixels there is no stereogram of the layout in the file: real ones
// have most pixels clear, random dots and flat areas almost none.
constexpr double kMinClearShare = 0.25;

constexpr const char* kHelp = R"(Usage: reveal [OPTION]... STEREOGRAM.png
Recover the depth of a black-and-white random-dot stereogram, and check it against the picture
it was made from.

  --program NAME       the program that made it: dotpx16 (the default), dotpx16b or dotpx256;
                       sets the strip width, the largest height, the rebuilt pixels and how a
                       picture becomes heights
  --strip W            the strip width in pixels (the dots repeat W - height columns apart)
  --max-height H       the largest height to look for: below W, at most 63
  --against PICTURE    compare with the heights PICTURE gives, read as vpic reads it, and print
                       the share of rebuilt pixels whose height matches, overall and per height
  --min-match F        with --against, fail when that share is below F (default 0.9)
  -o, --output DEPTH.png
                       write the recovered depth as a grey picture: white near, grey =
                       height x 255 / H, black where nothing is rebuilt
  --anaglyph OUT.png   write a red/cyan anaglyph of the recovered depth (red left, cyan right)
  --help               show this help and exit
  --version            show the version and exit

The programs' stereograms are 640 x 350; their rows 10 to 349 are rebuilt, in columns 60 to 639
(dotpx16: strip 60, heights 0 to 15), 70 to 629 (dotpx16b: strip 70, heights 0 to 15) or 60 to
639 (dotpx256: strip 60, heights 0 to 27). A dotpx16 or dotpx16b picture is 640 x 350 and its
colour numbers are the heights; a dotpx256 picture is 320 x 200, its colour numbers divided by 9
and lowered as the program does, and enlarged by two.

--strip or --max-height without --program reads a stereogram of any other maker, of any size:
every row is rebuilt, from column W to the right edge, with the left W columns as the random
strip (the defaults are 60 and 15). The --against picture then has the stereogram's size, and
its colours are read as H + 1 levels, as vpic reads a picture into a mode of that many colours.
With --program, --strip and --max-height change only those numbers, and the rebuilt columns run
from W to the right edge.

Exit status: 0 success, 1 a bad or mismatched file or a share below --min-match, 2 a usage error.
)";

struct Options {
  std::optional<std::string> program;
  std::optional<int> strip_px;
  std::optional<int> max_height;
  std::optional<std::string> against;
  double min_match = 0.9;
  std::optional<std::string> depth_out;
  std::optional<std::string> anaglyph_out;
  std::string stereogram;
};

void say(const std::string& line) { std::fprintf(stderr, "reveal: %s\n", line.c_str()); }

int usage_error(const std::string& what) {
  say(what + " (see reveal --help)");
  return kUsageError;
}

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_share(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0.0 && value <= 1.0)) {
    return std::nullopt;
  }
  return value;
}

// Returns the exit status when the run ends here (help, version, a usage error), nullopt to go on.
std::optional<int> parse(int argc, char** argv, Options& options) {
  std::vector<std::string> files;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("reveal (dotpx) %s\n", DOTPX_VERSION);
      return 0;
    }
    // --name VALUE, --name=VALUE, -o VALUE, -oVALUE
    std::string name = arg, value;
    bool has_value = false;
    if (arg.rfind("--", 0) == 0) {
      if (const size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        has_value = true;
      }
    } else if (arg.size() > 2 && arg.rfind("-o", 0) == 0) {
      name = "-o";
      value = arg.substr(2);
      has_value = true;
    }
    static const char* const kWithValue[] = {"--program", "--strip",     "--max-height",
                                             "--against", "--min-match", "-o",
                                             "--output",  "--anaglyph"};
    bool known = false;
    for (const char* n : kWithValue) known = known || name == n;
    if (!known) return usage_error("unknown option '" + name + "'");
    if (!has_value) {
      if (i + 1 >= argc) return usage_error("option '" + name + "' needs a value");
      value = argv[++i];
    }

    if (name == "--program") {
      if (!program_layout(value)) {
        return usage_error("unknown program '" + value + "': dotpx16, dotpx16b or dotpx256");
      }
      options.program = value;
    } else if (name == "--strip") {
      const auto v = parse_int(value);
      if (!v || *v < 2 || *v > kMaxAnySidePx) {
        return usage_error("--strip needs a width of 2 to " + std::to_string(kMaxAnySidePx) +
                           " pixels, not '" + value + "'");
      }
      options.strip_px = v;
    } else if (name == "--max-height") {
      const auto v = parse_int(value);
      if (!v || *v < 0 || *v > kMaxHeightLimit) {
        return usage_error("--max-height needs a height of 0 to " +
                           std::to_string(kMaxHeightLimit) + ", not '" + value + "'");
      }
      options.max_height = v;
    } else if (name == "--min-match") {
      const auto v = parse_share(value);
      if (!v) return usage_error("--min-match needs a share from 0 to 1, not '" + value + "'");
      options.min_match = *v;
    } else if (name == "--against") {
      options.against = value;
    } else if (name == "-o" || name == "--output") {
      options.depth_out = value;
    } else {
      options.anaglyph_out = value;
    }
  }
  if (files.size() != 1) {
    return usage_error(files.empty()
                           ? "no stereogram given"
                           : "one stereogram at a time, not " + std::to_string(files.size()));
  }
  options.stereogram = files[0];
  return std::nullopt;
}

Layout choose_layout(const Options& options) {
  Layout layout;
  if (options.program || (!options.strip_px && !options.max_height)) {
    layout = *program_layout(options.program.value_or("dotpx16"));
    if (options.strip_px) {
      layout.strip_px = *options.strip_px;
      layout.end_column = 0;
    }
    if (options.max_height) layout.max_height = *options.max_height;
  } else {
    layout = any_layout(options.strip_px.value_or(60), options.max_height.value_or(15));
  }
  return layout;
}

// "dotpx16 stereogram (strip 60, heights 0 to 15)", "stereogram with strip 80, heights 0 to 20"
std::string describe(const Layout& layout) {
  const std::string numbers = "strip " + std::to_string(layout.strip_px) + ", heights 0 to " +
                              std::to_string(layout.max_height);
  return layout.program.empty() ? "stereogram with " + numbers
                                : layout.program + " stereogram (" + numbers + ")";
}

std::string percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * share);
  return text;
}

void print_comparison(const Comparison& c, const Layout& layout, const Region& region,
                      const Options& options) {
  std::printf("%s, a %s, against %s\n", options.stereogram.c_str(), describe(layout).c_str(),
              options.against->c_str());
  std::printf("%6s %9s %8s\n", "height", "pixels", "matched");
  for (size_t h = 0; h < c.by_height.size(); ++h) {
    const Tally& t = c.by_height[h];
    if (t.pixels > 0) std::printf("%6zu %9ld %8s\n", h, t.pixels, percent(t.share()).c_str());
  }
  std::printf("%6s %9ld %8s\n", "all", c.all.pixels, percent(c.all.share()).c_str());
  // A strip that went wrong on its own (a renderer that stops early, say) shows here.
  const Tally* worst = nullptr;
  size_t worst_strip = 0;
  for (size_t k = 0; k < c.by_strip.size(); ++k) {
    const Tally& t = c.by_strip[k];
    if (t.pixels > 0 && (worst == nullptr || t.share() < worst->share())) {
      worst = &t;
      worst_strip = k;
    }
  }
  if (worst != nullptr) {
    const int first = static_cast<int>(worst_strip) * layout.strip_px;
    const int last = std::min(first + layout.strip_px, region.end_column) - 1;
    std::printf("worst strip: %zu (columns %d to %d), %s\n", worst_strip, first, last,
                percent(worst->share()).c_str());
  }
}

int run(const Options& options) {
  const Layout layout = choose_layout(options);
  if (layout.max_height >= layout.strip_px) {
    say("the largest height, " + std::to_string(layout.max_height) +
        ", must be smaller than the strip, " + std::to_string(layout.strip_px) +
        " (see --max-height)");
    return kUsageError;
  }
  std::string reason;
  Grid<uint8_t> dots;
  if (!load_stereogram(options.stereogram, layout, dots, reason)) {
    say(options.stereogram + ": " + reason);
    return kBadInput;
  }
  Grid<uint8_t> expected;
  if (options.against) {
    Grid<uint8_t> levels;
    if (!load_picture_levels(*options.against, layout, dots.width_px, dots.height_px, levels,
                             reason)) {
      say(*options.against + ": " + reason);
      return kBadInput;
    }
    expected = expected_heights(levels, layout, dots.width_px, dots.height_px);
  }

  const Depth depth = recover_depth(dots, layout);
  if (depth.clear_share() < kMinClearShare) {
    say(options.stereogram + ": no " + describe(layout) + " in it (only " +
        percent(depth.clear_share()) + " of the rebuilt pixels show one clear height)");
    return kBadInput;
  }
  if (options.depth_out &&
      !write_grey_png(*options.depth_out, depth_image(depth.height, layout.max_height), reason)) {
    say(*options.depth_out + ": " + reason);
    return kBadInput;
  }
  if (options.anaglyph_out &&
      !write_rgb_png(*options.anaglyph_out, render_anaglyph(depth.height, layout.max_height),
                     reason)) {
    say(*options.anaglyph_out + ": " + reason);
    return kBadInput;
  }

  if (!options.against) {
    std::printf("%s: a %s; %s of the rebuilt pixels show one clear height\n",
                options.stereogram.c_str(), describe(layout).c_str(),
                percent(depth.clear_share()).c_str());
    return 0;
  }
  const Comparison comparison = compare_depth(depth.height, expected, layout);
  print_comparison(comparison, layout, rebuilt_region(layout, dots.width_px, dots.height_px),
                   options);
  if (comparison.all.share() < options.min_match) {
    say(options.stereogram + ": only " + percent(comparison.all.share()) +
        " of the rebuilt pixels have the height of " + *options.against + " (at least " +
        percent(options.min_match) + " wanted)");
    return kBadInput;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const auto status = parse(argc, argv, options)) return *status;
  return run(options);
}
