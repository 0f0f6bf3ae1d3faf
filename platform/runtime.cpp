// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/runtime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/file_output.h"
#include "platform/posix_runner.h"
#include "platform/posix_terminal.h"
#include "platform/shared_adapter.h"
#include "platform/snapshot.h"
#include "platform/window_module.h"

namespace dotpx {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool parse_number(std::string_view text, int low, int high, int& out) {
  if (text.size() != 2) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

bool display_reachable() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The display as the program sees it: headless, or the window module, loaded when the program
// first selects a graphics mode. When the module cannot be had, the run goes on headless.
class Display : public Backend {
 public:
  Display(Video video, std::string program_lower, SnapshotFiles& snapshots)
      : video_(video), program_lower_(std::move(program_lower)), snapshots_(snapshots) {}
  // The module stays loaded until the process ends: the libraries it brought in may still
  // hold memory and handlers of their own then.
  ~Display() override { window_.reset(); }

  bool headless() const { return video_ != Video::WINDOW || failed_; }

  void mode_changed(const Adapter& adapter) override {
    if (adapter.mode != AdapterMode::TEXT_80x25 && !decided_) decide();
    if (window_) window_->mode_changed(adapter);
  }
  void present(const Adapter& adapter) override {
    if (window_) window_->present(adapter);
  }
  bool pump_input(KeyBuffer& keys) override { return window_ ? window_->pump_input(keys) : true; }
  void wait_for_input(int timeout_ms) override {
    if (window_) {
      window_->wait_for_input(timeout_ms);
    } else {
      usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    }
  }
  bool shows_frames() const override { return window_ != nullptr && window_->shows_frames(); }

 private:
  void decide() {
    decided_ = true;
    if (video_ == Video::DEFAULT_HEADLESS) {
      std::fprintf(stderr, "%s: no graphical display is reachable; running headless\n",
                   program_lower_.c_str());
      return;
    }
    if (video_ != Video::WINDOW) return;
    std::string error;
    if (!open_window(error)) {
      failed_ = true;
      snapshots_.keep_last_screen(true);
      std::fprintf(stderr, "%s: no window (%s); running headless\n", program_lower_.c_str(),
                   error.c_str());
    }
  }

  bool open_window(std::string& error) {
    const std::string dir = own_directory();
    for (const std::string& path :
         {dir + "/" + kWindowModuleFile, dir + "/../lib/dotpx/" + kWindowModuleFile}) {
      if (access(path.c_str(), R_OK) != 0) continue;
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) {
        error = dlerror();
        return false;
      }
      auto factory = reinterpret_cast<WindowFactory>(dlsym(module, kWindowFactorySymbol));
      if (factory == nullptr) {
        error = path + " is not a window module";
        return false;
      }
      WindowOptions options;
      options.program_name = program_lower_.c_str();
      options.snapshots = &snapshots_;
      window_.reset(factory(options, error));
      return window_ != nullptr;
    }
    error = std::string("the window module ") + kWindowModuleFile + " is not installed";
    return false;
  }

  Video video_;
  std::string program_lower_;
  SnapshotFiles& snapshots_;
  bool decided_ = false;
  bool failed_ = false;
  std::unique_ptr<Backend> window_;
};

}  // namespace

std::optional<TimeOfDay> parse_clock(std::string_view text) {
  // HH:MM:SS.CC
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || text[8] != '.') return std::nullopt;
  TimeOfDay t;
  if (!parse_number(text.substr(0, 2), 0, 23, t.hours) ||
      !parse_number(text.substr(3, 2), 0, 59, t.minutes) ||
      !parse_number(text.substr(6, 2), 0, 59, t.seconds) ||
      !parse_number(text.substr(9, 2), 0, 99, t.hundredths)) {
    return std::nullopt;
  }
  return t;
}

