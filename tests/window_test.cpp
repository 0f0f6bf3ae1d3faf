// SPDX-License-Identifier: GPL-2.0-or-later
// The window module on a real X server: a virtual X display (Xvfb) per test process, the
// programs run in the background against it, keys sent with xdotool, and the window read back
// with xwd. Skipped when those tools are not installed.
//
// A screenshot is checked against the screen it should show (a headless run's snapshot for the
// same clock, or the adapter the test drew). The picture is 4:3, its width the largest whole
// number of the screen's columns that the window holds, centred: the centre of every logical
// pixel must show that pixel's palette colour, every row of the window must repeat the colours
// of its screen row in runs exactly that whole number of times as long (so every column of a dot
// is as wide as every other), and everything around the picture must be black.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/adapter.h"
#include "platform/keyboard.h"
#include "platform/snapshot.h"
#include "platform/window_module.h"
#include "tests/test_support.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define DOTPX_HAVE_XLIB 1
// Xlib's macros that clash with ordinary names.
#undef Bool
#undef Status
#undef None
#endif


namespace dotpx::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A process running in the background. Its environment is the test's, without anything that
// chooses a display or the programs' settings, plus `env`.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Standard output and error go to the files named (or /dev/null); `pass_fd`, when given, becomes
  // the child's descriptor 3.
  bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& out_path = "/dev/null", const std::string& err_path = "/dev/null",
             const std::string& cwd = "", int pass_fd = -1) {
    ChildCommand command(argv, env, {"SDL_", "DISPLAY=", "WAYLAND_DISPLAY="});

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const bool tool = argv[0].find('/') == std::string::npos;
    const int rc = tool ? posix_spawnp(&pid_, command.argv()[0], &actions, nullptr, command.argv(), command.envp())
                        : posix_spawn(&pid_, command.argv()[0], &actions, nullptr, command.argv(), command.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
      return false;
    }
    return true;
  }

  bool running() {
    if (pid_ < 0) return false;
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == 0) return true;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }

  // The exit status, or nothing when the process is still running after `timeout`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (running()) {
      if (Clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

  void stop() {
    if (!running()) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Xvfb on a display number it picks itself (-displayfd), for the whole test process.
class XServer {
 public:
  static XServer& get() {
    static XServer server;
    return server;
  }
  const std::string& display() const { return display_; }
  const std::string& why_not() const { return why_not_; }

 private:
  XServer() {
    for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
      if (!on_path(tool)) {
        why_not_ = std::string(tool) + " is not installed";
        return;
      }
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
      why_not_ = "no pipe";
      return;
    }
    xvfb_.start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                {}, "/dev/null", "/dev/null", "", ready[1]);
    close(ready[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd fd{ready[0], POLLIN, 0};
    while (poll(&fd, 1, 10000) > 0) {
      char c = 0;
      if (read(ready[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(ready[0]);
    if (number.empty()) {
      why_not_ = "Xvfb did not start";
      xvfb_.stop();
      return;
    }
    display_ = ":" + number;
  }

  Child xvfb_;
  std::string display_;
  std::string why_not_;
};

struct ToolResult {
  int status = -1;
  std::string out;
};

// Runs an X tool against the test's display and waits for it, at most `timeout`.
ToolResult x_tool(const std::vector<std::string>& argv, const TempDir& dir,
                  std::chrono::milliseconds timeout = 10s, const std::string& out_path = "") {
  const std::string out = out_path.empty() ? dir / "tool.out" : out_path;
  Child child;
  ToolResult result;
  if (!child.start(argv, {{"DISPLAY", XServer::get().display()}}, out, dir / "tool.err")) {
    return result;
  }
  const std::optional<int> status = child.wait_for_exit(timeout);
  if (!status) {
    ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " did not finish";
    return result;
  }
  result.status = *status;
  if (out_path.empty()) result.out = read_file(out);
  return result;
}

// The window whose name matches `title` (anchored), waiting for it to appear.
std::string find_window(const std::string& title, const TempDir& dir) {
  const ToolResult found =
      x_tool({"xdotool", "search", "--sync", "--name", "^" + title + "$"}, dir);
  return found.out.substr(0, found.out.find('\n'));
}

void press(const std::string& window, const std::string& key, const TempDir& dir) {
  EXPECT_EQ(x_tool({"xdotool", "key", "--window", window, key}, dir).status, 0) << key;
}

// A key that ends the program: its window may be gone before a release could reach it.
void press_last(const std::string& window, const std::string& key, const TempDir& dir) {
  EXPECT_EQ(x_tool({"xdotool", "keydown", "--window", window, key}, dir).status, 0) << key;
}

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  bool operator==(const Screenshot&) const = default;
};

// The window's contents through xwd. The dump is read here rather than by a converter: X keeps
// 24-bit colour in 32-bit pixels whose spare byte the renderer may set, and netpbm's xwdtopnm
// then reads black as blue.
std::optional<Screenshot> screenshot(const std::string& window, const TempDir& dir) {
  if (x_tool({"xwd", "-silent", "-id", window, "-out", dir / "shot.xwd"}, dir).status != 0) {
    return std::nullopt;
  }
  const std::string data = read_file(dir / "shot.xwd");
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(data[at]); };
  // The header: 25 big-endian 32-bit fields.
  const auto field = [&](int i) {
    const size_t at = static_cast<size_t>(i) * 4;
    return static_cast<uint32_t>(byte(at)) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 |
           byte(at + 3);
  };
  if (data.size() < 100) return std::nullopt;
  const uint32_t header_size = field(0), width = field(4), height = field(5);
  const bool lsb_first = field(7) == 0;
  const uint32_t bits_per_pixel = field(11), bytes_per_line = field(12), visual_class = field(13);
  const uint32_t masks[3] = {field(14), field(15), field(16)};
  const uint32_t colours = field(19);
  const size_t pixels_at = header_size + static_cast<size_t>(colours) * 12;
  if (bits_per_pixel != 32 || width == 0 || height == 0 ||
      data.size() < pixels_at + static_cast<size_t>(bytes_per_line) * height) {
    return std::nullopt;
  }
  // A DirectColor visual shows each channel through the colour map: entry i holds level i of
  // every channel, 16 bits each.
  constexpr uint32_t kDirectColor = 5;
  const bool mapped = visual_class == kDirectColor && colours >= 256;
  const auto mapped_level = [&](int channel, uint32_t level) {
    const size_t at = header_size + level * 12 + 4 + static_cast<size_t>(channel) * 2;
    return static_cast<uint8_t>(byte(at));
  };
  Screenshot shot;
  shot.width = static_cast<int>(width);
  shot.height = static_cast<int>(height);
  shot.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = pixels_at + static_cast<size_t>(y) * bytes_per_line + x * 4;
      const uint32_t value =
          lsb_first ? byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24
                    : byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
      for (int c = 0; c < 3; ++c) {
        const uint32_t level = (value & masks[c]) >> std::countr_zero(masks[c]);
        shot.rgb[(static_cast<size_t>(y) * width + x) * 3 + c] =
            mapped ? mapped_level(c, level) : static_cast<uint8_t>(level);
      }
    }
  }
  return shot;
}

// Waits until two screenshots in a row agree: the program has stopped drawing.
std::optional<Screenshot> settled_screenshot(const std::string& window, const TempDir& dir) {
  std::optional<Screenshot> last = screenshot(window, dir);
  for (const auto until = Clock::now() + 15s; Clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    std::optional<Screenshot> next = screenshot(window, dir);
    if (next && last && *next == *last) return next;
    last = std::move(next);
  }
  ADD_FAILURE() << "the window never stopped changing";
  return last;
}

void save_ppm(int width, int height, const std::vector<uint8_t>& rgb, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

struct PictureRect {
  int x, y, w, h;
  int factor;  // window pixels per screen column
};

// Where the window shows a screen `columns` wide: the largest whole number of window pixels a
// column whose 4:3 picture fits, at least one, centred.
PictureRect picture_rect(int window_w, int window_h, int columns) {
  int factor = 1;
  while ((factor + 1) * columns <= window_w && (factor + 1) * columns * 3 <= window_h * 4) ++factor;
  const int w = factor * columns;
  const int h = w * 3 / 4;
  return {(window_w - w) / 2, (window_h - h) / 2, w, h, factor};
}

bool same(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

struct Run {
  Rgb first;   // the colour
  int second;  // its length
  bool operator==(const Run& o) const { return same(first, o.first) && second == o.second; }
};

// The runs of equal colour along a row: (colour, length) pairs.
std::vector<Run> runs(const std::function<Rgb(int)>& colour_at, int from, int to) {
  std::vector<Run> out;
  for (int x = from; x < to; ++x) {
    const Rgb c = colour_at(x);
    if (!out.empty() && same(out.back().first, c)) {
      ++out.back().second;
    } else {
      out.push_back(Run{c, 1});
    }
  }
  return out;
}

// Empty when every window row of the picture holds the runs of colour of the screen row it shows,
// each exactly `factor` times as long; otherwise the first row where it does not.
std::string uneven_columns(const Screenshot& shot, const SnapshotImage& screen,
                           const PictureRect& r) {
  for (int wy = r.y; wy < r.y + r.h; ++wy) {
    const auto got = runs([&](int x) { return shot.at(x, wy); }, r.x, r.x + r.w);
    // Rows repeat unevenly: the window row shows the screen row at its place or a neighbour.
    const int near = (wy - r.y) * screen.height / r.h;
    std::string why;
    for (const int y : {near, near - 1, near + 1}) {
      if (y < 0 || y >= screen.height) continue;
      auto want = runs([&](int x) { return screen.palette[screen.at(x, y)]; }, 0, screen.width);
      for (auto& run : want) run.second *= r.factor;
      if (got == want) {
        why.clear();
        break;
      }
      if (!why.empty()) continue;
      if (got.size() != want.size()) {
        why = "window row " + std::to_string(wy) + " holds " + std::to_string(got.size()) +
              " runs of colour where screen row " + std::to_string(y) + " holds " +
              std::to_string(want.size());
        continue;
      }
      for (size_t i = 0; i < got.size() && why.empty(); ++i) {
        if (got[i].second != want[i].second) {
          why = "window row " + std::to_string(wy) + ": run " + std::to_string(i) + " is " +
                std::to_string(got[i].second) + " pixels wide, not " +
                std::to_string(want[i].second);
        }
      }
      if (why.empty()) why = "window row " + std::to_string(wy) + " differs in colour";
    }
    if (!why.empty()) return why;
  }
  return "";
}

// Empty when the window shows `screen` as a letterboxed 4:3 picture with crisp pixels, every
// column equally wide; otherwise what differs.
std::string mismatch(const Screenshot& shot, const SnapshotImage& screen) {
  const PictureRect picture = picture_rect(shot.width, shot.height, screen.width);
  if (picture.w > shot.width || picture.h > shot.height) {
    return std::to_string(shot.width) + "x" + std::to_string(shot.height) +
           " window: smaller than the picture";
  }
  const int rx = picture.x, ry = picture.y, rw = picture.w, rh = picture.h;
  long differing = 0;
  std::string first;
  for (int y = 0; y < screen.height; ++y) {
    const int sy = ry + static_cast<int>((y + 0.5) * rh / screen.height);
    for (int x = 0; x < screen.width; ++x) {
      const int sx = rx + static_cast<int>((x + 0.5) * rw / screen.width);
      const Rgb want = screen.palette[screen.at(x, y)];
      const Rgb got = shot.at(sx, sy);
      if (got.r == want.r && got.g == want.g && got.b == want.b) continue;
      if (differing++ == 0) {
        first = "first at pixel (" + std::to_string(x) + "," + std::to_string(y) + "), window (" +
                std::to_string(sx) + "," + std::to_string(sy) + "): " + std::to_string(got.r) +
                "," + std::to_string(got.g) + "," + std::to_string(got.b) + " for index " +
                std::to_string(screen.at(x, y)) + " = " + std::to_string(want.r) + "," +
                std::to_string(want.g) + "," + std::to_string(want.b);
      }
    }
  }
  long lit_border = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (x >= rx && x < rx + rw && y >= ry && y < ry + rh) continue;
      const Rgb c = shot.at(x, y);
      if (c.r != 0 || c.g != 0 || c.b != 0) ++lit_border;
    }
  }
  const std::string columns = differing == 0 ? uneven_columns(shot, screen, picture) : "";
  if (differing == 0 && lit_border == 0 && columns.empty()) return "";
  return std::to_string(shot.width) + "x" + std::to_string(shot.height) + " window: " +
         std::to_string(differing) + " of " + std::to_string(screen.width * screen.height) +
         " pixels differ" + (differing != 0 ? " (" + first + ")" : "") + ", " +
         std::to_string(lit_border) + " pixels around the picture are not black" +
         (columns.empty() ? "" : ", " + columns);
}

// A window that keeps showing the wrong picture: both images are kept beside the build's output.
std::string kept(const std::string& why, const std::optional<Screenshot>& shot,
                 const SnapshotImage& screen, const std::string& name) {
  if (why.empty() || !shot) return why;
  const std::filesystem::path dir =
      std::filesystem::path(DOTPX_BIN_DIR).parent_path() / "window-test-failures";
  std::filesystem::create_directories(dir);
  const std::string window_file = (dir / (name + "-window.ppm")).string();
  const std::string screen_file = (dir / (name + "-screen.ppm")).string();
  save_ppm(shot->width, shot->height, shot->rgb, window_file);
  std::vector<uint8_t> rgb;
  for (const uint8_t index : screen.indexes) {
    const Rgb c = screen.palette[index];
    rgb.insert(rgb.end(), {c.r, c.g, c.b});
  }
  save_ppm(screen.width, screen.height, rgb, screen_file);
  return why + "; kept " + window_file + " and " + screen_file;
}

// Waits for the window to show `screen`, taking screenshots; what still differs at the end.
std::string mismatch_when_drawn(const std::string& window, const SnapshotImage& screen,
                                const TempDir& dir, const std::string& name,
                                const std::function<bool(const Screenshot&)>& wanted_shot,
                                const std::function<void()>& between = [] {}) {
  std::string why = "no screenshot";
  std::optional<Screenshot> shot;
  for (const auto until = Clock::now() + 10s; Clock::now() < until;) {
    between();
    shot = screenshot(window, dir);
    if (!shot || !wanted_shot(*shot)) continue;
    why = mismatch(*shot, screen);
    if (why.empty()) return why;
  }
  return kept(why, shot, screen, name);
}

// Resizes the window and waits for the picture to be drawn at the new size.
std::string mismatch_after_resize(const std::string& window, int width, int height,
                                  const SnapshotImage& screen, const TempDir& dir,
                                  const std::string& name) {
  // At the screen's corner, so that the new size fits the screen.
  x_tool({"xdotool", "windowmove", window, "0", "0"}, dir);
  x_tool({"xdotool", "windowsize", window, std::to_string(width), std::to_string(height)}, dir);
  return mismatch_when_drawn(
      window, screen, dir, name,
      [&](const Screenshot& shot) { return shot.width == width && shot.height == height; },
      [] { std::this_thread::sleep_for(100ms); });
}

std::optional<SnapshotImage> wait_for_snapshot(const std::string& path) {
  for (const auto until = Clock::now() + 10s; Clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    std::string error;
    if (auto image = read_snapshot(path, error)) return image;
  }
  return std::nullopt;
}

void expect_same_screen(const SnapshotImage& a, const SnapshotImage& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_TRUE(a.indexes == b.indexes) << "the colour indexes differ";
  ASSERT_EQ(a.palette.size(), b.palette.size());
  for (size_t i = 0; i < a.palette.size(); ++i) {
    EXPECT_TRUE(a.palette[i].r == b.palette[i].r && a.palette[i].g == b.palette[i].g &&
                a.palette[i].b == b.palette[i].b)
        << "palette entry " << i;
  }
}

constexpr const char* kClock = "12:34:56.78";

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(bin(kWindowModuleFile).c_str(), R_OK) != 0) {
      GTEST_SKIP() << "the window module was not built (no SDL2)";
    }
    if (XServer::get().display().empty()) GTEST_SKIP() << XServer::get().why_not();
  }

  // Starts `program` on `picture` in a window, with no key script: it waits for a key at the end.
  void start(const std::string& program, const std::string& picture, const std::string& snapshot) {
    ASSERT_TRUE(program_.start({bin(program), source(picture)},
                               {{"DISPLAY", XServer::get().display()},
                                {"DOTPX_VIDEO", "window"},
                                {"DOTPX_CLOCK", kClock},
                                {"DOTPX_SNAPSHOT", snapshot}},
                               dir_ / "out.txt", dir_ / "err.txt", dir_.path()));
  }

  // The exit status of the program, waiting for it.
  std::optional<int> ended() {
    const std::optional<int> status = program_.wait_for_exit(10s);
    if (!status) ADD_FAILURE() << "the program is still running";
    return status;
  }

  // The screen a headless run leaves for the same picture and clock.
  SnapshotImage headless_screen(const std::string& program, const std::string& picture) {
    const RunResult r = run({bin(program), source(picture)},
                            {{"DOTPX_VIDEO", "headless"},
                             {"DOTPX_CLOCK", kClock},
                             {"DOTPX_SNAPSHOT", dir_ / "headless.png"}},
                            dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return load(dir_ / "headless.png");
  }

  std::string stderr_text() { return read_file(dir_ / "err.txt"); }

  TempDir dir_;
  Child program_;
};

