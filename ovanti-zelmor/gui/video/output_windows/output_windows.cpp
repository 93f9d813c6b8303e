/*
 * Keeps one full-screen window per video output that wants one, drawn by a thread of its own. On
 * the main thread, `show` compares what `placed` asks for with the windows that are open, then
 * closes, moves or opens to match. Through `Shared`, under its lock, it hands a presenter the ring
 * and the window's size; `Open::present` copies them at every pass and writes back how it fares.
 * `presenting` and the reporter given to the hooks read that state under the same lock. A window
 * has to outlive its thread, which draws through a plain pointer to it.
 */
#include "ovanti-zelmor/gui/video/output_windows/output_windows.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/gui/video/output/window.hpp"
#include "ovanti-zelmor/gui/video/thumbs/thumbs.hpp"
#include "ovanti-zelmor/gui/video/video_window/resolve.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::gui::output_windows {

namespace ring = zelmor_video_in::ring;
using ovanti_time::HostTime;

namespace {

constexpr std::string_view target = "zelmor_hub::gui::video_windows";
// GLFW keys, which the window layer's input carries.
constexpr int kEscape = 256;
constexpr int kW = 87;
// A bit of the key's `mods`, tested with `&`, so Ctrl+W still counts with another modifier held.
constexpr int kControl = 0x0002;

// The framebuffer functions of OpenGL 3, found once the context is current.
struct Gl3 {
  void (*gen_framebuffers)(GLsizei, GLuint*) = nullptr;
  void (*delete_framebuffers)(GLsizei, const GLuint*) = nullptr;
  void (*bind_framebuffer)(GLenum, GLuint) = nullptr;
  void (*framebuffer_texture_2d)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
  void (*blit_framebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum) = nullptr;

  // Needs the window's context current on the calling thread. False when a single function is
  // missing, so `present` can call all five without testing them.
  bool load(window::Window& w) {
    gen_framebuffers = reinterpret_cast<decltype(gen_framebuffers)>(w.gl_proc("glGenFramebuffers"));
    delete_framebuffers = reinterpret_cast<decltype(delete_framebuffers)>(w.gl_proc("glDeleteFramebuffers"));
    bind_framebuffer = reinterpret_cast<decltype(bind_framebuffer)>(w.gl_proc("glBindFramebuffer"));
    framebuffer_texture_2d =
        reinterpret_cast<decltype(framebuffer_texture_2d)>(w.gl_proc("glFramebufferTexture2D"));
    blit_framebuffer = reinterpret_cast<decltype(blit_framebuffer)>(w.gl_proc("glBlitFramebuffer"));
    return gen_framebuffers && delete_framebuffers && bind_framebuffer && framebuffer_texture_2d && blit_framebuffer;
  }
};

// The read side holds the picture's texture as the source of the blit; the draw side, bound to 0,
// is the window itself.
constexpr GLenum kReadFramebuffer = 0x8CA8;
constexpr GLenum kDrawFramebuffer = 0x8CA9;
constexpr GLenum kColour0 = 0x8CE0;

}  // namespace

// One open window with its presenter thread. `Shared` is held by a shared pointer because the
// reporter handed out through the hooks may still be called once this object is gone.
struct VideoWindows::Open {
  // What the main thread and the presenter share.
  struct Shared {
    std::mutex lock;
    // Empty while the wall has no ring for the output, which the presenter reports as `Waiting`.
    std::optional<ring::FrameRing> ring;
    window::Size pixels;
    Presenting presenting;
  };

  std::string name;
  std::size_t display = 0;
  std::unique_ptr<window::Window> win;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  // Made once when the window opens and handed out again at every `show`; it captures `shared`,
  // not this object.
  std::shared_ptr<const std::function<std::string()>> reporter;
  std::jthread presenter;

  // The order matters: the thread uses `win` up to its last line, where it releases the context,
  // so it is stopped and joined before the window goes. The caller waits for the pass in hand to
  // end.
  ~Open() {
    if (presenter.joinable()) {
      presenter.request_stop();
      presenter.join();
    }
    win.reset();
  }

  void set(Presenting::State state) {
    std::lock_guard held(shared->lock);
    shared->presenting.state = std::move(state);
  }

