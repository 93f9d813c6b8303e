// The NDI provider: finds NDI senders on the network through a discovery
// thread of its own, opens them as picture sources, receives their sound,
// and owns the runtime, loaded the first time anything needs it.
//
// `Settings`, `Finder`, and the provider `Ndi` (id "ndi"): the runtime loaded
// on first use and kept only on success, the discovery thread "zelmor ndi
// discovery" (first `senders`, at most 1.5 s for its first pass), `names` (a
// one-off search for the `ndi` command), `open` and its `Receiver`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "video-in/source.hpp"
#include "video-ndi/lib.hpp"

namespace zelmor_video_ndi {

namespace src = zelmor_video_in::source;

// The provider's settings, made from the `[ndi]` table.
struct Settings {
  std::string lib;
  std::string extra_ips;
  bool low_bandwidth = false;
  bool operator==(const Settings&) const = default;
};

// One sender discovery sees: its NDI name and URL address.
struct Visible {
  std::string name;
  std::string url;
  bool operator==(const Visible&) const = default;
};

// What discovery has seen; `done` is false until its first pass ended.
struct Seen {
  std::mutex mutex;
  std::vector<Visible> senders;
  bool done = false;
};

// A runtime text as UTF-8 (bad bytes replaced); null reads as empty.
std::string text_of(const char* text);

// One finder of the runtime's; releasing it destroys the runtime's finder.
class Finder {
 public:
  static ovanti_base::Result<Finder> make(std::shared_ptr<const Lib> lib, std::string_view extra_ips);
  Finder(Finder&& other) noexcept;
  Finder& operator=(Finder&&) = delete;
  ~Finder();

  bool wait(std::chrono::milliseconds timeout) const;
  std::vector<Visible> current() const;

 private:
  Finder(std::shared_ptr<const Lib> lib, NDIlib_find_instance_t handle, std::string extra)
      : lib_(std::move(lib)), handle_(handle), extra_(std::move(extra)) {}
  std::shared_ptr<const Lib> lib_;
  NDIlib_find_instance_t handle_;
  std::string extra_;  // kept as long as the runtime may read it
};

class Sender;
namespace audio {
class AudioReceiver;
struct AudioFrame;
using Deliver = std::function<void(const AudioFrame&)>;
}  // namespace audio

class Ndi final : public src::VideoProvider {
 public:
  explicit Ndi(Settings settings) : settings_(std::move(settings)) {}

  const Settings& settings() const { return settings_; }
  // The runtime, loaded on first success; a failure is not kept, so a
  // runtime installed since is found at the next call.
  ovanti_base::Result<std::shared_ptr<const Lib>> lib() const;
  // The senders discovery last saw; the first call starts discovery and
  // waits up to 1.5 s for its first pass.
  ovanti_base::Result<std::vector<Visible>> senders() const;
  // A one-off search of `wait` with a finder of its own.
  ovanti_base::Result<std::vector<std::string>> names(std::chrono::milliseconds wait) const;
  // Receives the sound of the sender named exactly `name` on a thread of its
  // own; `deliver` runs on that thread.
  ovanti_base::Result<audio::AudioReceiver> audio(const std::string& name, audio::Deliver deliver) const;
  // Publishes pictures on the network under `name` (video-ndi/send.hpp).
  ovanti_base::Result<Sender> sender(const std::string& name) const;

  std::string_view id() const override { return "ndi"; }
  std::span<const src::SourceKind> kinds() const override;
  std::vector<src::SourceInfo> list() const override;
  std::optional<std::string> unavailable() const override;
  std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> open(
      std::string_view source, const src::OpenRequest& request,
      zelmor_video_in::health::FrameWriter writer) const override;

 private:
  Settings settings_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  mutable std::mutex lib_mutex_;
  mutable std::shared_ptr<const Lib> lib_;
  mutable std::mutex discovery_mutex_;
  mutable bool discovering_ = false;
};

// One open NDI picture source; releasing it stops its receive thread
// without waiting for it.
class Receiver final : public src::VideoSource {
 public:
  Receiver(std::string source, std::string name, std::shared_ptr<zelmor_video_in::health::Edge> edge,
           std::shared_ptr<std::atomic<bool>> stop)
      : source_(std::move(source)), name_(std::move(name)), edge_(std::move(edge)), stop_(std::move(stop)) {}
  ~Receiver() override { stop_->store(true, std::memory_order_release); }

  src::SourceDesc desc() const override { return {source_, name_, std::nullopt}; }
  const std::shared_ptr<zelmor_video_in::health::Edge>& edge() const override { return edge_; }

 private:
  std::string source_;
  std::string name_;
  std::shared_ptr<zelmor_video_in::health::Edge> edge_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace zelmor_video_ndi
