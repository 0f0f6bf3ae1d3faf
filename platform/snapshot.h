// SPDX-License-Identifier: GPL-2.0-or-later
// Snapshots: the screen as an indexed PNG, one colour index a pixel, with the adapter's palette.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/adapter.h"
#include "platform/file_output.h"
#include "platform/services.h"

namespace dotpx {

// DOTPX_SNAPSHOT_SCALE: RAW is the screen's own pixels (640 x 350 or 320 x 200); DISPLAY is the
// 4:3 picture the monitor showed, 640 x 480, columns repeated a whole number of times and rows
// repeated to the shape (never blended, so every colour index stays exact).
enum class SnapshotScale { RAW, DISPLAY };
inline constexpr int kDisplayWidthPx = 640;
inline constexpr int kDisplayHeightPx = 480;

// Writes the graphics screen of `adapter`, whole or not at all (see file_output.h). NEW_ONLY
// never replaces an existing file and fails with EEXIST in `errno_out` instead. Returns false
// with `error` set.
bool write_snapshot(const std::string& path, const Adapter& adapter, CreateMode create,
                    std::string& error, int* errno_out = nullptr,
                    SnapshotScale scale = SnapshotScale::RAW);

// Reads an indexed snapshot back (tests and tools): the indexes, the palette and the size.
struct SnapshotImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indexes;
  std::vector<Rgb> palette;
  uint8_t at(int x, int y) const { return indexes[static_cast<size_t>(y) * width + x]; }
};
std::optional<SnapshotImage> read_snapshot(const std::string& path, std::string& error);

// The numbered names a run tries, from `-1.png`, before it gives up.
inline constexpr int kMaxNumberedSaves = 99999;

// Where snapshots go: DOTPX_SNAPSHOT (with %d numbering the saves from 1), a numbered
// `screen-N.png` for Print Screen without it, and for a headless run without it the last screen
// at the program's end, to the first free `program-N.png`.
class SnapshotFiles : public Snapshots {
 public:
  SnapshotFiles(std::optional<std::string> pattern, bool keep_last_screen,
                std::string program_lower, SnapshotScale scale = SnapshotScale::RAW);
  // A screen left for the text mode is kept as its PNG (nothing but a later graphics screen
  // could replace it, and the programs end in the text mode); one left for another graphics
  // mode, which will likely be saved in its place, as a copy of its rows.
  void leaving_graphics(const Adapter& adapter, bool to_text = false,
                        const std::function<void()>& read_done = nullptr) override;
  void print_screen(const Adapter& adapter) override;
  void program_ended() override;
  void ended_in_graphics(const Adapter& adapter,
                         const std::function<void()>& read_done = nullptr) override;
  // A window that could not be opened makes the run headless after all.
  void keep_last_screen(bool keep) { keep_last_screen_ = keep && !pattern_; }
  // True when a save failed (its line is already on standard error): the run did not keep the
  // user's work, and must not end as a success.
  bool failed() const { return !last_failure_.empty(); }

 private:
  // A kept screen: a copy of the record up to its plane and the rows of its mode (the rest of
  // its storage is never touched, nor read: a snapshot reads only the mode's rows), or the
  // snapshot file it makes.
  struct FreeScreen {
    void operator()(Adapter* screen) const { ::operator delete(screen); }
  };
  struct KeptScreen {
    std::unique_ptr<Adapter, FreeScreen> rows;
    std::vector<uint8_t> png;
    bool empty() const { return !rows && png.empty(); }
    void clear() {
      rows.reset();
      png = {};
    }
  };
  // Writes `path` with the screen `adapter` or `kept` (one of them).
  using Save = std::function<bool(const std::string& path, CreateMode create, std::string& error,
                                  int* errno_out)>;
  Save save_of(const Adapter& adapter) const;
  Save save_of(const KeptScreen& kept) const;
  void keep(KeptScreen& kept, const Adapter& adapter, bool as_png,
            const std::function<void()>& read_done = nullptr) const;

  void save_to_pattern(const Save& save);
  void write_pending();
  void save_numbered(const Save& save, const std::string& stem, bool announce);
  void report_failure(const std::string& line);

  std::optional<std::string> pattern_;
  bool keep_last_screen_;
  std::string program_lower_;
  SnapshotScale scale_;
  int saves_ = 0;
  std::string last_failure_;  // the line of the latest failed save
  KeptScreen last_screen_;
  // A pattern without %d names one file, which every save replaces: the screen a mode change
  // leaves is kept here and written only when no later save replaces it, that is at the
  // program's end.
  bool one_file_ = false;
  KeptScreen pending_;
};

// The name a pattern gives the n-th save: "%d" becomes n, "%%" a single "%".
std::string snapshot_name(const std::string& pattern, int n);

}  // namespace dotpx