  // The presenter thread's body: copy the shared fields, pick the frame for this refresh, read it
  // back if it is new, then clear, blit and present. The context is current here from the first
  // line to the last.
  static void present(std::stop_token stop, window::Window* w, std::shared_ptr<Shared> shared,
                      std::optional<zelmor_video::gpu::Gpu> gpu) {
    w->make_current();
    Gl3 gl;
    const auto fail = [&](std::string why) {
      std::lock_guard held(shared->lock);
      shared->presenting.state = Presenting::Failed{std::move(why)};
    };
    // The thread ends here but stays joinable, so `show` does not start another; the window stays
    // open and goes on reporting `Failed`.
    if (!gl.load(*w)) {
      fail("no OpenGL framebuffers");
      w->release_current();
      return;
    }
    w->set_swap_interval(1);
    GLuint texture = 0;
    GLuint fbo = 0;
    glGenTextures(1, &texture);
    gl.gen_framebuffers(1, &fbo);
    zelmor_video::gpu::Readback readback;
    thumbs::Presenter presenter;
    // The last frame taken up, noted before it is read back: a frame that stays the same costs one
    // readback, not one per refresh.
    std::optional<ring::FrameRef> shown;
    std::uint32_t tex_w = 0;
    std::uint32_t tex_h = 0;
    // The frame's own size, not the picture's: the readback size is rounded to whole pixels, and
    // the blit's fit needs the true aspect.
    float frame_w = 0;
    float frame_h = 0;
    auto last = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      std::optional<ring::FrameRing> ring;
      window::Size pixels;
      {
        // Copied out so that the readback and the wait for the refresh run without the lock, which
        // the main thread takes at every `show`.
        std::lock_guard held(shared->lock);
        ring = shared->ring;
        pixels = shared->pixels;
      }
      const ring::Tick tick = presenter.wake(HostTime::now());
      // Stays empty when this pass learned nothing new, such as the same frame again; the state
      // reported before then stands.
      std::optional<Presenting::State> state;
      if (!ring) {
        state = Presenting::Waiting{};
      } else {
        presenter.report(*ring, tick);
        const auto frame = ring->for_refresh(tick.time, tick.period);
        if (frame && (*frame)->width > 0 && !(shown && *shown == *frame)) {
          shown = *frame;
          // Asks for no more pixels than the window can show: a 3840x2160 frame in a 1920x1080
          // window is read back at 1920x1080. A window size of 0 counts as 1, and a side that
          // rounds to 0 is raised to 1.
          const kit::Rect fit = thumbs::fitted({{0, 0}, {float(std::max(pixels.width, 1)), float(std::max(pixels.height, 1))}},
                                               float((*frame)->width), float((*frame)->height));
          const auto side = [](float v) { return static_cast<std::uint32_t>(std::max(1L, std::lround(v))); };
          auto picture = thumbs::read_picture(**frame, side(fit.width()), side(fit.height()), gpu, readback);
          if (picture) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            // Allocates the texture anew for every new picture, as its size follows both the
            // window and the frame.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(picture->width), GLsizei(picture->height), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, picture->rgba.data());
            tex_w = picture->width;
            tex_h = picture->height;
            frame_w = float((*frame)->width);
            frame_h = float((*frame)->height);
            gl.bind_framebuffer(kReadFramebuffer, fbo);
            gl.framebuffer_texture_2d(kReadFramebuffer, kColour0, GL_TEXTURE_2D, texture, 0);
            state = Presenting::Showing{};
          } else if (picture.error().other_device) {
            state = Presenting::OtherDevice{};
          } else {
            state = Presenting::Unread{picture.error().why};
          }
        } else if (!shown) {
          // Nothing has come yet. Once a frame has been taken up, a refresh without one leaves the
          // state alone.
          state = Presenting::Waiting{};
        }
      }
      if (state) {
        std::lock_guard held(shared->lock);
        shared->presenting.state = std::move(*state);
      }
      // Clears the whole window first, so what the fitted picture leaves uncovered is black.
      gl.bind_framebuffer(kDrawFramebuffer, 0);
      glViewport(0, 0, pixels.width, pixels.height);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      // 0 until a first picture was uploaded. After a failed readback the earlier picture is drawn
      // again, fitted to the window's present size.
      if (tex_w > 0) {
        const kit::Rect fit = thumbs::fitted({{0, 0}, {float(pixels.width), float(pixels.height)}}, frame_w, frame_h);
        // The texture's first row is the picture's top; the window's is its bottom.
        gl.bind_framebuffer(kReadFramebuffer, fbo);
        // The destination's y runs from max to min, which flips the picture: with a fit from 0 to
        // 1080, row 0 lands at 1080, the window's upper edge in OpenGL's count.
        gl.blit_framebuffer(0, 0, GLint(tex_w), GLint(tex_h), GLint(fit.min.x), GLint(fit.max.y), GLint(fit.max.x),
                            GLint(fit.min.y), GL_COLOR_BUFFER_BIT, GL_LINEAR);
      }
      w->present();
      // A display without a refresh to wait for (a virtual one) gets 60 a second.
      const auto due = last + std::chrono::microseconds(16'667);
      // With `last` at 0 ms, a pass done at 5 ms sleeps until 16.667 and counts from there, so
      // oversleeping does not add up. One done at 40 ms does not sleep and counts from 40, so lost
      // passes are not made up in a burst.
      const auto now = std::chrono::steady_clock::now();
      if (now < due) std::this_thread::sleep_until(due);
      last = std::max(due, now);
    }
    // Deleting needs the context, so it comes before the release.
    gl.delete_framebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    w->release_current();
  }
};