struct ShownCase {
  const char* program;
  const char* picture;
  const char* title;  // of the window at the program's final wait
  friend void PrintTo(const ShownCase& c, std::ostream* out) { *out << c.program; }
};

class WindowShowsTest : public WindowTest, public ::testing::WithParamInterface<ShownCase> {};

// The stereogram in the window at its first size and letterboxed in two others (against the
// screen a headless run makes for the same clock), then a key ends the program and gives the
// display back, which saves that same screen.
TEST_P(WindowShowsTest, ShowsTheScreenAsA4To3PictureAndEndsOnAKey) {
  const ShownCase& c = GetParam();
  const std::string name = c.program;
  const SnapshotImage screen = headless_screen(c.program, c.picture);
  start(c.program, c.picture, dir_ / "end.png");
  const std::string window = find_window(c.title, dir_);
  ASSERT_FALSE(window.empty()) << "no window named \"" << c.title << "\"; " << stderr_text();
  const std::optional<Screenshot> first = settled_screenshot(window, dir_);
  ASSERT_TRUE(first.has_value());
  // The X server's screen, 1280 x 1024, has room for the large window.
  EXPECT_EQ(first->width, 1280);
  EXPECT_EQ(first->height, 960);
  EXPECT_EQ(kept(mismatch(*first, screen), first, screen, name + "-first"), "");
  // Sizes that hold no whole number of columns: bars at the sides and above and below, the
  // columns of the largest whole factor that fits.
  EXPECT_EQ(mismatch_after_resize(window, 1200, 720, screen, dir_, name + "-wide"), "");
  EXPECT_EQ(mismatch_after_resize(window, 640, 700, screen, dir_, name + "-tall"), "");
  EXPECT_EQ(mismatch_after_resize(window, 1279, 1000, screen, dir_, name + "-almost-twice"), "");

  press_last(window, "space", dir_);
  EXPECT_EQ(ended(), 0) << stderr_text();
  const std::optional<SnapshotImage> saved = wait_for_snapshot(dir_ / "end.png");
  ASSERT_TRUE(saved.has_value()) << "no snapshot at the end";
  expect_same_screen(*saved, screen);
}

