#include "zelmor-api/video/sources.hpp"

#include <cmath>

#include "ovanti-base/text.hpp"

namespace zelmor_api::video {

std::optional<std::string> VideoClip::check() const {
  // Written so that NaN fails too: it compares false with everything.
  if (!(bpm >= 20 && bpm <= 999)) return "a clip's bpm is 20..=999, not " + ovanti_base::text::number(bpm);
  if (bars && (*bars == 0 || *bars > 1024))
    return "a clip loops every 1..=1024 bars, not " + std::to_string(*bars);
  if (start_beat && !std::isfinite(*start_beat)) return std::string("a clip's start_beat is a number");
  return std::nullopt;
}

}  // namespace zelmor_api::video

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-record/define.hpp"

namespace zelmor_api::video {
using namespace ovanti_record::declare;

constexpr auto describe(type<VideoSourceKind>) {
  using K = VideoSourceKind;
  return enumeration<K>(
      "VideoSourceKind", "What a video source is.",
      value(K::camera, "camera", "A capture device: camera, Continuity Camera, virtual camera (OBS)."),
      value(K::screen, "screen", "A whole display (ScreenCaptureKit)."),
      value(K::window, "window", "One window (ScreenCaptureKit)."),
      value(K::app, "app", "Every window of one application (ScreenCaptureKit)."),
      value(K::ndi, "ndi", "An NDI source on the network."),
      value(K::syphon, "syphon", "A Syphon server (not yet)."),
      value(K::clip, "clip", "A video file played on the beat (`clip:<file>`)."));
}
OVANTI_DEFINE(VideoSourceKind)

constexpr auto describe(type<VideoState>) {
  using S = VideoState;
  return enumeration<S>(
      "VideoState", "What a video channel's source is doing.",
      value(S::opening, "opening", "Being opened; no frame yet."),
      value(S::waiting, "waiting", "Open and waiting (its device to appear, its sender to start)."),
      value(S::live, "live", "Frames arrive."),
      value(S::idle, "idle",
            "Live, but no new frame for 2 s (a screen that does not change\nsends none); or, with no format, "
            "not open "
            "because nothing shows\nit ([`VIDEO_NOT_SHOWN`])."),
      value(S::needs_permission, "needs_permission",
            "macOS has not granted what it needs: see the row's `permission`."),
      value(
          S::gone, "gone",
          "It went away (unplugged, window closed, sender stopped); it is\nopened again when it comes back."),
      value(S::failed, "failed", ""));
}
OVANTI_DEFINE(VideoState)

constexpr auto describe(type<VideoFormat>) {
  return record<VideoFormat>(
      "VideoFormat", "A size and rate.", field("width", &VideoFormat::width, ""),
      field("height", &VideoFormat::height, ""),
      field("fps", &VideoFormat::fps, "Frames a second (on a row: measured, rounded to a whole number)."));
}
OVANTI_DEFINE(VideoFormat)

constexpr auto describe(type<VideoWant>) {
  return record<VideoWant>("VideoWant",
                           "What a video channel asks of its source; absent parts are the\nsource's own "
                           "choice (a camera's largest format, "
                           "a display's size, a\nsender's rate). A backend that can't honour a part delivers "
                           "the\nnearest it has; the "
                           "row's `format` says what came.",
                           field("width", &VideoWant::width, "").defaulted().omit_if_absent(),
                           field("height", &VideoWant::height, "").defaulted().omit_if_absent(),
                           field("fps", &VideoWant::fps, "Frames a second.").defaulted().omit_if_absent());
}
OVANTI_DEFINE(VideoWant)

constexpr auto describe(type<VideoClip>) {
  return record<VideoClip>(
      "VideoClip",
      "A clip's place on the beat (`add_input {clip}`, saved as the\nchannel's `bpm`, `bars`, `start_beat`): "
      "its frame "
      "at session beat `b`\nis the one `(b − start_beat) · 60 / bpm` seconds in, looping every\n`bars` bars "
      "(absent: "
      "at its end). At another tempo it plays faster or\nslower, frame by frame; it holds while the "
      "transport is "
      "stopped.",
      field("bpm", &VideoClip::bpm, "The clip's own tempo, BPM (20..=999)."),
      field("bars", &VideoClip::bars, "It loops every this many bars (1..=1024); absent: at its end.")
          .defaulted()
          .omit_if_absent(),
      field("start_beat", &VideoClip::start_beat, "The session beat its first frame is on (absent: 0).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(VideoClip)

constexpr auto describe(type<VideoPermission>) {
  return record<VideoPermission>(
      "VideoPermission", "A permission a video source needs and where it is granted.",
      field("name", &VideoPermission::name, "`Camera`, `Screen Recording`."),
      field("pane", &VideoPermission::pane,
            "`System Settings › Privacy & Security › Screen & System Audio Recording`."),
      field("url", &VideoPermission::url, "The pane as a URL (`open <url>`)."));
}
OVANTI_DEFINE(VideoPermission)

}  // namespace zelmor_api::video
