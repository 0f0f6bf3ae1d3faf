// SPDX-License-Identifier: GPL-2.0-or-later
// netpbm's formats: PBM (P1 plain, P4 raw), PGM (P2, P5), PPM (P3, P6) and PAM (P7).
//
// The header is numbers (or, for PAM, lines of a keyword and a value) with comments from '#' to
// the end of a line; the raw rows follow after one byte of white space, samples of one byte, or
// two bytes most significant first when the maxval is over 255. Every sample is scaled from
// 0..maxval to 0..255, rounded. PBM's 1 is black, so it is grey 0; PAM's BLACKANDWHITE is a grey
// of maxval 1, where 1 is white. Alpha is not shown. A file of several pictures shows its first.
#include <algorithm>
#include <cctype>
#include <vector>

#include "viewer/byte_input.h"
#include "viewer/own_decoders.h"

namespace dotpx::viewer {
namespace {

// A header's number beyond this is refused as too large rather than read.
constexpr long kLargestNumber = 0x7FFFFFFF;

struct Header {
  char kind = 0;  // '1' .. '7'
  const char* name = "";
  long width = 0;
  long height = 0;
  long maxval = 1;
  int depth = 1;
  bool plain = false;
};

class Reader {
 public:
  explicit Reader(ByteInput& input) : input_(input) {}

  bool too_large = false;

  // The next byte, with a comment (from '#' to the end of its line) read as the line's end.
  int get_skipping_comments() {
    int c = input_.get();
    if (c == '#') {
      while (c >= 0 && c != '\n' && c != '\r') c = input_.get();
    }
    return c;
  }
  // A decimal number after white space and comments; false when none is there or it is over
  // kLargestNumber (then `too_large` is set). The byte after it (white space) is read too.
  bool number(long& value) {
    int c = get_skipping_comments();
    while (c >= 0 && std::isspace(c)) c = get_skipping_comments();
    if (c < '0' || c > '9') return false;
    value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > kLargestNumber) {
        too_large = true;
        return false;
      }
      c = input_.get();
    }
    if (c == '#') {
      while (c >= 0 && c != '\n' && c != '\r') c = input_.get();
    }
    return c < 0 || std::isspace(c);
  }
  // The next '0' or '1' of a plain PBM, after any white space and comments.
  int bit() {
    int c = get_skipping_comments();
    while (c >= 0 && std::isspace(c)) c = get_skipping_comments();
    return c == '0' ? 0 : c == '1' ? 1 : -1;
  }

 private:
  ByteInput& input_;
};

const char* format_name(char kind) {
  switch (kind) {
    case '1': case '4': return "PBM";
    case '2': case '5': return "PGM";
    case '3': case '6': return "PPM";
    default: return "PAM";
  }
}

std::string netpbm_error(const Header& header, const std::string& detail) {
  return unreadable_picture(std::string(header.name) + ": " + detail);
}

// A line of a PAM header: its keyword and the rest.
bool pam_line(ByteInput& input, std::string& keyword, std::string& value) {
  std::string line;
  while (true) {
    line.clear();
    int c = input.get();
    while (c >= 0 && c != '\n') {
      if (line.size() < 256) line += static_cast<char>(c);
      c = input.get();
    }
    if (c < 0 && line.empty()) return false;
    size_t at = line.find_first_not_of(" \t\r");
    if (at == std::string::npos || line[at] == '#') continue;
    const size_t end = line.find_first_of(" \t\r", at);
    keyword = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t rest = end == std::string::npos ? std::string::npos
                                                 : line.find_first_not_of(" \t\r", end);
    value = rest == std::string::npos ? "" : line.substr(rest);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
      value.pop_back();
    }
    return true;
  }
}

