// Editors in the headless window table: a built-in CLAP plug-in whose GUI
// the tests shape, and a VST3 controller whose view they shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "halvo-host/chores.hpp"
#include "halvo-host/clap/entry.hpp"
#include "halvo-host/clap/instance.hpp"
#include "halvo-host/editor_window/editor_window.hpp"
#include "halvo-host/tests/fixtures/kit.hpp"
#include "halvo-host/vst3/editor.hpp"

namespace {

using namespace halvo_host;
using clap::instance::ClapPluginInstance;
namespace headless = editor_window::headless;

// What the next GUI does.
struct Shape {
  bool floating_only = false;
  bool fail_create = false;
  bool fail_parent = false;
  bool can_resize = false;
  std::optional<host::Size> size = host::Size{100, 50};
  int timers_run = 0;
  int created = 0;
  int destroyed = 0;
};
Shape g_shape;

class Painted : public fixture::Plugin {
 public:
  using Plugin::Plugin;

 protected:
  const void* extension(std::string_view id) override {
    if (id == CLAP_EXT_GUI) return &kGui;
    if (id == CLAP_EXT_TIMER_SUPPORT) return &kTimer;
    return nullptr;
  }

 private:
  static Painted& me(const clap_plugin_t* p) { return static_cast<Painted&>(self(p)); }
  static bool supported(const clap_plugin_t*, const char* api, bool floating) {
    return std::string_view(api) == CLAP_WINDOW_API_X11 && floating == g_shape.floating_only;
  }
  static bool preferred(const clap_plugin_t*, const char**, bool*) { return false; }
  static bool create(const clap_plugin_t* p, const char*, bool) {
    if (g_shape.fail_create) return false;
    ++g_shape.created;
    auto& m = me(p);
    const auto* timers = m.host_extension<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    return timers != nullptr && timers->register_timer(m.host_, 0, &m.timer_);
  }
  static void destroy(const clap_plugin_t* p) {
    ++g_shape.destroyed;
    auto& m = me(p);
    m.host_extension<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT)->unregister_timer(m.host_, m.timer_);
  }
  static bool scale(const clap_plugin_t*, double) { return false; }
  static bool get_size(const clap_plugin_t* p, std::uint32_t* w, std::uint32_t* h) {
    const auto& s = me(p).size_;
    if (!s) return false;
    *w = s->width;
    *h = s->height;
    return true;
  }
  static bool can_resize(const clap_plugin_t*) { return g_shape.can_resize; }
  static bool hints(const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; }
  static bool adjust(const clap_plugin_t*, std::uint32_t* w, std::uint32_t*) {
    *w = std::max(*w, 150u);  // no narrower than 150
    return true;
  }
  static bool set_size(const clap_plugin_t* p, std::uint32_t w, std::uint32_t h) {
    auto& m = me(p);
    m.size_ = host::Size{w, h};
    if (m.parent_) headless::set_child(m.parent_, *m.size_);
    return true;
  }
  static bool set_parent(const clap_plugin_t* p, const clap_window_t* window) {
    if (g_shape.fail_parent) return false;
    auto& m = me(p);
    m.parent_ = window->x11;
    if (m.size_) headless::set_child(m.parent_, *m.size_);
    return true;
  }
  static bool set_transient(const clap_plugin_t*, const clap_window_t*) { return false; }
  static void suggest_title(const clap_plugin_t*, const char*) {}
  static bool show(const clap_plugin_t*) { return true; }
  static bool hide(const clap_plugin_t*) { return true; }
  static void on_timer(const clap_plugin_t* p, clap_id id) {
    if (id == me(p).timer_) ++g_shape.timers_run;
  }
  static constexpr clap_plugin_gui_t kGui{supported, preferred, create,        destroy, scale,
                                          get_size,  can_resize, hints,        adjust,  set_size,
                                          set_parent, set_transient, suggest_title, show, hide};
  static constexpr clap_plugin_timer_support_t kTimer{on_timer};

  std::optional<host::Size> size_ = g_shape.size;
  std::uintptr_t parent_ = 0;
  clap_id timer_ = CLAP_INVALID_ID;
};

constexpr clap_plugin_descriptor_t kPainted = fixture::describe("org.halvo.test.painted", "Painted");
constexpr fixture::Class kClasses[] = {{&kPainted, fixture::make<Painted>}};
fixture::EntryCounts g_counts;
using PaintedModule = fixture::Module<kClasses, 1, &g_counts>;

class Editors : public ::testing::Test {
 protected:
  void SetUp() override {
    editor_window::use(editor_window::Kind::headless);
    g_shape = Shape{};
  }
  void TearDown() override { editor_window::use(editor_window::Kind::x11); }

