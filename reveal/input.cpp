// SPDX-License-Identifier: GPL-2.0-or-later
#include "reveal/input.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "viewer/decode.h"

namespace dotpx::reveal {
namespace {

// "is W x H pixels, larger than reveal reads (at most 64 megapixels)"
std::string too_many_pixels(long width, long height) {
  // Shifting right by 20 undoes the constant's 64 << 20, so the limit reads as 64.
  return "is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, larger than reveal reads (at most " + std::to_string(kMaxAnyPixels >> 20) +
         " megapixels)";
}

// Reads errno at the time of the call, so it must come straight after the failed call, before a
// close or anything else can change it.
std::string errno_text(const char* what) {
  return std::string(what) + " (" + std::strerror(errno) + ")";
}

// Copies everything `from` holds into `to`, at most kMaxPipedBytes.
bool copy_all(int from, int to, std::string& reason) {
  std::vector<char> buffer(1 << 16);
  long total = 0;
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    // End of input is a success even when nothing was read, which leaves an empty memory file for
    // the decoders to refuse.
    if (got == 0) return true;
    if (got < 0) {
      // A signal interrupted the call before any byte arrived; nothing is lost by asking again.
      if (errno == EINTR) continue;
      reason = errno_text("cannot be read");
      return false;
    }
    // The total is checked before the chunk is written, so the memory file never grows past the
    // limit. Input of exactly 512 MiB still passes.
    total += got;
    if (total > kMaxPipedBytes) {
      reason = "holds more than the " + std::to_string(kMaxPipedBytes >> 20) +
               " MiB reveal reads from a pipe";
      return false;
    }
    // A write may take fewer bytes than offered, so the rest is offered again from where it
    // stopped; otherwise the copy would have gaps.
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = write(to, buffer.data() + put, static_cast<size_t>(got - put));
      if (n < 0) {
        if (errno == EINTR) continue;
        reason = errno_text("cannot be kept in memory");
        return false;
      }
      put += n;
    }
  }
}

// A file's first bytes, or fewer.
std::string head_of(const std::string& path, size_t count) {
  std::string head(count, '\0');
  // Closes the file on every way out. After a failed fopen the pointer is null and fclose is not
  // called.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return {};
  // Cut to what was really read, so a two-byte file gives two characters and not a third, made-up
  // zero.
  head.resize(std::fread(head.data(), 1, count, file.get()));
  return head;
}

// --- JPEG through TurboJPEG, opened at run time. Its interface, as libturbojpeg documents it.
using TjHandle = void*;
constexpr int kTjPixelGrey = 6;
constexpr const char* kTurboJpeg = "libturbojpeg.so.0";
// Holds the library's entry points. They are null until open_turbojpeg returns true and must not
// be called before that. dlsym checks no types, so each signature here has to match the library's
// own.
struct TurboJpeg {
  TjHandle (*init_decompress)() = nullptr;
  int (*decompress_header3)(TjHandle, const unsigned char*, unsigned long, int*, int*, int*,
                            int*) = nullptr;
  int (*decompress2)(TjHandle, const unsigned char*, unsigned long, unsigned char*, int, int, int,
                     int, int) = nullptr;
  int (*destroy)(TjHandle) = nullptr;
  char* (*error_text)(TjHandle) = nullptr;
};

// Loading at run time means that only a JPEG needs the library: other formats decode without it,
// and its absence becomes a reason, not a failure to start. RTLD_NOW makes unresolved symbols show
// up here, not in the middle of decoding.
bool open_turbojpeg(TurboJpeg& tj, std::string& reason) {
  void* handle = dlopen(kTurboJpeg, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    reason = std::string("is a JPEG, which reveal reads with libturbojpeg, and that cannot be "
                         "loaded (") + dlerror() + ")";
    return false;
  }
  // Takes the pointer type from the member it fills, so the cast cannot disagree with the
  // declaration in TurboJpeg. The reference is stripped because `function` is one.
  auto find = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
    return function != nullptr;
  };
  if (!find(tj.init_decompress, "tjInitDecompress") ||
      !find(tj.decompress_header3, "tjDecompressHeader3") ||
      !find(tj.decompress2, "tjDecompress2") || !find(tj.destroy, "tjDestroy") ||
      !find(tj.error_text, "tjGetErrorStr2")) {
    reason = std::string("is a JPEG, but ") + kTurboJpeg + " lacks a function reveal needs";
    return false;
  }
  return true;
}

// Takes the size from the file's status and reads exactly that much, which suits plain files and
// the memory file of Input, but not a pipe, whose size is not known ahead.
bool read_whole(const std::string& path, std::vector<unsigned char>& bytes, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = errno_text("cannot be read");
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && st.st_size <= kMaxPipedBytes;
  if (!ok) {
    reason = "is larger than reveal reads";
  } else {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t at = 0;
    // A read may return less than asked, so the loop goes on until the buffer is full. A read of 0
    // before that means the file got shorter after its size was taken.
    while (ok && at < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        reason = n < 0 ? errno_text("cannot be read") : "ends before its size";
        ok = false;
      } else {
        at += static_cast<size_t>(n);
      }
    }
  }
  close(fd);
  return ok;
}

