// What every picture source of the hub shares: a source's reference in its
// text form, the two interfaces behind which every kind of source sits, the
// formats a source can deliver and the rules that pick one, the errors of an
// open, and the privacy permissions a source can need.
//
// A source's reference in its text form (`SourceRef::parse`, `spec`:
// "camera:<id>", "screen:<display>", …, with the refusals the input tables
// pass on), `Format` and the two picks (`Want`, `Used`), `fit_within`,
// `OpenError`, and the `VideoProvider` and `VideoSource` interfaces.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-clip/map.hpp"
#include "video-in/health.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor_video_in::source {

using SourceKind = zelmor_api::video::VideoSourceKind;
using Permission = zelmor_api::video::Permission;
using Format = zelmor_api::video::VideoFormat;
using Want = zelmor_api::video::VideoWant;
// One source a provider can open now, as its list gives it.
using SourceInfo = zelmor_api::video::ListedSource;

// "camera", "screen", …: the kind's name in references.
std::string_view name_of(SourceKind kind);
// "camera", …, "NDI", "Syphon", "clip": the kind's name in messages.
std::string_view display_name(SourceKind kind);
// "<kind>:<value>", the inverse of `SourceRef::parse`.
std::string spec(SourceKind kind, std::string_view value);

// A parsed reference: the kind and a value that is never empty and has no
// white space around it (a camera's id, a display number, a window id, an
// app's bundle id, an NDI sender's name, a clip's path).
struct SourceRef {
  SourceKind kind = SourceKind::camera;
  std::string value;

  // Only the first colon splits, so a value may hold colons of its own.
  static ovanti_base::Result<SourceRef> parse(std::string_view text);
  std::string spec() const { return source::spec(kind, value); }
  bool operator==(const SourceRef&) const = default;
};

// The settings pane's address with the permission's anchor.
std::string settings_url(Permission p);
using zelmor_api::video::in_words;
using zelmor_api::video::needed;

// "1920×1080 @ 30": the rate whole within 0.01 of a whole number, else with
// two decimals.
std::string text(const Format& format);

// How the readers of a source use it now.
struct Used {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  std::optional<float> fps;
  bool operator==(const Used&) const = default;
};

// Scales (width, height) down into the box keeping the aspect ratio, with
// even sides of at least 2; unchanged without a box or when it fits.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::optional<std::pair<std::uint32_t, std::uint32_t>> max);

// The format nearest to what a channel asks: size first, then rate, then
// (when no size is asked) the largest picture; the earlier one on a tie.
std::optional<Format> pick(const Want& want, std::span<const Format> formats);
// The format that serves the readers: the smallest that covers the size
// (else the largest), then the slowest that reaches the rate (else the
// fastest); none when the use asks nothing.
std::optional<Format> pick(const Used& use, std::span<const Format> formats);

// What an open source says of itself.
struct SourceDesc {
  std::string source;
  std::string name;
  std::optional<Format> format;
  bool operator==(const SourceDesc&) const = default;
};

// Everything an open needs besides the reference and the writer.
struct OpenRequest {
  Want want;
  std::optional<ovanti_clip::BeatMap> beat;
  std::chrono::nanoseconds upstream{0};
  Used used;
};

// Why an open failed.
struct OpenError {
  enum class Kind : std::uint8_t { not_there, permission, unsupported, failed };
  Kind kind = Kind::failed;
  // The reference (not there) or the message (unsupported, failed).
  std::string text;
  Permission permission = Permission::camera;

  static OpenError not_there(std::string source) { return {Kind::not_there, std::move(source)}; }
  static OpenError needs(Permission p) { return {Kind::permission, {}, p}; }
  static OpenError unsupported(std::string message) { return {Kind::unsupported, std::move(message)}; }
  static OpenError failed(std::string message) { return {Kind::failed, std::move(message)}; }
  // "<source> is not there now", the permission's sentence, or the message.
  std::string to_string() const;
  bool operator==(const OpenError&) const = default;
};

// A clip's information as its decoder gives it.
struct ClipInfo {
  double fps = 0;
  std::uint64_t frames = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One open source, owned by the manager; releasing it closes it: capture
// stops and no more frames are written.
class VideoSource {
 public:
  virtual ~VideoSource() = default;
  virtual SourceDesc desc() const = 0;
  virtual const std::shared_ptr<health::Edge>& edge() const = 0;
  virtual void set_upstream(std::chrono::nanoseconds d) { edge()->set_upstream(d); }
  virtual health::Health health() const { return edge()->health(); }
  virtual std::optional<ClipInfo> clip() const { return std::nullopt; }
  // True when the source took the new beat mapping. Must not block.
  virtual bool retime(const ovanti_clip::BeatMap&) { return false; }
  // True when the source shows this process's own window or app.
  virtual bool ours() const { return false; }
  // Must not block.
  virtual void used(const Used&) {}
};

// One kind of source that can list and open sources; shared among threads,
// so every operation may be called from any thread at the same time.
class VideoProvider {
 public:
  virtual ~VideoProvider() = default;
  virtual std::string_view id() const = 0;
  virtual std::span<const SourceKind> kinds() const = 0;
  virtual std::vector<SourceInfo> list() const = 0;
  virtual std::optional<std::string> unavailable() const { return std::nullopt; }
  // Given the reference text (each provider parses it), the request, and
  // the writer into which the source writes every frame from then on.
  virtual std::variant<std::unique_ptr<VideoSource>, OpenError> open(std::string_view source,
                                                                     const OpenRequest& request,
                                                                     health::FrameWriter writer) const = 0;
};

}  // namespace zelmor_video_in::source
