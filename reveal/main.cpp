// SPDX-License-Identifier: GPL-2.0-or-later
// reveal: recovers the depth of a random-dot stereogram, writes it as a grey image or a red/cyan
// anaglyph, and checks it against the picture it was made from.
//
// With --program it reads the stereograms of the programs here exactly as they are made; without
// it, a stereogram of any maker, whose repeats, linked pixels and placement of depth it finds
// itself (any_stereogram.h).
//
// Exit status: 0 success, 1 a bad or mismatched file, too few matching pixels or a failed write,
// 2 a usage error.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reveal/any_stereogram.h"
#include "reveal/depth.h"
#include "reveal/files.h"
#include "reveal/input.h"
#include "reveal/output.h"
#include "reveal/render.h"

#ifndef DOTPX_VERSION
// Used when the build does not define a version. It must be a string literal, as --version prints
// it with %s.
#define DOTPX_VERSION "unknown"
#endif

namespace {

using namespace dotpx::reveal;
using dotpx::Rgb;

// These two values are the exit statuses themselves: functions return them up to main unchanged.
// kBadInput also stands for outputs that cannot be written.
constexpr int kUsageError = 2;
constexpr int kBadInput = 1;
// Below this share of clear pixels there is no stereogram of the layout in the file: real ones
// have most pixels clear, random dots and flat areas almost none.
constexpr double kMinClearShare = 0.25;
// Below this share of linked pixels a picture of any maker holds no stereogram.
constexpr double kMinLinkedShare = 0.25;

// Plain text that nothing checks against the code: the default of 0.9, the height limit of 63 and
// the layouts' numbers have to be changed here by hand when they change elsewhere.
constexpr const char* kHelp = R"(Usage: reveal [OPTION]... STEREOGRAM
Recover the depth hidden in a random-dot stereogram of any maker, and check it against the
picture it was made from. STEREOGRAM is a PNG, a JPEG or any picture vpic reads; - reads it from
standard input (a pipe or a process substitution works as well).

  --program NAME       the stereogram is one of these programs': dotpx16, dotpx16b or dotpx256;
                       their strip, heights, rebuilt pixels and rule for a picture's heights
                       are used as they are, and only black-and-white dots are read
  --strip W            a hint: the longest repeat is about W pixels, which the search reaches
                       should it lie beyond half the width or 1024 (with --program: the strip)
  --max-height H       a hint: the nearest repeat is about W - H pixels (with --program: the
                       largest height, below W, at most 63)
  --against DEPTH      compare with the depth map DEPTH, read as vpic reads it, and print the
                       share of linked pixels that agree after the best monotone mapping of the
                       recovered levels onto the map's (with --program: of rebuilt pixels whose
                       height is the picture's, overall and per height)
  --min-match F        with --against, fail when that share is below F (default 0.9)
  -o, --output DEPTH   write the recovered depth as a grey picture: white near, black far, the
                       levels found spread over 0 to 255; - is standard output
  --anaglyph OUT       write a red/cyan anaglyph of the recovered depth (red left, cyan right)
  --linked MASK        write which pixels carry a depth of their own: white linked, black not
                       (with --program: the rebuilt pixels)
  --pam                write netpbm pictures instead of PNG: PGM (depth, mask), PPM (anaglyph)
  -h, --help           show this help and exit
  -V, --version        show the version and exit

Without --program, reveal finds the stereogram's own geometry: the range of its repeats (near is
the shorter repeat, shown white), which pixels repeat an earlier one exactly (or, in a JPEG,
whose small window clearly matches one further left), and whether the maker puts a pair's depth
at its right pixel, its left one or between them. One line tells what it found, such as
"repeat 45 to 60 pixels, 16 levels". Pixels that no pair reaches take the farther depth beside
them.

The programs' stereograms are 640 x 350; their rows 10 to 349 are rebuilt, in columns 60 to 639
(dotpx16: strip 60, heights 0 to 15), 70 to 629 (dotpx16b: strip 70, heights 0 to 15) or 60 to
639 (dotpx256: strip 60, heights 0 to 27). A dotpx16 or dotpx16b picture is 640 x 350 and its
colour numbers are the heights; a dotpx256 picture is 320 x 200, its colour numbers divided by 9
and lowered as the program does, and enlarged by two. With --program, --strip and --max-height
change only those numbers, and the rebuilt columns run from W to the right edge.