  static std::unique_ptr<ClapPluginInstance> painted() {
    auto entry = clap::entry::in_process(&PaintedModule::entry);
    EXPECT_TRUE(entry);
    auto made = ClapPluginInstance::from_entry(*entry, "org.halvo.test.painted", "painted",
                                               replica::File{"painted", "painted", host::PluginFormat::Clap});
    EXPECT_TRUE(made) << made.error().message();
    return std::move(*made);
  }
  static bool closed_in(std::vector<notice::Notice> notices) {
    return std::ranges::any_of(notices,
                               [](const notice::Notice& n) { return std::holds_alternative<notice::EditorClosed>(n); });
  }
};

TEST_F(Editors, ClapWindowOpensAtLeastItsSmallestFitsTheViewAndCloses) {
  auto p = painted();
  ASSERT_TRUE(p->open_editor());
  ASSERT_TRUE(p->open_editor());  // a second open keeps the first
  EXPECT_EQ(g_shape.created, 1);
  auto shown = headless::windows();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Halvo — Plugin");
  // Opened at 200 × 120, then fitted to the plug-in's 100 × 50.
  EXPECT_EQ(shown[0].size, (host::Size{100, 50}));
  EXPECT_EQ(p->editor_size(), (host::Size{100, 50}));

  // A view that cannot resize keeps its size.
  EXPECT_EQ(p->resize_editor(400, 300), (host::Size{100, 50}));
  p->pump();
  EXPECT_GE(g_shape.timers_run, 1);  // the editor's timer runs from the upkeep

  // Minimised is not closed; the close button is, at the next pump.
  headless::minimise(shown[0].id, true);
  p->pump();
  EXPECT_FALSE(closed_in(p->take_notices()));
  headless::close(shown[0].id);
  p->pump();
  EXPECT_TRUE(closed_in(p->take_notices()));
  EXPECT_EQ(g_shape.destroyed, 1);
  EXPECT_TRUE(headless::windows().empty());
  EXPECT_EQ(p->editor_size(), std::nullopt);
  EXPECT_EQ(p->resize_editor(1, 1).error().message(), "failed to load plugin: no editor is open");
}

TEST_F(Editors, ClapResizeAdjustsAndFitsAndNoSizeOpensAt800By600) {
  g_shape.can_resize = true;
  g_shape.size = std::nullopt;
  auto p = painted();
  ASSERT_TRUE(p->open_editor());
  EXPECT_EQ(headless::windows().at(0).size, (host::Size{800, 600}));
  EXPECT_EQ(p->resize_editor(100, 90), (host::Size{150, 90}));
  EXPECT_EQ(headless::windows().at(0).size, (host::Size{150, 90}));
  p->close_editor();
  EXPECT_TRUE(headless::windows().empty());
}

TEST_F(Editors, ClapFailuresLeaveNoWindowAndNoGui) {
  struct Case {
    const char* name;
    void (*shape)(Shape&);
    std::string error;
  };
  const Case cases[] = {
      {"create", [](Shape& s) { s.fail_create = true; },
       "failed to load plugin: gui create: Failed to create plugin GUI"},
      {"parent", [](Shape& s) { s.fail_parent = true; },
       "failed to load plugin: gui set_parent: Failed to set plugin window parent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_shape = Shape{};
    c.shape(g_shape);
    auto p = painted();
    auto opened = p->open_editor();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.error);
    EXPECT_TRUE(headless::windows().empty());
    EXPECT_EQ(g_shape.created, g_shape.destroyed);
    EXPECT_EQ(p->editor_size(), std::nullopt);
  }
}

TEST_F(Editors, ClapFloatingOnlyOpensFloatingButCannotEmbed) {
  g_shape.floating_only = true;
  auto p = painted();
  ASSERT_TRUE(p->open_editor());
  EXPECT_TRUE(headless::windows().empty());
  auto embedded = p->open_editor_in({host::WindowHandle::Kind::X11, 7});
  ASSERT_FALSE(embedded);
  EXPECT_EQ(embedded.error().message(), "failed to load plugin: plugin GUI cannot be embedded (floating only)");
  EXPECT_EQ(g_shape.created, g_shape.destroyed);
  auto other = painted();
  g_shape.floating_only = false;
  EXPECT_EQ(other->open_editor_in({host::WindowHandle::Kind::Win32, 7}).error().message(),
            "failed to load plugin: unsupported window handle for CLAP");
}

TEST_F(Editors, WindowsOpenOnTheMainThreadOnly) {
  std::string error;
  std::thread([&] {
    auto w = editor_window::open("x", 1, 1);
    error = w ? "" : w.error().text;
  }).join();
  EXPECT_EQ(error, "editor windows must be opened on the main thread");
  EXPECT_TRUE(headless::windows().empty());
}