INSTANTIATE_TEST_SUITE_P(
    Window, WindowShowsTest,
    ::testing::Values(ShownCase{"dotpx16", "samples/shapes16.png", "dotpx16 - 640x350 16 colours"},
                      // It captures the heights in 320 x 200 and draws in 640 x 350: the same
                      // window shows both modes.
                      ShownCase{"dotpx256", "samples/dome256.png",
                                "dotpx256 - 640x350 16 colours"}),
    [](const ::testing::TestParamInfo<ShownCase>& info) {
      return std::string(info.param.program);
    });

// Print Screen saves the screen a headless run makes, and neither it nor Shift, Ctrl or Alt alone
// is a key: the program still waits until a real key (here one without a character) comes.
TEST_F(WindowTest, PrintScreenSavesTheScreenAndOnlyRealKeysEndTheWait) {
  const SnapshotImage headless = headless_screen("dotpx16", "samples/shapes16.png");
  start("dotpx16", "samples/shapes16.png", dir_ / "shot-%d.png");
  const std::string window = find_window("dotpx16 - 640x350 16 colours", dir_);
  ASSERT_FALSE(window.empty()) << stderr_text();
  ASSERT_TRUE(settled_screenshot(window, dir_).has_value());

  press(window, "Print", dir_);
  const std::optional<SnapshotImage> printed = wait_for_snapshot(dir_ / "shot-1.png");
  ASSERT_TRUE(printed.has_value()) << "Print Screen saved nothing; " << stderr_text();
  expect_same_screen(*printed, headless);

  for (const char* no_key : {"Shift_L", "Control_L", "Alt_L", "Print"}) press(window, no_key, dir_);
  EXPECT_FALSE(program_.wait_for_exit(500ms).has_value()) << "a key that is no key ended the wait";
  EXPECT_TRUE(wait_for_snapshot(dir_ / "shot-2.png").has_value()) << "the second Print Screen";

  press_last(window, "F1", dir_);
  EXPECT_EQ(ended(), 0) << stderr_text();
  const std::optional<SnapshotImage> at_end = wait_for_snapshot(dir_ / "shot-3.png");
  ASSERT_TRUE(at_end.has_value());
  expect_same_screen(*at_end, headless);
}

