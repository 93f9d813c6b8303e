#include "ovanti-zelmor/audio/sources/clip_decode.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>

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

// Beside the program first (a copied build), then where this build put it.
std::vector<std::filesystem::path> places() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back(self.parent_path() / ZELMOR_MEDIA_MODULE_NAME);
  out.emplace_back(ZELMOR_MEDIA_MODULE);
  return out;
}

Module load() {
  Module m;
  void* handle = nullptr;
  std::string tried;
  for (const auto& place : places()) {
    if (!std::filesystem::exists(place)) continue;
    handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) break;
    tried = ::dlerror();
  }
  if (handle == nullptr) {
    m.error = tried.empty() ? fmt::format("the clip decoders' module {} is missing", ZELMOR_MEDIA_MODULE)
                            : fmt::format("the clip decoders' module does not load: {}", tried);
    return m;
  }
  m.open = reinterpret_cast<zelmor_media_open_fn>(::dlsym(handle, "zelmor_media_open"));
  m.info = reinterpret_cast<zelmor_media_info_fn>(::dlsym(handle, "zelmor_media_info"));
  m.seek = reinterpret_cast<zelmor_media_seek_fn>(::dlsym(handle, "zelmor_media_seek"));
  m.next = reinterpret_cast<zelmor_media_next_fn>(::dlsym(handle, "zelmor_media_next"));
  m.close = reinterpret_cast<zelmor_media_close_fn>(::dlsym(handle, "zelmor_media_close"));
  if (!m.open || !m.info || !m.seek || !m.next || !m.close) {
    m.open = nullptr;
    m.error = "the clip decoders' module lacks its functions: rebuild it";
  }
  // Kept loaded for the process's life: decoders may outlive any one caller.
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
  if (media == nullptr) {
    if (error[0] == '\0') return std::unique_ptr<AudioDecoder>();  // no sound in it
    return ovanti_base::fail(std::string(error.data()));
  }
  return std::unique_ptr<AudioDecoder>(std::make_unique<ModuleDecoder>(m, media));
}

}  // namespace zelmor::sources::clip