Exit status: 0 success; 1 a bad or mismatched file, no stereogram in it, a share below
--min-match, or an output that cannot be written; 2 a usage error.
)";

// An empty optional means the option was not given, which differs from any value: --max-height 0
// is a real choice with --program. Whether `program` is set decides between run_program and
// run_any.
struct Options {
  std::optional<std::string> program;
  std::optional<int> strip_px;
  std::optional<int> max_height;
  std::optional<std::string> against;
  double min_match = 0.9;
  std::optional<std::string> depth_out;
  std::optional<std::string> anaglyph_out;
  std::optional<std::string> linked_out;
  PictureFormat format = PictureFormat::PNG;
  std::string stereogram;
};

// Goes to standard error, so messages never mix with a picture or a report on standard output.
void say(const std::string& line) { std::fprintf(stderr, "reveal: %s\n", line.c_str()); }

// Returns the status after speaking, so that a caller can end with it in one return.
int usage_error(const std::string& what) {
  say(what + " (see reveal --help)");
  return kUsageError;
}

// Accepts the text only if all of it is a number: "60px" stops at the p and is refused, as are an
// empty text, a leading plus or space, and a value too large for int.
std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_share(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Written as a negated test so that NaN, which from_chars can read and which compares false with
  // everything, is refused along with values outside 0 to 1.
  if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0.0 && value <= 1.0)) {
    return std::nullopt;
  }
  return value;
}

// Standard output, checked: a help text that cannot be written is a failed run.
int finish_standard_output() {
  // Output is buffered, so a full disk may show only at the flush; ferror also catches an earlier
  // write that failed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    say(std::string("standard output: cannot be written (") + std::strerror(errno) + ")");
    return kBadInput;
  }
  return 0;
}

