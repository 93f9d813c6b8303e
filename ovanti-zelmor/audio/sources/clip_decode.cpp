/*
 * Opens a clip file's audio through C functions bound from a separately loaded module. The first
 * `open_clip_audio` loads the module and keeps the outcome, success or failure, for later calls.
 * Each handle it gets is owned by one `ModuleDecoder`, which forwards info, seek and next to the
 * module and closes the handle in its destructor.
 */
#include "ovanti-zelmor/audio/sources/clip_decode.hpp"

#include <unistd.h>

#include <array>
#include <vector>

#include "ovanti-base/module.hpp"
#include "ovanti-zelmor/audio/sources/media_module.hpp"

namespace zelmor::sources::clip {

namespace {

// The decoders' module, loaded on the first clip: a command that plays none
// (`ctl`, `--help`, a hub without clips) never loads libsndfile or FFmpeg.
struct Module {
  zelmor_media_open_fn open = nullptr;
  zelmor_media_info_fn info = nullptr;
  zelmor_media_seek_fn seek = nullptr;
  zelmor_media_next_fn next = nullptr;
  zelmor_media_close_fn close = nullptr;
  std::string error;  // why it could not be loaded
};

// A failure is returned as a value: `open` stays null and `error` holds the reason, which
// `open_clip_audio` then gives for each file.
Module load() {
  Module m;
  auto handle = ovanti_base::module::load("the clip decoders' module", ZELMOR_MEDIA_MODULE_NAME, ZELMOR_MEDIA_MODULE);
  if (!handle) {
    m.error = handle.error();
    return m;
  }
  using ovanti_base::module::bind;
  if (!bind(*handle, &m.open, "zelmor_media_open") || !bind(*handle, &m.info, "zelmor_media_info") ||
      !bind(*handle, &m.seek, "zelmor_media_seek") || !bind(*handle, &m.next, "zelmor_media_next") ||
      !bind(*handle, &m.close, "zelmor_media_close")) {
    // Some functions may be bound already; clearing `open` lets one null check stand for all five.
    m.open = nullptr;
    m.error = "the clip decoders' module lacks its functions: rebuild it";
  }
  return m;
}

const Module& module() {
  static const Module m = load();
  return m;
}

class ModuleDecoder final : public AudioDecoder {
 public:
  ModuleDecoder(const Module& m, zelmor_media* media) : m_(m), media_(media) {}
  ~ModuleDecoder() override { m_.close(media_); }
  AudioInfo info() override {
    zelmor_media_format i{};
    m_.info(media_, &i);
    return {i.frames, i.duration, i.rate, i.channels};
  }
  ovanti_base::Result<void> seek(std::uint64_t frame) override {
    std::array<char, 512> error{};
    if (m_.seek(media_, frame, error.data(), error.size()) != 0) return ovanti_base::fail(std::string(error.data()));
    return {};
  }
  // Appends to `samples`, keeping what it already holds. `n` counts floats, not frames: 512 floats
  // are 256 stereo frames. Zero floats give no value.
  std::optional<std::uint64_t> next(std::vector<float>& samples) override {
    const float* slice = nullptr;
    std::uint64_t first = 0;
    const std::size_t n = m_.next(media_, &slice, &first);
    if (n == 0) return std::nullopt;
    samples.insert(samples.end(), slice, slice + n);
    return first;
  }

 private:
  const Module& m_;
  zelmor_media* media_;
};

}  // namespace

ovanti_base::Result<std::unique_ptr<AudioDecoder>> open_clip_audio(const std::string& path) {
  const Module& m = module();
  if (m.open == nullptr) return ovanti_base::fail(m.error);
  std::array<char, 512> error{};
  zelmor_media* media = m.open(path.c_str(), error.data(), error.size());
  // A null handle with no text means the file has no audio: a successful result holding an empty
  // pointer.
  if (media == nullptr) {
    if (error[0] == '\0') return std::unique_ptr<AudioDecoder>();  // no sound in it
    return ovanti_base::fail(std::string(error.data()));
  }
  return std::unique_ptr<AudioDecoder>(std::make_unique<ModuleDecoder>(m, media));
}

}  // namespace zelmor::sources::clip
