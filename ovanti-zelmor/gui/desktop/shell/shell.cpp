#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/application/kept/kept.hpp"
#include "ovanti-zelmor/gui/desktop/shell/status.hpp"
#include "ovanti-zelmor/gui/desktop/shell/toolkit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::shell {

namespace {

constexpr std::string_view target = "zelmor_hub::gui::shell";
constexpr auto kTick = std::chrono::milliseconds(250);
constexpr auto kLongestSleep = std::chrono::milliseconds(100);

// The display whose wait a job handed to the main loop ends; under the lock
// so that a wake never reaches a display being dropped.
std::mutex waiting_mutex;
window::Display* waiting_display = nullptr;
void wake_waiting_display() {
  std::lock_guard lock(waiting_mutex);
  if (waiting_display != nullptr) waiting_display->wake();
}
void set_waiting_display(window::Display* display) {
  std::lock_guard lock(waiting_mutex);
  waiting_display = display;
}

// The headless system's input, as the toolkit takes it (GLFW's back end
// feeds a real window itself).
void feed(ImGuiIO& io, const std::vector<window::Input>& input) {
  for (const auto& event : input) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, window::Pointer>) {
            io.MousePos = ImVec2(static_cast<float>(e.x), static_cast<float>(e.y));
          } else if constexpr (std::is_same_v<T, window::Button>) {
            if (e.button >= 0 && e.button < 5) io.MouseDown[e.button] = e.down;
          } else if constexpr (std::is_same_v<T, window::Scroll>) {
            io.MouseWheelH += static_cast<float>(e.dx);
            io.MouseWheel += static_cast<float>(e.dy);
          } else if constexpr (std::is_same_v<T, window::Char>) {
            kit::typing::type(e.code);
          } else if constexpr (std::is_same_v<T, window::Key>) {
            if (e.key >= 0 && e.key < 512) io.KeysDown[e.key] = e.down;
            io.KeyCtrl = (e.mods & 0x2) != 0;
            io.KeyShift = (e.mods & 0x1) != 0;
            io.KeyAlt = (e.mods & 0x4) != 0;
          } else {
            io.AddFocusEvent(e.focused);
          }
        },
        event);
  }
}

// The keys held down for a frame by `hold_taps`, let go at the next.
std::vector<int> held_taps;

// A key pressed and let go between two frames would never be seen down by
// the toolkit, which reads the keys as they stand at each frame: it is held
// down for this frame and let go at the next, so a tap of Ctrl+2 or of a
// letter counts however short it was.
void hold_taps(ImGuiIO& io, const std::vector<window::Input>& input) {
  constexpr int kKeys = 512;
  const auto moved = [&](int key) {
    return std::any_of(input.begin(), input.end(), [&](const window::Input& event) {
      const auto* k = std::get_if<window::Key>(&event);
      return k != nullptr && k->key == key;
    });
  };
  for (int key : held_taps)
    if (!moved(key)) io.KeysDown[key] = false;
  held_taps.clear();
  for (const auto& event : input) {
    const auto* key = std::get_if<window::Key>(&event);
    if (key == nullptr || !key->down || key->key < 0 || key->key >= kKeys || io.KeysDown[key->key]) continue;
    io.KeysDown[key->key] = true;
    held_taps.push_back(key->key);
  }
  // The modifiers as the held keys have them (left and right of each).
  const auto down = [&](int left, int right) { return io.KeysDown[left] || io.KeysDown[right]; };
  io.KeyShift = io.KeyShift || down(340, 344);
  io.KeyCtrl = io.KeyCtrl || down(341, 345);
  io.KeyAlt = io.KeyAlt || down(342, 346);
  io.KeySuper = io.KeySuper || down(343, 347);
}

// The pointer as the frames have read it: where it stood and which buttons
// were down after the last of its events a frame took.
struct Pointing {
  std::optional<ImVec2> at;
  bool down[5] = {};
};
Pointing pointing;

