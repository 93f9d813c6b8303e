/*
 * Builds the process-wide list of video providers and merges what they offer into one answer.
 * Cameras and screens go through real, which swaps in a refusing wrapper when a real_io mode is
 * set; clips and NDI are added unwrapped. The list is made once, on first use, so the NDI settings
 * and that mode must be in place before then.
 */
#include "ovanti-zelmor/video/sources/providers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "ovanti-zelmor/video/ndi/ndi.hpp"
#include "ovanti-zelmor/video/sources/clip_provider.hpp"
#include "platform/video/v4l2.hpp"
#include "video-cameras/cameras.hpp"
#include "video-screens/screens.hpp"

namespace zelmor::video {
namespace {

using src::SourceKind;

// A kind of source this build cannot capture yet: it lists nothing, opens
// nothing, and says so.
class NotYet final : public src::VideoProvider {
 public:
  NotYet(std::string_view id, std::vector<SourceKind> kinds, std::optional<std::string> why,
         std::string refusal)
      : id_(id), kinds_(std::move(kinds)), why_(std::move(why)), refusal_(std::move(refusal)) {}
  std::string_view id() const override { return id_; }
  std::span<const SourceKind> kinds() const override { return kinds_; }
  std::vector<src::SourceInfo> list() const override { return {}; }
  std::optional<std::string> unavailable() const override { return why_; }
  std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> open(
      std::string_view, const src::OpenRequest&, zelmor_video_in::health::FrameWriter) const override {
    return src::OpenError::failed(refusal_);
  }

 private:
  std::string_view id_;
  std::vector<SourceKind> kinds_;
  std::optional<std::string> why_;
  std::string refusal_;
};

// The line goes in as an argument, not as the format, so braces in it are not read as format
// fields.
void log_camera(bool warn, std::string line) {
  if (warn) {
    logger::warn("zelmor_video_cameras::v4l2", "{}", line);
  } else {
    logger::info("zelmor_video_cameras::v4l2", "{}", line);
  }
}

void log_screen(bool warn, std::string line) {
  if (warn) {
    logger::warn("zelmor_video_screens::x11", "{}", line);
  } else {
    logger::info("zelmor_video_screens::x11", "{}", line);
  }
}

}  // namespace

const std::shared_ptr<ovanti_platform::video::CameraSystem>& cameras() {
  // Made once, so whoever calls this shares the same system with the provider list.
  static const std::shared_ptr<ovanti_platform::video::CameraSystem> system =
      ovanti_platform::video::v4l2_cameras();
  return system;
}

const std::shared_ptr<ovanti_platform::video::ScreenSystem>& screens() {
  static const std::shared_ptr<ovanti_platform::video::ScreenSystem> system =
      ovanti_platform::video::x11_screens();
  return system;
}

const Providers& platform() {
  static const Providers list = [] {
    Providers out;
    out.push_back(real(std::make_shared<zelmor_video_cameras::Cameras>(cameras(), log_camera)));
    out.push_back(real(std::make_shared<zelmor_video_screens::Screens>(screens(), log_screen)));
    out.push_back(clip_provider());
    // A provider separate from ndi_provider's, with the settings as they stand at this first call.
    out.push_back(std::make_shared<zelmor_video_ndi::Ndi>(ndi_settings()));
    return out;
  }();
  return list;
}

Provider real(Provider provider) {
  // Read when the provider is wrapped, not when it is used, so a list already built keeps its
  // choice.
  if (!real_io::mode()) return provider;
  return std::make_shared<Refusing>(std::move(provider));
}

std::optional<std::string> Refusing::unavailable() const {
  // Relies on a mode being set, which holds for the wrappers made by real.
  return real_io::Refused{"cameras and screens", *real_io::mode()}.text();
}

std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> Refusing::open(
    std::string_view source, const src::OpenRequest&, zelmor_video_in::health::FrameWriter) const {
  const std::string what = fmt::format("video source {}", ovanti_base::text::quoted(source));
  return src::OpenError::failed(real_io::Refused{what, *real_io::mode()}.text());
}

zelmor_api::video::VideoSources list(const std::optional<Providers>& providers,
                                     const std::vector<std::pair<std::string, std::string>>& in_use,
                                     std::optional<SourceKind> kind) {
  // An empty list of providers still counts as given, and platform is then not built.
  const Providers& all = providers ? *providers : platform();
  zelmor_api::video::VideoSources out;
  bool syphon = false;
  for (const Provider& p : all) {
    const auto kinds = p->kinds();
    if (kinds.empty()) continue;
    // Tested before list is called, so a provider without the wanted kind is not asked to search.
    if (kind && std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) continue;
    if (std::find(kinds.begin(), kinds.end(), SourceKind::syphon) != kinds.end()) syphon = true;
    for (const src::SourceInfo& s : p->list()) {
      // One provider can cover several kinds, so its sources are checked one by one as well.
      if (kind && s.kind != *kind) continue;
      // The first provider to name a source keeps it, so the order of the list decides between
      // duplicates.
      if (std::any_of(out.sources.begin(), out.sources.end(),
                      [&](const auto& o) { return o.source == s.source; }))
        continue;
      out.sources.push_back(zelmor_api::video::info(s, in_use));
    }
    // Added beside the provider's sources, not in place of them.
    if (auto why = p->unavailable()) out.notes.push_back(fmt::format("{}: {}", p->id(), *why));
  }
  // Stable, so sources of one kind stay in provider order and, within a provider, in the order it
  // listed them.
  std::stable_sort(out.sources.begin(), out.sources.end(),
                   [](const auto& a, const auto& b) { return a.kind < b.kind; });
  // Said when Syphon was asked for, or no kind was, and no provider covers it; a request for
  // another kind stays free of the note.
  if ((!kind || *kind == SourceKind::syphon) && !syphon) out.notes.emplace_back("syphon: not yet (later)");
  return out;
}

}  // namespace zelmor::video