// Returns the exit status when the run ends here (help, version, a usage error), nullopt to go on.
std::optional<int> parse(int argc, char** argv, Options& options) {
  // Starting at 256 keeps the long options' numbers clear of every character getopt can return for
  // a short one.
  enum : int { PROGRAM = 256, STRIP, MAX_HEIGHT, AGAINST, MIN_MATCH, ANAGLYPH, LINKED, PAM };
  static const option kLong[] = {
      {"program", required_argument, nullptr, PROGRAM},
      {"strip", required_argument, nullptr, STRIP},
      {"max-height", required_argument, nullptr, MAX_HEIGHT},
      {"against", required_argument, nullptr, AGAINST},
      {"min-match", required_argument, nullptr, MIN_MATCH},
      {"output", required_argument, nullptr, 'o'},
      {"anaglyph", required_argument, nullptr, ANAGLYPH},
      {"linked", required_argument, nullptr, LINKED},
      {"pam", no_argument, nullptr, PAM},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the words below are reveal's own
  optind = 1;
  // The option as typed, without a value joined to it.
  auto typed = [&] {
    // getopt has already moved past the word at fault, so it is one before optind. "--strip=x" is
    // cut to "--strip" and "-ofile" to "-o".
    std::string word = argv[optind - 1];
    if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
    return word.size() > 2 ? word.substr(0, 2) : word;
  };
  // The leading colon makes getopt return ':' for a missing value, which is how that case gets a
  // message of its own. An option given twice keeps its last value.
  for (int c; (c = getopt_long(argc, argv, ":ho:V", kLong, nullptr)) != -1;) {
    // optarg is null for options without a value, and a string must not be built from a null
    // pointer.
    const std::string value = optarg != nullptr ? optarg : "";
    switch (c) {
      case 'h':
        std::fputs(kHelp, stdout);
        return finish_standard_output();
      case 'V':
        std::printf("reveal (dotpx) %s\n", DOTPX_VERSION);
        return finish_standard_output();
      case ':':
        return usage_error("option '" + typed() + "' needs a value");
      case '?':
        return usage_error("unknown option '" +
                           (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : typed()) +
                           "'");
      case PROGRAM:
        // Checked here so that program_choice can later dereference the layout without a test.
        if (!program_layout(value)) {
          return usage_error("unknown program '" + value + "': dotpx16, dotpx16b or dotpx256");
        }
        options.program = value;
        break;
      case STRIP: {
        const auto v = parse_int(value);
        // The bounds here are those of any picture; whether the height is below the strip can be
        // judged only once the layout is known, in run_program.
        if (!v || *v < 2 || *v > kMaxAnySidePx) {
          return usage_error("--strip needs a width of 2 to " + std::to_string(kMaxAnySidePx) +
                             " pixels, not '" + value + "'");
        }
        options.strip_px = v;
        break;
      }
      case MAX_HEIGHT: {
        const auto v = parse_int(value);
        if (!v || *v < 0 || *v >= kMaxAnySidePx) {
          return usage_error("--max-height needs a height of 0 to " +
                             std::to_string(kMaxAnySidePx - 1) + ", not '" + value + "'");
        }
        options.max_height = v;
        break;
      }
      case MIN_MATCH: {
        const auto v = parse_share(value);
        if (!v) return usage_error("--min-match needs a share from 0 to 1, not '" + value + "'");
        options.min_match = *v;
        break;
      }
      case AGAINST:
        options.against = value;
        break;
      case 'o':
        options.depth_out = value;
        break;
      case ANAGLYPH:
        options.anaglyph_out = value;
        break;
      case LINKED:
        options.linked_out = value;
        break;
      case PAM:
        options.format = PictureFormat::NETPBM;
        break;
      default:
        return usage_error("unknown option '" + typed() + "'");
    }
  }
  // The programs' heights are bits of one word; for any other stereogram it is only a hint.
  if (options.program && options.max_height && *options.max_height > kMaxHeightLimit) {
    return usage_error("--max-height needs a height of 0 to " + std::to_string(kMaxHeightLimit) +
                       " with --program, not " + std::to_string(*options.max_height));
  }
  // getopt_long moves the options in front, so what is left from optind on are the files, wherever
  // they were typed.
  const int files = argc - optind;
  if (files != 1) {
    return usage_error(files == 0 ? "no stereogram given"
                                  : "one stereogram at a time, not " + std::to_string(files));
  }
  options.stereogram = argv[optind];
  int to_standard_output = 0;
  for (const auto* out : {&options.depth_out, &options.anaglyph_out, &options.linked_out}) {
    // Adds 1 for each output that is "-". Two pictures written one after the other to the same
    // stream could not be told apart by a reader.
    to_standard_output += *out && **out == "-";
  }
  if (to_standard_output > 1) return usage_error("only one picture can go to standard output");
  // Standard input can be read only once: the first Input would take it all and leave the second
  // empty.
  if (options.stereogram == "-" && options.against && *options.against == "-") {
    return usage_error("the stereogram and the depth map cannot both come from standard input");
  }
  return std::nullopt;
}

// The layout of --program, with the numbers --strip and --max-height change.
Layout program_choice(const Options& options) {
  Layout layout = *program_layout(*options.program);
  if (options.strip_px) {
    layout.strip_px = *options.strip_px;
    // A layout's own end fits its own strip, as dotpx16b's column 629 does for 70. With another
    // strip the rebuilt columns run from W to the right edge, as the help says, so the fixed end
    // is dropped.
    layout.end_column = 0;
  }
  if (options.max_height) layout.max_height = *options.max_height;
  return layout;
}

// "dotpx16 stereogram (strip 60, heights 0 to 15)"
std::string describe_layout(const Layout& layout) {
  const std::string numbers = "strip " + std::to_string(layout.strip_px) + ", heights 0 to " +
                              std::to_string(layout.max_height);
  return layout.program + " stereogram (" + numbers + ")";
}

std::string percent(double share) {
  char text[16];
  // One decimal place, so 0.1234 gives 12.3%. The longest share, 100.0%, fits the buffer easily.
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * share);
  return text;
}

// Where the report goes: standard output, unless a picture goes there; then standard error,
// each line starting with the program's name.
struct Report {
  std::FILE* to = stdout;
  template <typename... Args>
  void line(const char* format, Args... args) const {
    if (to == stderr) std::fputs("reveal: ", to);
    std::fprintf(to, format, args...);
  }
};

Report report_for(const Options& options) {
  // One output on "-" is enough to move the whole report, since a single text line in standard
  // output would spoil the picture there.
  for (const auto* out : {&options.depth_out, &options.anaglyph_out, &options.linked_out}) {
    if (*out && **out == "-") return Report{stderr};
  }
  return Report{stdout};
}