TEST(Chores, TimersAndDescriptorsRunAndMayRemoveThemselves) {
  chores::Chores c;
  int ran = 0;
  chores::Chores::Id id = 0;
  id = c.add_timer(std::chrono::milliseconds(0), &ran, [&](chores::Chores::Id self) {
    ++ran;
    EXPECT_EQ(self, id);
    c.remove_timer(self);
  });
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int heard = -1;
  ASSERT_TRUE(c.watch(fds[0], POLLIN, &heard, [&](int fd, short) { heard = fd; }));
  EXPECT_FALSE(c.watch(fds[0], POLLIN, &heard, [](int, short) {}));  // one watch per descriptor
  c.run();
  EXPECT_EQ(heard, -1);  // nothing to read yet
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  c.run();
  c.run();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(heard, fds[0]);
  c.forget(&heard);
  EXPECT_TRUE(c.empty());
  ::close(fds[0]);
  ::close(fds[1]);
}

// ---- VST3

using namespace vst3;

struct ViewShape {
  bool x11 = true;
  bool resizable = false;
  abi::ViewRect rect{0, 0, 320, 200};
  int attached = 0;
  int removed = 0;
  int timers = 0;
  int released = 0;
};
ViewShape g_view;

class FakeView final : public abi::IPlugView {
 public:
  abi::tresult queryInterface(const abi::TUID, void** obj) override {
    *obj = nullptr;
    return abi::kNoInterface;
  }
  std::uint32_t addRef() override { return ++count_; }
  std::uint32_t release() override {
    if (--count_ == 0) {
      ++g_view.released;
      delete this;
      return 0;
    }
    return count_;
  }
  abi::tresult isPlatformTypeSupported(abi::FIDString type) override {
    return g_view.x11 && std::string_view(type) == "X11EmbedWindowID" ? abi::kResultTrue : abi::kResultFalse;
  }
  abi::tresult attached(void* parent, abi::FIDString) override {
    ++g_view.attached;
    parent_ = reinterpret_cast<std::uintptr_t>(parent);
    headless::set_child(parent_, editor::size_of(g_view.rect));
    // The run loop the frame offers: a timer the toolkit draws from.
    auto loop = vst3::com::query<abi::IRunLoop>(frame_, abi::kIRunLoopIid);
    if (loop) loop->registerTimer(&timer_, 16);
    return abi::kResultOk;
  }
  abi::tresult removed() override {
    ++g_view.removed;
    auto loop = vst3::com::query<abi::IRunLoop>(frame_, abi::kIRunLoopIid);
    if (loop) loop->unregisterTimer(&timer_);
    return abi::kResultOk;
  }
  abi::tresult onWheel(float) override { return abi::kResultOk; }
  abi::tresult onKeyDown(abi::char16, std::int16_t, std::int16_t) override { return abi::kResultOk; }
  abi::tresult onKeyUp(abi::char16, std::int16_t, std::int16_t) override { return abi::kResultOk; }
  abi::tresult getSize(abi::ViewRect* r) override {
    *r = g_view.rect;
    return abi::kResultOk;
  }
  abi::tresult onSize(abi::ViewRect* r) override {
    g_view.rect = *r;
    if (parent_ != 0) headless::set_child(parent_, editor::size_of(*r));
    return abi::kResultOk;
  }
  abi::tresult onFocus(abi::TBool) override { return abi::kResultOk; }
  abi::tresult setFrame(abi::IPlugFrame* frame) override {
    frame_ = frame;
    return abi::kResultOk;
  }
  abi::tresult canResize() override { return g_view.resizable ? abi::kResultTrue : abi::kResultFalse; }
  abi::tresult checkSizeConstraint(abi::ViewRect* r) override {
    r->bottom = std::min(r->bottom, r->top + 400);
    return abi::kResultOk;
  }
  abi::IPlugFrame* frame() const { return frame_; }

 private:
  struct Timer final : abi::ITimerHandler {
    abi::tresult queryInterface(const abi::TUID, void** obj) override {
      *obj = nullptr;
      return abi::kNoInterface;
    }
    std::uint32_t addRef() override { return 2; }
    std::uint32_t release() override { return 1; }
    void onTimer() override { ++g_view.timers; }
  };
  std::uint32_t count_ = 1;
  abi::IPlugFrame* frame_ = nullptr;
  std::uintptr_t parent_ = 0;
  Timer timer_;
};

