/*
 * Turns source kinds, permissions and listed sources into the words and rows a user sees, and
 * reads some of those words back. Two tables indexed by enum value feed both directions: the
 * sentence written by `needed` is the one `in_words` searches for, and the word given by
 * `kind_word` is the one `kind_of` accepts. `info` builds a listing's row from what a backend
 * found plus the channels in use. The second half describes each type field by field for
 * serialising, and its texts repeat limits and wording that the first half applies.
 */
#include "zelmor-api-sources/sources.hpp"

#include <cmath>

#include "ovanti-base/text.hpp"

namespace zelmor_api::video {
namespace {

// Where each permission is granted on this system; Linux has no settings
// page to open for any of them, so no row has a URL. The microphone's and
// the system audio's words are those the audio sources' health lines carry.
struct PermissionRow {
  std::string_view name;
  std::string_view pane;
  std::string_view url;
};

// Indexed by the value of `Permission`, so the rows must stand in the order of its enumerators. A
// row out of place would name the wrong permission in `permission` and `needed`, and `in_words`
// would answer with the wrong one.
constexpr PermissionRow kPermissions[] = {
    {"Camera", "the video group: sudo usermod -aG video $USER, then log in again", ""},
    {"Screen Recording", "none: X11 capture asks no permission", ""},
    {"Microphone", "PipeWire's access rules for this program: the desktop portal's or WirePlumber's", ""},
    {"System Audio Recording", "PipeWire's access rules for this program: the desktop portal's or WirePlumber's",
     ""},
};

// Indexed by the value of `VideoSourceKind`, for writing and for reading. The order must follow
// the enumerators, and the spelling must match the words in the kind's description below, or text
// and JSON would disagree.
constexpr std::string_view kKindWords[] = {"camera", "screen", "window", "app", "ndi", "syphon", "clip"};

}  // namespace

VideoPermission permission(Permission p) {
  const auto& row = kPermissions[static_cast<std::size_t>(p)];
  return VideoPermission{std::string(row.name), std::string(row.pane), std::string(row.url)};
}

// For the camera this gives "needs Camera permission (the video group: …)". `in_words` looks for
// the exact same text, so a message that is to be recognised later must carry this sentence
// unaltered.
std::string needed(Permission p) {
  const auto& row = kPermissions[static_cast<std::size_t>(p)];
  return "needs " + std::string(row.name) + " permission (" + std::string(row.pane) + ")";
}

// Recovers the permission from a longer message by searching for each row's whole sentence; a bare
// "Camera" does not match. The microphone and system audio rows share their pane, but their names
// keep the sentences apart. If a text holds several sentences, the earliest row wins, not the
// earliest place in the text.
std::optional<Permission> in_words(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kPermissions); ++i) {
    const auto p = static_cast<Permission>(i);
    if (text.find(needed(p)) != std::string_view::npos) return p;
  }
  return std::nullopt;
}

std::optional<VideoPermission> permission_in(std::string_view text) {
  if (auto p = in_words(text)) return permission(*p);
  return std::nullopt;
}

std::string_view kind_word(VideoSourceKind kind) {
  return kKindWords[static_cast<std::size_t>(kind)];
}

// NDI, Syphon and clips fall under the default as well, so the camera is the one kind whose listed
// row carries a permission.
std::optional<Permission> permission_of(VideoSourceKind kind) {
  switch (kind) {
    case VideoSourceKind::camera:
      return Permission::camera;
    // X11 lets every client capture screens, windows and apps.
    default:
      return std::nullopt;
  }
}

// Reads the kind from the part before the first colon; later colons belong to the rest, so
// `ndi:a:b` is an NDI source. Spaces around the word are ignored but case is not: ` camera : x` is
// a camera, `Camera:x` is nothing.
std::optional<VideoSourceKind> kind_of(std::string_view source) {
  const auto colon = source.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto word = ovanti_base::text::trim_white_space(source.substr(0, colon));
  // A kind with only white space behind its colon, such as `clip: `, names no source, so it is
  // refused before the word is even looked up.
  if (ovanti_base::text::trim_white_space(source.substr(colon + 1)).empty()) return std::nullopt;
  for (std::size_t i = 0; i < std::size(kKindWords); ++i)
    if (word == kKindWords[i]) return static_cast<VideoSourceKind>(i);
  return std::nullopt;
}

