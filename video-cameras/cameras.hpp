// The camera provider: the machine's cameras as picture sources (their
// references `camera:<id>`, names, formats and a short detail), the camera
// permission and asking for it, and opening a camera: a capture thread of its
// own runs one session at the mode the readers want, writes its pictures
// through a `Feed` into the source's frame writer, and watches for a changed
// use, a closed source, an unplugged camera or a stopped session.
//
// `Cameras` (provider "v4l2"): `list`, `info`, `modes`, `dedup`, `detail`,
// `authorization`, and `open`, which starts the thread "zelmor camera
// <name>" running one session: asking first when the permission is not yet
// decided, `set_mode` at the mode `pick` gives (the want's rule, else the
// use's), and a watch every 250 ms (`Asked::wait`) for a changed use, closing,
// unplugging and a stopped session, whose outcome becomes the writer's state.
// `Feed` writes the session's own buffers into the frame writer until the
// first out-of-buffers drop, then copies every picture into a pool of its own
// (`Copier`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/video/cameras.hpp"
#include "video-in/source.hpp"

namespace zelmor_video_cameras {

namespace pv = ovanti_platform::video;
using zelmor_video_in::source::Format;
using zelmor_video_in::source::OpenRequest;
using zelmor_video_in::source::SourceInfo;
using zelmor_video_in::source::Used;
using zelmor_video_in::source::Want;

// How the provider's lines reach the program's log: a warning or not, and
// the line ("camera: <name>: …").
using Log = std::function<void(bool warn, std::string line)>;

// One way a device delivers pictures: a format of the device and one of its
// rate ranges (a format with several ranges gives several modes).
struct Mode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  pv::Pixels pixels = pv::Pixels::yuyv;
  float max_fps = 0;
  float min_fps = 0;
  bool operator==(const Mode&) const = default;
};

// In the device's order of formats and, within one, of rate ranges.
std::vector<Mode> modes(const pv::Device& device);
// The distinct formats (a rate within 0.01 of a kept one of the same size is
// the same), largest picture first, then fastest.
std::vector<Format> dedup(const std::vector<Mode>& modes);
// "virtual camera", the model, or nothing.
std::optional<std::string> detail(pv::Transport transport, std::string_view model, std::string_view name);
SourceInfo info(const pv::Device& device);
// With a want that names anything, the want's pick, else the use's.
std::optional<Format> pick(const Want& want, const Used& use, const std::vector<Mode>& modes);

// What the capture thread takes from the camera: uses sent since, and the
// camera's closing.
class Asked {
 public:
  struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Used> uses;
    bool closed = false;
    std::optional<bool> answer;
  };
  Asked(std::shared_ptr<Channel> channel, Want want, Used last)
      : channel_(std::move(channel)), want_(want), last_(std::move(last)) {}
  // 0 nothing new, 1 the use changed, 2 the camera was closed.
  int wait(std::chrono::milliseconds timeout);
  const Want& want() const { return want_; }
  const Used& last() const { return last_; }
  Channel& channel() { return *channel_; }

 private:
  std::shared_ptr<Channel> channel_;
  Want want_;
  Used last_;
};

// Applies the mode the want and the last use pick; true when one was set.
bool set_mode(pv::Session& session, const std::vector<Mode>& modes, std::string_view name, const Asked& asked,
              const Log& log);

class Cameras final : public zelmor_video_in::source::VideoProvider {
 public:
  explicit Cameras(std::shared_ptr<pv::CameraSystem> system, Log log = {});

  std::string_view id() const override { return "v4l2"; }
  std::span<const zelmor_video_in::source::SourceKind> kinds() const override;
  std::vector<SourceInfo> list() const override;
  std::variant<std::unique_ptr<zelmor_video_in::source::VideoSource>, zelmor_video_in::source::OpenError>
  open(std::string_view source, const OpenRequest& request,
       zelmor_video_in::health::FrameWriter writer) const override;

  pv::Access authorization() const { return system_->access(); }
  const std::shared_ptr<pv::CameraSystem>& system() const { return system_; }

 private:
  std::shared_ptr<pv::CameraSystem> system_;
  Log log_;
};

}  // namespace zelmor_video_cameras