// How many of `input`'s events the next frame takes. The toolkit reads the
// pointer as it stands at each frame: a press, the moves after it and its
// release that all came while a frame was being drawn would reach it as
// one click where the pointer ended, and a drag made on a busy window would
// be lost, its press landing where the drag was let go. A frame takes the
// moves before a press or release, or that press or release with what
// follows it up to the next move or button, and leaves the rest to the
// frames after it, so each frame sees the pointer as it was at one moment.
std::size_t frame_share(const std::vector<window::Input>& input) {
  const auto pointer = [](const window::Input& e) {
    return std::holds_alternative<window::Pointer>(e) || std::holds_alternative<window::Button>(e);
  };
  std::size_t i = 0;
  bool moved = false;
  for (; i < input.size(); ++i) {
    if (std::holds_alternative<window::Button>(input[i])) break;
    moved = moved || std::holds_alternative<window::Pointer>(input[i]);
  }
  if (i == input.size() || moved) return i;
  for (++i; i < input.size() && !pointer(input[i]);) ++i;
  return i;
}

// Sets the toolkit's pointer to where `taken` left it, for a frame that
// took the pointer's events or left some for later. A quiet one keeps the
// pointer where its last event put it while the back end has it over the
// window: the back end asks the display where the pointer is now, ahead of
// the events still on their way, and a press among them would land where
// the drag it began went next. It takes the pointer as it stands when no
// event placed it yet or it has left the window, which sends no moves.
void point(ImGuiIO& io, const std::vector<window::Input>& taken, bool more) {
  bool took = false;
  for (const auto& event : taken) {
    if (const auto* p = std::get_if<window::Pointer>(&event)) {
      pointing.at = ImVec2(static_cast<float>(p->x), static_cast<float>(p->y));
      took = true;
    } else if (const auto* b = std::get_if<window::Button>(&event); b != nullptr && b->button >= 0 && b->button < 5) {
      pointing.down[b->button] = b->down;
      took = true;
    }
  }
  if (took || more) {
    if (pointing.at) io.MousePos = *pointing.at;
    for (int b = 0; b < 5; ++b) io.MouseDown[b] = pointing.down[b];
    return;
  }
  const ImVec2 now = io.MousePos;
  const bool over = now.x >= 0 && now.y >= 0 && now.x < io.DisplaySize.x && now.y < io.DisplaySize.y;
  if (!ImGui::IsMousePosValid(&now))
    pointing.at.reset();
  else if (pointing.at && over)
    io.MousePos = *pointing.at;
  else
    pointing.at = now;
  for (int b = 0; b < 5; ++b) pointing.down[b] = io.MouseDown[b];
}

// The history keys pressed in the frame being drawn.
HistoryKeys frame_keys;

HistoryKeys history_keys_in(const std::vector<window::Input>& input) {
  constexpr int kShift = 0x1, kCtrl = 0x2, kEscape = 256, kZ = 90;
  HistoryKeys keys;
  for (const auto& event : input) {
    const auto* key = std::get_if<window::Key>(&event);
    if (key == nullptr || !key->down) continue;
    if (key->key == kEscape) keys.escape = true;
    if (key->key != kZ || (key->mods & kCtrl) == 0) continue;
    ((key->mods & kShift) != 0 ? keys.redo : keys.undo) = true;
  }
  return keys;
}

}  // namespace

HistoryKeys history_keys() {
  HistoryKeys keys = frame_keys;
  if (ImGui::GetIO().WantTextInput) keys.undo = keys.redo = false;
  return keys;
}

window::Spec main_spec() {
  window::Spec spec;
  spec.title = "zelmor";
  spec.class_name = "ovanti-zelmor";
  const auto size = geometry::launch_size(geometry::minimum, geometry::default_size);
  spec.size = {static_cast<int>(std::lround(size[0])), static_cast<int>(std::lround(size[1]))};
  spec.minimum = {1008, 504};
  spec.shown = false;
  return spec;
}

ovanti_base::Result<Opened> open_x11() {
  auto display = window::open_x11();
  if (!display) return std::unexpected(display.error());
  auto opened = (*display)->open(main_spec());
  if (!opened) return std::unexpected(opened.error());
  return Opened{std::move(*display), std::move(*opened)};
}