// The order matters: the header is read and its size checked before the samples are allocated, so
// a small file that claims huge sides costs no memory for pixels.
bool load_jpeg(const std::string& path, Dots& dots, std::string& reason) {
  TurboJpeg tj;
  if (!open_turbojpeg(tj, reason)) return false;
  std::vector<unsigned char> bytes;
  if (!read_whole(path, bytes, reason)) return false;
  TjHandle handle = tj.init_decompress();
  if (handle == nullptr) {
    reason = "is a JPEG, but libturbojpeg cannot start";
    return false;
  }
  // Destroys the decompressor on each return below. It outlives the building of `reason`, which
  // the error text needs, since that is asked of the live handle.
  std::unique_ptr<void, int (*)(TjHandle)> keep(handle, tj.destroy);
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tj.decompress_header3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colourspace) != 0) {
    reason = std::string("not a JPEG reveal can read (") + tj.error_text(handle) + ")";
    return false;
  }
  if (width <= 0 || height <= 0) {
    reason = "not a JPEG reveal can read (the picture has no pixels)";
    return false;
  }
  // The product is taken as long because two int sides could overflow. 8192 x 8192 is exactly 64
  // << 20 pixels and passes the second test.
  if (width > viewer::kMaxSidePx || height > viewer::kMaxSidePx ||
      static_cast<long>(width) * height > kMaxAnyPixels) {
    reason = too_many_pixels(width, height);
    return false;
  }
  dots = Dots{};
  dots.width_px = width;
  dots.height_px = height;
  dots.lossy = true;
  // The brightness alone: the colours of a JPEG are kept at half the resolution, blurred
  // across the dots, while its brightness keeps each dot.
  dots.channels = 1;
  (void)colourspace;
  dots.samples.resize(static_cast<size_t>(width) * height * dots.channels);
  // A pitch of 0 means rows without padding, so width * height bytes are written, which is just
  // what `samples` was given for one channel.
  if (tj.decompress2(handle, bytes.data(), bytes.size(), dots.samples.data(), width, 0, height,
                     kTjPixelGrey, 0) != 0) {
    reason = std::string("not a JPEG reveal can read (") + tj.error_text(handle) + ")";
    return false;
  }
  return true;
}

}  // namespace

// Closing the descriptor ends the path that open() made from it, so an Input must outlive every
// use of its path(). For a plain file there is nothing to close.
Input::~Input() {
  if (memory_fd_ >= 0) close(memory_fd_);
}

bool Input::open(const std::string& name, std::string& reason) {
  const bool standard_input = name == "-";
  // Both names are set before anything can fail, because the caller puts name() in front of the
  // reason.
  name_ = standard_input ? "standard input" : name;
  path_ = name;
  int from = STDIN_FILENO;
  if (!standard_input) {
    struct stat st {};
    // A plain file, a folder or a missing name is the decoders' to judge.
    if (stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
    from = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
      reason = errno_text("cannot be read");
      return false;
    }
  }
  memory_fd_ = memfd_create("reveal-input", MFD_CLOEXEC);
  bool ok = memory_fd_ >= 0;
  if (!ok) reason = errno_text("cannot be kept in memory");
  if (ok) ok = copy_all(from, memory_fd_, reason);
  // Only a descriptor opened here is closed, and on failure too; standard input belongs to the
  // process.
  if (from != STDIN_FILENO) close(from);
  if (!ok) return false;
  // Opening this path starts at the first byte, although copying left memory_fd_ itself at the
  // end, so several decoders can open it in turn. It works only while memory_fd_ stays open.
  path_ = "/proc/self/fd/" + std::to_string(memory_fd_);
  return true;
}

// Fills one of two forms of Dots: a JPEG gives brightness samples marked lossy, anything else
// gives one exact colour key per pixel.
bool load_any_stereogram(const std::string& path, Dots& dots, std::string& reason) {
  // These three bytes open a JPEG. A file that is shorter or cannot be opened fails the comparison
  // and goes on to the viewer's decoder, which then supplies the reason.
  const std::string head = head_of(path, 3);
  if (head == "\xFF\xD8\xFF") return load_jpeg(path, dots, reason);

  viewer::Picture picture;
  if (!viewer::decode_picture(path, viewer::Size{16384, 16384}, picture, reason)) {
    const std::string theirs = "vpic can read";
    if (const size_t at = reason.find(theirs); at != std::string::npos) {
      reason.replace(at, theirs.size(), "reveal can read");
    }
    return false;
  }
  const int width = picture.kept_width_px, height = picture.kept_height_px;
  if (static_cast<long>(width) * height > kMaxAnyPixels) {
    reason = too_many_pixels(width, height);
    return false;
  }
  dots = Dots{};
  dots.width_px = width;
  dots.height_px = height;
  dots.keys.resize(static_cast<size_t>(width) * height);
  // Pixels of one colour are one value: an index stands for its palette colour.
  for (size_t i = 0; i < dots.keys.size(); ++i) {
    Rgb c;
    if (picture.indexed) {
      const uint8_t index = picture.indexes[i];
      // An index with no palette entry still needs a value of its own. Bit 24 lies above every
      // packed RGB colour, so index 5 becomes 0x1000005 and cannot equal a real colour.
      if (index >= picture.palette.size()) {
        dots.keys[i] = 0x1000000u | index;
        continue;
      }
      c = picture.palette[index];
    } else {
      c = picture.colours[i];
    }
    // Two indexes with the same palette colour get the same key here, so dots that look alike also
    // compare alike.
    dots.keys[i] = uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
  }
  return true;
}

}  // namespace dotpx::reveal
