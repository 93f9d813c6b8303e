#include "ovanti-zelmor/gui/application/app/app.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/desktop/shell/toolkit.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/onboarding/start/start.hpp"
#include "ovanti-zelmor/gui/timing/latency/table.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::app {

namespace {

constexpr std::string_view target = "zelmor_hub::gui::app";
using main_loop::block_on;
// GLFW's F11, which takes the window to full screen and back.
constexpr int kF11 = 300;

std::optional<std::chrono::nanoseconds> as_repaint(bool repaint) {
  return repaint ? std::optional<std::chrono::nanoseconds>(0) : std::nullopt;
}

// Takes this frame's Escape press when there is one: nothing drawn after
// sees it, so one press closes one thing.
bool take_escape() {
  ImGuiIO& io = ImGui::GetIO();
  const int key = ImGui::GetKeyIndex(ImGuiKey_Escape);
  if (key < 0 || key >= IM_ARRAYSIZE(io.KeysDown) || !ImGui::IsKeyPressed(key, false)) return false;
  io.KeysDown[key] = false;
  io.KeysDownDuration[key] = -1.0F;
  return true;
}

}  // namespace

void whole(const std::function<void()>& draw) {
  const ImGuiViewport* port = ImGui::GetMainViewport();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const bool exact = at.x == port->WorkPos.x && at.y == port->WorkPos.y && room.x == port->WorkSize.x &&
                     room.y == port->WorkSize.y;
  if (exact) {
    draw();
    return;
  }
  ImGui::SetCursorScreenPos(port->WorkPos);
  // The page never scrolls as a whole: a tab whose own scrolling area
  // reaches the window's foot would otherwise push it past by the item
  // spacing, and a scroll bar would take the page's right edge and the
  // wheel move its header.
  ImGui::BeginChild("whole", port->WorkSize, false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  draw();
  ImGui::EndChild();
}

ZelmorUi::ZelmorUi(std::shared_ptr<Api> api, std::shared_ptr<zelmor_api::ring::Rings> rings)
    : api_(std::move(api)), rings_(std::move(rings)), view_(View::project({}, Snapshots{no_link(), {}, {}})),
      started_(std::chrono::steady_clock::now()) {
  login_ = login_item::check();
  if (auto read = refresh(); !read) logger::warn(target, "gui: {}", read.error().message);
  first_run_at(welcome::setup_path());
}

void ZelmorUi::first_run_at(std::optional<std::filesystem::path> path) {
  auto sources = block_on(api_->list_video_sources({}));
  welcome_.camera = sources && std::any_of(sources->sources.begin(), sources->sources.end(), [](const auto& s) {
                      return s.kind == zelmor_api::video::VideoSourceKind::camera;
                    });
  // The hub knows from its start whether a sound server answered it; the
  // welcome and the header say so, and what to start.
  if (auto read = block_on(api_->permissions({})))
    for (const auto& p : read->permissions)
      if (settings::no_sound_server(p)) welcome_.no_sound_server = p.line;
  view_.no_sound_server = welcome_.no_sound_server;
  welcome_.path = std::move(path);
  welcome_.shown = !(welcome_.path && welcome::was_shown(*welcome_.path));
  if (start::tapped(view_)) welcome_.dismiss();
}

std::expected<bool, zelmor_api::ApiError> ZelmorUi::sync_state() {
  auto changes = block_on(api_->changes_since({cursor_}));
  if (!changes) return std::unexpected(changes.error());
  if (!changes->resync && changes->patches.empty() && cursor_ && *cursor_ == changes->cursor) return false;
  const LibraryMarks before = library_marks(state_);
  const auto history_before = state_.history.at;
  auto fresh = block_on(api_->get_state({}));
  // The cursor moves only with a state in hand: a failed fetch is tried
  // again at the next tick.
  if (!fresh) return std::unexpected(fresh.error());
  cursor_ = changes->cursor;
  state_ = std::move(*fresh);
  // An undo or any new entry may have changed the mapping the editor shows;
  // a failed read keeps it shown.
  if (state_.history.at != history_before && page_.lists.mapping) {
    auto mapping = block_on(api_->get_controller_mapping({page_.lists.mapping->controller}));
    if (mapping) page_.lists.mapping = std::move(*mapping);
  }
  if (state_.input_devices != input_devices_) input_devices_ = state_.input_devices;
  if (library_marks(state_) != before) {
    libraries_.list_now(*api_);
    listed();
  }
  return true;
}

std::expected<void, zelmor_api::ApiError> ZelmorUi::refresh() {
  auto changes = block_on(api_->changes_since({}));
  if (!changes) return std::unexpected(changes.error());
  cursor_ = changes->cursor;
  auto fresh = block_on(api_->get_state({}));
  if (!fresh) return std::unexpected(fresh.error());
  state_ = std::move(*fresh);
  input_devices_ = state_.input_devices;
  libraries_.list_now(*api_);
  listed();
  shaders_.reset();
  made_.reset();
  snapshots_at_.reset();
  snapshots();
  return {};
}

bool ZelmorUi::snapshots() {
  const std::uint64_t now = clock_mark_;
  Snapshots snaps;
  const bool recent = snapshots_at_ && now >= *snapshots_at_ && now - *snapshots_at_ <= 999'999;
  if (recent && made_ && made_->rev == state_.rev) {
    auto link = block_on(api_->link_status({}));
    snaps.link = link ? std::move(*link) : no_link();
    snaps.dests = made_->snapshots.dests;
    snaps.mcp = made_->snapshots.mcp;
  } else {
    snapshots_at_ = now;
    snaps = read_snapshots(*api_);
  }
  std::optional<View> as_made;
  if (made_) as_made = std::exchange(made_->view, std::nullopt);
  const bool view_changed = !as_made || *as_made != view_;
  const auto focused = page_.focused();
  const bool showing_now = showing();
  const bool force = showing_now && (page_.add_on_mesh || state_.mesh_enabled || has_mesh_input(state_));
  const auto live = live_chain(view_, state_.video_mixes, focused);
  bool shaders_changed = false;
  if (showing_now && has_video(state_))
    shaders_changed = shaders_.read(*api_, state_.rev, now, live);

  View previous;
  bool changed_for_copy = false;
  bool shaders_for_previous = false;
  const bool fast = !force && !view_changed && made_ && made_->rev == state_.rev && made_->focused == focused &&
                    made_->snapshots.dests == snaps.dests && made_->snapshots.mcp == snaps.mcp &&
                    view::restated(snaps.link, made_->snapshots.link);
  if (fast) {
    previous = std::move(*as_made);
    previous.link = snaps.link;
    view_.link = snaps.link;
    if (shaders_changed) apply_shaders(view_, shaders_.list);
    changed_for_copy = shaders_changed;
    shaders_for_previous = shaders_changed;
  } else {
    View fresh = project_with(*api_, state_, page_.add_on_mesh, showing_now, shaders_, snaps);
    previous = std::exchange(view_, std::move(fresh));
    page_.follow(rename::Names::of(previous), rename::Names::of(view_));
    made_ = Made{std::move(snaps), focused, state_.rev, std::nullopt};
    changed_for_copy = true;
  }
  view_.messages_tab = messages_tab_;
  view_.no_sound_server = welcome_.no_sound_server;
  view_.login = login_;
  view_.replay_video = replay_video_;
  view_.record_bytes = record_bytes_;
  fill_libraries();
  read_displays();

  // The focused output's filter preview is read again every 2 s, so that
  // what it has seen and matched keeps up with the messages coming in.
  bool preview_changed = false;
  const bool preview_due = !preview_at_ || (now >= *preview_at_ && now - *preview_at_ >= 2'000'000);
  if (showing_now && preview_due && page_.selected_output && page_.inspecting.previewed_filter) {
    const auto before = page_.lists.preview;
    (void)preview(*page_.inspecting.previewed_filter);
    preview_changed = page_.lists.preview != before;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> key;
  for (const auto& row : view_.channels)
    if (row.tap_mute) key.emplace_back(row.source, row.status);
  const bool apps_due = !apps_at_ || (now >= *apps_at_ && now - *apps_at_ >= 4'000'000);
  if (showing_now && !key.empty() && (key != apps_key_ || apps_due)) {
    auto apps = block_on(api_->list_apps({}));
    apps_ = apps ? std::move(apps->apps) : std::vector<state::AppInfo>{};
    apps_key_ = std::move(key);
    apps_at_ = now;
  }
  view_.name_apps(apps_);

  const bool repaint = view_changed || preview_changed || view_.changed_from(previous);
  if (shaders_for_previous) apply_shaders(previous, shaders_.list);
  made_->view = ((changed_for_copy || repaint) && previous != view_) ? view_ : std::move(previous);
  return repaint;
}

std::optional<std::chrono::nanoseconds> ZelmorUi::poll_at(std::uint64_t now) {
  clock_mark_ = std::max(clock_mark_, now);
  start_if_due();
  if (auto synced = sync_state(); !synced) logger::debug(target, "gui: {}", synced.error().message);
  if (libraries_.take_in()) {
    listed();
    fill_libraries();
  }
  bool repaint = snapshots();
  // A hidden window draws no frames; its video windows follow on the tick.
  if (!showing()) {
    show_video_windows();
    auto read = block_on(api_->levels({}));
    levels_ = read ? std::move(*read) : state::Levels{};
  }
  // The Shaders tab looks for changes made to the open file by others.
  if (page_.tab == Tab::shaders && showing() && page_.shaders.look()) return as_repaint(true);
  // The Control tab's controllers keep moving while no frame is drawn.
  if (page_.tab == Tab::control && showing()) {
    const auto before = page_.lists.controllers;
    std::vector<op::Op> asked;
    gui::mapping::poll_controllers(page_.control.mapping, page_.control.controllers_asked, page_.lists.controllers,
                                   now, asked);
    for (auto& op : asked) (void)send(std::move(op));
    if (page_.lists.controllers != before) repaint = true;
  }
  return as_repaint(repaint);
}

void ZelmorUi::follow_seen(bool visible) {
  const bool was = showing();
  // A preview held as the window goes is let go, never kept.
  if (was && !visible) {
    std::vector<op::Op> ops;
    page_.inspecting.shaders.let_go(ops);
    for (auto& op : ops) (void)carry_out(std::move(op));
    // Nobody watches the add sheet's probe: it ends.
    probe(false, clock_mark_);
  }
  shown_ = visible;
  miniaturized_ = false;
  page_.thumbs.set_visible(visible);
  // Coming into view reads every snapshot again at once, and shows no
  // reading from before the window went away.
  if (!was && visible) {
    readings_ = {};
    last_drain_.reset();
    snapshots_at_.reset();
    apps_at_.reset();
    shaders_.done = false;
  }
}

void ZelmorUi::count_drained(std::uint64_t now) {
  Drained& d = drained_;
  d.audio += level_frames_.size();
  d.osc += message_frames_.size();
  d.summed = d.summed || std::any_of(level_frames_.begin(), level_frames_.end(), [](const auto& f) {
               return f.peak > 0 || std::any_of(f.wave.begin(), f.wave.end(), [](const auto& slice) {
                        return slice.first.max > 0 || slice.second.max > 0 || slice.first.rms > 0 ||
                               slice.second.rms > 0;
                      });
             });
  if (!message_frames_.empty()) d.last = message_frames_.back().address;
  // A frame a drain at 60 a second would be a line each: a quarter second's
  // worth goes in one.
  if ((d.audio == 0 && d.osc == 0) || now < d.said_at + 250'000) return;
  logger::debug(target, "gui: live frames drained: {} audio ({}), {} OSC{}", d.audio,
                d.summed ? "with a summary" : "silent", d.osc, d.osc == 0 ? "" : ", last " + d.last);
  d = Drained{};
  d.said_at = now;
}

bool ZelmorUi::drain_due(std::uint64_t now) const {
  return !last_drain_ || (now >= *last_drain_ ? now - *last_drain_ : 0) >= 15'000;
}

std::optional<std::chrono::nanoseconds> ZelmorUi::ui(std::uint64_t now) {
  if (showing()) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    if (size.x > 0 && size.y > 0) content_size_ = {size.x, size.y};
  }
  clock_mark_ = std::max(clock_mark_, now);
  ++frames_drawn_;
  start_if_due();
  // The window is up: the engine renders on the device it shares from now on.
  if (frames_drawn_ == 1 && video_.gpu && video_.share) video_.share();
  show_video_windows();
  if (!showing()) {
    probe(false, now);
    return std::nullopt;
  }

  if (libraries_.take_in()) {
    listed();
    fill_libraries();
  }
  if (auto synced = sync_state(); !synced) {
    logger::debug(target, "gui: {}", synced.error().message);
  } else if (*synced) {
    snapshots();
  }
  if (drain_due(now)) {
    level_frames_.clear();
    message_frames_.clear();
    const Tab tab = page_.tab;
    rings_->set_every_message(tab == Tab::messages);
    const bool meters = tab == Tab::mix || tab == Tab::align;
    rings_->set_wakes(meters, meters || tab == Tab::control || tab == Tab::messages);
    rings_->drain(level_frames_, message_frames_);
    count_drained(now);
    readings_.ingest(level_frames_, message_frames_, now);
    if (tab == Tab::messages) {
      page_.messages.ingest(message_frames_);
      if (!message_frames_.empty()) page_.last_message = now;
    }
    last_drain_ = now;
  }
  read_displays();
  if (now > levels_at_ + 99'999 || levels_at_ == 0) {
    auto read = block_on(api_->levels({}));
    levels_ = read ? std::move(*read) : state::Levels{};
    levels_at_ = now;
  }
  page_.mix_levels = levels_.mixes;
  // The recorder's size, read once a second while it records.
  if (!view_.recording.on) {
    record_bytes_ = 0;
    record_read_at_ = 0;
  } else if (record_read_at_ == 0 || now >= record_read_at_ + 1'000'000) {
    auto status = block_on(api_->record_status({}));
    record_bytes_ = status && status->on ? status->size_bytes : 0;
    record_read_at_ = now;
  }
  view_.record_bytes = record_bytes_;
  // The ping's inputs: listed afresh every two seconds while the table shows.
  if (page_.tab == Tab::align && (!inputs_listed_at_ || now >= *inputs_listed_at_ + 2'000'000)) {
    auto listed = block_on(api_->list_input_devices({}));
    if (listed) page_.align.ui.outs.input_devices = std::move(listed->devices);
    inputs_listed_at_ = now;
  }
  const auto rows = reading::live(readings_, view_, reading::Grid::of(view_.link), now);
  if (page_.lists.input_devices != state_.input_devices) page_.lists.input_devices = state_.input_devices;
  page_.covered = settings_.open || routing_.open;
  probe(true, now);
  // Escape closes the join question, else the set-aside notice.
  if (join_.refusal() && take_escape())
    join_.close();
  else if (notice_.open && take_escape())
    notice_.open = false;
  const bool welcome_before = welcome_.shown;
  whole([&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 room = ImGui::GetContentRegionAvail();
    const frame::Frame frame{{{at.x, at.y}, {at.x + room.x, at.y + room.y}}, view_, rows, readings_, now,
                             page_.ops, page_.tips};
    page_.full_screen = hooks_.full_screen && hooks_.full_screen();
    page_.ui(frame);
    if (hooks_.set_full_screen && (std::exchange(page_.leave_full_screen, false) ||
                                   (ImGui::IsKeyPressed(kF11, false) && !ImGui::GetIO().WantTextInput)))
      hooks_.set_full_screen(!page_.full_screen);
    if (std::exchange(page_.settings_asked, false)) settings_.open = !settings_.open;
    const auto lines = start::lines(view_);
    for (auto& op : settings::ui(settings_, frame.rect, view_, static_cast<double>(now) / 1e6, theme_, lines))
      page_.ops.push_back(std::move(op));
    if (auto copied = std::exchange(settings_.clipboard, std::nullopt)) ops_.emplace_back(shell::Copy{*copied});
    if (auto asked = std::exchange(page_.routing_asked, std::nullopt)) routing_.show(std::move(*asked));
    for (auto& op : routing_.ui(frame.rect, view_)) page_.ops.push_back(std::move(op));
    if (page_.sheet)
      if (auto copied = std::exchange(page_.sheet->copied, std::nullopt)) ops_.emplace_back(shell::Copy{*copied});
    if (!page_.covered) {
      welcome_.guide_busy = !guide_.cards.empty();
      switch (welcome_.ui(frame.rect, theme_)) {
        case welcome::Answer::start: page_.ops.emplace_back(op::StartJamming{}); break;
        case welcome::Answer::myself: page_.ops.emplace_back(op::SetUpMyself{}); break;
        case welcome::Answer::none: break;
      }
    }
    join_.ui();
  });
  notice_.follow(view_);
  notice_.ui(view_, page_.ops);
  // The guide's card takes the welcome card's place while the welcome shows,
  // and keeps it while its cards last.
  if (welcome_.shown && welcome_.card.max.x > welcome_.card.min.x && welcome_.card.max.y > welcome_.card.min.y) {
    start_rect_ = welcome_.card;
    guide_.anchor = start_rect_;
  } else if (guide_.cards.empty()) {
    start_rect_.reset();
  } else if (start_rect_) {
    guide_.anchor = start_rect_;
  }
  {
    const ImGuiViewport* port = ImGui::GetMainViewport();
    const kit::Rect content{{port->WorkPos.x, port->WorkPos.y},
                            {port->WorkPos.x + port->WorkSize.x, port->WorkPos.y + port->WorkSize.y}};
    guide_.ui(view_, settings_.permissions.permissions, page_.ops, static_cast<double>(now) / 1e6, content);
  }
  // An open library menu lists its layer afresh, and an inputs or outputs
  // one keeps the previews of its documents coming.
  const auto menu = page_.head.bar.menu_layer;
  if (menu != menu_layer_ && menu) libraries_.relist(api_, repaint_);
  menu_layer_ = menu;
  if (menu && (*menu == layers::Layer::inputs || *menu == layers::Layer::outputs))
    libraries_.want(api_, *menu, state_.rev, repaint_);
  const shell::HistoryKeys keys = shell::history_keys();
  // What the frame's edits change, or a welcome that went, shows in a frame
  // drawn at once: nothing else may ask for one on an idle window.
  const bool edited = !page_.ops.empty() || keys.undo || keys.redo || page_.add_request.has_value() ||
                      welcome_.shown != welcome_before;
  edits({keys.escape, keys.undo, keys.redo});
  // An add sheet this frame's edits opened starts probing at once.
  probe(true, now);
  auto next = frame_end(now);
  if (edited) next = std::chrono::microseconds(0);
  if (settings_.repaint_s) {
    const std::chrono::microseconds asked(static_cast<std::int64_t>(*settings_.repaint_s * 1e6));
    next = next ? std::min(*next, asked) : asked;
  }
  if (!next) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*next);
}

void ZelmorUi::probe(bool sheet_shown, std::uint64_t now) {
  const add::probe::Calls calls{
      [this](za::probe::ProbeKind kind, std::vector<std::string> sources) {
        return block_on(api_->probe_start({kind, std::move(sources)}));
      },
      [this] { return block_on(api_->probe_levels({})); },
      [this] { return block_on(api_->probe_stop({})); }};
  prober_.tick(calls, sheet_shown && page_.sheet ? &*page_.sheet : nullptr, now);
}

std::optional<std::chrono::microseconds> ZelmorUi::frame_end(std::uint64_t now) {
  Moving m;
  m.tab = page_.tab;
  m.drag = page_.dragging || page_.align.drag.has_value() || page_.drag.has_value();
  m.paused = page_.align.frozen.has_value();
  m.strip_only = page_.align.strip_only;
  m.add_open = page_.sheet.has_value();
  m.last_message = page_.last_message;
  m.last_sound = readings_.last_sound;
  m.sounding = readings_.sounding(now);
  m.signalling = readings_.signalling(now);
  bool calm = false;
  bool live = is_live(m, now, calm);
  // A frame that arrived since the last drain keeps the window awake.
  if (!rings_->sleep(!live) && !live) live = true;
  live_ = live;
  auto next = next_repaint(m, live, calm, view_, now);
  // The guide follows the answers once a second while it has cards.
  constexpr std::chrono::microseconds second{1'000'000};
  if (!guide_.cards.empty()) next = next ? std::min(*next, second) : second;
  // A ping out is looked for again in 50 ms: its thread asks for no frame.
  if (std::ranges::any_of(page_.align.ui.outs.pings, [](const auto& p) { return p.second.measuring(); })) {
    constexpr std::chrono::microseconds soon(50'000);
    next = next ? std::min(*next, soon) : soon;
  }
  if (auto probe = prober_repaint(prober_.open, prober_.probing(), live, prober_.last, now))
    next = next ? std::min(*next, *probe) : *probe;
  // A plug-in's bar asks for the controllers on its frames, often while it
  // waits for a control to move.
  if (const auto& bars = page_.effects.bars; !bars.empty()) {
    const bool waiting = std::ranges::any_of(bars, &plugins::PluginBar::waiting);
    const std::chrono::microseconds poll(waiting ? 100'000 : 1'000'000);
    next = next ? std::min(*next, poll) : poll;
  }
  // A field that takes the keyboard, from the frame it first does, draws its
  // caret's blink (the toolkit's caret shows for 0.8 s of every 1.2 s; five
  // frames a second keep that within a fifth of a second).
  if (const ImGuiContext* g = ImGui::GetCurrentContext();
      g != nullptr && (g->IO.WantTextInput || g->WantTextInputNextFrame == 1)) {
    constexpr std::chrono::microseconds blink(200'000);
    next = next ? std::min(*next, blink) : blink;
  }
  // The deletion's toast goes at its deadline.
  if (const auto& toast = page_.mix.toast; toast && toast->deadline > now) {
    const std::chrono::microseconds left(toast->deadline - now);
    next = next ? std::min(*next, left) : left;
  }
  return next;
}

bool ZelmorUi::still_due(std::uint64_t now) {
  if (live_ && last_still_ && now >= *last_still_ && now - *last_still_ < 250'000) return false;
  last_still_ = now;
  return true;
}

shell::Still ZelmorUi::still(std::uint64_t now) const {
  shell::Still s;
  s.width = content_size_[0];
  s.height = content_size_[1];
  s.now = now;
  s.shown = showing();
  s.lines = TunerPage::lines(view_);
  return s;
}

void ZelmorUi::dropped(std::vector<std::filesystem::path> paths) {
  std::string list;
  for (const auto& path : paths) list += (list.empty() ? "" : ", ") + path.string();
  logger::info(target, "gui: files dropped: {}", list);
  page_.drops.insert(page_.drops.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
}

void ZelmorUi::draw(const shell::Still& still) const {
  // A copy of the page draws the still; what it would have sent is dropped.
  TunerPage copy = page_;
  Notice notice = notice_;
  std::vector<op::Op> dropped;
  kit::Tips tips;
  const reading::Readings none;
  const reading::Readings& readings = still.readings ? readings_ : none;
  const auto rows = reading::live(readings, view_, reading::Grid::of(view_.link), still.now);
  whole([&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 room = ImGui::GetContentRegionAvail();
    const frame::Frame frame{{{at.x, at.y}, {at.x + room.x, at.y + room.y}}, view_, rows, readings, still.now,
                             dropped, tips};
    copy.ui(frame);
    // The Settings card and the Routing sheet stand over the page while
    // they are open, each drawn from a copy.
    Settings card = settings_;
    for (auto& op : settings::ui(card, frame.rect, view_, static_cast<double>(still.now) / 1e6, theme_,
                                 start::lines(view_)))
      dropped.push_back(std::move(op));
    Routing sheet = routing_;
    for (auto& op : sheet.ui(frame.rect, view_)) dropped.push_back(std::move(op));
  });
  notice.ui(view_, dropped);
}

}  // namespace zelmor::gui::app