Main::Main(Opened opened, std::unique_ptr<App> app, Hooks hooks)
    : display_(std::move(opened.display)), window_(std::move(opened.window)), app_(std::move(app)),
      hooks_(std::move(hooks)) {
  window_->make_current();
  context_ = make_context(window_->glfw_window());
  stills_ = std::make_unique<StillRenderer>();
  ImGui::SetCurrentContext(context_);
  DisplayHooks display_hooks;
  display_hooks.names = [this] {
    std::vector<std::string> names;
    for (auto& m : display_->monitors()) names.push_back(m.name);
    return names;
  };
  display_hooks.frames = [this] {
    std::vector<window::Frame> frames;
    for (auto& m : display_->monitors()) frames.push_back(m.frame);
    return frames;
  };
  display_hooks.changes = [this] { return display_->monitor_changes(); };
  display_hooks.open = [this](const window::Spec& spec) {
    auto opened = display_->open(spec);
    window_->make_current();
    return opened;
  };
  display_hooks.full_screen = [this] { return window_->full_screen(); };
  display_hooks.set_full_screen = [this](bool on) { window_->set_full_screen(on); };
  app_->set_display_hooks(std::move(display_hooks));
  app_->set_restart_hook(&relaunch);
  if (auto path = geometry::window_path()) app_->keep_window_settings_at(*path);
  if (auto path = kept::path("setup.toml")) app_->first_run_at(*path);
  if (auto path = kept::path("resume.toml")) app_->resume_at(*path);
  if (auto path = kept::path("plugins.toml")) app_->plugins_at(*path);
  app_->set_repainter([this, alive = std::weak_ptr<bool>(alive_)] {
    main_loop::dispatch::run_job([this, alive] {
      if (auto held = alive.lock(); held && *held) draw_ = true;
    });
  });
  if (hooks_.stills) {
    hooks_.stills->set_renderer([this](const Still& still) -> std::optional<ovanti_base::Result<Png>> {
      // The still has a toolkit context of its own and the toolkit's GL
      // back end keeps the GL state it finds, so it draws even inside a
      // frame: a frame waiting on the hub, which waits on this very
      // screenshot, would otherwise wait for it for ever.
      window_->make_current();
      auto pixels = stills_->render(*app_, still);
      if (!pixels) return std::unexpected(pixels.error());
      return encode_png(*pixels, static_cast<int>(std::lround(still.width)),
                        static_cast<int>(std::lround(still.height)));
    });
  }
  item_ = StatusItem::start({
      .menu = [this] { return app_->menu(now()); },
      .opening = [this] { app_->menu_opening(); },
      .choose =
          [this](const op::Op& op) {
            if (auto chosen = app_->choose(op); !chosen)
              logger::info(target, "gui: the menu's {}: {}", op::name(op), chosen.error().message);
            app_ops();
            draw_ = true;
          },
      .activate = [this] { show(); },
  });
  monitors_seen_ = display_->monitor_changes();
  if (hooks_.front) hooks_.front->main_ = this;
}

menu::Menu App::menu(std::uint64_t /*now*/) {
  menu::Menu out;
  out.rows.resize(2);
  out.rows[0].text = "Show zelmor";
  out.rows[0].op = op::ShowWindow{};
  out.rows[1].text = "Quit zelmor";
  out.rows[1].op = op::Quit{};
  return out;
}

std::expected<void, ovanti_api::ApiError> App::choose(op::Op op) {
  return std::unexpected(ovanti_api::ApiError::failed(fmt::format("nothing here carries out {}", op::name(op))));
}

void App::open_link(std::string link) {
  logger::info(target, "gui: no page opens links yet: {}", link);
}

void Front::show() {
  main_loop::post([self = shared_from_this()] {
    if (self->main_ != nullptr) self->main_->show();
  });
}

void Front::open_link(std::string link) {
  main_loop::post([self = shared_from_this(), link = std::move(link)]() mutable {
    if (self->main_ != nullptr) self->main_->open_link(std::move(link));
  });
}

Main::~Main() {
  if (hooks_.front) hooks_.front->main_ = nullptr;
  *alive_ = false;
  if (hooks_.stills) hooks_.stills->set_renderer(nullptr);
  set_waiting_display(nullptr);
  item_.reset();
  window_->make_current();
  stills_.reset();
  drop_context(context_, window_->glfw_window() != nullptr);
}

std::uint64_t Main::now() const { return hooks_.clock ? hooks_.clock() : 0; }

bool Main::visible() const { return window_->shown() && !window_->iconified(); }