#ifdef DOTPX_HAVE_XLIB
// What a window manager sends when the user closes a window.
void ask_window_to_close(const std::string& display_name, const std::string& window) {
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(xlib, nullptr) << dlerror();
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(dlsym(xlib, "XOpenDisplay"));
  auto intern = reinterpret_cast<Atom (*)(Display*, const char*, int)>(dlsym(xlib, "XInternAtom"));
  auto send = reinterpret_cast<int (*)(Display*, Window, int, long, XEvent*)>(
      dlsym(xlib, "XSendEvent"));
  auto flush = reinterpret_cast<int (*)(Display*)>(dlsym(xlib, "XFlush"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(dlsym(xlib, "XCloseDisplay"));
  Display* display = open_display(display_name.c_str());
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = intern(display, "WM_PROTOCOLS", 0);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(intern(display, "WM_DELETE_WINDOW", 0));
  event.xclient.data.l[1] = CurrentTime;
  send(display, event.xclient.window, 0, NoEventMask, &event);
  flush(display);
  close_display(display);
  dlclose(xlib);
}

TEST_F(WindowTest, ClosingTheWindowEndsTheProgramWithStatus0) {
  start("dotpx16", "samples/shapes16.png", dir_ / "end.png");
  const std::string window = find_window("dotpx16 - 640x350 16 colours", dir_);
  ASSERT_FALSE(window.empty()) << stderr_text();
  ask_window_to_close(XServer::get().display(), window);
  EXPECT_EQ(ended(), 0) << stderr_text();
  // The display was given back, which keeps the screen.
  EXPECT_TRUE(wait_for_snapshot(dir_ / "end.png").has_value());
}
#endif

// Without a display the module cannot open a window: the run says so once and goes on headless,
// keeping its screen as a headless run does.
TEST(WindowModule, WithoutADisplayTheRunGoesOnHeadless) {
  if (access(bin(kWindowModuleFile).c_str(), R_OK) != 0) GTEST_SKIP() << "no window module";
  TempDir dir;
  Child program;
  ASSERT_TRUE(program.start({bin("dotpx16"), source("samples/shapes16.png")},
                            {{"DISPLAY", ":4999"},
                             {"SDL_VIDEODRIVER", "x11"},
                             {"DOTPX_VIDEO", "window"},
                             {"DOTPX_CLOCK", kClock}},
                            dir / "out.txt", dir / "err.txt", dir.path()));
  EXPECT_EQ(program.wait_for_exit(20s), 0);
  const std::string err = read_file(dir / "err.txt");
  EXPECT_NE(err.find("dotpx16: no window ("), std::string::npos) << err;
  EXPECT_NE(err.find("); running headless\n"), std::string::npos) << err;
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"dotpx16-1.png", "err.txt", "out.txt"}));
}

