#include "halvo-host/vst3/editor.hpp"

#include <poll.h>

#include <algorithm>

#include <fmt/format.h>

namespace halvo_host::vst3::editor {

using host::HostError;

abi::tresult Vst3PlugFrame::queryInterface(const abi::TUID iid, void** obj) {
  if (obj == nullptr) return abi::kInvalidArgument;
  if (abi::kFUnknownIid.matches(iid) || abi::kIPlugFrameIid.matches(iid)) {
    addRef();
    *obj = static_cast<abi::IPlugFrame*>(this);
    return abi::kResultOk;
  }
  if (abi::kIRunLoopIid.matches(iid)) {
    addRef();
    *obj = static_cast<abi::IRunLoop*>(this);
    return abi::kResultOk;
  }
  *obj = nullptr;
  return abi::kNoInterface;
}

std::uint32_t Vst3PlugFrame::release() {
  const std::uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

Vst3PlugFrame::~Vst3PlugFrame() {
  drop_handlers();
}

void Vst3PlugFrame::drop_handlers() {
  for (abi::FUnknown* h : std::exchange(held_, {})) {
    chores_.forget(h);
    h->release();
  }
}

abi::tresult Vst3PlugFrame::resizeView(abi::IPlugView* view, abi::ViewRect* rect) {
  if (view == nullptr || rect == nullptr) return abi::kInvalidArgument;
  (void)view->onSize(rect);
  const host::Size s = size_of(*rect);
  channel_->send(handler::ResizeView{s.width, s.height});
  return abi::kResultOk;
}

abi::tresult Vst3PlugFrame::registerEventHandler(abi::IEventHandler* handler, abi::FileDescriptor fd) {
  if (handler == nullptr) return abi::kInvalidArgument;
  if (!chores_.watch(fd, POLLIN, handler, [handler](int ready, short) { handler->onFDIsSet(ready); }))
    return abi::kInvalidArgument;
  handler->addRef();
  held_.push_back(handler);
  return abi::kResultTrue;
}

abi::tresult Vst3PlugFrame::registerTimer(abi::ITimerHandler* handler, abi::TimerInterval milliseconds) {
  if (handler == nullptr) return abi::kInvalidArgument;
  chores_.add_timer(std::chrono::milliseconds(milliseconds), handler,
                    [handler](chores::Chores::Id) { handler->onTimer(); });
  handler->addRef();
  held_.push_back(handler);
  return abi::kResultTrue;
}

namespace {
abi::tresult let_go(std::vector<abi::FUnknown*>& held, chores::Chores& chores, abi::FUnknown* handler) {
  auto at = std::ranges::find(held, handler);
  if (at == held.end()) return abi::kInvalidArgument;
  chores.forget(handler);
  // Every registration of the handler holds one reference.
  const auto n = std::ranges::count(held, handler);
  std::erase(held, handler);
  for (std::ptrdiff_t i = 0; i < n; ++i) handler->release();
  return abi::kResultTrue;
}
}  // namespace

abi::tresult Vst3PlugFrame::unregisterEventHandler(abi::IEventHandler* handler) {
  return let_go(held_, chores_, handler);
}

abi::tresult Vst3PlugFrame::unregisterTimer(abi::ITimerHandler* handler) {
  return let_go(held_, chores_, handler);
}

host::Size size_of(const abi::ViewRect& rect) {
  return {static_cast<std::uint32_t>(std::max(rect.right - rect.left, 0)),
          static_cast<std::uint32_t>(std::max(rect.bottom - rect.top, 0))};
}

host::Result<View> create_view(abi::IEditController* controller, std::shared_ptr<handler::CallChannel> channel) {
  auto* raw = static_cast<abi::IPlugView*>(controller->createView(abi::kEditor));
  if (raw == nullptr) return std::unexpected(HostError::load("plugin has no editor view"));
  View v{com::Ref<abi::IPlugView>::adopt(raw), com::Ref<Vst3PlugFrame>::adopt(new Vst3PlugFrame(std::move(channel)))};
  v.view->setFrame(v.frame.get());
  return v;
}

host::Status attach(abi::IPlugView* view, host::WindowHandle parent) {
  if (parent.kind != host::WindowHandle::Kind::X11)
    return std::unexpected(HostError::load("unsupported window handle for VST3"));
  if (view->isPlatformTypeSupported(abi::kPlatformTypeX11EmbedWindowID) != abi::kResultTrue)
    return std::unexpected(HostError::load("plugin editor does not support this window type"));
  // The X11 window id is handed as the pointer's value.
  void* handle = reinterpret_cast<void*>(parent.handle);
  if (const auto r = view->attached(handle, abi::kPlatformTypeX11EmbedWindowID); r != abi::kResultOk)
    return std::unexpected(HostError::load(fmt::format("IPlugView::attached failed ({})", r)));
  return {};
}

namespace {
void unframe(View& v) {
  if (v.view) v.view->setFrame(nullptr);
  if (v.frame) v.frame->drop_handlers();
}
}  // namespace

host::Result<Vst3Editor> Vst3Editor::open(abi::IEditController* controller, std::string_view title,
                                          std::shared_ptr<handler::CallChannel> channel) {
  // Checked before the plug-in makes a view it would tie to this thread or
  // a display.
  if (auto ready = editor_window::reachable(); !ready) return std::unexpected(ready.error());
  auto made = create_view(controller, std::move(channel));
  if (!made) return std::unexpected(made.error());
  View v = std::move(*made);
  abi::ViewRect rect{};
  (void)v.view->getSize(&rect);
  const host::Size size = size_of(rect);
  auto window = editor_window::open(title, size.width, size.height);
  if (!window) {
    unframe(v);
    return std::unexpected(window.error());
  }
  if (auto attached = attach(v.view.get(), (*window)->content()); !attached) {
    unframe(v);
    return std::unexpected(attached.error());
  }
  if ((*window)->visible() || (*window)->minimised()) (*window)->fit_to_plugin_view();
  return Vst3Editor(std::move(v), std::move(*window));
}

host::Result<std::pair<Vst3Editor, host::Size>> Vst3Editor::open_in(abi::IEditController* controller,
                                                                    host::WindowHandle parent,
                                                                    std::shared_ptr<handler::CallChannel> channel) {
  auto made = create_view(controller, std::move(channel));
  if (!made) return std::unexpected(made.error());
  View v = std::move(*made);
  if (auto attached = attach(v.view.get(), parent); !attached) {
    unframe(v);
    return std::unexpected(attached.error());
  }
  abi::ViewRect rect{};
  (void)v.view->getSize(&rect);
  return std::pair{Vst3Editor(std::move(v), nullptr), size_of(rect)};
}

Vst3Editor::~Vst3Editor() {
  close();
}

host::Size Vst3Editor::size() {
  abi::ViewRect rect{};
  if (view_.view) (void)view_.view->getSize(&rect);
  return size_of(rect);
}

host::Size Vst3Editor::resize(std::uint32_t width, std::uint32_t height) {
  if (view_.view->canResize() != abi::kResultTrue) return size();
  abi::ViewRect rect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  (void)view_.view->checkSizeConstraint(&rect);
  (void)view_.view->onSize(&rect);
  if (window_ && (window_->visible() || window_->minimised())) window_->fit_to_plugin_view();
  return size_of(rect);
}

void Vst3Editor::close() {
  if (!view_.view) return;
  (void)view_.view->removed();
  unframe(view_);
  window_.reset();
  view_.view.reset();
  view_.frame.reset();
}

bool Vst3Editor::keep() {
  if (view_.frame) view_.frame->run_chores();
  return !window_ || editor_window::keep(*window_);
}

}  // namespace halvo_host::vst3::editor
