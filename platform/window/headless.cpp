// The headless system: windows that are off-screen pictures, on an OpenGL
// 3.3 core context from Mesa's surfaceless EGL platform (llvmpipe where the
// machine has no GPU), and input that tests inject.
// Without X11 types: no X header may define its macros in our units.
#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <condition_variable>
#include <deque>

#include <fmt/format.h>

#include "platform/window/canvas.hpp"
#include "platform/window/window.hpp"

namespace ovanti_platform::window {

namespace {

std::unexpected<ovanti_base::Error> no_gl(std::string_view why) {
  return ovanti_base::fail(fmt::format("can't open a window: no OpenGL 3.3 ({})", why));
}

// One EGL display and context for every headless window of the process.
struct Egl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  // Unbinds first, because EGL puts off destroying a context that is still current, and terminates
  // last. The display and its windows share ownership, so this runs when the last of them goes.
  // Without a display there is nothing to undo.
  ~Egl() {
    if (display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    eglTerminate(display);
  }
  // Binds no surfaces: frames are drawn into each canvas's framebuffer instead. All headless
  // windows use this one context.
  void current() const { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context); }
};

// Once the display is stored in egl, any early return cleans up through the destructor, whether or
// not a context exists yet.
ovanti_base::Result<std::shared_ptr<Egl>> open_egl() {
  auto egl = std::make_shared<Egl>();
  // An extension function, so it is looked up at run time and may be absent.
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) return no_gl("EGL has no platform displays");
  egl->display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (egl->display == EGL_NO_DISPLAY) return no_gl("no surfaceless EGL display");
  EGLint major = 0;
  EGLint minor = 0;
  if (eglInitialize(egl->display, &major, &minor) != EGL_TRUE) {
    // Cleared so that the destructor doesn't unbind or terminate a display that never started. No
    // EGL call comes in between, so eglGetError still reports the failed start.
    egl->display = EGL_NO_DISPLAY;
    return no_gl(fmt::format("EGL does not start (error {:#x})", eglGetError()));
  }
  // EGL creates OpenGL ES contexts by default, and the choice is kept per thread, so this has to
  // come before eglCreateContext on the same thread.
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) return no_gl("EGL offers no desktop OpenGL");
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  // Created without a config, since no EGL surface will ever be drawn to.
  egl->context = eglCreateContext(egl->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (egl->context == EGL_NO_CONTEXT)
    return no_gl(fmt::format("no 3.3 core context (EGL error {:#x})", eglGetError()));
  if (eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl->context) != EGL_TRUE)
    return no_gl(fmt::format("the context can't be made current (EGL error {:#x})", eglGetError()));
  return egl;
}

// What the display's injecting side and one window have in common. Both hold it by shared_ptr, so
// either may go first, and each access to the input, close, drops and picture takes the mutex.
struct Shared {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
  std::deque<Input> input;
  bool close = false;
  std::vector<std::filesystem::path> drops;
  std::vector<std::uint8_t> presented;
};

class HeadlessWindow final : public Window {
 public:
  // shown_ reads the member spec_, not the parameter, which has been moved from by then. This
  // relies on spec_ being declared before shown_.
  HeadlessWindow(std::shared_ptr<Egl> egl, std::shared_ptr<Shared> shared, Canvas canvas, Spec spec)
      : egl_(std::move(egl)), shared_(std::move(shared)), canvas_(std::move(canvas)), spec_(std::move(spec)),
        shown_(spec_.shown) {}
  // The canvas goes with the context current.
  ~HeadlessWindow() override { egl_->current(); }
  Size size() const override { return canvas_.size(); }
  Size pixels() const override { return canvas_.size(); }
  void set_title(std::string_view title) override { spec_.title = title; }
  void show() override { shown_ = true; }
  void hide() override { shown_ = false; }
  void raise() override { shown_ = true; }
  bool shown() const override { return shown_; }
  void iconify() override { iconified_ = true; }
  void restore() override { iconified_ = false; }
  bool iconified() const override { return iconified_; }
  // Only the flag changes; the canvas keeps its size.
  void set_full_screen(bool on) override { full_screen_ = on; }
  bool full_screen() const override { return full_screen_; }
  bool take_close_request() override {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->close, false);
  }
  std::vector<std::filesystem::path> take_drops() override {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->drops, {});
  }
  // Copying and clearing happen under one lock, so input injected meanwhile lands either in this
  // batch or in the next, never in neither.
  std::vector<Input> take_input() override {
    std::lock_guard lock(shared_->mutex);
    std::vector<Input> out(shared_->input.begin(), shared_->input.end());
    shared_->input.clear();
    return out;
  }
  // An off-screen picture keeps what was drawn.
  bool take_refresh() override { return false; }
  void make_current() override { egl_->current(); }
  unsigned framebuffer() const override { return canvas_.framebuffer(); }
  bool keeps_pixels() const override { return true; }
  // Only the parts read back into the picture presented last.
  void present(std::span<const Area> parts) override {
    std::lock_guard lock(shared_->mutex);
    const Size s = canvas_.size();
    // Four bytes per RGBA pixel: a 1224x612 window needs 2996352. The picture is empty before the
    // first present, so that one reads the whole canvas. Later ones replace just the given parts,
    // and pixels drawn outside them stay out of the picture.
    if (shared_->presented.size() != static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 4) {
      shared_->presented = canvas_.read();
      return;
    }
    for (const Area& a : parts) canvas_.read(a, shared_->presented);
  }
  void present() override {
    glFinish();
    // Read before the lock is taken, so threads that inject input wait only for the move and not
    // for the readback.
    auto pixels = canvas_.read();
    std::lock_guard lock(shared_->mutex);
    shared_->presented = std::move(pixels);
  }

 private:
  // Members are destroyed in reverse order, so the canvas goes while this window still holds the
  // EGL context.
  std::shared_ptr<Egl> egl_;
  std::shared_ptr<Shared> shared_;
  Canvas canvas_;
  Spec spec_;
  bool shown_ = true;
  bool iconified_ = false;
  bool full_screen_ = false;
};

