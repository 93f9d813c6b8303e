#include "video-cameras/cameras.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "video-cameras/feed.hpp"

namespace zelmor_video_cameras {

namespace src = zelmor_video_in::source;
namespace health = zelmor_video_in::health;
using src::SourceKind;

namespace {

constexpr SourceKind kCameraKinds[] = {SourceKind::camera};

bool ends_with_virtual(std::string_view name) {
  while (!name.empty() &&
         (name.back() == ' ' || name.back() == '\t' || name.back() == '\n' || name.back() == '\r'))
    name.remove_suffix(1);
  return name.ends_with("Virtual Camera");
}

std::vector<Format> formats_of(const std::vector<Mode>& modes) {
  std::vector<Format> out;
  out.reserve(modes.size());
  for (const Mode& m : modes) out.push_back({m.width, m.height, m.max_fps});
  return out;
}

bool same_use(const Used& a, const Used& b) {
  if (a.size.has_value() != b.size.has_value()) return false;
  if (a.size && *a.size != *b.size) return false;
  if (a.fps.has_value() != b.fps.has_value()) return false;
  return !a.fps || *a.fps == *b.fps;
}

float bound(float v) {
  return std::isnan(v) ? 1.0f : std::max(1.0f, v);
}

// The sample delegate: the session's pictures into the feed, and the one
// line when the session first runs out of buffers.
class Delegate final : public pv::SampleSink {
 public:
  Delegate(std::string name, health::FrameWriter writer, Log log)
      : name_(std::move(name)), feed_(std::move(writer)), log_(std::move(log)) {}
  void output(pv::Sample sample) override { feed_.push(sample); }
  void dropped(pv::Drop why) override {
    if (feed_.dropped(why) && log_)
      log_(true,
           fmt::format("camera: {}: ran out of capture buffers (zelmor holds up to 4 frames of a source); "
                       "copying its frames from now on",
                       name_));
  }

 private:
  std::string name_;
  Feed feed_;
  Log log_;
};

// Answers a question that is dropped unanswered as a refusal.
struct Answer {
  std::weak_ptr<Asked::Channel> channel;
  bool called = false;
  void give(bool granted) {
    called = true;
    if (auto c = channel.lock()) {
      std::lock_guard lock(c->mutex);
      if (!c->answer) c->answer = granted;
      c->changed.notify_all();
    }
  }
  ~Answer() {
    if (!called) give(false);
  }
};

class Camera final : public src::VideoSource {
 public:
  Camera(std::string source, std::string name, std::optional<Format> format, health::FrameWriter writer,
         std::shared_ptr<Asked::Channel> channel)
      : source_(std::move(source)),
        name_(std::move(name)),
        format_(format),
        writer_(std::move(writer)),
        channel_(std::move(channel)) {}
  ~Camera() override {
    {
      std::lock_guard lock(channel_->mutex);
      channel_->closed = true;
    }
    channel_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  src::SourceDesc desc() const override { return {source_, name_, format_}; }
  const std::shared_ptr<health::Edge>& edge() const override { return writer_.edge(); }
  void used(const Used& use) override {
    {
      std::lock_guard lock(channel_->mutex);
      channel_->uses.push_back(use);
    }
    channel_->changed.notify_all();
  }

  std::thread thread_;

 private:
  std::string source_;
  std::string name_;
  std::optional<Format> format_;
  health::FrameWriter writer_;
  std::shared_ptr<Asked::Channel> channel_;
};

struct Run {
  std::shared_ptr<pv::CameraSystem> system;
  health::FrameWriter writer;
  std::string id;
  std::string name;
  Asked asked;
  bool ask_first = false;
  Log log;

  void info(std::string line) const {
    if (log) log(false, std::move(line));
  }

