// SPDX-License-Identifier: GPL-2.0-or-later
// What a hostile user and a busy machine do to a run, on the built programs: saves that fail,
// are killed in the middle or race each other; links and devices as targets; a viewer that
// writes nonsense into the shared screen, crashes, is killed or outlives its program; key
// scripts with no one to type; limits on files; standard streams that cannot be written; and
// snapshots at the display's 4:3 shape.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/adapter.h"
#include "tests/reference_screens.h"
#include "tests/test_support.h"


namespace dotpx::test {
namespace {

namespace fs = std::filesystem;

const TimeOfDay kClock{12, 34, 56, 78};
const std::string kClockText = "12:34:56.78";

// A program started without waiting for it: standard input /dev/null, standard output and
// error to `log` (or /dev/null), the test's environment minus DOTPX_* plus `env`.
pid_t start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& cwd, const std::string& log = "/dev/null") {
  ChildCommand command(argv, env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, command.argv()[0], &actions, nullptr, command.argv(), command.envp());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << argv[0] << ": " << std::strerror(rc);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` for at most `limit`; kills it when it runs longer. Returns the exit status
// (128 + signal), or -1 when it had to be killed.
int wait_at_most(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::map<std::string, std::string> headless(std::map<std::string, std::string> more = {}) {
  more.emplace("DOTPX_VIDEO", "headless");
  more.emplace("DOTPX_CLOCK", kClockText);
  return more;
}

// A picture of heights in bands, saved in `dir` as p.png.
std::string heights_picture(const TempDir& dir) {
  Plane p(640, 350);
  for (int y = 0; y < 350; ++y) {
    for (int x = 0; x < 640; ++x) {
      p.px[static_cast<size_t>(y) * 640 + x] = static_cast<uint8_t>((x / 40 + y / 50) % 16);
    }
  }
  write_indexed_png(dir / "p.png", 640, 350, p.px, ega_palette());
  return dir / "p.png";
}

// A stereogram made by dotpx16 from p.png, for reveal to read.
std::string stereogram(const TempDir& dir) {
  heights_picture(dir);
  const RunResult r = run({bin("dotpx16"), "p.png"}, headless({{"DOTPX_SNAPSHOT", dir / "s.png"}}),
                          dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return dir / "s.png";
}

// The ways a file gets written: a program's snapshot, and reveal's two outputs.
struct Writer {
  const char* what;
  // The run that writes `target`, from the folder `dir` that holds p.png (and s.png).
  std::function<RunResult(const TempDir& dir, const std::string& target)> write;
  // The start of its one line when the write fails; the reason follows.
  std::function<std::string(const std::string& target)> failure;
};

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"a dotpx16 snapshot",
       [](const TempDir& dir, const std::string& target) {
         return run({bin("dotpx16"), "p.png"}, headless({{"DOTPX_SNAPSHOT", target}}), dir.path());
       },
       [](const std::string& target) { return "dotpx16: DOTPX_SNAPSHOT: cannot write " + target + ": "; }},
      {"reveal -o",
       [](const TempDir& dir, const std::string& target) {
         return run({bin("reveal"), dir / "s.png", "-o", target}, {}, dir.path());
       },
       [](const std::string& target) { return "reveal: " + target + ": cannot be written ("; }},
      {"reveal --anaglyph",
       [](const TempDir& dir, const std::string& target) {
         return run({bin("reveal"), dir / "s.png", "--anaglyph", target}, {}, dir.path());
       },
       [](const std::string& target) { return "reveal: " + target + ": cannot be written ("; }},
  };
  return all;
}

// A tmpfs of its own, small enough to fill, mounted where root may mount one.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& at) : at_(at) {
    fs::create_directory(at_);
    mounted_ = geteuid() == 0 && mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k") == 0;
    if (!mounted_) why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  // Takes every byte left.
  void fill() {
    std::ofstream filler(at_ + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_not_;
};

TEST(RobustSaves, AFullDiskKeepsThePreviousFileByteForByte) {
  TempDir dir;
  stereogram(dir);
  const std::string old = read_file(source("samples/shapes16.png"));
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.what);
    SmallDisk disk(dir / "disk");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const std::string target = dir / "disk/shot.png";
    write_file(target, old);
    disk.fill();
    const RunResult r = w.write(dir, target);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with(w.failure(target))) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(read_file(target) == old) << "the previous file was changed";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "disk")) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "shot.png"})) << joined(left);
  }
}

TEST(RobustSaves, AKillInTheMiddleOfASaveKeepsThePreviousFile) {
  // The largest save there is: a 256-colour screen at the display's 640 x 480. The run is killed
  // as soon as its temporary file shows in the folder, that is in the middle of the save.
  TempDir dir;
  write_indexed_png(dir / "p.png", 320, 200, std::vector<uint8_t>(320 * 200, 37), grey_palette(256));
  const std::map<std::string, std::string> env =
      headless({{"DOTPX_SNAPSHOT", dir / "out/shot.png"}, {"DOTPX_SNAPSHOT_SCALE", "display"},
                {"DOTPX_KEYS", "idle:Esc"}});
  fs::create_directory(dir / "out");
  // dotpx256 saves twice, when it leaves the 256-colour screen and at its end: a run killed in
  // its second save leaves its first one.
  std::map<std::string, std::string> numbered = env;
  numbered["DOTPX_SNAPSHOT"] = dir / "out/whole-%d.png";
  const RunResult whole = run({bin("dotpx256"), "p.png"}, numbered, dir.path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string first = read_file(dir / "out/whole-1.png");
  const std::string complete = read_file(dir / "out/whole-2.png");
  ASSERT_FALSE(complete.empty());
  const std::string old = read_file(source("samples/shapes16.png"));
  int killed_mid_save = 0;
  for (int attempt = 0; attempt < 200 && killed_mid_save < 5; ++attempt) {
    write_file(dir / "out/shot.png", old);
    const pid_t pid = start({bin("dotpx256"), "p.png"}, env, dir.path());
    ASSERT_GT(pid, 0);
    bool seen = false;
    int status = 0;
    while (!seen && waitpid(pid, &status, WNOHANG) == 0) {
      for (const auto& e : fs::directory_iterator(dir / "out")) {
        if (e.path().filename().string().starts_with(".shot.png.")) seen = true;
      }
    }
    if (seen) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ++killed_mid_save;
    }
    const std::string now = read_file(dir / "out/shot.png");
    EXPECT_TRUE(now == old || now == first || now == complete)
        << "attempt " << attempt << ": a file of " << now.size() << " bytes is neither";
    for (const auto& e : fs::directory_iterator(dir / "out")) {
      if (e.path().filename() != "shot.png") fs::remove(e.path());
    }
  }
  EXPECT_GT(killed_mid_save, 0) << "no run was caught in the middle of its save";
}

TEST(RobustSaves, ConcurrentRunsToOneNameLeaveOneRunsWholePicture) {
  // A hundred runs of ten different clocks, so ten different stereograms, all saving to one
  // name: every run starts and ends well, and the file is exactly one run's picture.
  TempDir dir;
  heights_picture(dir);
  auto clock = [](int k) { return "12:34:" + std::to_string(10 + k) + ".78"; };
  std::set<std::string> pictures;
  for (int k = 0; k < 10; ++k) {
    const std::string ref = dir / ("ref-" + std::to_string(k) + ".png");
    const RunResult r = run({bin("dotpx16"), "p.png"},
                            headless({{"DOTPX_SNAPSHOT", ref}, {"DOTPX_CLOCK", clock(k)}}), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    pictures.insert(read_file(ref));
  }
  ASSERT_EQ(pictures.size(), 10u);
  TempDir out, logs;
  std::vector<pid_t> pids;
  for (int i = 0; i < 100; ++i) {
    pids.push_back(start({bin("dotpx16"), dir / "p.png"},
                         headless({{"DOTPX_SNAPSHOT", out / "shot.png"}, {"DOTPX_CLOCK", clock(i % 10)}}),
                         out.path(), logs / std::to_string(i)));
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    EXPECT_EQ(wait_at_most(pids[i], std::chrono::seconds(60)), 0) << "run " << i;
    EXPECT_EQ(read_file(logs / std::to_string(i)), "") << "run " << i;
  }
  EXPECT_EQ(out.files(), std::vector<std::string>{"shot.png"}) << joined(out.files());
  EXPECT_EQ(pictures.count(read_file(out / "shot.png")), 1u) << "not one run's whole picture";
}

bool whole_png(const std::string& bytes) {
  return bytes.starts_with("\x89PNG\r\n\x1a\n") && bytes.ends_with("IEND\xae\x42\x60\x82");
}

TEST(RobustSaves, ALinkStaysALinkAndADeviceStaysADevice) {
  TempDir dir;
  stereogram(dir);
  const std::string old = read_file(source("samples/shapes16.png"));
  const std::string full = full_device(dir);
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.what);
    // A link to a file in another folder, through a second link: the final file is replaced.
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere/real.png", old);
    fs::create_symlink("elsewhere/real.png", dir / "hop.png");
    fs::create_symlink("hop.png", dir / "link.png");
    RunResult r = w.write(dir, dir / "link.png");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_TRUE(fs::is_symlink(dir / "hop.png"));
    EXPECT_TRUE(whole_png(read_file(dir / "elsewhere/real.png"))) << "the target was not written";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "elsewhere"), fs::directory_iterator()), 1)
        << "a temporary file was left";
    // A link to a name that does not exist yet: the file is made there.
    fs::create_symlink("elsewhere/new.png", dir / "dangling.png");
    r = w.write(dir, dir / "dangling.png");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.png"));
    EXPECT_TRUE(fs::is_regular_file(dir / "elsewhere/new.png"));
    for (const char* name : {"link.png", "hop.png", "dangling.png", "elsewhere"}) fs::remove_all(dir / name);
    // A device is written in place and never removed, however the write ends.
    if (full.empty()) continue;
    r = w.write(dir, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(w.failure(full))) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(full.c_str(), &st), 0) << "the device was removed";
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST(RobustSaves, WhenEveryNumberedNameIsTakenTheRunSaysSoAndFails) {
  TempDir dir;
  heights_picture(dir);
  // Links to nothing hold the names as well as files do, and cost less to make.
  for (int n = 1; n <= 99999; ++n) {
    ASSERT_EQ(symlink("taken", (dir / ("dotpx16-" + std::to_string(n) + ".png")).c_str()), 0);
  }
  const RunResult r = run({bin("dotpx16"), "p.png"}, headless(), dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dotpx16: cannot save the screen: dotpx16-1.png to dotpx16-99999.png all exist\n");
  EXPECT_EQ(dir.files().size(), 100000u);
}

// A stand-in viewer: a script named vpic beside a copy of the program, which the program finds
// first. `body` runs with $f naming the shared screen and put OFFSET BYTES writing into it.
class FakeViewer {
 public:
  FakeViewer(const std::string& program, const std::string& body) {
    fs::copy_file(bin(program), dir_ / program);
    program_ = dir_ / program;
    write_file(dir_ / "vpic",
                "#!/bin/sh\n"
                "f=/proc/self/fd/$DOTPX_ADAPTER_FD\n"
                "put() { printf \"$2\" | dd of=$f bs=1 seek=$1 conv=notrunc status=none; }\n" +
                    body + "\n");
    chmod((dir_ / "vpic").c_str(), 0755);
  }
  const std::string& program() const { return program_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string program_;
};

std::string at(size_t offset) { return std::to_string(offset); }

TEST(RobustViewer, NothingAViewerWritesIntoTheScreenRecordCrashesTheProgram) {
  struct Case {
    const char* what;
    std::string body;
    bool painted;
  };
  const std::string pixels = at(offsetof(Adapter, pixels));
  const Case cases[] = {
      {"an unknown mode", "put " + at(offsetof(Adapter, mode)) + " '\\177'", false},
      {"the 256-colour mode", "put " + at(offsetof(Adapter, mode)) + " '\\001'", false},
      {"the text mode", "put " + at(offsetof(Adapter, mode)) + " '\\000'", false},
      {"an unknown machine", "put " + at(offsetof(Adapter, machine)) + " '\\377'", false},
      {"another magic and version", "put 0 '\\377\\377\\377\\377\\377\\377\\377\\377'", false},
      {"a cursor far outside",
       "put " + at(offsetof(Adapter, cursor_row)) + " '\\377\\177\\000\\200'", false},
      {"the colours", "put " + at(offsetof(Adapter, draw_colour)) + " '\\377\\377'", false},
      {"text cells", "head -c 4000 /dev/urandom | dd of=$f bs=4000 seek=" +
                         at(offsetof(Adapter, text_chars)) + " oflag=seek_bytes conv=notrunc status=none",
       false},
      {"a paint serial of its own", "put " + at(offsetof(Adapter, paint_serial)) + " '\\377\\377\\377\\377'",
       true},
      {"every pixel 255", "head -c 224000 /dev/zero | tr '\\000' '\\377' | dd of=$f bs=4096 seek=" +
                              pixels + " oflag=seek_bytes conv=notrunc status=none",
       false},
      {"the palette", "head -c 768 /dev/urandom | dd of=$f bs=768 seek=" +
                          at(offsetof(Adapter, palette)) + " oflag=seek_bytes conv=notrunc status=none",
       false},
      {"a screen cut to nothing", "truncate -s 0 $f 2>/dev/null; truncate -s 100 $f 2>/dev/null",
       false},
      // A child the viewer leaves behind goes on writing an unknown mode while the program
      // draws and saves.
      {"a child writing on",
       "( i=0; while [ $i -lt 200 ]; do put " + at(offsetof(Adapter, mode)) +
           " '\\177'; i=$((i+1)); done ) >/dev/null 2>&1 &",
       false},
  };
  for (const char* program : {"dotpx16", "dotpx16b", "dotpx256"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program) + ", " + c.what);
      FakeViewer viewer(program, c.body);
      const RunResult r = run({viewer.program(), "p.png"},
                              headless({{"DOTPX_SNAPSHOT", viewer.dir() / "out.png"}}),
                              viewer.dir().path());
      EXPECT_EQ(r.status, c.painted ? 0 : 1) << r.err;
      EXPECT_EQ(r.err, "");
      std::string error;
      const auto shot = read_snapshot(viewer.dir() / "out.png", error);
      ASSERT_TRUE(shot) << error;
      EXPECT_EQ(shot->width, 640);
      EXPECT_EQ(shot->height, 350);
      EXPECT_EQ(shot->palette.size(), 16u);
      EXPECT_LT(*std::max_element(shot->indexes.begin(), shot->indexes.end()), 16);
    }
  }
}

TEST(RobustViewer, AViewerKilledOrCrashedIsReportedAndFailsTheRun) {
  struct Case {
    const char* body;
    const char* line;
  };
  const Case cases[] = {
      {"kill -KILL $$", "vpic was killed by signal 9\n"},
      {"kill -TERM $$", "vpic was killed by signal 15\n"},
      {"kill -SEGV $$", "vpic crashed (signal 11)\n"},
      {"kill -ABRT $$", "vpic crashed (signal 6)\n"},
  };
  for (const char* program : {"dotpx16", "dotpx16b", "dotpx256"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program) + ", " + c.body);
      FakeViewer viewer(program, c.body);
      const RunResult r = run({viewer.program(), "p.png"},
                              headless({{"DOTPX_SNAPSHOT", viewer.dir() / "out.png"}}),
                              viewer.dir().path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.line);
      // The run went on with the screen the viewer left: the stereogram is drawn and saved.
      EXPECT_TRUE(fs::exists(viewer.dir() / "out.png"));
    }
  }
}

bool process_gone(pid_t pid) {
  // A process whose parent is gone may stay a zombie until a reaper comes by: dead all the same.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(RobustViewer, TheViewerDiesWithItsProgram) {
  FakeViewer viewer("dotpx16", "echo $$ > viewer.pid.new; mv viewer.pid.new viewer.pid; exec sleep 60");
  const pid_t pid = start({viewer.program(), "p.png"}, headless(), viewer.dir().path());
  ASSERT_GT(pid, 0);
  pid_t viewer_pid = 0;
  for (int i = 0; i < 1000 && viewer_pid == 0; ++i) {
    const std::string text = read_file(viewer.dir() / "viewer.pid");
    if (!text.empty()) viewer_pid = std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(viewer_pid, 0) << "the viewer did not start";
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = process_gone(viewer_pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the viewer runs on after its program was killed";
  if (!gone) kill(viewer_pid, SIGKILL);
}

TEST(RobustKeys, AScriptWithNoOneToTypeDoesNotWaitBetweenChecks) {
  // Each check of a run nobody can type into used to sleep: 2000 checks took 20 seconds.
  TempDir dir;
  heights_picture(dir);
  for (const char* program : {"dotpx16", "dotpx16b", "dotpx256"}) {
    SCOPED_TRACE(program);
    const pid_t pid = start({bin(program), "p.png"},
                            headless({{"DOTPX_KEYS", "2000:q"}, {"DOTPX_SNAPSHOT", dir / "out.png"}}),
                            dir.path());
    EXPECT_NE(wait_at_most(pid, std::chrono::seconds(10)), -1) << "still waiting after 10 s";
  }
}

TEST(RobustLimits, LimitsOnFilesGetALineOfTheirOwn) {
  TempDir dir;
  stereogram(dir);
  struct Case {
    const char* limit;  // in bash's units: ulimit -f counts KiB
    std::vector<std::string> argv;
    std::string line;
  };
  const Case cases[] = {
      // Below the size of the shared screen, which counts as a file.
      {"ulimit -f 100", {bin("dotpx16"), "p.png"},
       "dotpx16: cannot size the adapter's shared memory: File too large (the file size limit, "
       "ulimit -f, is below the 224 KiB the screen needs)"},
      // A file past the limit is a failed write, not a killed run.
      {"ulimit -f 1", {bin("reveal"), "s.png", "-o", "out.png"},
       "reveal: out.png: cannot be written (File too large)"},
      // No descriptor left to look for the viewer with.
      {"ulimit -n 4", {bin("dotpx16"), "p.png"},
       "dotpx16: cannot look for VPIC: Too many open files (ulimit -n is too low)"},
  };
  const std::string old = read_file(source("samples/shapes16.png"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
#ifdef DOTPX_SANITIZED
    // The sanitizers' runtime needs descriptors of its own to check the program's memory.
    if (std::string(c.limit).starts_with("ulimit -n")) continue;
#endif
    write_file(dir / "out.png", old);
    // Descriptors the test runner may have left open would count against the limit.
    const std::string close_others =
        "for fd in /proc/$$/fd/*; do n=${fd##*/}; [ \"$n\" -gt 2 ] && eval \"exec $n>&-\"; done; ";
    std::vector<std::string> argv = {"/bin/bash", "-c", close_others + c.limit + "; exec \"$@\"", "bash"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    const RunResult r = run(argv, headless({{"DOTPX_SNAPSHOT", "out.png"}}), dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.line + "\n")) << r.err;
    EXPECT_TRUE(read_file(dir / "out.png") == old);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"out.png", "p.png", "s.png"})) << joined(dir.files());
  }
}

TEST(RobustStreams, AStreamThatCannotBeWrittenFailsTheRun) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  heights_picture(dir);
  struct Case {
    const char* what;
    std::string command;
    std::string err;
  };
  const Case cases[] = {
      // Without a picture the program prints its help text on standard output.
      {"standard output", "exec \"$0\" > /dev/full",
       "dotpx16: cannot write to standard output: No space left on device\n"},
      // A headless run without DOTPX_SNAPSHOT names the file it saved on standard error.
      {"standard error", "exec \"$0\" p.png 2> /dev/full", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run({"/bin/sh", "-c", c.command, bin("dotpx16")}, headless(), dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Plain text where no terminal shows colours.
  const RunResult r = run({bin("dotpx16")}, headless(), dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: DOTPX16"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "colour codes in a pipe";
}

TEST(RobustSnapshots, TheDisplayScaleRepeatsWholeColumnsAndRows) {
  TempDir dir;
  heights_picture(dir);
  // Every row of the 320 x 200 picture differs from every other, and so does every column.
  std::vector<uint8_t> rows(320 * 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) rows[static_cast<size_t>(y) * 320 + x] = static_cast<uint8_t>((x + y) % 256);
  }
  write_indexed_png(dir / "q.png", 320, 200, rows, grey_palette(256));
  struct Case {
    const char* program;
    const char* picture;
    const char* keys;  // dotpx256 is saved in the middle, in its 320 x 200 mode, and at the end
    int raw_width, raw_height, column_repeat;
    const char* raw_name;
  };
  const Case cases[] = {
      {"dotpx16", "p.png", "idle:Esc", 640, 350, 1, "raw-1.png"},
      {"dotpx256", "q.png", "idle:Esc", 320, 200, 2, "raw-1.png"},
      {"dotpx256", "q.png", "idle:Esc", 640, 350, 1, "raw-2.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.raw_width));
    for (const char* scale : {"raw", "display"}) {
      const RunResult r = run({bin(c.program), c.picture},
                              headless({{"DOTPX_SNAPSHOT", dir / (std::string(scale) + "-%d.png")},
                                        {"DOTPX_SNAPSHOT_SCALE", scale},
                                        {"DOTPX_KEYS", c.keys}}),
                              dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const SnapshotImage raw = load(dir / c.raw_name);
    const SnapshotImage shown = load(dir / ("display" + std::string(c.raw_name).substr(3)));
    ASSERT_EQ(raw.width, c.raw_width);
    ASSERT_EQ(raw.height, c.raw_height);
    ASSERT_EQ(shown.width, 640);
    ASSERT_EQ(shown.height, 480);
    EXPECT_EQ(shown.palette.size(), raw.palette.size());
    // Each shown row is one raw row whole, each raw column repeated column_repeat times, and
    // the raw rows come down in order, each at least once: some order of shown rows onto raw
    // rows, never going back and never skipping one, must fit (rows alike may go either way).
    auto shown_is = [&](int y, int ry) {
      for (int x = 0; x < 640; ++x) {
        if (shown.at(x, y) != raw.at(x / c.column_repeat, ry)) return false;
      }
      return true;
    };
    std::vector<bool> reach(static_cast<size_t>(raw.height), false);
    reach[0] = shown_is(0, 0);
    for (int y = 1; y < 480; ++y) {
      std::vector<bool> next(reach.size(), false);
      for (int ry = 0; ry < raw.height; ++ry) {
        if ((reach[ry] || (ry > 0 && reach[ry - 1])) && shown_is(y, ry)) next[ry] = true;
      }
      reach = std::move(next);
      ASSERT_TRUE(std::find(reach.begin(), reach.end(), true) != reach.end())
          << "shown row " << y << " is no raw row whole, or the rows are out of order";
    }
    EXPECT_TRUE(reach.back()) << "raw rows were left out";
  }
  // Anything else is refused before the run.
  const RunResult r = run({bin("dotpx16"), "p.png"}, headless({{"DOTPX_SNAPSHOT_SCALE", "big"}}), dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dotpx16: DOTPX_SNAPSHOT_SCALE: \"big\" is not raw or display\n");
}

}  // namespace
}  // namespace dotpx::test
