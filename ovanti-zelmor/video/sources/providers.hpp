// Which picture providers this hub has, the refusing stand-in for the device
// providers when the hub runs without real devices, and the listing of every
// source the providers can open now, with notes on those that cannot.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/video/cameras.hpp"
#include "platform/video/screens.hpp"
#include "video-in/source.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor::video {

namespace src = zelmor_video_in::source;
using Provider = std::shared_ptr<const src::VideoProvider>;
using Providers = std::vector<Provider>;

// The process's providers, made once on first use, in this order: cameras
// (V4L2) and screens (X11), each through `real`; clips (files, so real
// devices off does not refuse them); NDI, made from the `[ndi]` settings in
// force.
const Providers& platform();
// The process's one camera system (V4L2), which the camera provider lists
// and opens through and the camera permission reads.
const std::shared_ptr<ovanti_platform::video::CameraSystem>& cameras();

// The process's one screen system (the X server of $DISPLAY), which the
// screen provider lists and opens through.
const std::shared_ptr<ovanti_platform::video::ScreenSystem>& screens();

// The provider itself when real devices are allowed, else a `Refusing`
// around it.
Provider real(Provider provider);

// Lists nothing and refuses every open, in the real-device switch's words.
class Refusing final : public src::VideoProvider {
 public:
  explicit Refusing(Provider inner) : inner_(std::move(inner)) {}
  std::string_view id() const override { return inner_->id(); }
  std::span<const src::SourceKind> kinds() const override { return inner_->kinds(); }
  std::vector<src::SourceInfo> list() const override { return {}; }
  std::optional<std::string> unavailable() const override;
  std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> open(
      std::string_view source, const src::OpenRequest& request,
      zelmor_video_in::health::FrameWriter writer) const override;

 private:
  Provider inner_;
};

// A provider list of the manager's own, or none for the platform's.
struct Own {
  std::optional<Providers> list;
  const Providers& get() const { return list ? *list : platform(); }
};

// Every source the providers (none: the platform's) can open now, of one
// kind or all, each with the channel already showing it (of the pairs of
// source text and channel id), sorted by kind; then the notes of the
// providers that cannot list. `clips` is left empty.
zelmor_api::video::VideoSources list(const std::optional<Providers>& providers,
                                     const std::vector<std::pair<std::string, std::string>>& in_use,
                                     std::optional<src::SourceKind> kind);

}  // namespace zelmor::video