  // The session's outcome; none when the camera was closed while it ran.
  std::optional<health::State> session() {
    if (ask_first) {
      auto answer = std::make_shared<Answer>();
      answer->channel = channel;
      system->ask([answer](bool granted) { answer->give(granted); });
      Asked::Channel& c = asked.channel();
      std::unique_lock lock(c.mutex);
      while (!c.answer && !c.closed) c.changed.wait_for(lock, std::chrono::milliseconds(250));
      if (c.closed) return health::Gone{"closed"};
      if (!*c.answer) return health::NeedsPermission{health::Permission::camera};
      lock.unlock();
      writer.set_state(health::Waiting{fmt::format("starting {}", name)});
    }
    auto device = system->device(id);
    if (!device || !device->connected) return health::Gone{"unplugged"};
    const std::vector<Mode> all = modes(*device);
    auto opened = system->open(id, std::make_shared<Delegate>(name, writer, log));
    if (!opened) return health::Failed{fmt::format("opening the device: {}", opened.error())};
    pv::Session& session = **opened;
    set_mode(session, all, name, asked, log);
    if (auto started = session.start(); !started) {
      session.stop();
      return health::Failed{fmt::format("starting the device: {}", started.error())};
    }
    info(fmt::format("camera: {}: running", name));
    std::optional<health::State> outcome;
    for (;;) {
      const int news = asked.wait(std::chrono::milliseconds(250));
      if (news == 2) break;
      if (news == 1) set_mode(session, all, name, asked, log);
      if (!session.connected()) {
        outcome = health::Gone{"unplugged"};
        break;
      }
      if (!session.running()) {
        outcome = health::Gone{"the camera stopped"};
        break;
      }
    }
    session.stop();
    return outcome;
  }

  std::shared_ptr<Asked::Channel> channel;
};

}  // namespace

std::vector<Mode> modes(const pv::Device& device) {
  std::vector<Mode> out;
  for (const pv::DeviceFormat& f : device.formats) {
    for (const pv::RateRange& r : f.rates) out.push_back({f.width, f.height, f.pixels, r.max_fps, r.min_fps});
  }
  return out;
}

std::vector<Format> dedup(const std::vector<Mode>& modes) {
  std::vector<Format> kept;
  for (const Mode& m : modes) {
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const Format& k) {
      return k.width == m.width && k.height == m.height && std::fabs(k.fps - m.max_fps) < 0.01f;
    });
    if (!seen) kept.push_back({m.width, m.height, m.max_fps});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Format& a, const Format& b) {
    const std::uint64_t pa = std::uint64_t{a.width} * a.height, pb = std::uint64_t{b.width} * b.height;
    if (pa != pb) return pa > pb;
    return std::strong_order(a.fps, b.fps) > 0;
  });
  return kept;
}

std::optional<std::string> detail(pv::Transport transport, std::string_view model, std::string_view name) {
  if (transport == pv::Transport::virtual_device ||
      (transport == pv::Transport::other && ends_with_virtual(name)))
    return "virtual camera";
  std::string trimmed(ovanti_base::text::trim_white_space(model));
  if (trimmed.empty() || trimmed == name) return std::nullopt;
  return trimmed;
}

SourceInfo info(const pv::Device& device) {
  SourceInfo out;
  out.source = src::spec(SourceKind::camera, device.id);
  out.kind = SourceKind::camera;
  out.name = device.name;
  out.provider = "v4l2";
  out.detail = detail(device.transport, device.model, device.name);
  out.formats = dedup(modes(device));
  return out;
}

std::optional<Format> pick(const Want& want, const Used& use, const std::vector<Mode>& modes) {
  const std::vector<Format> formats = formats_of(modes);
  if (want.width || want.height || want.fps) return src::pick(want, formats);
  return src::pick(use, formats);
}

int Asked::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(channel_->mutex);
  channel_->changed.wait_for(lock, timeout, [&] { return channel_->closed || !channel_->uses.empty(); });
  if (channel_->closed) return 2;
  if (channel_->uses.empty()) return 0;
  Used newest = std::move(channel_->uses.back());
  channel_->uses.clear();
  lock.unlock();
  const bool changed = !same_use(newest, last_);
  last_ = std::move(newest);
  return changed ? 1 : 0;
}

