// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/test_support.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/adapter.h"

// Runs built programs as child processes, prepares temporary folders and pictures for them, and
// compares the resulting screens index by index. ChildCommand builds the argument and environment
// arrays that run() hands to posix_spawn; run() then empties both output pipes before it collects
// the exit status. Failures are recorded through GoogleTest's macros, so several helpers return to
// the caller even after one. When two screens differ, both are saved with the PNG writer that also
// makes the tests' own pictures.
extern char** environ;

namespace dotpx::test {

std::string bin(const std::string& program) { return std::string(DOTPX_BIN_DIR) + "/" + program; }
std::string source(const std::string& relative) {
  return std::string(DOTPX_SOURCE_DIR) + "/" + relative;
}

// Copies the strings first and takes pointers second. The arrays hold addresses inside args_ and
// envs_, so this object has to stay alive until the child has been started.
ChildCommand::ChildCommand(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env,
                           const std::vector<std::string>& dropped)
    : args_(argv) {
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    // The test's own DOTPX_* settings never leak into a child, and `env` replaces the rest.
    bool drop = name.starts_with("DOTPX_") || env.count(name) != 0;
    // The prefix is matched against the whole NAME=value entry: "TERM=" drops only TERM, whereas
    // "TERM" would drop TERMINFO as well.
    for (const std::string& prefix : dropped) drop = drop || entry.starts_with(prefix);
    if (!drop) envs_.emplace_back(entry);
  }
  for (const auto& [k, v] : env) envs_.push_back(k + "=" + v);
  // Only now is envs_ complete. Adding a string later could reallocate the vector and leave the
  // pointers already taken dangling.
  for (auto& e : envs_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
  for (auto& a : args_) argp_.push_back(a.data());
  argp_.push_back(nullptr);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed by the end of the statement and a child
// started next sees all the bytes. Existing content is replaced.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += " " + n;
  return text;
}

const std::vector<std::string> kDotpx16Help = {
    "Usage: DOTPX16 Pic-Filename(650x350x16)",
    "",
    "This program takes a picture file and displays it using a picture viewer",
    "like VPIC 4.5 from Harlowen. The picture file must be EGA",
    "650 x 350 and with 16 colors.",
    "",
    "Once the picture is displayed, it is converted into a 3D random dot",
    "stereogram. The height of objects in the 3D picture are based on the",
    "numerical value of the colors. Black = 0, Blue = 1, etc.",
    "After the stereogram is completed, use a screen capture program to",
    "save it to disk or hit Print Screen to print it on a graphics printer.",
    "",
    "Linux build: vpic shows PNG/GIF/PCX/BMP; DOTPX_SNAPSHOT=FILE.png saves it.",
    "",
};

// The blank after "colors." near the end is part of the text; trimming it would change what the
// output is compared with.
const std::vector<std::string> kDotpx256Help = {
    "Usage: DOTPX256 Pic-Filename(320x200x256)",
    "",
    "This program takes a picture file and displays it using a picture viewer",
    "like VPIC 4.5 from Harlowen. The picture file must be VGA",
    "320 x 200 and with 256 colors.",
    "",
    "Once the picture is displayed, it is read into an array and converted",
    "into 640 x 350. Then it is converted into a 3D random dot",
    "stereogram. The height of objects in the 3D picture are based on the",
    "numerical value of the colors. ",
    "After the stereogram is completed, use a screen capture program to",
    "save it to disk or hit Print Screen to print it on a graphics printer.",
    "",
    "Linux build: vpic shows PNG/GIF/PCX/BMP; DOTPX_SNAPSHOT=FILE.png saves it.",
    "",
};

// Making a device node normally needs privileges, so an ordinary user usually ends up at the
// fallback.
std::string full_device(const TempDir& dir) {
  const std::string own = dir / "full";
  if (mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    // Creating the node is not proof enough: a file system mounted with nodev accepts mknod but
    // refuses the open.
    const int fd = open(own.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return own;
    }
    unlink(own.c_str());
  }
  // The system's device is offered only to a user other than root, since root could really delete
  // it.
  return geteuid() != 0 && access("/dev/full", W_OK) == 0 ? "/dev/full" : "";
}

RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::string& cwd) {
  ChildCommand command(argv, env);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes at 1 and 2
  // lose the flag and stay open.
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  RunResult result;
  const int rc = posix_spawn(&pid, command.argv()[0], &actions, nullptr, command.argv(), command.envp());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // Both pipes are drained together. Reading one to its end first could hang, with the child
  // blocked on the other once that pipe is full. The loop lasts until every holder of the write
  // ends has closed them, including processes the child left behind.
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors and reports no events for them, so the finished pipe
        // stays in the array harmlessly.
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by SIGKILL (9) gives 137, as a shell would report it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "dotpx-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ holds the real folder name afterwards.
  char* made = mkdtemp(templ.data());
  EXPECT_NE(made, nullptr);
  path_ = templ;
}