// SDL is loaded with the module, when a window is chosen, and by nothing else: no program links
// it, and a headless run never loads it.
TEST(WindowModule, OnlyAChosenWindowLoadsSdl) {
  for (const char* program : {"dotpx16", "dotpx16b", "dotpx256"}) {
    const RunResult linked = run({"/usr/bin/ldd", bin(program)});
    EXPECT_EQ(linked.out.find("SDL"), std::string::npos) << program << " links:\n" << linked.out;
  }
  struct Row {
    const char* video;
    bool loads_sdl;
  };
  for (const Row row : {Row{"headless", false}, Row{"window", true}}) {
    if (row.loads_sdl && access(bin(kWindowModuleFile).c_str(), R_OK) != 0) continue;
    TempDir dir;
    Child program;
    // The window is refused (no display), but only after the module and SDL were loaded.
    ASSERT_TRUE(program.start({bin("dotpx16"), source("samples/shapes16.png")},
                              {{"DOTPX_VIDEO", row.video},
                               {"DOTPX_SNAPSHOT", dir / "screen.png"},
                               {"DISPLAY", ":4999"},
                               {"SDL_VIDEODRIVER", "x11"},
                               {"LD_DEBUG", "files"}},
                              "/dev/null", dir / "err.txt", dir.path()));
    EXPECT_EQ(program.wait_for_exit(20s), 0);
    const std::string err = read_file(dir / "err.txt");
    EXPECT_EQ(err.find("file=libSDL2") != std::string::npos, row.loads_sdl) << row.video;
  }
}