void print_comparison(const Report& report, const Comparison& c, const Layout& layout,
                      const Region& region, const std::string& stereogram,
                      const std::string& against) {
  report.line("%s, a %s, against %s\n", stereogram.c_str(), describe_layout(layout).c_str(),
              against.c_str());
  report.line("%6s %9s %8s\n", "height", "pixels", "matched");
  // Heights that no pixel has are left out of the table, so gaps in its first column are normal
  // and a share is asked only where there are pixels.
  for (size_t h = 0; h < c.by_height.size(); ++h) {
    const Tally& t = c.by_height[h];
    if (t.pixels > 0) report.line("%6zu %9ld %8s\n", h, t.pixels, percent(t.share()).c_str());
  }
  report.line("%6s %9ld %8s\n", "all", c.all.pixels, percent(c.all.share()).c_str());
  // A strip that went wrong on its own (a renderer that stops early, say) shows here.
  const Tally* worst = nullptr;
  size_t worst_strip = 0;
  for (size_t k = 0; k < c.by_strip.size(); ++k) {
    const Tally& t = c.by_strip[k];
    // Strips without counted pixels are passed over, and the strict comparison keeps the leftmost
    // of equally bad ones.
    if (t.pixels > 0 && (worst == nullptr || t.share() < worst->share())) {
      worst = &t;
      worst_strip = k;
    }
  }
  if (worst != nullptr) {
    const int first = static_cast<int>(worst_strip) * layout.strip_px;
    // The last strip may be cut short by the region. With strip 60 and an end at 640, strip 2
    // covers columns 120 to 179, while strip 10 covers 600 to 639.
    const int last = std::min(first + layout.strip_px, region.end_column) - 1;
    report.line("worst strip: %zu (columns %d to %d), %s\n", worst_strip, first, last,
                percent(worst->share()).c_str());
  }
}

// Writes the pictures asked for; false after saying why.
bool write_outputs(const Options& options, const Grid<uint8_t>& depth, const Grid<Rgb>* anaglyph,
                   const Grid<uint8_t>* linked) {
  std::string reason;
  if (options.depth_out && !write_grey(*options.depth_out, depth, options.format, reason)) {
    say(output_name(*options.depth_out) + ": " + reason);
    return false;
  }
  if (options.anaglyph_out && anaglyph != nullptr &&
      !write_rgb(*options.anaglyph_out, *anaglyph, options.format, reason)) {
    say(output_name(*options.anaglyph_out) + ": " + reason);
    return false;
  }
  if (options.linked_out && linked != nullptr &&
      !write_grey(*options.linked_out, *linked, options.format, reason)) {
    say(output_name(*options.linked_out) + ": " + reason);
    return false;
  }
  return true;
}

// A stereogram of one of the programs, read exactly as they make it.
int run_program(const Options& options, const Input& input, const Input* against) {
  const Layout layout = program_choice(options);
  // Tested after the options are merged, since --strip alone can break the rule: dotpx256 has
  // heights to 27, so --strip 20 is refused unless --max-height is lowered too. That makes it a
  // usage error, not a bad file.
  if (layout.max_height >= layout.strip_px) {
    say("the largest height, " + std::to_string(layout.max_height) +
        ", must be smaller than the strip, " + std::to_string(layout.strip_px) +
        " (see --max-height)");
    return kUsageError;
  }
  const Report report = report_for(options);
  std::string reason;
  Grid<uint8_t> dots;
  if (!load_stereogram(input.path(), layout, dots, reason)) {
    say(input.name() + ": " + reason);
    return kBadInput;
  }
  Grid<uint8_t> expected;
  // The map is read before the depth is recovered, so a bad map ends the run before that work and
  // before any picture is written.
  if (against != nullptr) {
    Grid<uint8_t> levels;
    if (!load_picture_levels(against->path(), layout, dots.width_px, dots.height_px, levels,
                             reason)) {
      say(against->name() + ": " + reason);
      return kBadInput;
    }
    expected = expected_heights(levels, layout, dots.width_px, dots.height_px);
  }

  const Depth depth = recover_depth(dots, layout);
  // Nothing is written or compared unless enough pixels are clear: a file that merely has the
  // right size and two colours would still yield heights, but meaningless ones.
  if (depth.clear_share() < kMinClearShare) {
    say(input.name() + ": no " + describe_layout(layout) + " in it (only " +
        percent(depth.clear_share()) + " of the rebuilt pixels show one clear height)");
    return kBadInput;
  }
  Grid<Rgb> anaglyph;
  // Rendered only on request; otherwise the grid stays empty, and write_outputs does not touch it
  // because anaglyph_out is not set.
  if (options.anaglyph_out) anaglyph = render_anaglyph(depth.height, layout.max_height);
  // Every rebuilt pixel carries a height of its own.
  Grid<uint8_t> mask(dots.width_px, dots.height_px);
  const Region region = rebuilt_region(layout, dots.width_px, dots.height_px);
  for (int y = region.first_row; y < region.end_row; ++y) {
    for (int x = region.first_column; x < region.end_column; ++x) mask.at(x, y) = 255;
  }
  // The pictures are written before the comparison, so they are there to look at even when the
  // share turns out below --min-match.
  if (!write_outputs(options, depth_image(depth.height, layout.max_height), &anaglyph, &mask)) {
    return kBadInput;
  }

  if (against == nullptr) {
    report.line("%s: a %s; %s of the rebuilt pixels show one clear height\n",
                input.name().c_str(), describe_layout(layout).c_str(),
                percent(depth.clear_share()).c_str());
    return 0;
  }
  const Comparison comparison = compare_depth(depth.height, expected, layout);
  print_comparison(report, comparison, layout, region, input.name(), against->name());
  // A share equal to the minimum passes. With the default 0.9, 899 matching pixels of 1000 fail
  // and 900 do not.
  if (comparison.all.share() < options.min_match) {
    say(input.name() + ": only " + percent(comparison.all.share()) +
        " of the rebuilt pixels have the height of " + against->name() + " (at least " +
        percent(options.min_match) + " wanted)");
    return kBadInput;
  }
  return 0;
}

