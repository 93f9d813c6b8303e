// A VST3 plug-in's editor: its view, the plug frame it asks for new sizes
// through (which is also Linux's run loop, looking after the view's timers
// and descriptors), and the host's window when the view is not embedded in
// a caller's. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "halvo-host/chores.hpp"
#include "halvo-host/editor_window/editor_window.hpp"
#include "halvo-host/host.hpp"
#include "halvo-host/vst3/abi.hpp"
#include "halvo-host/vst3/com.hpp"
#include "halvo-host/vst3/handler.hpp"

namespace halvo_host::vst3::editor {

class Vst3PlugFrame final : public abi::IPlugFrame, public abi::IRunLoop {
 public:
  explicit Vst3PlugFrame(std::shared_ptr<handler::CallChannel> channel) : channel_(std::move(channel)) {}

  abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
  std::uint32_t addRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t release() override;

  abi::tresult resizeView(abi::IPlugView* view, abi::ViewRect* rect) override;

  abi::tresult registerEventHandler(abi::IEventHandler* handler, abi::FileDescriptor fd) override;
  abi::tresult unregisterEventHandler(abi::IEventHandler* handler) override;
  abi::tresult registerTimer(abi::ITimerHandler* handler, abi::TimerInterval milliseconds) override;
  abi::tresult unregisterTimer(abi::ITimerHandler* handler) override;

  // Runs the view's due timers and ready descriptors.
  void run_chores() { chores_.run(); }
  // Lets go of every handler the view registered.
  void drop_handlers();

 private:
  ~Vst3PlugFrame();
  std::atomic<std::uint32_t> count_{1};
  std::shared_ptr<handler::CallChannel> channel_;
  chores::Chores chores_;
  // The handlers registered, each held by one reference while registered.
  std::vector<abi::FUnknown*> held_;
};

// The view's size from its rectangle (negative sides count as 0).
host::Size size_of(const abi::ViewRect& rect);

struct View {
  com::Ref<abi::IPlugView> view;
  com::Ref<Vst3PlugFrame> frame;
};
host::Result<View> create_view(abi::IEditController* controller, std::shared_ptr<handler::CallChannel> channel);
host::Status attach(abi::IPlugView* view, host::WindowHandle parent);

class Vst3Editor {
 public:
  static host::Result<Vst3Editor> open(abi::IEditController* controller, std::string_view title,
                                       std::shared_ptr<handler::CallChannel> channel);
  static host::Result<std::pair<Vst3Editor, host::Size>> open_in(abi::IEditController* controller,
                                                                 host::WindowHandle parent,
                                                                 std::shared_ptr<handler::CallChannel> channel);
  Vst3Editor(Vst3Editor&&) noexcept = default;
  Vst3Editor& operator=(Vst3Editor&&) noexcept = default;
  ~Vst3Editor();

  host::Size size();
  host::Size resize(std::uint32_t width, std::uint32_t height);
  void close();
  // Upkeep: false when the user closed the host's window; a window still
  // shown is fitted to the view, and the view's timers and descriptors run.
  bool keep();

  editor_window::EditorWindow* window() const { return window_.get(); }

 private:
  Vst3Editor(View view, std::unique_ptr<editor_window::EditorWindow> window)
      : view_(std::move(view)), window_(std::move(window)) {}
  View view_;
  std::unique_ptr<editor_window::EditorWindow> window_;
};

}  // namespace halvo_host::vst3::editor