// The module's own window, driven directly: every palette colour of the 320 x 200 mode, presents
// that must notice a palette or a single pixel changing, the keys X delivers, and the window
// closing with the text mode.
class RecordedSnapshots : public Snapshots {
 public:
  void leaving_graphics(const Adapter&, bool, const std::function<void()>&) override {}
  void print_screen(const Adapter& adapter) override {
    ++prints;
    printed_mode = adapter.mode;
  }
  void program_ended() override {}
  int prints = 0;
  AdapterMode printed_mode = AdapterMode::TEXT_80x25;
};

SnapshotImage image_of(const Adapter& adapter) {
  const ModeInfo& info = mode_info(adapter.mode);
  SnapshotImage image;
  image.width = info.width_px;
  image.height = info.height_px;
  image.indexes.assign(adapter.pixels, adapter.pixels + image.width * image.height);
  image.palette.assign(adapter.palette, adapter.palette + info.colours);
  return image;
}

class WindowModuleTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    module_ = dlopen(bin(kWindowModuleFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    auto factory = reinterpret_cast<WindowFactory>(dlsym(module_, kWindowFactorySymbol));
    ASSERT_NE(factory, nullptr);
    WindowOptions options;
    options.program_name = "dotpx-probe";
    options.snapshots = &snapshots_;
    // SDL reads the display's name when it starts; the test's own environment is put back at
    // once, since other tests hand it to the programs they run.
    const char* had = std::getenv("DISPLAY");
    const std::optional<std::string> previous =
        had != nullptr ? std::optional<std::string>(had) : std::nullopt;
    setenv("DISPLAY", XServer::get().display().c_str(), 1);
    std::string error;
    backend_.reset(factory(options, error));
    if (previous) {
      setenv("DISPLAY", previous->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    ASSERT_NE(backend_, nullptr) << error;
  }
  void TearDown() override {
    backend_.reset();
    if (module_ != nullptr) dlclose(module_);
  }

  // Lets the window handle what X sent, as the platform's keyboard checks do.
  void pump_for(std::chrono::milliseconds span) {
    for (const auto until = Clock::now() + span; Clock::now() < until;) {
      backend_->pump_input(keys_);
      backend_->wait_for_input(10);
    }
  }

  std::string shown_mismatch(const std::string& window, const std::string& name) {
    return mismatch_when_drawn(
        window, image_of(*adapter_), dir_, name, [](const Screenshot&) { return true; },
        [this] { pump_for(50ms); });
  }

  void* module_ = nullptr;
  RecordedSnapshots snapshots_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<Adapter> adapter_ = std::make_unique<Adapter>();
  KeyBuffer keys_;
};

TEST_F(WindowModuleTest, ShowsEveryPaletteColourAndEachChange) {
  reset_to_mode(*adapter_, AdapterMode::VGA_320x200x256);
  // Neighbours differ in index and in every channel, so a swapped channel, a shifted pixel or a
  // blurred edge shows.
  for (int i = 0; i < 256; ++i) {
    adapter_->palette[i] = Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                               static_cast<uint8_t>((i * 97) & 255)};
  }
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) adapter_->pixels[y * 320 + x] = static_cast<uint8_t>(x + 37 * y);
  }
  backend_->mode_changed(*adapter_);
  const std::string window = find_window("dotpx-probe - 320x200 256 colours", dir_);
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(shown_mismatch(window, "module-palette"), "");

  // A new palette over the same plane, as the viewer sets it.
  for (int i = 0; i < 256; ++i) adapter_->palette[i] = Rgb{adapter_->palette[i].b, 0, 255};
  backend_->present(*adapter_);
  EXPECT_EQ(shown_mismatch(window, "module-new-palette"), "");

  // One pixel.
  adapter_->pixels[100 * 320 + 160] ^= 0x55;
  backend_->present(*adapter_);
  EXPECT_EQ(shown_mismatch(window, "module-one-pixel"), "");

  // The keys X delivers reach the buffer once each; Print Screen keeps the screen instead.
  for (const char* key : {"a", "shift+a", "Return", "Escape", "BackSpace", "Tab", "space", "Up",
                          "F12", "Shift_L", "Print", "7"}) {
    press(window, key, dir_);
  }
  pump_for(500ms);
  const std::vector<Key> expected = {{'a', 0x1E}, {'A', 0x1E}, {13, 0x1C}, {27, 0x01},
                                     {8, 0x0E},   {9, 0x0F},   {' ', 0x39}, {0, 0x48},
                                     {0, 0x86},   {'7', 0x08}};
  std::vector<Key> got;
  while (auto key = keys_.take()) got.push_back(*key);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(snapshots_.prints, 1);
  EXPECT_EQ(snapshots_.printed_mode, AdapterMode::VGA_320x200x256);

  // The text mode gives the display back: the window goes.
  reset_to_mode(*adapter_, AdapterMode::TEXT_80x25);
  backend_->mode_changed(*adapter_);
  pump_for(100ms);
  const ToolResult left = x_tool({"xdotool", "search", "--name", "^dotpx-probe"}, dir_);
  EXPECT_EQ(left.out, "") << "the window is still there";
}