TempDir::~TempDir() {
  // With an error code the removal reports file system errors there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

SnapshotImage load(const std::string& path) {
  std::string error;
  auto image = read_snapshot(path, error);
  EXPECT_TRUE(image.has_value()) << error;
  // After a failed read the test goes on with a default image instead of dereferencing an empty
  // optional.
  return image.value_or(SnapshotImage{});
}

// `indexes` must hold width * height bytes, row after row from the top. If the file cannot be
// opened, the assertion leaves only this function and the caller carries on.
void write_indexed_png(const std::string& path, int width, int height,
                       const std::vector<uint8_t>& indexes, const std::vector<Rgb>& palette) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  std::vector<png_color> colours;
  for (const Rgb& c : palette) colours.push_back(png_color{c.r, c.g, c.b});
  png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Rows point straight into `indexes` without a copy; the cast is needed because libpng's row
    // type is not const.
    rows[y] = const_cast<png_bytep>(indexes.data() + static_cast<size_t>(y) * width);
  }
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void expect_same_screen(const SnapshotImage& got, const std::vector<uint8_t>& want, int width,
                        int height, const std::string& name) {
  // A wrong size ends the comparison here, before the loops index either image with the expected
  // dimensions.
  ASSERT_EQ(got.width, width) << name;
  ASSERT_EQ(got.height, height) << name;
  long differing = 0;
  int first_x = -1, first_y = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (got.at(x, y) != want[static_cast<size_t>(y) * width + x]) {
        if (differing++ == 0) first_x = x, first_y = y;
      }
    }
  }
  if (differing == 0) return;
  std::filesystem::create_directories("failed-screens");
  std::vector<Rgb> palette = got.palette;
  // PNG indexes are 8 bits wide, so 256 entries give even an unexpected index a palette entry.
  // Both pictures share this palette.
  palette.resize(256);
  write_indexed_png("failed-screens/" + name + "-got.png", width, height, got.indexes, palette);
  write_indexed_png("failed-screens/" + name + "-want.png", width, height, want, palette);
  ADD_FAILURE() << name << ": " << differing << " pixels differ, the first at (" << first_x << ", "
                << first_y << "): got " << int(got.at(first_x, first_y)) << ", want "
                << int(want[static_cast<size_t>(first_y) * width + first_x])
                << "; both screens are in failed-screens/";
}

std::vector<Rgb> ega_palette() {
  Adapter adapter;
  load_standard_palette(adapter, AdapterMode::EGA_640x350x16);
  return std::vector<Rgb>(adapter.palette, adapter.palette + 16);
}

std::vector<Rgb> grey_palette(int entries) {
  std::vector<Rgb> palette;
  for (int i = 0; i < entries; ++i) {
    // Spreads the greys from 0 to 255, rounding down: 4 entries give 0, 85, 170, 255 and 3 give 0,
    // 127, 255. A single entry is black, which also avoids dividing by zero.
    const auto v = static_cast<uint8_t>(entries == 1 ? 0 : i * 255 / (entries - 1));
    palette.push_back(Rgb{v, v, v});
  }
  return palette;
}

}  // namespace dotpx::test