void Main::follow() {
  const bool seen = visible();
  if (seen == seen_) return;
  seen_ = seen;
  if (hooks_.stills) hooks_.stills->set_open(seen);
  if (hooks_.rings) hooks_.rings->set_open(seen);
  app_->follow_seen(seen);
  if (seen) {
    // What was pressed, typed or clicked before the window went away is not
    // carried out when it comes back: a Ctrl+3 that reached it as it hid
    // would else take the tab the window was brought back to, and nothing
    // is held down in a window that was away.
    input_.clear();
    held_taps.clear();
    pointing = {};
    if (ImGui::GetCurrentContext() != nullptr) {
      ImGuiIO& io = ImGui::GetIO();
      std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
      std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
      io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
    }
    draw_ = true;
    damage_.invalidate();
  }
  // A screenshot taken while the window is away shows the page as it went,
  // without meters that have stopped reading.
  if (!seen && hooks_.stills) {
    const auto last = hooks_.stills->latest();
    Still still = app_->still(last ? last->now : 0);
    still.readings = false;
    hooks_.stills->publish(std::move(still));
  }
}

void Main::show() {
  if (window_->iconified()) window_->restore();
  window_->show();
  window_->raise();
  follow();
  draw_ = true;
}

void Main::keep_size() {
  if (frames_ == 0) return;
  const window::Size size = window_->size();
  geometry::keep(static_cast<float>(size.width), static_cast<float>(size.height));
}

void Main::hide() {
  keep_size();
  window_->hide();
  follow();
}

void Main::close_requested() {
  if (item_ && item_->registered()) {
    hide();
    return;
  }
  // Without a status item a hidden window could not come back.
  quitting_ = true;
  stopping_ = true;
}

void Main::arm_tick() {
  main_loop::post_after(kTick, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto held = alive.lock(); !held || !*held) return;
    tick();
    arm_tick();
  });
}

void Main::tick() {
  // A frame that waits on the hub runs posted jobs: the tick waits its turn.
  if (busy_) return;
  follow();
  busy_ = true;
  auto repaint = app_->poll_at(now());
  busy_ = false;
  if (repaint) display_->repaint_after(*repaint);
  app_ops();
  // The live words of a hidden window come from the levels the poll read.
  if (item_) item_->refresh();
}

void Main::app_ops() {
  for (auto& op : app_->app_ops()) {
    std::visit(
        [&](auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, ShowWindow>) {
            show();
          } else if constexpr (std::is_same_v<T, HideWindow>) {
            hide();
          } else if constexpr (std::is_same_v<T, Quit>) {
            quitting_ = true;
            stopping_ = true;
          } else if constexpr (std::is_same_v<T, Copy>) {
            display_->set_clipboard(o.text);
          } else {
            if (auto shown = show_in_file_manager(o.path); !shown)
              logger::warn(target, "gui: {}", shown.error().to_string());
          }
        },
        op);
  }
}