// A progress line on a terminal, once the work has taken a second.
class ProgressLine {
 public:
  // Whether standard error is a terminal is asked once, at the start, and so is the time from
  // which the quiet first second counts.
  explicit ProgressLine(std::string name)
      : name_(std::move(name)), shown_(isatty(STDERR_FILENO) == 1),
        start_(std::chrono::steady_clock::now()) {}
  ~ProgressLine() {
    // Goes back to the line's start and erases it, so the next message begins on a clean line. A
    // run that drew nothing leaves no control codes behind.
    if (drawn_) std::fputs("\r\033[K", stderr);
  }
  // Copying is barred because the callback holds this object's address and the destructor erases
  // the one line it drew.
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  Progress callback() {
    // An empty callback is how the decoder is told that nobody is watching, as when standard error
    // goes to a file.
    if (!shown_) return {};
    return [this](double done) {
      if (std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
      // The carriage return overwrites the previous line and there is no newline, so it is flushed
      // by hand. `done` is a fraction: 0.456 shows as 46%.
      std::fprintf(stderr, "\rreveal: %s: decoding, %3d%% done", name_.c_str(),
                   static_cast<int>(std::lround(100 * done)));
      std::fflush(stderr);
      drawn_ = true;
    };
  }

 private:
  std::string name_;
  bool shown_;
  std::chrono::steady_clock::time_point start_;
  bool drawn_ = false;
};

const char* placement_words(Placement placement) {
  switch (placement) {
    case Placement::RIGHT:
      return "the depth at the right pixel of each pair";
    case Placement::LEFT:
      return "the depth at the left pixel of each pair";
    case Placement::MIDDLE:
      return "the depth between the two pixels of each pair";
  }
  // Reached only by a value that is none of the three; it gives %s in the report an empty text to
  // print.
  return "";
}

// A stereogram of any maker: its geometry is found, not given.
int run_any(const Options& options, const Input& input, const Input* against) {
  const Report report = report_for(options);
  std::string reason;
  Dots dots;
  if (!load_any_stereogram(input.path(), dots, reason)) {
    say(input.name() + ": " + reason);
    return kBadInput;
  }
  Grid<uint8_t> map;
  if (against != nullptr) {
    // The map is read into as many levels as a picture can hold, at the stereogram's size.
    Layout layout;
    // Only the number of levels is chosen; the layout names no program and no picture size of its
    // own, so the map must have the stereogram's size.
    layout.picture_colours = 256;
    if (!load_picture_levels(against->path(), layout, dots.width_px, dots.height_px, map,
                             reason)) {
      say(against->name() + ": " + reason);
      return kBadInput;
    }
  }
  Hints hints;
  // 0 stands for a hint that was not given. Unlike with --program, the two numbers only guide the
  // search and are not checked against each other.
  hints.strip_px = options.strip_px.value_or(0);
  hints.max_height = options.max_height.value_or(0);
  Found found;
  {
    // The inner block ends the progress line before anything else is printed: its destructor
    // clears the line, and the callback, which points into it, is no longer used by then.
    ProgressLine progress(input.name());
    found = decode_any(dots, hints, 0, progress.callback());
  }
  // The decoder returns its best guess for any input, so this share is what tells a stereogram
  // from an ordinary picture.
  if (found.linked_share() < kMinLinkedShare) {
    say(input.name() + ": no random-dot stereogram found in it (only " +
        percent(found.linked_share()) + " of its pixels repeat another at one clear distance)");
    return kBadInput;
  }
  const int range = found.depth_range();
  Grid<Rgb> anaglyph;
  // A stereogram of one flat level can have a range of 0; the anaglyph is then given 1 as its
  // largest height.
  if (options.anaglyph_out) anaglyph = render_anaglyph(found.level, std::max(range, 1));
  Grid<uint8_t> mask;
  if (options.linked_out) {
    mask = found.linked;
    // The decoder marks linked pixels with nonzero values; they become 255 so that the mask shows
    // as pure white on black.
    for (uint8_t& v : mask.cells) v = v ? 255 : 0;
  }
  if (!write_outputs(options, depth_image(found.level, range), &anaglyph, &mask)) {
    return kBadInput;
  }
  report.line("%s: %s; %s of its pixels linked, %s\n", input.name().c_str(),
              describe(found).c_str(), percent(found.linked_share()).c_str(),
              placement_words(found.placement));
  // The report is complete here without a map. Everything below needs `map`, which was filled only
  // if --against was given.
  if (against == nullptr) return 0;

  const Agreement agreement = agree_with_map(found, map);
  report.line("against %s, after the best %s mapping of the levels:\n", against->name().c_str(),
              agreement.rising ? "rising" : "falling");
  report.line("%6s %6s %9s %9s %8s\n", "level", "repeat", "pixels", "map level", "agree");
  for (size_t r = 0; r < agreement.by_level.size(); ++r) {
    const LevelRow& row = agreement.by_level[r];
    // Besides keeping the table short, this guards the division below against a level with no
    // pixels.
    if (row.pixels == 0) continue;
    // Level 0 is the farthest and has the longest repeat, and each level up is one pixel shorter.
    // With repeats of 45 to 60 pixels, level 0 prints 60 and level 15 prints 45.
    report.line("%6zu %6d %9ld %9d %8s\n", r, found.longest_px - static_cast<int>(r), row.pixels,
                row.map_level,
                percent(static_cast<double>(row.agree) / static_cast<double>(row.pixels)).c_str());
  }
  report.line("%6s %6s %9ld %9s %8s\n", "all", "", agreement.pixels, "",
              percent(agreement.share()).c_str());
  // Judged over linked pixels only; those filled in from their neighbours carry no depth of their
  // own and do not count for or against the map.
  if (agreement.share() < options.min_match) {
    say(input.name() + ": only " + percent(agreement.share()) + " of the linked pixels agree with " +
        against->name() + " (at least " + percent(options.min_match) + " wanted)");
    return kBadInput;
  }
  return 0;
}

// Both inputs live here until the run is over, because their paths may lead to memory files that
// close with them.
int run(const Options& options) {
  std::string reason;
  Input input;
  if (!input.open(options.stereogram, reason)) {
    say(input.name() + ": " + reason);
    return kBadInput;
  }
  Input against;
  if (options.against && !against.open(*options.against, reason)) {
    say(against.name() + ": " + reason);
    return kBadInput;
  }
  // A null pointer means that no comparison was asked for; both run functions test it instead of
  // looking at the option again.
  const Input* map = options.against ? &against : nullptr;
  return options.program ? run_program(options, input, map) : run_any(options, input, map);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // A value means that the run is already over, and it may be 0: --help and --version end here
  // with success.
  if (const auto status = parse(argc, argv, options)) return *status;
  const int status = run(options);
  // A run that failed has said why; one that did not may still have lost its report, on
  // standard output or (when a picture went there) on standard error, where nothing more can
  // be said.
  if (status != 0) return status;
  if (finish_standard_output() != 0) return kBadInput;
  return std::fflush(stderr) != 0 || std::ferror(stderr) ? kBadInput : 0;
}
