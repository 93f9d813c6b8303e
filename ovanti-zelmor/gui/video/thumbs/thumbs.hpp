// The window's pictures: the newest frame of a channel's preview, a video
// mix or a video output, found on the hub's wall, drawn fitted into a
// rectangle with its aspect kept. Frames in memory are taken as they are;
// engine pictures of the window's device are read back at the size drawn.
// Both are read on the thread "ovanti-zelmor gui pictures", at most once a
// refresh of the screen and only for a newer frame or a new size, and
// uploaded on the main thread, so that the window draws one frame for each
// picture it shows. A ring the window draws from is listened to, and a
// channel's preview watched, so that the hub makes what the window shows;
// what the page stops drawing is let go after a second.
//
// Copies share one set of pictures. Everything but the reader thread runs
// on the main thread; no toolkit or GL header is included here.
//
// Pictures (`gui/video/thumbs`, `zelmor::gui::thumbs`): `Thumbs` is on the page
// (copies share one set of pictures) and made by the application object from
// the rings' `Wall` and the video engine's device the window shares
// (`shell::VideoHooks`: `run::Running::gpu`, the device start-up opened; the
// window hands it to the engine on its first frame through
// `Console::video_gpu_to`, after which the store puts each mix's and output's
// ring on the wall). `paint` (a channel's preview, with a placeholder),
// `paint_mix`, `paint_output` and `paint_output_rounded` draw the newest frame
// fitted into a rect with its aspect kept and answer the rect drawn (the whole
// one without a picture); the first paint of a picture listens to its ring
// (`FrameRing::on_push`, so that the engine renders it) and watches a
// channel (`Wall::watch`); a push marks its picture for the "ovanti-zelmor
// gui pictures" thread, which reads the newest frame at most once every
// 1/60 s (`read_picture`: memory as it is,
// `Gpu::read_format_into` into a `Readback` per picture at the size drawn)
// and asks for the one repaint that shows it; `refresh`, once a frame,
// uploads what was read, hands on the size drawn and reports the frame as a
// refresh tick (`FrameRing::refresh`; frames closer than 3/4 of a refresh
// are one) to the rings drawn in the last one:
// the Video tab's picture under the page's `Presenter`, the other pictures
// under the thumbnails' own (each a `Vsync` and a display key); a picture of
// another device, or one the GPU did not give back within 5 s, keeps the last
// one and is said (`trouble`). What is not drawn for a second is let go; a
// hidden window (`set_visible`) listens to nothing. `Textures` is where
// pictures become GL textures (tests count uploads instead); a paint in
// another toolkit context (the still renderer, on the window's GL context)
// draws the picture held for it, if any, and asks for none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "video-in/refresh.hpp"
#include "video/gpu.hpp"
#include "zelmor-api-rings/wall.hpp"

struct ImGuiContext;

namespace zelmor::gui::thumbs {

using Gpu = zelmor_video::gpu::Gpu;
using Wall = zelmor_api::video::Wall;
using ChannelKey = zelmor_api::frames::ChannelKey;
using VideoFrame = zelmor_video_in::ring::VideoFrame;
using FrameRing = zelmor_video_in::ring::FrameRing;
using Tick = zelmor_video_in::ring::Tick;

// One of the window's presenters as the rings it draws from know it: its
// display's refresh estimate and a display key of its own, so that two
// presenters showing one ring are two displays to it (the ring keeps one as
// its driver). A copy is another presenter: a key of its own, nothing learned.
class Presenter {
 public:
  Presenter();
  Presenter(const Presenter&);
  Presenter& operator=(const Presenter&);

  // At each wake: the refresh it belongs to.
  Tick wake(ovanti_time::HostTime now);
  // Reports the refresh to a ring it draws from, so that the engine paces
  // the ring to this display; true when this display drives the ring.
  bool report(const FrameRing& ring, Tick tick) const;

 private:
  zelmor_video_in::refresh::Vsync vsync_;
  std::uint64_t display_;
};

// RGBA rows, top first, tightly packed.
struct Picture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Why a frame gives no picture here.
struct Unreadable {
  // The picture lies on another device than the window's.
  bool other_device = false;
  std::string why;
  bool operator==(const Unreadable&) const = default;
};

// The frame as RGBA at width × height (memory frames at their own size):
// an engine picture read back through `readback` on the window's device, a
// platform image through its own thumbnail, memory converted.
std::expected<Picture, Unreadable> read_picture(const VideoFrame& frame, std::uint32_t width, std::uint32_t height,
                                                const std::optional<Gpu>& gpu,
                                                zelmor_video::gpu::Readback& readback);

// The `w` × `h` picture fitted into `rect`, centred, its aspect kept.
kit::Rect fitted(kit::Rect rect, float w, float h);

// Where pictures become textures (OpenGL in the window; tests count).
class Textures {
 public:
  virtual ~Textures() = default;
  // Uploads into `texture` (0: a new one); answers the texture.
  virtual unsigned upload(unsigned texture, const Picture& picture) = 0;
  virtual void drop(unsigned texture) = 0;
};
std::shared_ptr<Textures> gl_textures();

class Thumbs {
 public:
  // Without a wall: every paint is a placeholder.
  Thumbs() = default;
  // Pictures from the wall; `gpu` is the device the window shares with the
  // engine (none without one).
  static Thumbs with_wall(Wall wall, std::optional<Gpu> gpu, std::shared_ptr<Textures> textures = gl_textures());

  // Whether the page's pictures are on screen: hidden ones let go of what
  // they listen to and read nothing.
  void set_visible(bool visible);
  // Any thread: asks the window for a frame (a new frame, a finished read).
  void set_repainter(std::function<void()> repaint);

  // Once a frame before painting: uploads finished reads, hands the reader
  // the sizes drawn and lets go of what was not drawn for a second. The
  // frame is a refresh of the window's display: the rings of the pictures
  // drawn in the last frame hear of it, the page's own picture (`paint_output`,
  // the Video tab's) from `page`, the preview thumbnails from theirs.
  void refresh(std::uint64_t now, Presenter& page);

  // The newest frame of the channel fitted into `rect`; with none, `fill`
  // with a 1-wide `stroke` outline. Answers the rect drawn into (the whole
  // one without a picture).
  kit::Rect paint(ChannelKey key, kit::Rect rect, kit::Rgba stroke, kit::Rgba fill);
  kit::Rect paint_mix(std::string_view mix, kit::Rect rect);
  // The page's own picture of the output (the Video tab's).
  kit::Rect paint_output(std::string_view output, kit::Rect rect);
  kit::Rect paint_output_rounded(std::string_view output, kit::Rect rect, float radius);
  // The channel's preview ring holds a picture.
  bool has_picture(ChannelKey key) const;

  const std::optional<Gpu>& gpu() const;
  std::optional<Wall> wall() const;
  // Why the output's newest picture is not shown (the last one stays).
  std::optional<std::string> trouble(std::string_view output) const;
  // Pictures uploaded so far (tests, status).
  std::uint64_t uploads() const;

  struct State;

 private:
  kit::Rect draw(const std::string& id, kit::Rect rect, float radius, std::optional<std::pair<kit::Rgba, kit::Rgba>> empty,
                 bool page = false);
  std::shared_ptr<State> state_;
};

}  // namespace zelmor::gui::thumbs