// Only `createView` is asked of the controller here.
class ViewController final : public abi::IEditController {
 public:
  abi::tresult queryInterface(const abi::TUID, void**) override { return abi::kNoInterface; }
  std::uint32_t addRef() override { return 1; }
  std::uint32_t release() override { return 1; }
  abi::tresult initialize(abi::FUnknown*) override { return abi::kResultOk; }
  abi::tresult terminate() override { return abi::kResultOk; }
  abi::tresult setComponentState(abi::IBStream*) override { return abi::kResultOk; }
  abi::tresult setState(abi::IBStream*) override { return abi::kResultOk; }
  abi::tresult getState(abi::IBStream*) override { return abi::kResultOk; }
  std::int32_t getParameterCount() override { return 0; }
  abi::tresult getParameterInfo(std::int32_t, abi::ParameterInfo*) override { return abi::kResultFalse; }
  abi::tresult getParamStringByValue(abi::ParamID, abi::ParamValue, abi::TChar*) override {
    return abi::kResultFalse;
  }
  abi::tresult getParamValueByString(abi::ParamID, abi::TChar*, abi::ParamValue*) override {
    return abi::kResultFalse;
  }
  abi::ParamValue normalizedParamToPlain(abi::ParamID, abi::ParamValue v) override { return v; }
  abi::ParamValue plainParamToNormalized(abi::ParamID, abi::ParamValue v) override { return v; }
  abi::ParamValue getParamNormalized(abi::ParamID) override { return 0; }
  abi::tresult setParamNormalized(abi::ParamID, abi::ParamValue) override { return abi::kResultOk; }
  abi::tresult setComponentHandler(abi::IComponentHandler*) override { return abi::kResultOk; }
  void* createView(abi::FIDString name) override {
    if (no_view || std::string_view(name) != "editor") return nullptr;
    last = new FakeView();
    return last;
  }
  bool no_view = false;
  FakeView* last = nullptr;
};

TEST_F(Editors, Vst3WindowFitsTheViewRunsItsTimersAndCloses) {
  g_view = ViewShape{};
  ViewController controller;
  auto channel = std::make_shared<handler::CallChannel>();
  auto opened = editor::Vst3Editor::open(&controller, editor_window::kTitle, channel);
  ASSERT_TRUE(opened) << opened.error().message();
  auto shown = headless::windows();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].size, (host::Size{320, 200}));
  EXPECT_EQ(opened->resize(500, 500), (host::Size{320, 200}));  // it cannot resize
  ASSERT_TRUE(opened->keep());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(opened->keep());
  EXPECT_GE(g_view.timers, 1);

  // A resize the plug-in asks for: applied at once, reported with 0 for a negative side.
  abi::ViewRect wide{0, 0, -5, 90};
  EXPECT_EQ(controller.last->frame()->resizeView(controller.last, &wide), abi::kResultOk);
  EXPECT_EQ(controller.last->frame()->resizeView(nullptr, &wide), abi::kInvalidArgument);
  auto calls = channel->receive_all();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::get<handler::ResizeView>(calls[0]).width, 0u);
  EXPECT_EQ(std::get<handler::ResizeView>(calls[0]).height, 90u);

  headless::close(shown[0].id);
  EXPECT_FALSE(opened->keep());
  opened->close();
  EXPECT_EQ(g_view.removed, 1);
  EXPECT_EQ(g_view.released, 1);
  EXPECT_TRUE(headless::windows().empty());
}

TEST_F(Editors, Vst3ResizableAndRefusals) {
  g_view = ViewShape{};
  g_view.resizable = true;
  ViewController controller;
  auto channel = std::make_shared<handler::CallChannel>();
  {
    auto opened = editor::Vst3Editor::open(&controller, editor_window::kTitle, channel);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->resize(640, 900), (host::Size{640, 400}));
    EXPECT_EQ(headless::windows().at(0).size, (host::Size{640, 400}));
  }
  EXPECT_TRUE(headless::windows().empty());

  g_view = ViewShape{};
  g_view.x11 = false;
  auto refused = editor::Vst3Editor::open(&controller, editor_window::kTitle, channel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "failed to load plugin: plugin editor does not support this window type");
  EXPECT_EQ(g_view.released, 1);
  EXPECT_TRUE(headless::windows().empty());
  auto other = editor::Vst3Editor::open_in(&controller, {host::WindowHandle::Kind::AppKit, 1}, channel);
  EXPECT_EQ(other.error().message(), "failed to load plugin: unsupported window handle for VST3");
  controller.no_view = true;
  EXPECT_EQ(editor::Vst3Editor::open(&controller, editor_window::kTitle, channel).error().message(),
            "failed to load plugin: plugin has no editor view");
}

}  // namespace