void Main::frame(std::uint64_t now) {
  window_->make_current();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  const window::Size size = window_->size();
  const window::Size pixels = window_->pixels();
  const auto share = static_cast<std::ptrdiff_t>(frame_share(input_));
  const std::vector<window::Input> taken(input_.begin(), input_.begin() + share);
  input_.erase(input_.begin(), input_.begin() + share);
  if (window_->glfw_window() != nullptr) {
    ImGui_ImplGlfw_NewFrame();
    // The back end takes the pointer only over a focused window or after it
    // entered one; a window that opened under the pointer has neither yet,
    // and the click that would focus it would land nowhere.
    if (!ImGui::IsMousePosValid(&io.MousePos)) {
      auto* glfw = static_cast<GLFWwindow*>(window_->glfw_window());
      if (glfwGetWindowAttrib(glfw, GLFW_HOVERED) != 0) {
        double x = 0, y = 0;
        glfwGetCursorPos(glfw, &x, &y);
        io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
      }
    }
    // GLFW's back end cuts a character beyond 16 bits to U+FFFD: the
    // window's own events carry every character whole.
    io.InputQueueCharacters.resize(0);
    point(io, taken, !input_.empty());
    for (const auto& event : taken)
      if (const auto* c = std::get_if<window::Char>(&event)) kit::typing::type(c->code);
  } else {
    io.DisplaySize = ImVec2(static_cast<float>(size.width), static_cast<float>(size.height));
    io.DeltaTime = 1.0F / 60.0F;
    feed(io, taken);
  }
  kit::typing::deliver(io);
  hold_taps(io, taken);
  frame_keys = history_keys_in(taken);
  // Faces the system lends for characters the last frames lacked.
  if (kit::lend_faces()) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    damage_.invalidate();
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  begin_page(static_cast<float>(size.width), static_cast<float>(size.height));
  busy_ = true;
  auto next = app_->ui(now);
  // A click is handled where its button comes up, which the toolkit's back
  // end sees a frame after a press that came with its release (a quick
  // click, a tap): what the click changed is drawn by the frame after that.
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
    if (io.MouseClicked[b] || io.MouseReleased[b]) settle_frames_ = std::max(settle_frames_, 1);
  // A field that asked for the keyboard takes it on the next frame, which is
  // drawn now: were it left for the first key typed, that key would be lost.
  if (const ImGuiContext* g = ImGui::GetCurrentContext(); g->NavNextActivateId != 0 || g->NavMoveSubmitted)
    settle_frames_ = std::max(settle_frames_, 1);
  frame_keys = {};
  busy_ = false;
  end_page();
  if (window_->keeps_pixels()) {
    // A frame that changed nothing on screen is not presented again.
    if (const auto parts = draw_frame(window_->framebuffer(), pixels.width, pixels.height, &damage_);
        !parts.empty())
      window_->present(parts);
  } else {
    draw_frame(window_->framebuffer(), pixels.width, pixels.height);
    window_->present();
  }
  ++frames_;
  if (hooks_.stills && app_->still_due(now)) hooks_.stills->publish(app_->still(now));
  // The frame's marks last: whoever reads them finds the frame's still published.
  kit::marks::end_frame(true);
  if (next) display_->repaint_after(*next);
}

Ended Main::run() {
  set_waiting_display(display_.get());
  main_loop::dispatch::set_wake(&wake_waiting_display);
  show();
  arm_tick();
  while (!stopping_) {
    const auto at = window::Clock::now();
    const auto due = display_->repaint_due();
    if (draw_ || (due && *due <= at)) {
      display_->clear_repaint();
      draw_ = false;
      if (visible()) {
        frame(now());
        // The input a frame left for later is read by the next at once.
        if (!input_.empty()) draw_ = true;
        // The toolkit settles hover and focus one frame after input.
        if (settle_frames_ > 0) {
          --settle_frames_;
          draw_ = true;
        }
      }
      app_ops();
      if (stopping_) break;
    }
    // Sleep until the earliest of a repaint, a timed job and 0.1 s.
    auto until = at + kLongestSleep;
    if (auto repaint = display_->repaint_due()) until = std::min(until, *repaint);
    if (auto next = main_loop::next_due()) until = std::min(until, at + *next);
    if (draw_) until = at;
    std::vector<int> fds;
    if (item_) fds.push_back(item_->fd());
    display_->wait(until - window::Clock::now(), fds);
    if (item_ && !item_->process()) item_.reset();
    main_loop::run_posted();
    main_loop::dispatch::service(std::chrono::nanoseconds(0));
    if (auto input = window_->take_input(); !input.empty()) {
      input_.insert(input_.end(), input.begin(), input.end());
      draw_ = true;
      settle_frames_ = 1;
    }
    if (auto drops = window_->take_drops(); !drops.empty()) {
      app_->dropped(std::move(drops));
      draw_ = true;
    }
    if (window_->take_refresh()) {
      draw_ = true;
      damage_.invalidate();
    }
    if (window_->take_close_request()) close_requested();
    if (auto changes = display_->monitor_changes(); changes != monitors_seen_) {
      monitors_seen_ = changes;
      draw_ = true;
    }
    follow();
  }
  main_loop::dispatch::set_wake(nullptr);
  keep_size();
  return quitting_ ? Ended::quit : Ended::closed;
}

ovanti_base::Result<void> run(Opened opened, std::unique_ptr<App> app, Hooks hooks) {
  auto quit = std::move(hooks.quit);
  {
    Main main(std::move(opened), std::move(app), std::move(hooks));
    main.run();
  }
  if (quit) quit();
  return {};
}

}  // namespace zelmor::gui::shell
