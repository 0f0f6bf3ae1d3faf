// SPDX-License-Identifier: GPL-2.0-or-later
// The window module: the virtual screen in an SDL2 window.
//
// The programs load this module with dlopen only when a window is chosen, so that a headless run
// never loads SDL and its sixty libraries. The window opens when the program selects a graphics
// mode and closes when it gives the display back (the text mode). Each present converts the
// colour indexes through the adapter's palette into a streaming texture, which the renderer scales
// with nearest-neighbour sampling into a 4:3 picture, black bars around it. The picture is as
// wide as a whole number of the mode's columns allows, so that every column of the screen is the
// same number of window pixels wide: a stereogram's dots are all equally wide, and the pattern
// the eyes lock on does not jitter. Its height follows from the 4:3 shape, so rows may repeat
// unevenly. A present that finds the plane and the palette as last shown does nothing, so the
// platform may present freely while the program waits.
#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/adapter.h"
#include "platform/window/key_map.h"
#include "platform/window_module.h"

namespace dotpx::window {
namespace {

// The window's first size: the 4:3 picture at twice the 640 columns across where the display has
// room, else once. It is never made smaller than once.
constexpr int kLargeWidth_px = 1280;
constexpr int kLargeHeight_px = 960;
constexpr int kSmallWidth_px = 640;
constexpr int kSmallHeight_px = 480;

class SdlWindow final : public Backend {
 public:
  explicit SdlWindow(const WindowOptions& options)
      : program_(options.program_name), snapshots_(options.snapshots) {}
  ~SdlWindow() override {
    close();
    SDL_Quit();
  }

  void mode_changed(const Adapter& adapter) override {
    adapter_ = &adapter;
    const ModeInfo& info = mode_info(adapter.mode);
    if (info.width_px == 0) {
      close();
      return;
    }
    std::string error;
    if (!open(error) || !make_texture(info, error)) {
      std::fprintf(stderr, "%s: the window cannot show %s (%s)\n", program_.c_str(), info.name,
                   error.c_str());
      close();
      return;
    }
    SDL_SetWindowTitle(window_, title(info).c_str());
    shown_valid_ = false;
    present(adapter);
  }

  void present(const Adapter& adapter) override {
    if (texture_ == nullptr) return;
    const ModeInfo& info = mode_info(adapter.mode);
    if (info.width_px != texture_width_px_ || info.height_px != texture_height_px_) return;
    const size_t plane_size = static_cast<size_t>(info.width_px) * info.height_px;
    if (shown_valid_ && std::memcmp(shown_pixels_, adapter.pixels, plane_size) == 0 &&
        std::memcmp(shown_palette_, adapter.palette, sizeof shown_palette_) == 0) {
      return;
    }
    std::memcpy(shown_pixels_, adapter.pixels, plane_size);
    std::memcpy(shown_palette_, adapter.palette, sizeof shown_palette_);
    shown_valid_ = true;
    upload(info);
    draw();
  }

  bool pump_input(KeyBuffer& keys) override {
    SDL_Event event;
    while (next_event(event)) handle(event, keys);
    key_input_.flush(keys);
    if (redraw_) {
      redraw_ = false;
      draw();
    }
    return !closed_;
  }

  void wait_for_input(int timeout_ms) override {
    if (held_event_) return;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, timeout_ms) != 0) held_event_ = event;
  }

  bool shows_frames() const override { return true; }

