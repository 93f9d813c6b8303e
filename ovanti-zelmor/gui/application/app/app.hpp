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
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/application/app/pace.hpp"
#include "ovanti-zelmor/gui/application/fetch/fetch.hpp"
#include "ovanti-zelmor/gui/application/kept/kept.hpp"
#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/application/pages/pages.hpp"
#include "ovanti-zelmor/gui/desktop/join/join.hpp"
#include "ovanti-zelmor/gui/desktop/login_item/login_item.hpp"
#include "ovanti-zelmor/gui/desktop/menu/menu.hpp"
#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"
#include "ovanti-zelmor/gui/main_page/page/page.hpp"
#include "ovanti-zelmor/gui/main_page/page/set_aside.hpp"
#include "ovanti-zelmor/gui/model/reading/reading.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/onboarding/guide_card/guide_card.hpp"
#include "ovanti-zelmor/gui/onboarding/welcome/welcome.hpp"
#include "ovanti-zelmor/gui/sheets/add/probe.hpp"
#include "ovanti-zelmor/gui/sheets/routing/routing.hpp"
#include "ovanti-zelmor/gui/video/output_windows/output_windows.hpp"
#include "zelmor-api-rings/rings.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::gui::app {

namespace za = zelmor_api;
// What the edits keep for the pages.
using add::AddRequest;
using add::AddSheet;
using pages::Line;
using pages::Lines;
using pages::Lists;
using pages::Outcome;
using pages::PendingOp;
using routing::Routing;
using pages::Settings;
using pages::ShadersTab;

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

// The main page, which the window owns one of.
using page::TunerPage;
using page::Notice;

using add::probe::Prober;

// Where a drag's history gesture stands: open once the hub began it,
// cancelled once Escape put it back during the drag.
enum class Gesture { idle, open, cancelled };

// The frame's keys for the history (none while a text field has focus).
struct EditKeys {
  bool escape = false;
  bool undo = false;
  bool redo = false;
};

using Done = std::expected<void, zelmor_api::ApiError>;
using RestartHook = std::function<std::expected<void, std::string>()>;

// The tabs by the names the resume file keeps them under, in tab order.
inline constexpr std::array<std::string_view, 7> tab_names{"Mix",   "Align",    "Control", "Vibes",
                                                           "Video", "Messages", "Shaders"};

class ZelmorUi final : public shell::App {
 public:
  // `rings` is the window's end of the live rings, shared with the shell,
  // which opens them while the window is seen; this object alone drains them.
  ZelmorUi(std::shared_ptr<Api> api, std::shared_ptr<zelmor_api::ring::Rings> rings);
  // Threads still asking the hub find the repaint cell empty.
  ~ZelmorUi() override { repaint_->clear(); }

  // shell::App
  void set_display_hooks(shell::DisplayHooks hooks) override { hooks_ = std::move(hooks); }
  std::optional<std::chrono::nanoseconds> ui(std::uint64_t now) override;
  std::optional<std::chrono::nanoseconds> poll_at(std::uint64_t now) override;
  void follow_seen(bool visible) override;
  std::vector<shell::AppOp> app_ops() override { return std::exchange(ops_, {}); }
  // A frame that is not live publishes its still; a live one at most every
  // 250 ms.
  bool still_due(std::uint64_t now) override;
  shell::Still still(std::uint64_t now) const override;
  void draw(const shell::Still& still) const override;
  // No page takes files yet: the log says what came, in drop order.
  void dropped(std::vector<std::filesystem::path> paths) override;
  // Given once, before the first frame: the engine's device and the video
  // windows' reports. The page's pictures read the rings' wall.
  void set_video(shell::VideoHooks video);
  void set_repainter(std::function<void()> repaint) override {
    page_.thumbs.set_repainter(repaint);
    repaint_->set(repaint);
    rings_->set_waker(std::move(repaint));
  }
  // Reads the page settings the window file keeps and keeps its path for
  // their later saves.
  void keep_window_settings_at(const std::filesystem::path& path) override;
  // Reopens what the restart left in the resume file, once: the file goes.
  void resume_at(const std::filesystem::path& path) override;
  void plugins_at(const std::filesystem::path& path) override { page_.effects.picker.keep_at(path); }
  void set_restart_hook(RestartHook hook) override { restart_hook_ = std::move(hook); }
  // A link from the system or the API: asks in the window before anything
  // happens (a join opens the add sheet on it, a code link the Discord
  // page with the code), then brings the window forward.
  void open_link(std::string link) override;
  const join::JoinAsk& join_ask() const { return join_; }
  // The status item's menu: the channels' live words (from the last levels
  // while hidden), the output devices, show, settings and quit.
  menu::Menu menu(std::uint64_t now) override;
  // Lists the output devices, the libraries and the login item afresh.
  void menu_opening() override;
  // Sends the row's edit; a failure stays in the menu until a choice works.
  Done choose(op::Op op) override;
  const std::optional<std::string>& menu_error() const { return menu_error_; }