// Key presses and the text that may follow them, through the module's translation. The text is
// the layout's word on the character; the key press alone must do when no text comes.
TEST(WindowKeys, KeyPressesBufferAsThePcKeyboardDid) {
  void* module = dlopen(bin(kWindowModuleFile).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) GTEST_SKIP() << "no window module";
  using Translate = int (*)(const char*, Key*, int);
  auto translate = reinterpret_cast<Translate>(dlsym(module, "dotpx_window_translate_keys"));
  ASSERT_NE(translate, nullptr);

  struct Row {
    const char* events;
    std::vector<Key> keys;
  };
  const Row rows[] = {
      // Characters with their scan codes, from the key press alone.
      {"A", {{'a', 0x1E}}},
      {"shift+A", {{'A', 0x1E}}},
      {"caps+A", {{'A', 0x1E}}},
      {"caps+shift+A", {{'a', 0x1E}}},
      {"shift+1", {{'!', 0x02}}},
      {"shift+/", {{'?', 0x35}}},
      {"Space", {{' ', 0x39}}},
      {"Return", {{13, 0x1C}}},
      {"Escape", {{27, 0x01}}},
      {"Backspace", {{8, 0x0E}}},
      {"Tab", {{9, 0x0F}}},
      {"shift+Tab", {{0, 0x0F}}},
      {"ctrl+C", {{3, 0x2E}}},
      {"alt+X", {{0, 0x2D}}},
      {"alt+1", {{0, 0x78}}},
      // The text that follows a key press names its character once.
      {"A|text:a", {{'a', 0x1E}}},
      {"shift+2|text:\"", {{'"', 0x03}}},
      {"A|text:a|B|text:b", {{'a', 0x1E}, {'b', 0x30}}},
      {"A|B|text:b", {{'a', 0x1E}, {'b', 0x30}}},
      // Text with no key press of its own, or beyond ASCII, adds nothing.
      {"text:a", {}},
      {"A|text:\xc3\xa4", {{'a', 0x1E}}},
      // Keys without a character.
      {"F1", {{0, 0x3B}}},
      {"F10", {{0, 0x44}}},
      {"F11", {{0, 0x85}}},
      {"F12", {{0, 0x86}}},
      {"Up", {{0, 0x48}}},
      {"Down", {{0, 0x50}}},
      {"Left", {{0, 0x4B}}},
      {"Right", {{0, 0x4D}}},
      {"Home", {{0, 0x47}}},
      {"End", {{0, 0x4F}}},
      {"PageUp", {{0, 0x49}}},
      {"PageDown", {{0, 0x51}}},
      {"Insert", {{0, 0x52}}},
      {"Delete", {{0, 0x53}}},
      // The keypad: digits with Num Lock, the cursor keys without.
      {"num+Keypad 8", {{'8', 0x48}}},
      {"Keypad 8", {{0, 0x48}}},
      {"Keypad Enter", {{13, 0x1C}}},
      {"Keypad +", {{'+', 0x4E}}},
      // No key at all.
      {"Left Shift", {}},
      {"Right Ctrl", {}},
      {"Left Alt", {}},
      {"CapsLock", {}},
      {"PrintScreen", {}},
      {"Left Shift|A", {{'a', 0x1E}}},
  };
  for (const Row& row : rows) {
    Key out[16];
    const int n = translate(row.events, out, 16);
    ASSERT_GE(n, 0) << "SDL does not know a key of \"" << row.events << "\"";
    EXPECT_EQ(std::vector<Key>(out, out + n), row.keys) << "events \"" << row.events << "\"";
  }
  dlclose(module);
}

}  // namespace
}  // namespace dotpx::test
