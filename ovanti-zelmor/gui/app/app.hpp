// The main window's application object: it follows the hub by asking what
// changed, re-reads the state only when something did, projects the view
// again only when the view would differ, drains the live rings and asks for
// the next frame only while something on screen moves.
//
// Everything runs on the main thread; every call to the hub is awaited with
// `main_loop::block_on`, which keeps the main thread's posted jobs running.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/app/pace.hpp"
#include "ovanti-zelmor/gui/reading/reading.hpp"
#include "ovanti-zelmor/gui/shell/shell.hpp"
#include "ovanti-zelmor/gui/view/view.hpp"
#include "zelmor-api-rings/rings.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::gui::app {

using Api = zelmor_api::ZelmorApi;
using view::Snapshots;
using view::View;
namespace state = zelmor_api::state;
namespace shaders = zelmor_api::shaders;
namespace layers = zelmor_api::layers;

// The facts the window's lists of layer documents depend on: those lists are
// fetched again only when one of these changed.
struct LibraryMarks {
  struct Layer {
    std::string current;
    layers::LayerOrigin origin = layers::LayerOrigin::shipped;
    bool locked = false;
    bool operator==(const Layer&) const = default;
  };
  std::vector<Layer> layers;  // in layer order
  zelmor_api::folders::Folders folders;
  std::vector<state::DiskChange> changed_on_disk;
  bool operator==(const LibraryMarks&) const = default;
};
LibraryMarks library_marks(const state::HubState& state);

// The snapshots besides the state; a failed read is its empty default, not
// reported.
Snapshots read_snapshots(Api& api);
// The link status the window shows when the hub did not answer.
state::LinkStatus no_link();

// The cache of the hub's shader list.
struct ShadersRead {
  bool done = false;
  std::uint64_t key = 0;
  std::uint64_t at = 0;
  shaders::ShaderList list;
  std::uint64_t reads = 0;

  // Reads the list unless it is fresh (same key, under a second old, no live
  // chain); answers whether the cached list changed.
  bool read(Api& api, std::uint64_t key, std::uint64_t now, const std::optional<std::string>& live);
  void reset();
};

// The one video mix whose live values the window follows.
std::optional<std::string> live_chain(const View& view, const std::vector<shaders::VideoMix>& mixes,
                                      const std::optional<std::string>& focused);
// Merges the shader list into the view, touching only what differs.
void apply_shaders(View& view, const shaders::ShaderList& list);

// The state has an input from the mesh; any video mix or output.
bool has_mesh_input(const state::HubState& state);
bool has_video(const state::HubState& state);

// The view of a state with its snapshots, the mesh peers and the shaders.
View project_with(Api& api, const state::HubState& state, bool add_on_mesh, bool showing, const ShadersRead& cache,
                  const Snapshots& snapshots);
// The view of a still, read afresh.
View project(Api& api, const state::HubState& state, const std::optional<std::string>& focused, bool add_on_mesh,
             ShadersRead& cache, std::uint64_t clock_mark);
// Draws the whole window content: into the area when it is the content
// rectangle, else into a child area over it.
void whole(const std::function<void()>& draw);

// The stand-ins for the pages that later work fills.
struct TunerPage {
  Tab tab = Tab::mix;
  bool add_open = false;
  bool add_on_mesh = false;
  std::optional<std::string> focused;
  std::optional<std::uint64_t> last_message;
  bool dragging = false;
  bool paused = false;
  bool strip_only = false;
  std::vector<state::MixLevel> mix_levels;
  // Until the page comes: the view's channel ids and destination states as
  // plain lines.
  static std::vector<std::string> lines(const View& view);
  void ui(const View& view) const;
  // Draws the page's lines (the window's frame and its stills alike).
  static void draw_lines(const std::vector<std::string>& lines);
};
struct Prober {
  bool active = false;
  bool probing = false;
  std::optional<std::chrono::steady_clock::time_point> last_tick;
};