class HeadlessDisplay final : public Headless {
 public:
  explicit HeadlessDisplay(std::shared_ptr<Egl> egl) : egl_(std::move(egl)) {}
  std::string_view kind() const override { return "headless"; }
  ovanti_base::Result<std::unique_ptr<Window>> open(const Spec& spec) override {
    // Canvas::make creates GL objects and needs the context current; it is still current when the
    // window is returned.
    egl_->current();
    Size size{std::max(spec.size.width, spec.minimum.width), std::max(spec.size.height, spec.minimum.height)};
    auto canvas = Canvas::make(size);
    if (!canvas) return ovanti_base::fail("can't open a window: " + canvas.error().to_string());
    // Every open gets a new one, which directs injected events to the newest window. Earlier
    // windows keep their own and receive nothing more.
    shared_ = std::make_shared<Shared>();
    return std::make_unique<HeadlessWindow>(egl_, shared_, std::move(*canvas), spec);
  }
  std::vector<Monitor> monitors() override {
    std::lock_guard lock(mutex_);
    return monitors_;
  }
  std::uint64_t monitor_changes() const override { return changes_.load(); }
  std::string clipboard() override {
    std::lock_guard lock(mutex_);
    return clipboard_;
  }
  void set_clipboard(std::string_view text) override {
    std::lock_guard lock(mutex_);
    clipboard_ = text;
  }
  // Nothing is ever queued here and there is no connection to poll; the injecting methods call
  // wake instead.
  bool pump() override { return false; }
  int connection() const override { return -1; }
  void inject(Input input) override {
    with_window([&](Shared& s) { s.input.push_back(input); });
  }
  void request_close() override {
    with_window([](Shared& s) { s.close = true; });
  }
  void drop(std::vector<std::filesystem::path> paths) override {
    with_window([&](Shared& s) { s.drops.insert(s.drops.end(), paths.begin(), paths.end()); });
  }
  void set_monitors(std::vector<Monitor> monitors) override {
    {
      std::lock_guard lock(mutex_);
      monitors_ = std::move(monitors);
    }
    // Raised after the list is stored, so whoever sees the new count also finds the new monitors.
    // The wake comes last, with the lock released.
    changes_.fetch_add(1);
    wake();
  }
  // Empty until a window has been opened and has presented a frame.
  std::vector<std::uint8_t> presented() const override {
    if (!shared_) return {};
    std::lock_guard lock(shared_->mutex);
    return shared_->presented;
  }

 private:
  // Applies the change under the lock and wakes after releasing it, so the woken thread doesn't
  // run into a held mutex. Before the first window is opened the change is dropped and nothing is
  // woken.
  template <class F>
  void with_window(F change) {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      change(*shared_);
    }
    wake();
  }
  std::shared_ptr<Egl> egl_;
  std::shared_ptr<Shared> shared_;
  std::mutex mutex_;
  // One monitor to start with, so the list isn't empty until a test replaces it.
  std::vector<Monitor> monitors_{{"headless", {0, 0, 1920, 1080}}};
  std::atomic<std::uint64_t> changes_{0};
  std::string clipboard_;
};

}  // namespace

// A failure of the EGL start is passed on unchanged, with its reason in the text.
ovanti_base::Result<std::unique_ptr<Headless>> open_headless() {
  auto egl = open_egl();
  if (!egl) return std::unexpected(egl.error());
  return std::make_unique<HeadlessDisplay>(std::move(*egl));
}

}  // namespace ovanti_platform::window
