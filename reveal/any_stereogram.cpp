// SPDX-License-Identifier: GPL-2.0-or-later
#include "reveal/any_stereogram.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

namespace dotpx::reveal {
namespace {

// Runs longer than this count as this long (as for the programs' stereograms).
constexpr int kRunCapPx = 24;
// A clear pixel without loss: its best candidate holds over a cross of 8 by 8 or the like.
constexpr int kClearScore = 64;
// A strong one holds over most of a 24 x 24 patch, which two colours never do by chance.
constexpr int kStrongScore = 300;
// The window of a lossy picture: 5 x 5 pixels.
constexpr int kWindowRadius = 2;
// A lossy pixel is clear when its best window costs less than this share of every unrelated one.
constexpr int kClearCostPercent = 50;
// A strong one costs less than a quarter of it.
constexpr int kStrongCostPercent = 25;
// The range is first looked for with at most this many pixel-candidate comparisons.
constexpr double kSearchBudget = 1.0e8;
// Rows scored together in one piece of work.
constexpr int kBandRows = 32;

// Whether candidate `s` says nothing that `best` does not: it lies next to it (a dot wider than
// a pixel), or is two to four times it (a chain of copies repeats at 2s as well as at s).
bool related(int s, int best, int near_px) {
  if (std::abs(s - best) <= near_px) return true;
  const int lo = std::min(s, best), hi = std::max(s, best);
  const int k = (hi + lo / 2) / lo;
  return k >= 2 && k <= 4 && std::abs(hi - k * lo) <= 1;
}

// Whether `s` is twice `shorter`: the second link of a chain, which the shorter link explains.
// (At three times or more, the shorter one may itself be only the difference of two repeats,
// where a maker building from the right gives one pixel two copies.)
bool doubles(int s, int shorter) { return s > shorter && std::abs(s - 2 * shorter) <= 1; }

// One piece of work: rows [y0, y1) are scored, with rows [e0, e1) around them for the runs
// and the windows.
struct Task {
  int y0, y1, e0, e1;
};

// The best candidate of each scored pixel (0: none) and whether it is clear.
// Strong: clear beyond doubt, which is what finding the repeats counts on.
struct Best {
  std::vector<uint16_t> repeat;
  std::vector<uint8_t> clear;
  std::vector<uint8_t> strong;
};

// Per-thread scratch rows.
struct Scratch {
  std::vector<uint8_t> holds;
  std::vector<uint16_t> across, down, diff;
  std::vector<uint32_t> hsum;
  std::vector<uint16_t> score, second;
  std::vector<uint16_t> best;
  std::vector<uint8_t> tied;
};

// Run length through every cell of a line of flags (0 or 1), capped. Written without branches:
// with two colours the flags are as good as random.
void runs_along_row(const uint8_t* holds, uint16_t* runs, int count) {
  if (std::find(holds, holds + count, 1) == holds + count) {
    std::fill(runs, runs + count, 0);
    return;
  }
  uint16_t len = 0;
  for (int x = 0; x < count; ++x) {
    len = static_cast<uint16_t>((len + 1) * holds[x]);
    runs[x] = len;
  }
  for (int x = count - 2; x >= 0; --x) {
    const uint16_t own = runs[x], next = runs[x + 1];
    runs[x] = (holds[x] & holds[x + 1]) ? next : own;
  }
  for (int x = 0; x < count; ++x) runs[x] = std::min<uint16_t>(runs[x], kRunCapPx);
}

void runs_down(const uint8_t* holds, uint16_t* runs, int rows, int width) {
  const size_t w = static_cast<size_t>(width);
  for (int x = 0; x < width; ++x) runs[x] = holds[x];
  for (int y = 1; y < rows; ++y) {
    const uint8_t* h = holds + y * w;
    const uint16_t* up = runs + (y - 1) * w;
    uint16_t* r = runs + y * w;
    for (int x = 0; x < width; ++x) r[x] = static_cast<uint16_t>((up[x] + 1) * h[x]);
  }
  for (int y = rows - 2; y >= 0; --y) {
    const uint8_t* h = holds + y * w;
    const uint8_t* below_h = holds + (y + 1) * w;
    const uint16_t* below = runs + (y + 1) * w;
    uint16_t* r = runs + y * w;
    for (int x = 0; x < width; ++x) {
      const uint16_t own = r[x], next = below[x];
      r[x] = (h[x] & below_h[x]) ? next : own;
    }
  }
  for (size_t i = 0; i < w * rows; ++i) runs[i] = std::min<uint16_t>(runs[i], kRunCapPx);
}

void score_lossless(const Dots& dots, const Task& t, int s_lo, int s_hi, Scratch& k, Best& out,
                    std::atomic<long>& done) {
  const int width = dots.width_px;
  const int rows = t.e1 - t.e0;
  const size_t w = static_cast<size_t>(width);
  const size_t cells = w * rows;
  const size_t band = w * (t.y1 - t.y0);
  k.holds.resize(cells);
  k.across.resize(cells);
  k.down.resize(cells);
  k.best.assign(band, 0);
  k.tied.assign(band, 0);
  std::vector<uint16_t>& repeat = k.second;
  repeat.assign(band, 0);
  const size_t band_at = static_cast<size_t>(t.y0 - t.e0) * w;
  for (int s = s_lo; s <= s_hi; ++s) {
    for (int y = 0; y < rows; ++y) {
      const uint32_t* row = dots.keys.data() + static_cast<size_t>(t.e0 + y) * w;
      uint8_t* h = k.holds.data() + y * w;
      const int from = std::min(s, width);
      std::fill(h, h + from, 0);
      for (int x = from; x < width; ++x) h[x] = row[x] == row[x - s];
      runs_along_row(h, k.across.data() + y * w, width);
    }
    runs_down(k.holds.data(), k.down.data(), rows, width);
    for (size_t i = 0; i < band; ++i) {
      const uint16_t score =
          static_cast<uint16_t>(k.across[band_at + i] * k.down[band_at + i]);
      if (score > k.best[i]) {
        // A chain's longer repeat wins only where it holds much further than the shorter one.
        if (repeat[i] != 0 && doubles(s, repeat[i]) && k.best[i] * 2 >= score) continue;
        k.best[i] = score;
        repeat[i] = static_cast<uint16_t>(s);
        k.tied[i] = 0;
      } else if (score == k.best[i] && score > 0 && !related(s, repeat[i], 0)) {
        k.tied[i] = 1;
      }
    }
    done.fetch_add(1, std::memory_order_relaxed);
  }
  const size_t at = static_cast<size_t>(t.y0) * w;
  for (size_t i = 0; i < band; ++i) {
    out.repeat[at + i] = repeat[i];
    out.clear[at + i] = repeat[i] != 0 && !k.tied[i] && k.best[i] >= kClearScore;
    out.strong[at + i] = out.clear[at + i] && k.best[i] >= kStrongScore;
  }
}

void score_lossy(const Dots& dots, const Task& t, int s_lo, int s_hi, Scratch& k, Best& out,
                 std::atomic<long>& done) {
  const int width = dots.width_px;
  const int rows = t.e1 - t.e0;
  const int channels = dots.channels;
  const size_t w = static_cast<size_t>(width);
  const size_t band = w * (t.y1 - t.y0);
  const uint16_t far_off = static_cast<uint16_t>(255 * channels);  // no source: as unlike as can be
  k.diff.resize(w * rows);
  k.hsum.resize(w * rows);
  k.score.assign(band, std::numeric_limits<uint16_t>::max());   // the best cost
  k.second.assign(band, std::numeric_limits<uint16_t>::max());  // the best unrelated one
  k.best.assign(band, 0);                                       // its repeat
  constexpr int r = kWindowRadius;
  for (int s = s_lo; s <= s_hi; ++s) {
    for (int y = 0; y < rows; ++y) {
      const uint8_t* row = dots.samples.data() + static_cast<size_t>(t.e0 + y) * w * channels;
      uint16_t* d = k.diff.data() + y * w;
      const int from = std::min(s, width);
      std::fill(d, d + from, far_off);
      if (channels == 1) {
        for (int x = from; x < width; ++x) d[x] = static_cast<uint16_t>(std::abs(row[x] - row[x - s]));
      } else {
        for (int x = from; x < width; ++x) {
          const uint8_t* a = row + 3 * x;
          const uint8_t* b = row + 3 * (x - s);
          d[x] = static_cast<uint16_t>(std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) +
                                       std::abs(a[2] - b[2]));
        }
      }
      // Sum over the window's columns.
      uint32_t* hs = k.hsum.data() + y * w;
      uint32_t sum = 0;
      for (int x = 0; x < std::min(r, width); ++x) sum += d[x];
      for (int x = 0; x < width; ++x) {
        if (x + r < width) sum += d[x + r];
        if (x - r - 1 >= 0) sum -= d[x - r - 1];
        hs[x] = sum;
      }
    }
    for (int y = t.y0; y < t.y1; ++y) {
      const int top = std::max(y - r, t.e0) - t.e0, bottom = std::min(y + r, t.e1 - 1) - t.e0;
      const size_t at = static_cast<size_t>(y - t.y0) * w;
      for (int x = 0; x < width; ++x) {
        uint32_t cost = 0;
        for (int yy = top; yy <= bottom; ++yy) cost += k.hsum[yy * w + x];
        const auto c = static_cast<uint16_t>(std::min<uint32_t>(cost, 65534));
        const size_t i = at + x;
        uint16_t& best = k.score[i];
        uint16_t& rep = k.best[i];
        if (rep == 0) {
          best = c;
          rep = static_cast<uint16_t>(s);
        } else if (related(s, rep, 0)
                       // A chain's longer repeat does not displace a clear shorter one: it may
                       // match better only because it is a whole number of JPEG's 8-pixel
                       // blocks, so that both copies carry the same artefacts.
                       ? c * 2 < best && best * 100 >= k.second[i] * kClearCostPercent
                       : c * 5 < best * 4) {  // a new best
          if (!related(rep, s, 2)) k.second[i] = std::min(k.second[i], best);
          best = c;
          rep = static_cast<uint16_t>(s);
        } else if (!related(s, rep, 2)) {
          k.second[i] = std::min(k.second[i], c);
        }
      }
    }
    done.fetch_add(1, std::memory_order_relaxed);
  }
  const size_t at = static_cast<size_t>(t.y0) * w;
  for (size_t i = 0; i < band; ++i) {
    out.repeat[at + i] = k.best[i];
    // Near the left edge the longer candidates have no source: the few that remain cannot show
    // that the best one is better than chance.
    if (static_cast<int>(i % w) < s_hi + r) continue;
    out.clear[at + i] = k.best[i] != 0 && k.score[i] * 100 < k.second[i] * kClearCostPercent;
    out.strong[at + i] = k.best[i] != 0 && k.score[i] * 100 < k.second[i] * kStrongCostPercent;
  }
}

// Scores `tasks` over repeats [s_lo, s_hi] on `threads` threads. Progress runs from `from` to
// `to` of the whole.
Best score_all(const Dots& dots, const std::vector<Task>& tasks, int s_lo, int s_hi, int threads,
               const Progress& progress, double from, double to) {
  Best best;
  const size_t cells = static_cast<size_t>(dots.width_px) * dots.height_px;
  best.repeat.assign(cells, 0);
  best.clear.assign(cells, 0);
  best.strong.assign(cells, 0);
  if (tasks.empty() || s_hi < s_lo) return best;
  std::atomic<size_t> next{0};
  std::atomic<long> done{0};
  const long total = static_cast<long>(tasks.size()) * (s_hi - s_lo + 1);
  auto work = [&] {
    Scratch scratch;
    for (size_t i; (i = next.fetch_add(1)) < tasks.size();) {
      if (dots.lossy) {
        score_lossy(dots, tasks[i], s_lo, s_hi, scratch, best, done);
      } else {
        score_lossless(dots, tasks[i], s_lo, s_hi, scratch, best, done);
      }
    }
  };
  const int count = std::max(1, std::min<int>(threads, static_cast<int>(tasks.size())));
  std::vector<std::thread> pool;
  for (int i = 1; i < count; ++i) pool.emplace_back(work);
  if (progress && count > 1) {
    // The first thread reports while the others work.
    std::atomic<bool> finished{false};
    std::thread reporter([&] {
      while (!finished.load()) {
        progress(from + (to - from) * static_cast<double>(done.load()) / total);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    work();
    for (std::thread& t : pool) t.join();
    finished = true;
    reporter.join();
  } else {
    work();
    for (std::thread& t : pool) t.join();
  }
  if (progress) progress(to);
  return best;
}

// Bands over all rows, with the rows around them that runs and windows reach.
std::vector<Task> all_rows(const Dots& dots) {
  const int margin = dots.lossy ? kWindowRadius : kRunCapPx;
  std::vector<Task> tasks;
  for (int y = 0; y < dots.height_px; y += kBandRows) {
    const int y1 = std::min(y + kBandRows, dots.height_px);
    tasks.push_back({y, y1, std::max(0, y - margin), std::min(dots.height_px, y1 + margin)});
  }
  return tasks;
}

// Blocks of rows spread over the picture, about `rows` in all, each scored on its own.
constexpr int kSampleRows = 16;
std::vector<Task> sample_rows(const Dots& dots, int rows) {
  const int blocks = std::max(1, rows / kSampleRows);
  std::vector<Task> tasks;
  for (int b = 0; b < blocks; ++b) {
    const int y0 = static_cast<int>((static_cast<long>(dots.height_px) * (2 * b + 1)) /
                                    (2 * blocks)) - kSampleRows / 2;
    const int lo = std::clamp(y0, 0, std::max(0, dots.height_px - kSampleRows));
    const int hi = std::min(dots.height_px, lo + kSampleRows);
    if (!tasks.empty() && lo < tasks.back().y1) continue;
    tasks.push_back({lo, hi, lo, hi});
  }
  return tasks;
}

// The repeats that clear pixels use: those of at least a small share, and any just beside them.
struct Span {
  int lo = 0, hi = 0;  // 0, 0: none
  int levels = 0;
};
Span span_of(const std::vector<long>& counts, int search_lo, long share_divisor) {
  long total = 0;
  for (long c : counts) total += c;
  Span span;
  if (total == 0) return span;
  // Two colours match by chance: where no repeat is, some candidate holds over a patch anyway,
  // and such pixels fall on every repeat alike. A real repeat stands well above that floor.
  std::vector<long> searched(counts.begin() + search_lo, counts.end());
  std::nth_element(searched.begin(), searched.begin() + searched.size() / 2, searched.end());
  const long floor = searched[searched.size() / 2];
  const long threshold = std::max({4L, total / share_divisor, 6 * floor});
  // A chain of copies that a pixel's shorter link lost echoes a strong repeat at two to ten
  // times it, on fewer pixels.
  auto echo = [&](int s) {
    for (int k = 2; k <= 10; ++k) {
      const int base = (s + k / 2) / k;
      if (base < 8) break;
      const long near = counts[base - 1] + counts[base] + counts[base + 1];
      if (std::abs(s - k * base) <= 1 && near >= 2 * counts[s]) return true;
    }
    return false;
  };
  auto strong = [&](int s) { return counts[s] >= threshold && !echo(s); };
  // The repeats are one cluster around the most common one. A chain of copies through several
  // depths repeats at sums of their repeats, and in a JPEG it can match better than its first
  // link when its length is a whole number of 8-pixel blocks: past a gap of half the shortest
  // repeat, what lies beyond is such a chain, or chance.
  const int size = static_cast<int>(counts.size());
  int peak = -1;
  for (int s = search_lo; s < size; ++s) {
    if (strong(s) && (peak < 0 || counts[s] > counts[peak])) peak = s;
  }
  if (peak < 0) return span;
  int lo = peak, hi = peak;
  for (int s = peak - 1; s >= search_lo && lo - s <= s / 2; --s) {
    if (strong(s)) lo = s;
  }
  for (int s = peak + 1; s < size && s - hi <= lo / 2; ++s) {
    if (strong(s)) hi = s;
  }
  span.lo = lo;
  span.hi = hi;
  for (int s = lo; s <= hi; ++s) span.levels += strong(s);
  return span;
}

// Whether a row's pixel p is reached, over the columns both views can fill.
// The edges of the stereogram (its first repeat, columns a maker left alone) do not count.
long unreached(const std::vector<uint8_t>& reached, int first, int end) {
  while (first < end && !reached[first]) ++first;
  while (end > first && !reached[end - 1]) --end;
  long n = 0;
  for (int x = first; x < end; ++x) n += !reached[x];
  return n;
}

}  // namespace

namespace {

// Decodes `dots` as they are; `gaps` gets the pixels no pair reaches in the two views.
Found decode_one(const Dots& dots, const Hints& hints, int threads, const Progress& progress,
                 long& gaps) {
  Found found;
  const int width = dots.width_px, height = dots.height_px;
  found.level = Grid<uint8_t>(width, height);
  found.linked = Grid<uint8_t>(width, height);
  if (width < 8 || height < 1) return found;
  if (threads <= 0) threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));

  // Where to look for the repeats.
  // A repeat under 8 pixels would be a texture, not a stereogram.
  // A strip the user names widens the search should it lie beyond; it narrows nothing, so that a
  // wrong hint costs only time.
  const int search_lo = 8;
  int search_hi = std::min(width / 2, 1024);
  if (hints.strip_px > 0) search_hi = std::max(search_hi, std::min(width - 1, hints.strip_px * 5 / 4));
  if (search_hi < search_lo) return found;

  // First on a sample of rows (all of them for a small picture) over every repeat.
  const double per_row = static_cast<double>(width) * (search_hi - search_lo + 1);
  const int sample = static_cast<int>(
      std::min<double>(height, std::max(kSearchBudget / per_row, 16.0 * kSampleRows * threads / 8)));
  const std::vector<Task> first_tasks = sample >= height ? all_rows(dots) : sample_rows(dots, sample);
  const double first_share = std::min(0.7, 0.5 * first_tasks.size() * kBandRows / height + 0.2);
  Best first = score_all(dots, first_tasks, search_lo, search_hi, threads, progress, 0.0, first_share);
  std::vector<long> counts(static_cast<size_t>(search_hi) + 1, 0);
  for (size_t i = 0; i < first.repeat.size(); ++i) {
    if (first.strong[i]) ++counts[first.repeat[i]];
  }
  // The sample shows the main repeats; the few pixels of a rare one may be missing from it, so
  // every row is then scored over a margin around them.
  const Span rough = span_of(counts, search_lo, sample >= height ? 2000 : 500);
  if (rough.levels == 0) return found;

  // Then every row over those repeats and a margin.
  const int pad = sample >= height ? 3 + (rough.hi - rough.lo) / 8 : 4 + (rough.hi - rough.lo) / 3;
  const int lo = std::max(search_lo, rough.lo - pad), hi = std::min(search_hi, rough.hi + pad);
  first = Best{};
  const Best best = score_all(dots, all_rows(dots), lo, hi, threads, progress, first_share, 1.0);
  std::fill(counts.begin(), counts.end(), 0);
  for (size_t i = 0; i < best.repeat.size(); ++i) {
    if (best.clear[i]) ++counts[best.repeat[i]];
  }
  const Span span = span_of(counts, search_lo, 2000);
  if (span.levels == 0) return found;
  found.shortest_px = span.lo;
  found.longest_px = span.hi;
  found.levels = span.levels;
  auto usable = [&](size_t i) {
    return best.clear[i] && best.repeat[i] >= span.lo && best.repeat[i] <= span.hi;
  };

  // The rule of placement, from the pixels that no pair reaches in each view.
  const size_t w = static_cast<size_t>(width);
  long right_gaps = 0, left_gaps = 0;
  std::vector<uint8_t> right(w), left(w);
  const int end = width - span.hi;
  for (int y = 0; y < height && end > 0; ++y) {
    std::fill(right.begin(), right.end(), 0);
    std::fill(left.begin(), left.end(), 0);
    bool any = false;
    for (int x = 0; x < width; ++x) {
      const size_t i = y * w + x;
      if (!usable(i)) continue;
      any = true;
      right[x] = 1;
      left[x - best.repeat[i]] = 1;
    }
    if (!any) continue;
    right_gaps += unreached(right, span.hi, width);
    left_gaps += unreached(left, 0, end);
  }
  // One view of a maker that places depth at a pair's end has few gaps beside the other's (a
  // third as many in the programs' stereograms); a placement between them leaves as many in both.
  gaps = right_gaps + left_gaps;
  if (right_gaps * 5 < left_gaps * 3) {
    found.placement = Placement::RIGHT;
  } else if (left_gaps * 5 < right_gaps * 3) {
    found.placement = Placement::LEFT;
  } else {
    found.placement = Placement::MIDDLE;
  }

  // Each pair's depth where its rule puts it; the nearer of two wins a place.
  for (int y = 0; y < height; ++y) {
    uint8_t* level = &found.level.at(0, y);
    uint8_t* linked = &found.linked.at(0, y);
    for (int x = 0; x < width; ++x) {
      const size_t i = y * w + x;
      if (!usable(i)) continue;
      const int s = best.repeat[i];
      const int p = found.placement == Placement::RIGHT  ? x
                    : found.placement == Placement::LEFT ? x - s
                                                         : x - s / 2;
      const auto v = static_cast<uint8_t>(span.hi - s);
      if (!linked[p] || v > level[p]) level[p] = v;
      linked[p] = 1;
    }
  }
  for (uint8_t v : found.linked.cells) found.linked_pixels += v;

  // What lies between the pairs. In a lossy picture an ambiguous pixel takes the median of its
  // clear neighbours; what is left, a surface hidden from one eye, takes the farther side.
  Grid<uint8_t> filled = found.level;
  Grid<uint8_t> known = found.linked;
  if (dots.lossy) {
    constexpr int r = 3;
    std::vector<uint8_t> near;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (found.linked.at(x, y)) continue;
        near.clear();
        for (int yy = std::max(0, y - r); yy <= std::min(height - 1, y + r); ++yy) {
          for (int xx = std::max(0, x - r); xx <= std::min(width - 1, x + r); ++xx) {
            if (found.linked.at(xx, yy)) near.push_back(found.level.at(xx, yy));
          }
        }
        if (near.size() * 3 < (2 * r + 1) * (2 * r + 1)) continue;
        std::nth_element(near.begin(), near.begin() + near.size() / 2, near.end());
        filled.at(x, y) = near[near.size() / 2];
        known.at(x, y) = 1;
      }
    }
  }
  for (int y = 0; y < height; ++y) {
    int last = -1;  // the last known column
    for (int x = 0; x <= width; ++x) {
      if (x < width && !known.at(x, y)) continue;
      if (last >= 0 && x - last > 1) {
        const uint8_t v = x < width ? std::min(filled.at(last, y), filled.at(x, y)) : filled.at(last, y);
        for (int g = last + 1; g < x; ++g) filled.at(g, y) = v;
      }
      last = x;
    }
    if (last < 0) std::fill(&filled.at(0, y), &filled.at(0, y) + width, 0);
  }
  found.level = std::move(filled);
  return found;
}