// `watched` holds pairs of source and channel. The permission is derived from the kind alone;
// nothing is asked of the system here.
VideoSourceInfo info(const ListedSource& listed,
                     const std::vector<std::pair<std::string, std::string>>& watched) {
  // Filled by position, so the order must follow the struct's fields. The two empty values at the
  // end are the permission and the channel using the source, set below where they apply.
  VideoSourceInfo row{listed.source, listed.kind,    listed.name,  listed.provider,
                      listed.detail, listed.formats, std::nullopt, std::nullopt};
  if (auto p = permission_of(listed.kind)) row.permission = permission(*p);
  for (const auto& [source, channel] : watched) {
    // Compared as exact text, without trimming. The first match ends the search, so when several
    // channels show one source, the row names the one listed first.
    if (source == listed.source) {
      row.used_by = channel;
      break;
    }
  }
  return row;
}

// Answers with the first fault found, in the order tempo, bars, start beat, or with nothing when
// the clip is valid. Both ends of the tempo range pass: 20 and 999 are accepted, 19.9 is not.
std::optional<std::string> VideoClip::check() const {
  // Written so that NaN fails too: it compares false with everything.
  if (!(bpm >= 20 && bpm <= 999)) return "a clip's bpm is between 20 and 999, not " + ovanti_base::text::number(bpm);
  // Absent bars are valid and mean looping at the clip's end, so zero is refused instead of
  // serving as another way to say that. 1024 passes, 1025 does not.
  if (bars && (*bars == 0 || *bars > 1024))
    return "a clip loops every 1 to 1024 bars, not " + std::to_string(*bars);
  // Refuses NaN and both infinities. A negative beat passes, and so does an absent one.
  if (start_beat && !std::isfinite(*start_beat)) return std::string("a clip's start_beat is a number");
  return std::nullopt;
}

}  // namespace zelmor_api::video

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::video {
using namespace ovanti_serial::declare;

// These words are written out a second time in `kKindWords`; a new kind needs an entry in both.
constexpr auto describe(type<VideoSourceKind>) {
  using K = VideoSourceKind;
  return enumeration<K>("VideoSourceKind", "What a video source is.",
                        value(K::camera, "camera", "A capture device: camera, virtual camera (OBS)."),
                        value(K::screen, "screen", "A whole display (X11)."),
                        value(K::window, "window", "One window (X11)."),
                        value(K::app, "app", "Every window of one application (X11)."),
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
            "The system has not granted what it needs: see the row's `permission`."),
      value(
          S::gone, "gone",
          "It went away (unplugged, window closed, sender stopped); it is\nopened again when it comes back."),
      value(S::failed, "failed", ""));
}
OVANTI_DEFINE(VideoState)

constexpr auto describe(type<VideoFormat>) {
  // No field is marked as defaulted or left out, unlike in `VideoWant`: a format states what is
  // there, a want only what is wished for.
  return record<VideoFormat>(
      "VideoFormat", "A size and rate.", field("width", &VideoFormat::width, ""),
      field("height", &VideoFormat::height, ""),
      field("fps", &VideoFormat::fps, "Frames a second (on a row: measured, rounded to a whole number)."));
}
OVANTI_DEFINE(VideoFormat)

constexpr auto describe(type<VideoWant>) {
  // Each part is optional by itself, so a want may name just a rate, or nothing at all.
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
  // With `bpm` 120 and `start_beat` 4, session beat 12 shows the frame (12 − 4) · 60 / 120 = 4
  // seconds in. At a session tempo of 60 those 8 beats last 8 seconds, so the clip plays at half
  // speed. The ranges in the field texts are the ones `check` enforces and have to change along
  // with it.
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
  // The URL is a plain string, so having no page is said by an empty one, as in every row of
  // `kPermissions`, and not by leaving the field out.
  return record<VideoPermission>(
      "VideoPermission", "A permission a video source needs and where it is granted.",
      field("name", &VideoPermission::name, "`Camera`, `Screen Recording`."),
      field("pane", &VideoPermission::pane,
            "Where the user grants it: `the video group: sudo usermod -aG video $USER, then log in again`."),
      field("url", &VideoPermission::url, "A settings page to open for it; empty where the system has none."));
}
OVANTI_DEFINE(VideoPermission)

