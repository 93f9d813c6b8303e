#include "video-in/source.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor_video_in::source {
namespace {

constexpr SourceKind kKinds[] = {SourceKind::camera, SourceKind::screen, SourceKind::window, SourceKind::app,
                                 SourceKind::ndi,    SourceKind::syphon, SourceKind::clip};

std::string not_a_source(std::string_view text) {
  return fmt::format(
      "{} is not a video source (camera:<id>, screen:<display>, window:<id>, app:<bundle id>, ndi:<source name>, "
      "clip:<file>)",
      ovanti_base::text::quoted(text));
}

// A rate × 1000 as an unsigned count: saturating, NaN as 0.
std::uint64_t milli(double v) {
  v *= 1000;
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::uint64_t distance(std::uint32_t a, std::uint32_t b) {
  return a > b ? a - b : b - a;
}

std::uint64_t area(const Format& f) {
  return std::uint64_t{f.width} * f.height;
}

// 2 × round(v / 2), halves away from zero, clamped to the 32-bit range, at least 2.
std::uint64_t even(double v) {
  double half = std::round(v / 2);
  if (!(half > 0)) half = 0;
  if (half > 4294967295.0) half = 4294967295.0;
  return std::max<std::uint64_t>(2 * static_cast<std::uint64_t>(half), 2);
}

template <typename Key>
std::optional<Format> smallest(std::span<const Format> formats, Key key) {
  std::optional<Format> best;
  decltype(key(formats[0])) best_key{};
  for (const Format& f : formats) {
    auto k = key(f);
    if (!best || k < best_key) {
      best = f;
      best_key = k;
    }
  }
  return best;
}

}  // namespace

std::string_view name_of(SourceKind kind) {
  return zelmor_api::video::kind_word(kind);
}

std::string_view display_name(SourceKind kind) {
  switch (kind) {
    case SourceKind::ndi:
      return "NDI";
    case SourceKind::syphon:
      return "Syphon";
    default:
      return name_of(kind);
  }
}

std::string spec(SourceKind kind, std::string_view value) {
  return fmt::format("{}:{}", name_of(kind), value);
}

ovanti_base::Result<SourceRef> SourceRef::parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return ovanti_base::fail(not_a_source(text));
  const auto word = ovanti_base::text::trim_white_space(text.substr(0, colon));
  const auto value = ovanti_base::text::trim_white_space(text.substr(colon + 1));
  for (SourceKind kind : kKinds) {
    if (word != name_of(kind)) continue;
    if (value.empty())
      return ovanti_base::fail(
          fmt::format("video source {} names no {}", ovanti_base::text::quoted(text), display_name(kind)));
    return SourceRef{kind, std::string(value)};
  }
  return ovanti_base::fail(not_a_source(text));
}

std::string settings_url(Permission p) {
  return zelmor_api::video::permission(p).url;
}

std::string text(const Format& format) {
  return fmt::format("{}×{} @ {}", format.width, format.height, health::rate_text(format.fps));
}

std::string OpenError::to_string() const {
  switch (kind) {
    case Kind::not_there:
      return fmt::format("{} is not there now", text);
    case Kind::permission:
      return needed(permission);
    default:
      return text;
  }
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::optional<std::pair<std::uint32_t, std::uint32_t>> max) {
  if (!max || (width <= max->first && height <= max->second)) return {width, height};
  const double sw = static_cast<double>(max->first) / std::max<double>(width, 1);
  const double sh = static_cast<double>(max->second) / std::max<double>(height, 1);
  const double s = std::isnan(sw) ? sh : std::min(sw, sh);
  const std::uint64_t w = even(width * s);
  const std::uint64_t h = even(height * s);
  const std::uint64_t mw = std::max<std::uint32_t>(max->first, 2);
  const std::uint64_t mh = std::max<std::uint32_t>(max->second, 2);
  return {static_cast<std::uint32_t>(std::min(w, mw)), static_cast<std::uint32_t>(std::min(h, mh))};
}

std::optional<Format> pick(const Want& want, std::span<const Format> formats) {
  if (formats.empty()) return std::nullopt;
  return smallest(formats, [&](const Format& f) {
    const std::uint64_t size =
        (want.width ? distance(f.width, *want.width) : 0) + (want.height ? distance(f.height, *want.height) : 0);
    const std::uint64_t rate = want.fps ? milli(std::abs(double{f.fps} - double{*want.fps})) : 0;
    const std::uint64_t big = (!want.width && !want.height) ? ~area(f) : 0;
    return std::tuple{size, rate, big};
  });
}

std::optional<Format> pick(const Used& use, std::span<const Format> formats) {
  if ((!use.size && !use.fps) || formats.empty()) return std::nullopt;
  return smallest(formats, [&](const Format& f) {
    const bool small = use.size && f.width < use.size->first && f.height < use.size->second;
    const std::uint64_t a = small ? ~area(f) : area(f);
    const bool slow = use.fps && f.fps + 0.01f < *use.fps;
    const std::uint64_t r = milli(f.fps);
    const std::uint64_t rate = (use.fps && !slow) ? r : ~r;
    return std::tuple{small, a, slow, rate};
  });
}

}  // namespace zelmor_video_in::source