Dots mirrored(const Dots& dots) {
  Dots m = dots;
  const int width = dots.width_px;
  for (int y = 0; y < dots.height_px; ++y) {
    const size_t row = static_cast<size_t>(y) * width;
    if (dots.lossy) {
      const int c = dots.channels;
      for (int x = 0; x < width; ++x) {
        std::copy_n(&dots.samples[(row + x) * c], c, &m.samples[(row + width - 1 - x) * c]);
      }
    } else {
      std::reverse_copy(&dots.keys[row], &dots.keys[row] + width, &m.keys[row]);
    }
  }
  return m;
}

void mirror(Grid<uint8_t>& grid) {
  for (int y = 0; y < grid.height_px; ++y) {
    std::reverse(&grid.at(0, y), &grid.at(0, y) + grid.width_px);
  }
}

}  // namespace

Found decode_any(const Dots& dots, const Hints& hints, int threads, const Progress& progress) {
  long gaps = 0;
  Found found = decode_one(dots, hints, threads, progress, gaps);
  // A maker that builds its rows from the right edge repeats, beside a near area, that area's
  // repeat over the far copies to its right: read from the left, such a stereogram leaves many
  // pixels without a clear pair. Read from the right it is one built from the left, and its
  // depth lies at each pair's left pixel.
  if (found.linked_pixels == 0 || found.placement == Placement::RIGHT ||
      gaps < found.linked_pixels / 5) {
    return found;
  }
  long mirrored_gaps = 0;
  Found other = decode_one(mirrored(dots), hints, threads, progress, mirrored_gaps);
  if (other.placement != Placement::RIGHT || other.linked_pixels * 20 < found.linked_pixels * 21) {
    return found;
  }
  mirror(other.level);
  mirror(other.linked);
  other.placement = Placement::LEFT;
  return other;
}