std::optional<Settings> read_settings(const std::function<const char*(const char*)>& get,
                                      std::string& error) {
  Settings s;
  if (const char* v = get("DOTPX_MACHINE"); v != nullptr) {
    const std::string m = lower(v);
    if (m == "vga") {
      s.machine = Machine::VGA;
    } else if (m == "ega") {
      s.machine = Machine::EGA;
    } else if (m == "cga") {
      s.machine = Machine::CGA;
    } else {
      error = std::string("DOTPX_MACHINE: \"") + v + "\" is not vga, ega or cga";
      return std::nullopt;
    }
  }
  if (const char* v = get("DOTPX_VIDEO"); v != nullptr) {
    const std::string m = lower(v);
    if (m == "window") {
      s.video = Video::WINDOW;
    } else if (m == "headless") {
      s.video = Video::HEADLESS;
    } else {
      error = std::string("DOTPX_VIDEO: \"") + v + "\" is not window or headless";
      return std::nullopt;
    }
  } else {
    s.video = display_reachable() ? Video::WINDOW : Video::DEFAULT_HEADLESS;
  }
  if (const char* v = get("DOTPX_KEYS"); v != nullptr) {
    std::string why;
    s.keys = KeyScript::parse(v, why);
    if (!s.keys) {
      error = "DOTPX_KEYS: " + why;
      return std::nullopt;
    }
  }
  if (const char* v = get("DOTPX_CLOCK"); v != nullptr) {
    s.clock = parse_clock(v);
    if (!s.clock) {
      error = std::string("DOTPX_CLOCK: \"") + v +
              "\" is not a time of day HH:MM:SS.CC (for example 12:34:56.78)";
      return std::nullopt;
    }
  }
  // Read by the viewer; a run that would only fail there is refused here, before it starts.
  if (const char* v = get("DOTPX_FIT"); v != nullptr && lower(v) != "fit" && lower(v) != "crop") {
    error = std::string("DOTPX_FIT: \"") + v + "\" is not fit or crop";
    return std::nullopt;
  }
  if (const char* v = get("DOTPX_SNAPSHOT"); v != nullptr) {
    const std::string path = v;
    if (path.empty()) {
      error = "DOTPX_SNAPSHOT: the file name is empty";
      return std::nullopt;
    }
    const std::string first = snapshot_name(path, 1);
    const size_t slash = first.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : first.substr(0, slash == 0 ? 1 : slash);
    struct stat st {};
    if (stat(first.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      error = "DOTPX_SNAPSHOT: " + first + " is a directory";
      return std::nullopt;
    }
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = "DOTPX_SNAPSHOT: the folder " + dir + " does not exist";
      return std::nullopt;
    }
    if (const int err = check_writable(first); err != 0) {
      error = "DOTPX_SNAPSHOT: " + first + " cannot be written (" + std::strerror(err) + ")";
      return std::nullopt;
    }
    s.snapshot = path;
  }
  if (const char* v = get("DOTPX_SNAPSHOT_SCALE"); v != nullptr) {
    const std::string m = lower(v);
    if (m == "raw") {
      s.snapshot_scale = SnapshotScale::RAW;
    } else if (m == "display") {
      s.snapshot_scale = SnapshotScale::DISPLAY;
    } else {
      error = std::string("DOTPX_SNAPSHOT_SCALE: \"") + v + "\" is not raw or display";
      return std::nullopt;
    }
  }
  return s;
}

TailText command_tail(int argc, const char* const* argv) {
  TailText tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += u' ';
    const bool word = makes_a_word(argv[i]);
    for (const char* p = argv[i]; *p != '\0'; ++p) {
      const auto byte = static_cast<unsigned char>(*p);
      tail += static_cast<char16_t>(word && is_blank_or_tab(*p) ? byte + kWithinArgument : byte);
    }
  }
  tail.erase(0, std::min(tail.find_first_not_of(u' '), tail.size()));
  const size_t cut = tail.find(u'\r');
  if (cut != TailText::npos) tail.resize(cut);
  for (char16_t& c : tail) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return tail;
}

int run_program(const ProgramInfo& program, const std::function<void(Platform&)>& body) {
  const std::string name_lower = lower(program.name);
  // A save past the file size limit fails with EFBIG and is reported, rather than killing the run.
  ignore_file_size_signal();
  // The few large buffers of a run (the height map, kept screens, the compressor's tables) are
  // mapped by themselves and given back when freed: memory one stage no longer needs is not
  // still held while the next stage maps its own.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  std::string error;
  auto settings = read_settings([](const char* n) { return std::getenv(n); }, error);
  if (!settings) {
    std::fprintf(stderr, "%s: %s\n", name_lower.c_str(), error.c_str());
    return 1;
  }
  SharedAdapter shared;
  if (!shared.create(error)) {
    std::fprintf(stderr, "%s: %s\n", name_lower.c_str(), error.c_str());
    return 1;
  }
  shared.get()->machine = settings->machine;

  SnapshotFiles snapshots(settings->snapshot, settings->video != Video::WINDOW, name_lower,
                          settings->snapshot_scale);
  Display display(settings->video, name_lower, snapshots);
  PosixTerminal terminal;
  PosixCommandRunner runner(shared.fd(), program.typed_name);

  PlatformSetup setup;
  setup.adapter = shared.get();
  setup.form = program.form;
  setup.program_name = program.name;
  setup.backend = &display;
  setup.runner = &runner;
  setup.terminal = &terminal;
  setup.snapshots = &snapshots;
  setup.fixed_clock = settings->clock;
  if (settings->keys) setup.script = ScriptedKeys(*settings->keys);
  // Nobody can watch a headless run: it presses Enter whenever it waits with no scripted key
  // left, so a batch run ends by itself (a script that runs out would otherwise wait forever).
  const bool unattended = !settings->keys || !terminal.delivers_keys();
  setup.enter_when_idle = [&display, unattended] { return unattended && display.headless(); };

  Platform platform(std::move(setup));
  int status = 0;
  try {
    body(platform);
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  try {
    platform.finish();
  } catch (const ProgramEnd&) {
  }
  // A screen that could not be saved is the user's work lost; a viewer that did not paint left
  // a stereogram of something else than the picture asked for.
  if (snapshots.failed() && status == 0) status = 1;
  if (platform.picture_missing() && status == 0) status = 1;
  if (!standard_streams_written(name_lower) && status == 0) status = 1;
  return status;
}

}  // namespace dotpx