bool set_mode(pv::Session& session, const std::vector<Mode>& modes, std::string_view name, const Asked& asked,
              const Log& log) {
  const auto picked = pick(asked.want(), asked.last(), modes);
  if (!picked) return false;
  auto mode = std::find_if(modes.begin(), modes.end(), [&](const Mode& m) {
    return m.width == picked->width && m.height == picked->height && m.max_fps == picked->fps;
  });
  if (mode == modes.end()) return false;
  float rate = mode->max_fps;
  if (asked.want().fps) {
    rate = *asked.want().fps;
  } else if (asked.last().fps) {
    rate = std::isnan(*asked.last().fps) ? mode->max_fps : std::min(*asked.last().fps, mode->max_fps);
  }
  rate = std::clamp(rate, bound(mode->min_fps), std::max(bound(mode->min_fps), bound(mode->max_fps)));
  const double scaled = std::round(double(rate) * 1000);
  const auto den = static_cast<std::uint32_t>(std::clamp(scaled, 1.0, 2147483647.0));
  if (auto set = session.set_mode({mode->width, mode->height, mode->pixels, 1000, den}); !set) {
    if (log) log(true, fmt::format("camera: {}: cannot set {}: {}", name, src::text(*picked), set.error()));
    return false;
  }
  if (log)
    log(false, fmt::format("camera: {}: {}×{} at {} a second", name, mode->width, mode->height,
                           health::rate_text(rate)));
  return true;
}

Cameras::Cameras(std::shared_ptr<pv::CameraSystem> system, Log log)
    : system_(std::move(system)), log_(std::move(log)) {}

std::span<const SourceKind> Cameras::kinds() const {
  return kCameraKinds;
}

std::vector<SourceInfo> Cameras::list() const {
  std::vector<SourceInfo> out;
  for (const pv::Device& d : system_->devices()) out.push_back(info(d));
  return out;
}

std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> Cameras::open(
    std::string_view source, const OpenRequest& request, health::FrameWriter writer) const {
  auto ref = src::SourceRef::parse(source);
  if (!ref) return src::OpenError::failed(ref.error().to_string());
  if (ref->kind != SourceKind::camera)
    return src::OpenError::unsupported(fmt::format("{} is not a camera", source));
  const pv::Access access = system_->access();
  if (access == pv::Access::denied) return src::OpenError::needs(src::Permission::camera);
  auto device = system_->device(ref->value);
  if (!device) return src::OpenError::not_there(std::string(source));
  std::optional<Format> format = pick(request.want, request.used, modes(*device));
  if (!format && device->active && device->active->width >= 1 && device->active->fps > 0 &&
      std::isfinite(device->active->fps))
    format = Format{device->active->width, device->active->height, device->active->fps};
  const std::string name = device->name;
  writer.edge()->set_upstream(request.upstream);
  const bool ask_first = access == pv::Access::not_yet;
  writer.set_state(
      health::Waiting{ask_first ? "asking for Camera permission" : fmt::format("starting {}", name)});
  auto channel = std::make_shared<Asked::Channel>();
  auto camera = std::make_unique<Camera>(std::string(source), name, format, writer, channel);
  auto run = std::make_shared<Run>(Run{system_, writer, ref->value, name,
                                       Asked(channel, request.want, request.used), ask_first, log_, channel});
  try {
    camera->thread_ = std::thread([run, log = log_] {
      ovanti_base::threads::set_name(fmt::format("zelmor camera {}", run->name));
      std::optional<health::State> outcome = run->session();
      if (!outcome) return;
      if (log) log(true, fmt::format("camera: {}: {}", run->name, health::debug(*outcome)));
      run->writer.set_state(std::move(*outcome));
    });
  } catch (const std::system_error& e) {
    return src::OpenError::failed(e.what());
  }
  return camera;
}

}  // namespace zelmor_video_cameras