  // Reopens the program in a new process and quits this one, keeping the
  // tab, the Setup page and the guide's steps for the new one.
  Done restart();
  // Before a jam or a restart: a setup that runs from the shipped example
  // without autosave gets a configuration file of the user's own.
  std::optional<zelmor_api::ApiError> keep_settings();

  // Carries out one edit, then syncs the state and the snapshots once; the
  // first failure the edit cannot go on from is answered and nothing is
  // re-read.
  Done send(op::Op op);
  // Runs `calls` as one history entry, rolled back whole when they fail.
  Done grouped(std::string_view label, const std::function<Done()>& calls);
  // The frame's edits: the keys, then every queued edit in order, each
  // result on the line of the place it came from; then the add request.
  void edits(EditKeys keys);
  // Where an edit's result goes; null for an edit that has no line.
  Line* line_of(const op::Op& op, bool settings_were_open, bool sheet_was_open);
  // Plug-in loads and editors still waiting on their plug-in.
  std::size_t plugins_asked() const { return plugin_asks_.size(); }
  void refused_rename(const op::Op& op, const std::string& why);
  // The toast of a deletion follows what became of it and of its Undo.
  void deletion_sent(const op::Op& sent, const Done& result);

  Gesture gesture() const { return gesture_; }
  void set_group_held(bool held) { group_held_ = held; }
  Settings& settings() { return settings_; }
  welcome::Welcome& welcome() { return welcome_; }
  // Once, when the window is made: whether to greet a first run.
  void first_run_at(std::optional<std::filesystem::path> path);
  Routing& routing() { return routing_; }
  guide_card::Guide& guide() { return guide_; }
  Notice& notice() { return notice_; }
  fetch::Libraries& libraries() { return libraries_; }
  bool messages_tab() const { return messages_tab_; }
  bool replay_video() const { return replay_video_; }

  // Asks what changed and fetches the whole state when anything did;
  // answers whether it fetched.
  std::expected<bool, zelmor_api::ApiError> sync_state();
  // Reads everything again.
  std::expected<void, zelmor_api::ApiError> refresh();
  // Gathers the snapshots and brings the view up to date; answers whether to
  // repaint.
  bool snapshots();
  // The add sheet's probe, once a frame: the open sheet, or none.
  void probe(bool sheet_shown, std::uint64_t now);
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
  // Whether the last frame found something moving.
  bool live() const { return live_; }

 private:
  struct Made {
    Snapshots snapshots;
    std::optional<std::string> focused;
    std::uint64_t rev = 0;
    std::optional<View> view;
  };