constexpr auto describe(type<VideoSourceInfo>) {
  using I = VideoSourceInfo;
  // The optional fields are left out when absent, but `formats` is a list and is left out when
  // empty, so a backend that offers none and one that does not say look the same to a reader.
  return record<I>(
      "VideoSourceInfo", "One source `list_video_sources` offers.",
      field("source", &I::source, "What `add_input {kind: video, source}` takes."),
      field("kind", &I::kind, ""),
      field("name", &I::name, "For a human: the camera's, display's, window's, app's or sender's name."),
      field("provider", &I::provider, "The backend: `v4l2` (cameras), `x11` (screens, windows, apps), `ndi`, `fake`."),
      field("detail", &I::detail, "More for a human: `virtual camera`, a display's size, a window's app.")
          .defaulted()
          .omit_if_absent(),
      field("formats", &I::formats, "The formats it offers, when the backend says (cameras).")
          .defaulted()
          .omit_if_empty(),
      field("permission", &I::permission, "What opening it needs (looked at only then, never to list).")
          .defaulted()
          .omit_if_absent(),
      field("used_by", &I::used_by, "The channel already showing it (`local·cam`).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(VideoSourceInfo)

constexpr auto describe(type<VideoSources>) {
  // Notes and clips are left out when empty; `sources` has no such marking, as it is the answer
  // itself.
  return record<VideoSources>(
      "VideoSources", "The answer to `list_video_sources`.",
      field("sources", &VideoSources::sources, "Cameras, then screens, windows, apps, then NDI senders."),
      field("notes", &VideoSources::notes,
            "Backends that could not list here, and why (`ndi: the NDI runtime\nis not installed …`), and "
            "kinds "
            "not built yet (`syphon: later`).")
          .defaulted()
          .omit_if_empty(),
      field("clips", &VideoSources::clips,
            "The current vibe's clip files, relative to its folder\n(`clips/loop.mov`): what a clip can be "
            "picked "
            "from (as\n`clip:clips/loop.mov`).")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(VideoSources)

constexpr auto describe(type<VideoStatus>) {
  using S = VideoStatus;
  // Before the first frame, width and height are 0 while `age_ms` and `last_ts` are left out. Zero
  // would be a real age or stamp, but it can't be mistaken for a picture's size.
  return record<S>(
      "VideoStatus", "One video channel's health, as `video_status` gives it.",
      field("channel", &S::channel, "`hub·channel`."), field("source", &S::source, ""),
      field("state", &S::state, ""),
      field("status", &S::status, "For a human: `live · 1280×720 · 30 fps`, `needs Camera permission (…)`."),
      field("frames", &S::frames, "Frames stamped since it opened."),
      field("dropped", &S::dropped, "Frames its ring could not keep."),
      field("fps", &S::fps, "Frames a second, measured over the last second."),
      field("width", &S::width, "The last frame's size (0 before the first)."),
      field("height", &S::height, ""),
      field("age_ms", &S::age_ms, "How long ago the last frame came, ms.").omit_if_absent(),
      field("last_ts", &S::last_ts, "The last frame's stamp, hub clock µs (the `ts` of `/ws` frames).")
          .omit_if_absent(),
      field(
          "upstream_ms", &S::upstream_ms,
          "`U`, the offset a reader would take off every stamp, ms. Not\napplied yet: stored, and no reader "
          "takes it off."));
}
OVANTI_DEFINE(VideoStatus)

constexpr auto describe(type<VideoStatuses>) {
  return record<VideoStatuses>("VideoStatuses", "The answer to `video_status`.",
                               field("list", &VideoStatuses::list, ""));
}
OVANTI_DEFINE(VideoStatuses)

constexpr auto describe(type<NdiRuntime>) {
  // `path` goes with the installed state and `download` with the missing one, so both are
  // optional. Nothing in the description ties them to `state`; whoever fills the record has to
  // keep them in step.
  return record<NdiRuntime>(
      "NdiRuntime",
      "The NDI runtime on this machine (`ndi_runtime`): what NDI inputs (a\nsender's picture or sound) and "
      "NDI "
      "outputs need. NDI's licence keeps\nzelmor from shipping it, so a person installs it from NDI's own "
      "page\n"
      "(`download`); zelmor never downloads or installs it.",
      field("state", &NdiRuntime::state,
            "`installed`, `missing`, or `unknown` (this hub does not look: a\ntest's, or one whose real "
            "devices "
            "are off)."),
      field("line", &NdiRuntime::line, "The same, said for a person (\"NDI needs the free NDI runtime …\")."),
      field("path", &NdiRuntime::path, "Installed: the library found.").defaulted().omit_if_absent(),
      field("download", &NdiRuntime::download,
            "Missing: NDI's download page for it (NDI Tools), to open in a\nbrowser.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(NdiRuntime)

}  // namespace zelmor_api::video