class ZelmorUi final : public shell::App {
 public:
  // `rings` is the window's end of the live rings, shared with the shell,
  // which opens them while the window is seen; this object alone drains them.
  ZelmorUi(std::shared_ptr<Api> api, std::shared_ptr<zelmor_api::ring::Rings> rings);

  // shell::App
  void set_display_hooks(shell::DisplayHooks hooks) override { hooks_ = std::move(hooks); }
  std::optional<std::chrono::nanoseconds> ui(std::uint64_t now) override;
  std::optional<std::chrono::nanoseconds> poll_at(std::uint64_t now) override;
  void follow_seen(bool visible) override;
  std::vector<shell::AppOp> app_ops() override { return std::exchange(ops_, {}); }
  shell::Still still(std::uint64_t now) const override;
  void draw(const shell::Still& still) const override;
  // No page takes files yet: the log says what came, in drop order.
  void dropped(std::vector<std::filesystem::path> paths) override;
  void set_repainter(std::function<void()> repaint) override { rings_->set_waker(std::move(repaint)); }

  // Asks what changed and fetches the whole state when anything did;
  // answers whether it fetched.
  std::expected<bool, zelmor_api::ApiError> sync_state();
  // Reads everything again.
  std::expected<void, zelmor_api::ApiError> refresh();
  // Gathers the snapshots and brings the view up to date; answers whether to
  // repaint.
  bool snapshots();
  // The end of a frame: liveness, the rings' sleep and the next repaint.
  std::optional<std::chrono::microseconds> frame_end(std::uint64_t now);

  const View& view() const { return view_; }
  const state::HubState& state() const { return state_; }
  TunerPage& page() { return page_; }
  Prober& prober() { return prober_; }
  bool showing() const { return shown_ && !miniaturized_; }
  void set_shown(bool shown) { shown_ = shown; }
  std::uint64_t frames_drawn() const { return frames_drawn_; }
  std::uint64_t clock_mark() const { return clock_mark_; }
  const state::Levels& levels() const { return levels_; }
  const ShadersRead& shader_cache() const { return shaders_; }
  std::optional<std::uint64_t> last_drain() const { return last_drain_; }

 private:
  struct Made {
    Snapshots snapshots;
    std::optional<std::string> focused;
    std::uint64_t rev = 0;
    std::optional<View> view;
  };

  void listed() {}
  void fill_libraries() {}
  void read_displays() {}
  void start_if_due() {}
  bool drain_due(std::uint64_t now) const;
  // What the drains brought since the debug log last said so.
  void count_drained(std::uint64_t now);

  std::shared_ptr<Api> api_;
  std::shared_ptr<zelmor_api::ring::Rings> rings_;
  struct Drained {
    std::size_t audio = 0;
    std::size_t osc = 0;
    bool summed = false;
    std::string last;
    std::uint64_t said_at = 0;
  } drained_;
  View view_;
  state::HubState state_;
  std::optional<std::uint64_t> cursor_;
  std::vector<state::InputDevice> input_devices_;
  state::Levels levels_;
  std::uint64_t levels_at_ = 0;
  reading::Readings readings_;
  std::vector<zelmor_api::frames::AudioFrame> level_frames_;
  std::vector<zelmor_api::frames::OscFrame> message_frames_;
  TunerPage page_;
  Prober prober_;
  ShadersRead shaders_;
  std::optional<Made> made_;
  std::optional<std::uint64_t> snapshots_at_;
  std::vector<state::AppInfo> apps_;
  std::vector<std::pair<std::string, std::optional<std::string>>> apps_key_;
  std::optional<std::uint64_t> apps_at_;
  std::chrono::steady_clock::time_point started_;
  std::uint64_t clock_mark_ = 0;
  std::uint64_t frames_drawn_ = 0;
  std::optional<std::uint64_t> last_drain_;
  std::array<float, 2> content_size_{1008, 504};
  bool shown_ = true;
  bool miniaturized_ = false;
  bool messages_tab_ = false;
  bool replay_video_ = true;
  shell::DisplayHooks hooks_;
  std::vector<shell::AppOp> ops_;
};

}  // namespace zelmor::gui::app