  // The libraries were listed again: the vibe names follow.
  void listed();
  // Copies the libraries into the view, only what differs.
  void fill_libraries();
  // "Start jamming": refused when a needed permission was denied; run now
  // when the system has nothing left to ask, else at the next frame.
  Done press_start();
  // The welcome's other way in: no start, but the settings are kept from
  // the first edit on, as a start keeps them.
  Done set_up_myself();
  Done start_jamming();
  // The starter vibes, each from "empty" with its shaders from the standard
  // library on the "stage" mix; all but "starter" saved and closed.
  Done starter_vibes(bool camera_found, bool again);
  Done preview(std::vector<std::string> filter);
  void read_mapping(const std::string& controller);
  void read_controllers();
  // The edit's own work, before the state sync: an edit that is one
  // operation is sent as the API's list says (send_table.inc, generated);
  // the others by the window's code, a group of kinds each (send.cpp).
  Done carry_out(op::Op op);
  auto carry_mesh_and_inputs();
  auto carry_video_and_mixes();
  auto carry_shaders();
  auto carry_lists_and_sharing();
  auto carry_controls_and_devices();
  auto carry_window_and_history();
  // After a layer edit: the libraries listed again (and filled into the
  // view when `fill`); a failed edit passes unchanged.
  Done relisted(Done result, bool fill);
  // The window shown or hidden, and the shell told when `queue_show`.
  void seen(bool shown, bool queue_show);
  // A page setting the window file keeps; a failure is only logged.
  void kept_as(std::string_view what, const std::function<ovanti_base::Result<void>(const kept::Path&)>& save);
  // A plug-in's load or editor is answered once its plug-in has (seconds
  // for one slow to start): it is asked on a thread of its own, the window
  // drawing meanwhile, and a refusal lands on the line the edit's would.
  struct PluginAsk {
    fetch::Slot<Done> answer;
    Line* line = nullptr;
  };
  Done ask_plugins(const op::Op& edit, std::function<Done()> call);
  // The answers come in, once a frame.
  void plugins_answered();
  // The Mix tab's status line repeats the error line of what is selected.
  void copy_status();
  // The add panel's line: the hub's refusal of a look, cleared by a look added.
  Done refused_look(Done added);
  // The amount a preview's edit of this look replaces, kept once.
  void note_rested(const std::string& mix, const std::string& slot);

  Done keep_output(const std::string& output, std::optional<std::string> mix, std::optional<bool> record);
  // Keeps the view's display lists fresh while a page or window needs them.
  void read_displays();
  // The video outputs' windows follow the view; their edits are sent.
  void show_video_windows();
  // Runs a start that `press_start` left for the next frame.
  void start_if_due();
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
  // The recorder's size so far and when it was read.
  std::uint64_t record_bytes_ = 0;
  std::uint64_t record_read_at_ = 0;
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
  // When the filter preview was last read.
  std::optional<std::uint64_t> preview_at_;
  std::chrono::steady_clock::time_point started_;
  std::uint64_t clock_mark_ = 0;
  std::uint64_t frames_drawn_ = 0;
  std::optional<std::uint64_t> last_drain_;
  bool live_ = false;
  std::optional<std::uint64_t> last_still_;
  // The welcome card's rectangle, kept for the guide once the welcome goes.
  std::optional<kit::Rect> start_rect_;
  std::optional<std::uint64_t> inputs_listed_at_;
  std::array<float, 2> content_size_{1008, 504};
  bool shown_ = true;
  bool miniaturized_ = false;
  bool messages_tab_ = false;
  bool replay_video_ = true;
  shell::DisplayHooks hooks_;
  std::vector<shell::AppOp> ops_;
  Gesture gesture_ = Gesture::idle;
  // While the open gesture is a held "Before" preview: its look and the
  // amounts it set to 0, as they rested before it, to put back should
  // another author's edit have closed the preview into the history.
  struct Preview {
    std::string look;
    std::vector<std::pair<std::pair<std::string, std::string>, float>> rested;
  };
  std::optional<Preview> preview_;
  // A preview the hub closed into the history, put back as one entry.
  Done restore(const Preview& preview);
  bool group_held_ = false;
  bool start_due_ = false;
  Settings settings_;
  settings::Theme theme_;
  welcome::Welcome welcome_;
  view::LoginStatus login_;
  Routing routing_;
  guide_card::Guide guide_;
  Notice notice_;
  fetch::Libraries libraries_;
  std::vector<std::string> vibe_names_;
  // The layer whose library menu was open in the last frame.
  std::optional<layers::Layer> menu_layer_;
  std::optional<kept::Path> window_path_;
  std::optional<kept::Path> resume_path_;
  RestartHook restart_hook_;
  join::JoinAsk join_;
  std::optional<std::string> menu_error_;
  fetch::RepaintHandle repaint_ = std::make_shared<fetch::Repaint>();
  std::vector<PluginAsk> plugin_asks_;
  shell::VideoHooks video_;
  output_windows::VideoWindows video_windows_;
  struct Displays {
    bool read = false;
    std::uint64_t at = 0;
    std::uint64_t generation = 0;
    std::vector<std::string> names;
    std::vector<view::Frame> frames;
  } displays_;
};

}  // namespace zelmor::gui::app