std::map<std::string, std::size_t> placed(const view::View& view) {
  std::map<std::string, std::size_t> out;
  for (const auto& o : view.video_outputs) {
    if (!o.window || o.disabled) continue;
    // `first` is the display's index. Of two outputs with the same name, `emplace` keeps the
    // first.
    if (const auto display = video_window::resolve(o.display, view.display_names)) out.emplace(o.name, display->first);
  }
  return out;
}

VideoWindows::VideoWindows() = default;
// Defined here, where `Open` is complete, as the map's `unique_ptr` needs that to destroy it.
VideoWindows::~VideoWindows() = default;

// Runs on the main thread. A key or a close request does not close the window here: it returns an
// edit, and the window goes once a later view no longer asks for it.
std::vector<op::Op> VideoWindows::show(const view::View& view, const zelmor_api::video::Wall& wall,
                                       const std::optional<zelmor_video::gpu::Gpu>& gpu, Hooks& hooks) {
  std::vector<op::Op> ops;
  const std::map<std::string, std::size_t> wanted = placed(view);
  for (auto it = open_.begin(); it != open_.end();) {
    const auto want = wanted.find(it->first);
    if (want == wanted.end()) {
      logger::info(target, "video: {}'s window closes", it->first);
      // The report is withdrawn before `erase`, which joins the thread and destroys the window.
      if (hooks.report) hooks.report(it->first, std::nullopt);
      it = open_.erase(it);
      continue;
    }
    Open& w = *it->second;
    if (want->second != w.display) {
      w.display = want->second;
      w.win->set_full_screen_on(w.display);
    }
    ++it;
  }
  // Comes before the opening loop, so an output refused on display 0 that now resolves to 1 is
  // tried again in this same call.
  std::erase_if(refused_, [&](const auto& r) {
    const auto want = wanted.find(r.first);
    return want == wanted.end() || want->second != r.second;
  });
  for (const auto& [name, display] : wanted) {
    if (open_.contains(name) || refused_.contains(name) || !hooks.open) continue;
    window::Spec spec;
    spec.title = "zelmor · " + name;
    spec.size = {640, 360};
    spec.shown = true;
    auto opened = hooks.open(spec);
    auto w = std::make_unique<Open>();
    w->name = name;
    w->display = display;
    if (!opened) {
      logger::warn(target, "video: {}'s window: {}", name, opened.error().to_string());
      refused_.emplace(name, display);
      continue;
    }
    w->win = std::move(*opened);
    w->win->set_full_screen_on(display);
    logger::info(target, "video: {}'s window opens full screen on {}", name,
                 display < view.display_names.size() ? view.display_names[display] : "the main display");
    w->reporter = std::make_shared<const std::function<std::string()>>([shared = w->shared] {
      std::lock_guard held(shared->lock);
      return shared->presenting.words();
    });
    open_.emplace(name, std::move(w));
  }
  std::vector<std::string> names;
  for (auto& [name, w] : open_) {
    names.push_back(name);
    {
      // Refreshed at every call, so the presenter follows a replaced ring or a resized window. The
      // first filling comes before the thread starts.
      std::lock_guard held(w->shared->lock);
      w->shared->ring = wall.output(name);
      w->shared->pixels = w->win->pixels();
    }
    // `gpu` is copied into the thread when it starts; a running presenter keeps that copy.
    if (!w->presenter.joinable())
      w->presenter = ovanti_base::threads::spawn(
          "ovanti-zelmor video window", [win = w->win.get(), shared = w->shared, gpu](std::stop_token stop) {
            Open::present(std::move(stop), win, shared, gpu);
          });
    if (hooks.report) hooks.report(name, w->reporter);
    bool off = w->win->take_close_request();
    for (const auto& input : w->win->take_input())
      if (const auto* key = std::get_if<window::Key>(&input); key && key->down)
        off = off || key->key == kEscape || (key->key == kW && (key->mods & kControl) != 0);
    if (off)
      for (const auto& o : view.video_outputs)
        if (o.name == name) ops.push_back(output::window_op(o, view, output::kOff));
  }
  // With no window left, `retain` gets the empty list once, so that the last report goes too:
  // `reported_` is true after a call with windows, the exchange turns it false, and later calls
  // stay silent.
  if (hooks.retain && (!names.empty() || std::exchange(reported_, false))) hooks.retain(names);
  reported_ = reported_ || !names.empty();
  return ops;
}

// Copies each state under its own window's lock; the map's order sorts them by name.
std::vector<std::pair<std::string, Presenting>> VideoWindows::presenting() const {
  std::vector<std::pair<std::string, Presenting>> out;
  for (const auto& [name, w] : open_) {
    std::lock_guard held(w->shared->lock);
    out.emplace_back(name, w->shared->presenting);
  }
  return out;
}

}  // namespace zelmor::gui::output_windows