bool pam_number(const std::string& text, long& value) {
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool read_pam_header(ByteInput& input, Header& header, std::string& reason) {
  std::string keyword, value, tuple_type;
  bool have[4] = {false, false, false, false};
  long depth = 0;
  while (true) {
    if (!pam_line(input, keyword, value)) {
      reason = input.short_read("PAM");
      return false;
    }
    if (keyword == "ENDHDR") break;
    long* target = keyword == "WIDTH"    ? &header.width
                   : keyword == "HEIGHT" ? &header.height
                   : keyword == "DEPTH"  ? &depth
                   : keyword == "MAXVAL" ? &header.maxval
                                         : nullptr;
    if (target != nullptr) {
      const int which = keyword == "WIDTH" ? 0 : keyword == "HEIGHT" ? 1 : keyword == "DEPTH" ? 2 : 3;
      if (!pam_number(value, *target)) {
        reason = netpbm_error(header, keyword + " is not a number");
        return false;
      }
      have[which] = true;
    } else if (keyword == "TUPLTYPE") {
      tuple_type = value;
    }
  }
  if (!have[0] || !have[1] || !have[2] || !have[3]) {
    reason = netpbm_error(header, "the header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    return false;
  }
  // The tuple types netpbm writes, each of a known depth; any other is read by its depth.
  struct Known {
    const char* name;
    int depth;
  };
  constexpr Known kKnown[] = {{"BLACKANDWHITE", 1}, {"GRAYSCALE", 1},       {"RGB", 3},
                              {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4}};
  for (const Known& k : kKnown) {
    if (tuple_type == k.name && depth != k.depth) {
      reason = netpbm_error(header, "TUPLTYPE " + tuple_type + " with DEPTH " + std::to_string(depth));
      return false;
    }
  }
  if (depth < 1 || depth > 4) {
    reason = netpbm_error(header, "DEPTH " + std::to_string(depth) + " is not a picture vpic shows");
    return false;
  }
  header.depth = static_cast<int>(depth);
  return true;
}

bool read_header(ByteInput& input, Header& header, std::string& reason) {
  const int p = input.get();
  const int kind = input.get();
  if (p != 'P' || kind < '1' || kind > '7') {
    reason = unreadable_picture("not a netpbm header");
    return false;
  }
  header.kind = static_cast<char>(kind);
  header.name = format_name(header.kind);
  header.plain = kind <= '3';
  if (kind == '7') return read_pam_header(input, header, reason);
  Reader reader(input);
  const bool bitmap = kind == '1' || kind == '4';
  if (!reader.number(header.width) || !reader.number(header.height) ||
      (!bitmap && !reader.number(header.maxval))) {
    reason = netpbm_error(header, reader.too_large ? "a number of the header is too large"
                                                   : "the header is not whole");
    return false;
  }
  header.depth = kind == '3' || kind == '6' ? 3 : 1;
  return true;
}

}  // namespace

bool decode_netpbm(std::FILE* file, RowSink& sink, std::string& reason) {
  ByteInput input(file);
  Header header;
  if (!read_header(input, header, reason)) return false;
  if (header.width <= 0 || header.height <= 0) {
    reason = netpbm_error(header, "the picture has no pixels");
    return false;
  }
  if (!sides_fit(header.width, header.height, reason)) return false;
  if (header.maxval < 1 || header.maxval > 65535) {
    reason = netpbm_error(header, "maxval " + std::to_string(header.maxval) +
                                      " is not from 1 to 65535");
    return false;
  }
  const long long pixels = static_cast<long long>(header.width) * header.height;
  const long long sample_count = pixels * header.depth;
  const size_t sample_bytes = header.maxval > 255 ? 2 : 1;
  const size_t raw_row_bytes = header.kind == '4'
                                   ? static_cast<size_t>(header.width + 7) / 8
                                   : static_cast<size_t>(header.width) * header.depth * sample_bytes;
  // A plain sample takes a digit and a separator (a plain PBM's bit, one character).
  const long long needed = header.kind == '1'  ? pixels
                           : header.plain      ? 2 * sample_count - 1
                                               : static_cast<long long>(raw_row_bytes) * header.height;
  if (input.remaining_bytes() < needed) {
    reason = netpbm_error(header, "the file ends early");
    return false;
  }

  RowFormat format;
  format.width_px = static_cast<int>(header.width);
  format.height_px = static_cast<int>(header.height);
  format.kind = header.depth >= 3 ? RowKind::RGB : RowKind::GREY;
  if (!sink.begin(format, reason)) return false;

  // Each row becomes one scaled sample a channel, read as the format stores it, and then the
  // greys or colours handed over.
  const auto maxval = static_cast<size_t>(header.maxval);
  const auto width = static_cast<size_t>(header.width);
  const auto depth = static_cast<size_t>(header.depth);
  std::vector<uint8_t> scale(maxval + 1);
  for (size_t v = 0; v <= maxval; ++v) scale[v] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
  std::vector<uint8_t> samples(width * depth);
  std::vector<uint8_t> raw(header.plain ? 0 : raw_row_bytes);
  std::vector<uint8_t> greys(depth == 2 ? width : 0);
  std::vector<Rgb> colours(depth >= 3 ? width : 0);
  Reader reader(input);
  auto fail = [&](const std::string& detail) {
    reason = input.remaining_bytes() == 0 ? input.short_read(header.name)
                                          : netpbm_error(header, detail);
    return false;
  };
  auto over_maxval = [&] {
    reason = netpbm_error(header, "a sample is larger than the maxval " + std::to_string(maxval));
    return false;
  };
  for (int y = 0; y < format.height_px; ++y) {
    if (!header.plain && !input.read(raw.data(), raw.size())) {
      reason = input.short_read(header.name);
      return false;
    }
    if (header.kind == '4') {
      for (size_t x = 0; x < width; ++x) samples[x] = (raw[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    } else if (header.kind == '1') {
      for (size_t x = 0; x < width; ++x) {
        const int bit = reader.bit();
        if (bit < 0) return fail("a pixel is not 0 or 1");
        samples[x] = bit == 1 ? 0 : 255;
      }
    } else if (header.plain) {
      for (uint8_t& sample : samples) {
        long v = 0;
        if (!reader.number(v)) return fail("a sample is not a number");
        if (static_cast<size_t>(v) > maxval) return over_maxval();
        sample = scale[static_cast<size_t>(v)];
      }
    } else if (maxval == 255) {
      // The samples are already what is handed over.
      samples.swap(raw);
    } else if (sample_bytes == 1) {
      if (*std::max_element(raw.begin(), raw.end()) > maxval) return over_maxval();
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = scale[raw[i]];
    } else {
      for (size_t i = 0; i < samples.size(); ++i) {
        const size_t v = (static_cast<size_t>(raw[2 * i]) << 8) | raw[2 * i + 1];
        if (v > maxval) return over_maxval();
        samples[i] = scale[v];
      }
    }
    // Alpha, the last channel of depth 2 and 4, is not shown.
    if (depth == 1) {
      sink.grey_row(y, samples.data());
    } else if (depth == 2) {
      for (size_t x = 0; x < width; ++x) greys[x] = samples[2 * x];
      sink.grey_row(y, greys.data());
    } else {
      for (size_t x = 0; x < width; ++x) {
        const uint8_t* p = samples.data() + x * depth;
        colours[x] = Rgb{p[0], p[1], p[2]};
      }
      sink.rgb_row(y, colours.data());
    }
  }
  return true;
}

}  // namespace dotpx::viewer