  // Opens SDL and the window, so that a display that cannot show one is known at once and the
  // program runs headless instead.
  bool init(std::string& error) {
    // The platform owns SIGINT and SIGTERM (it gives the terminal back on them).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      error = SDL_GetError();
      return false;
    }
    // Without a display SDL may settle for a driver that shows nothing and takes no key, where
    // a program would wait for its last key for ever.
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver != nullptr ? driver : "";
    if (name.empty() || name == "dummy" || name == "offscreen" || name == "evdev") {
      error = "SDL found no display, only its \"" + name + "\" video driver";
      SDL_Quit();
      return false;
    }
    return open(error);
  }

 private:
  bool open(std::string& error) {
    if (window_ != nullptr) return true;
    int width_px = kSmallWidth_px;
    int height_px = kSmallHeight_px;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w >= kLargeWidth_px &&
        usable.h >= kLargeHeight_px) {
      width_px = kLargeWidth_px;
      height_px = kLargeHeight_px;
    }
    window_ = SDL_CreateWindow(program_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               width_px, height_px, SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
      error = SDL_GetError();
      return false;
    }
    SDL_SetWindowMinimumSize(window_, kSmallWidth_px, kSmallHeight_px);
    // Crisp pixels: the scaled picture keeps each pixel a sharp block.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (renderer_ == nullptr) {
      // The software renderer then draws straight into the window; SDL would otherwise try to
      // keep the window's surface in a texture of an accelerated renderer, and there is none.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer_ == nullptr) {
      error = SDL_GetError();
      return false;
    }
    closed_ = false;
    return true;
  }

  bool make_texture(const ModeInfo& info, std::string& error) {
    if (texture_ != nullptr && texture_width_px_ == info.width_px &&
        texture_height_px_ == info.height_px) {
      return true;
    }
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 info.width_px, info.height_px);
    if (texture_ == nullptr) {
      error = SDL_GetError();
      return false;
    }
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    texture_width_px_ = info.width_px;
    texture_height_px_ = info.height_px;
    aspect_w_ = info.aspect_w;
    aspect_h_ = info.aspect_h;
    return true;
  }

  void close() {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    texture_width_px_ = texture_height_px_ = 0;
    shown_valid_ = false;
  }

  // "dotpx16 - 640x350 16 colours"
  std::string title(const ModeInfo& info) const { return program_ + " - " + info.name; }

  // Colour indexes through the palette into the texture.
  void upload(const ModeInfo& info) {
    uint32_t argb[256];
    for (int i = 0; i < 256; ++i) {
      const Rgb& c = shown_palette_[i];
      argb[i] = 0xFF000000u | static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 |
                c.b;
    }
    void* texels = nullptr;
    int pitch_bytes = 0;
    if (SDL_LockTexture(texture_, nullptr, &texels, &pitch_bytes) != 0) return;
    for (int y = 0; y < info.height_px; ++y) {
      const uint8_t* src = shown_pixels_ + static_cast<size_t>(y) * info.width_px;
      auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(texels) +
                                              static_cast<size_t>(y) * pitch_bytes);
      for (int x = 0; x < info.width_px; ++x) dst[x] = argb[src[x]];
    }
    SDL_UnlockTexture(texture_);
  }

  // The picture, centred: the mode's columns each `factor` window pixels wide, the largest whole
  // factor whose 4:3 picture the window holds (at least 1; a window that is smaller still shows
  // the middle of it), and as high as the mode's aspect makes it.
  SDL_Rect picture_rect() const {
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    const long columns = texture_width_px_;
    const long factor = std::max(
        1L, std::min(out_w / columns, static_cast<long>(out_h) * aspect_w_ / (aspect_h_ * columns)));
    SDL_Rect r{};
    r.w = static_cast<int>(factor * columns);
    r.h = static_cast<int>(factor * columns * aspect_h_ / aspect_w_);
    r.x = (out_w - r.w) / 2;
    r.y = (out_h - r.h) / 2;
    return r;
  }

  void draw() {
    if (texture_ == nullptr || !shown_valid_) return;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect picture = picture_rect();
    SDL_RenderCopy(renderer_, texture_, nullptr, &picture);
    SDL_RenderPresent(renderer_);
  }

  bool next_event(SDL_Event& event) {
    if (held_event_) {
      event = *held_event_;
      held_event_.reset();
      return true;
    }
    return SDL_PollEvent(&event) != 0;
  }

  void handle(const SDL_Event& event, KeyBuffer& keys) {
    switch (event.type) {
      case SDL_QUIT:
        closed_ = true;
        break;
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            closed_ = true;
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
            redraw_ = true;
            break;
          default:
            break;
        }
        break;
      case SDL_KEYDOWN:
        if (event.key.keysym.scancode == SDL_SCANCODE_PRINTSCREEN) {
          // As on the PC, Print Screen is no key: it keeps the screen, once a press.
          key_input_.flush(keys);
          if (event.key.repeat == 0 && texture_ != nullptr && adapter_ != nullptr &&
              snapshots_ != nullptr) {
            snapshots_->print_screen(*adapter_);
          }
        } else {
          key_input_.key_down(event.key.keysym, keys);
        }
        break;
      case SDL_TEXTINPUT:
        key_input_.text(event.text.text, keys);
        break;
      default:
        break;
    }
  }

  std::string program_;
  Snapshots* snapshots_;
  const Adapter* adapter_ = nullptr;  // the shared record, for Print Screen between presents
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texture_width_px_ = 0;
  int texture_height_px_ = 0;
  int aspect_w_ = 4;
  int aspect_h_ = 3;
  // The plane and palette last uploaded, to skip presents that would show the same picture.
  bool shown_valid_ = false;
  uint8_t shown_pixels_[kMaxWidthPx * kMaxHeightPx] = {};
  Rgb shown_palette_[256] = {};
  bool redraw_ = false;
  bool closed_ = false;
  std::optional<SDL_Event> held_event_;  // taken while waiting, handled at the next pump
  KeyInput key_input_;
};

}  // namespace
}  // namespace dotpx::window

extern "C" __attribute__((visibility("default"))) dotpx::Backend* dotpx_create_window_backend(
    const dotpx::WindowOptions& options, std::string& error) {
  auto window = std::make_unique<dotpx::window::SdlWindow>(options);
  if (!window->init(error)) return nullptr;
  return window.release();
}