std::string describe(const Found& found) {
  return "repeat " + std::to_string(found.shortest_px) + " to " +
         std::to_string(found.longest_px) + " pixels, " + std::to_string(found.levels) +
         (found.levels == 1 ? " level" : " levels");
}

Agreement agree_with_map(const Found& found, const Grid<uint8_t>& map_levels) {
  const int levels = found.depth_range() + 1;
  constexpr int kMap = 256;
  std::vector<long> n(static_cast<size_t>(levels) * kMap, 0);
  Agreement result;
  result.by_level.resize(levels);
  for (size_t i = 0; i < found.level.cells.size(); ++i) {
    if (!found.linked.cells[i]) continue;
    const int r = found.level.cells[i];
    ++n[static_cast<size_t>(r) * kMap + map_levels.cells[i]];
    ++result.by_level[r].pixels;
    ++result.pixels;
  }
  // The best non-decreasing mapping by dynamic programming over the recovered levels; a falling
  // one is the same over the map's levels in reverse.
  for (const bool rising : {true, false}) {
    auto count = [&](int r, int m) { return n[static_cast<size_t>(r) * kMap + (rising ? m : kMap - 1 - m)]; };
    std::vector<long> total(kMap, 0);
    std::vector<int> choice(static_cast<size_t>(levels) * kMap);
    for (int r = 0; r < levels; ++r) {
      long best_before = -1;
      int best_at = 0;
      std::vector<long> next(kMap);
      for (int m = 0; m < kMap; ++m) {
        if (total[m] > best_before) {
          best_before = total[m];
          best_at = m;
        }
        next[m] = best_before + count(r, m);
        choice[static_cast<size_t>(r) * kMap + m] = best_at;
      }
      total = std::move(next);
    }
    const auto last = std::max_element(total.begin(), total.end());
    if (rising || *last > result.agree) {
      result.agree = *last;
      result.rising = rising;
      int m = static_cast<int>(last - total.begin());
      for (int r = levels - 1; r >= 0; --r) {
        result.by_level[r].map_level = rising ? m : kMap - 1 - m;
        result.by_level[r].agree = count(r, m);
        m = choice[static_cast<size_t>(r) * kMap + m];
      }
    }
  }
  return result;
}

}  // namespace dotpx::reveal
