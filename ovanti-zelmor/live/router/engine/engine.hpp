// The live control engine: controller moves, mapped OSC messages and
// `/zelmor/action/…` messages turned into live changes of the mixes, sends,
// output mutes, plug-in parameters, video values, knobs, swaps and layer
// switches. Mapping rows compile into one table of bound targets per input
// (a claimed surface, an OSC input's mapping, the hub's own `local`), so a
// move is a search of short lists. The router's thread alone owns it: the
// surfaces registry is only ever tried, never waited for.
//
// The live control engine (`engine`: mapping rows compiled into one table of
// bound targets per claimed surface, OSC input mapping and `local`; control
// moves with soft takeover, relative steps, latches and their 150 ms
// histories; action messages; swaps due on a line; action states and surface
// looks).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-mix/plan.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-surface/surface.hpp"
#include "ovanti-zelmor/live/router/commands/cmd.hpp"
#include "ovanti-zelmor/live/router/live_values/live.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"
#include "ovanti-zelmor/setup/control/action.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "ovanti-zelmor/setup/control/offers.hpp"
#include "ovanti-zelmor/setup/control/swap.hpp"
#include "ovanti-zelmor/setup/sync/sync.hpp"
#include "video-live/hub.hpp"

namespace zelmor::router {

using EngineInstant = std::chrono::steady_clock::time_point;
using zelmor_api::control::Curve;
using zelmor_api::control::Relative;
using zelmor_api::control::Response;
using MixParam = control::action::MixParam;
using zelmor_api::swap::Swap;
using RouteWrite = zelmor_video::live::hub::Write;
using sync::SyncState;

// What one binding drives.
namespace targets {
struct Mix {
  std::string channel;             // a channel id
  std::optional<std::string> mix;  // none: `main`
  MixParam param = MixParam::gain;
  bool operator==(const Mix&) const = default;
};
struct Osc {
  std::string output;
  std::string address;
  bool operator==(const Osc&) const = default;
};
struct Plugin {
  std::uint64_t key = 0;
  std::uint32_t param = 0;
  bool operator==(const Plugin&) const = default;
};
struct Video {
  std::string text;  // the action's canonical text
  // A shader parameter's live cell, found when the tables are compiled and
  // again whenever the video side has registered cells since (`registered`).
  std::shared_ptr<zelmor_video::live::Cell> cell;
  std::uint64_t registered = 0;
  // The same action is the same target, whatever its cell.
  bool operator==(const Video& o) const { return text == o.text; }
};
struct Out {
  std::string output;
  bool operator==(const Out&) const = default;
};
struct Vibe {
  std::string name;
  bool operator==(const Vibe&) const = default;
};
struct Layer {
  std::string name;
  zelmor_api::layers::Layer layer = zelmor_api::layers::Layer::inputs;
  bool operator==(const Layer&) const = default;
};
struct Routing {
  std::string name;
  bool operator==(const Routing&) const = default;
};
struct Knob {
  std::string name;
  bool operator==(const Knob&) const = default;
};
struct Latch {
  bool operator==(const Latch&) const = default;
};
// A row naming something that is not there now, or that the running vibe
// does not offer: it drives nothing until a rebuild resolves it.
struct Deaf {
  bool operator==(const Deaf&) const = default;
};
}  // namespace targets

using Target =
    std::variant<targets::Mix, targets::Osc, targets::Plugin, targets::Video, targets::Out, targets::Vibe,
                 targets::Layer, targets::Routing, targets::Knob, Swap, targets::Latch, targets::Deaf>;

// One mapping row bound to its control and resolved to what it drives now.
struct Bound {
  std::string action;  // canonical
  Target target;
  std::size_t control = 0;
  float low = 0.0f, high = 1.0f;
  Response response = Response::jump;
  Curve curve = Curve::linear;
  std::optional<Relative> relative;
  bool scaled = false;  // the row gave a range or a curve
  // Soft takeover: what the control last asked of the target, the target's
  // value right after this binding wrote it, and whether it has caught it.
  std::optional<float> driven;
  std::optional<float> seen;
  // What it last sent or set (sends, video values, latched values).
  std::optional<float> sent;
  bool engaged = false;

  // Soft takeover: whether to write, and what (`c`: the target now; `e`,
  // `f`: the bent position and the bent previous one, `known` whether
  // there is one).
  std::pair<bool, float> drive(bool known, bool press, float c, float e, float f);
};

using ControlState = surfaces::SurfaceTables::State;

struct Table {
  enum class Kind : std::uint8_t { surface, osc };
  std::string name;
  std::string prefix;  // surfaces: "/zelmor/local/surface/<name>/"
  std::vector<std::string> controls;
  std::vector<ovanti_surface::ControlKind> kinds;
  std::vector<bool> rings;
  std::vector<Bound> bounds;  // by control index; one control's rows keep their order
  std::vector<std::optional<float>> last;
  std::vector<std::size_t> pressed;
  std::vector<ControlState> states;
  std::vector<std::vector<std::string>> actions;
  Kind kind = Kind::surface;
  bool latch_on = false;
  // OSC tables: the controls without wildcards, as indices in the order of
  // their texts, and those with wildcards, in control order; made by
  // `index_controls` once the controls stand, read by `matching`.
  std::vector<std::size_t> literals;
  std::vector<std::size_t> patterned;

  void index_controls();
  // The controls whose pattern matches `address`, in control order: a
  // literal control is found by its text, not matched against every row.
  void matching(std::string_view address, std::vector<std::size_t>& out) const;
};

// One recent value of a target a pressed control holds.
struct Sample {
  EngineInstant at;
  float value = 0.0f;
  bool press = false;
};

// What one engine operation asks the router to do.
struct Applied {
  struct PluginWrite {
    std::uint64_t key = 0;
    double value = 0;  // 0..1
    double plain = 0;  // as the plug-in takes it
    std::uint32_t param = 0;
    bool operator==(const PluginWrite&) const = default;
  };
  struct Send {
    std::string output, address;
    float value = 0.0f;
    bool operator==(const Send&) const = default;
  };
  std::vector<Send> sends;
  std::vector<std::pair<std::string, ovanti_osc::types::Message>> row_sends;
  std::vector<PluginWrite> plugin_writes;
  std::vector<std::pair<std::string, float>> video_values;
  std::vector<std::string> video_releases;
  std::vector<std::string> vibe_switches;
  std::vector<std::pair<zelmor_api::layers::Layer, std::string>> layer_switches;
  std::vector<std::string> routing_switches;
  std::vector<std::pair<std::string, float>> knob_values;
  std::vector<Swap> swaps;
  std::vector<RouteWrite> video_writes;
  std::vector<std::pair<std::string, float>> fired;
  // A shader parameter's cell took a value directly: the render thread is rung.
  bool video_rang = false;
  bool mix_changed = false;
  // A move of one gain or pan in `main` and nothing else of the mix: the
  // value for the worker, resolved to its channel's place and slot. With
  // `mix_changed` the whole plan goes, holding it.
  std::optional<ovanti_mix::ValueEdit> mix_value;
  bool monitor_changed = false;
  bool outs_changed = false;

  bool empty() const;
};

// The addresses the router runs through the `local` table now: a signal
// the table sends on is not run through it again.
struct Chain {
  std::vector<std::string> entered;
  bool enter(std::string_view address);
  void leave() { entered.pop_back(); }
};

// An argument as a number: int32, float32, int64, double or a boolean.
std::optional<float> numeric(const ovanti_osc::types::Value& value);
// The first argument of a message that is a number.
std::optional<float> first_number(const ovanti_osc::types::Message& message);

// The text without a leading "local·": what state reports and action lists
// call a channel of this machine.
std::string_view action_name(std::string_view id);

class Engine : private surfaces::SurfaceTables {
 public:
  using Instant = EngineInstant;
  using PluginTarget = sync::PluginTarget;
  struct ActionState {
    std::string name;
    std::uint8_t active = 0;
    std::uint8_t armed = 0;
    bool operator==(const ActionState&) const = default;
  };

  explicit Engine(std::shared_ptr<surfaces::Surfaces> surfaces = nullptr);
  ~Engine() override = default;
  // The video engine's live routes, asked for a path's home value.
  void set_video(std::shared_ptr<zelmor_video::live::hub::VideoLive> video) { video_ = std::move(video); }
  // Whether a take records the actions moves fire (`Applied::fired`); a move
  // that no take records lists nothing and copies no text.
  void set_recording(bool on) { recording_ = on; }
  // Whether bound video parameters may be written into their cells here
  // (not while the router holds earlier writes that must land first).
  void set_direct_video(bool on) { direct_video_ = on; }
  const std::vector<std::string>& outputs() const { return osc_outputs_; }

  // Brings the tables up to date; one flag test and a comparison when
  // nothing changed. A busy registry changes nothing: the next call retries.
  void compile();
  const std::vector<Table>& bound_tables() const { return tables_; }
  // The first OSC-kind table of that name, compiled first.
  const Table* osc_table(std::string_view name);

  // ---- intake ----
  // Takes the sync settings in force: the plan, crossings and mappings, the
  // offers, the video setup and the plug-ins; live values that the saved
  // settings now overrule are let go.
  virtual void set_sync(const SyncState& sync);
  // Gains the plane changed in `sync`, the settings otherwise in force: the
  // plan's gains follow, and a live gain the new one overrules is let go.
  void set_gains(const SyncState& sync, const std::vector<command::Gain>& gains);
  // A gain of `main` the plane set while nothing else changed, taken as the
  // value the command carries (as `sync`, the settings in force, would give
  // it once it held that gain): the plan's input takes it, and a live gain
  // it overrules is let go. The edit for the worker, resolved to the input's
  // place and slot; none when the plan has no such input or holds that gain
  // already. The caller refreshes the surfaces.
  std::optional<ovanti_mix::ValueEdit> set_main_gain(const SyncState& sync, const command::Gain& gain);
  // Whether a gain of `replays` or a user mix can go the same way: the mix
  // is not kept apart and, in a user mix, the channel already crosses into
  // it with no live send held over it.
  bool carries_send(const command::Gain& gain) const;
  // Takes such a gain into the sums here (which the monitor plans are made
  // from), as the value the command carries. The edit for the worker,
  // resolved to the mix's slot and the channel's; none when the monitor
  // plan does not sum that mix or the plan has no such input.
  std::optional<ovanti_mix::ValueEdit> set_send_gain(const SyncState& sync, const command::Gain& gain);
  void put_replays_gain(const command::Gain& gain);
  // The OSC output names `osc/…` actions pick from.
  void set_outputs(const std::vector<std::string>& names);
  // The audio outputs with their saved mutes; whether live mutes changed.
  bool set_audio_outs(const LiveOuts::Outputs& outputs);
  // An output's live mute by name or `#n`; whether live mutes changed.
  bool set_out_mute(const control::action::Pick& output, bool mute);
  void set_plugins(const std::vector<PluginTarget>& plugins);

  // ---- moves ----
  // A surface's signal `/zelmor/local/surface/<name>/<control>[/step]`.
  Applied apply(std::string_view address, Instant now, float value);
  // One control of a table takes position `v`.
  Applied& move_control(std::size_t table, std::size_t control, float v, Instant now, Applied& applied);
  // The live gain or pan of `main` just set on channel `id`, noted as the
  // move's one value; a second one, or one the plan has no place for,
  // marks the whole mix changed.
  void note_value(std::string_view id, LiveMix::Param param, Applied& applied) const;
  // An action message's action with its value.
  Applied osc(const control::action::Action& action, float value);
  // Whether the value presses the action (above 0.5 after one at or below).
  bool osc_rising(const control::action::Action& action, float value);
  // A message heard from an OSC source with a mapping of its name.
  Applied apply_osc(std::string_view source, const ovanti_osc::types::Message& message, Instant now);
  // What the bindings fired, given what their targets held before.
  std::vector<std::pair<std::string, float>> fired(const std::vector<std::pair<std::string, Target>>& targets,
                                                   const std::vector<std::optional<float>>& before,
                                                   const Applied& applied) const;
  // The value a target holds now; none when the engine never set one.
  std::optional<float> held(const Target& target) const;
  float knob(std::string_view name) const;

  // ---- swaps ----
  std::optional<Instant> swap_due() const;
  void add_due(Instant at, Swap swap);
  Applied fire_due(Instant now);
  Applied fire(const Swap& swap);
  void let_go_swapped(const std::vector<RouteWrite>& writes);
  std::optional<std::pair<Instant, LiveMix>> mix_on_line() const;
  std::optional<std::uint64_t> swap_current(const Swap& swap) const;
  virtual void set_armed(std::optional<std::string> name, Instant now);
  // The writes set_sync left for the router to make at once.
  std::vector<RouteWrite> take_video_writes() { return std::exchange(video_writes_, {}); }

  // ---- the mix ----
  const ovanti_mix::MixPlan& plan() const { return plan_; }
  const LiveMix& live_mix() const { return live_mix_; }
  // What the monitor sums are made of as it stands, gains carried as
  // values included.
  Sums sums() const { return Sums{crossings_, replays_gains_}; }
  ovanti_mix::MixPlan composed() const { return live_mix_.compose(plan_); }
  // The same into `out`, whose lists and names are written over in place
  // rather than made anew.
  void compose_into(ovanti_mix::MixPlan& out) const {
    out = plan_;
    live_mix_.compose_over(out);
  }
  ovanti_mix::MixPlan compose_entering(ovanti_mix::MixPlan entering) const {
    return live_mix_.compose_entering(plan_, std::move(entering));
  }
  ovanti_mix::MonitorPlan compose_monitor(ovanti_mix::MonitorPlan plan) const {
    return live_mix_.compose_monitor(plan_, std::move(plan));
  }
  ovanti_mix::MonitorPlan monitor_entering(const SyncState& entering) const;
  virtual bool set_solo(std::string_view id, bool on);
  std::vector<std::string> soloed() const { return live_mix_.soloed(plan_); }
  std::vector<std::pair<std::string, bool>> held_mutes() const { return live_mix_.held_mutes(); }
  // Outputs muted live over a different saved mute, by name.
  std::vector<std::pair<std::string, bool>> held_outputs() const {
    return {live_outs_.held().begin(), live_outs_.held().end()};
  }
  // The plane let go of a main channel's live mute; whether one was held.
  virtual bool let_go_input(std::string_view id);
  virtual bool release_output(std::string_view dest);
  // The plane wrote a plug-in parameter (its plain value).
  virtual void store_param(std::uint64_t key, std::uint32_t param, double plain);

  // ---- what it shows ----
  ovanti_surface::Light look(std::size_t table, std::size_t control) const override;
  void tick(Instant now);
  virtual std::vector<ActionState> states() const;
  // Hands the registry the tables' states and looks, without waiting.
  virtual void refresh_surfaces();
  virtual void rename_shader(std::string_view mix, std::string_view from, std::string_view to);
  std::optional<float> video_at(const Bound& bound, std::string_view text) const;
  // The video snapshot the plane lays over its video mixes.
  control::swap::VideoLive video_live() const;
  const std::vector<Swap>& heard_swaps() const { return heard_swaps_; }
  const std::optional<std::pair<std::string, Instant>>& armed() const { return armed_; }
  bool looks_pending() const { return looks_pending_; }

  // The actions a control can be given, labelled; no engine state.
  static std::vector<zelmor_api::control::ActionInfo> actions(const ovanti_mix::MixPlan& plan,
                                                              const std::vector<std::string>& strips,
                                                              const std::vector<std::string>& sends,
                                                              const std::vector<std::string>& mutes,
                                                              const std::vector<PluginTarget>& plugins);
  static std::vector<zelmor_api::control::ActionInfo> other_mix_actions(
      const ovanti_mix::MixPlan& plan,
      const std::vector<std::pair<std::string, std::vector<std::string>>>& mixes);

  // The channel a pick names: `#n` among the strips, else an id or
  // `local·<name>` the plan holds.
  std::optional<std::string> pick(const control::action::Pick& pick) const;

 private:
  // SurfaceTables, for the registry.
  std::size_t tables() const override { return surface_count_; }
  std::string_view table_name(std::size_t table) const override { return tables_[table].name; }
  const State* state(std::size_t table, std::size_t control) const override;
  const std::vector<std::string>* actions(std::size_t table, std::size_t control) const override;

  void bind(std::vector<Table>& old, Table& table, const std::vector<zelmor_api::control::MappingRow>& rows);
  Target resolve(const control::action::Action& action) const;
  std::optional<std::string> pick_output(const std::vector<std::string>& names,
                                         const control::action::Pick& pick) const;
  const PluginTarget* plugin_of(std::uint64_t key) const;
  const zelmor_api::plugins::PluginParam* param_of(std::uint64_t key, std::uint32_t id) const;
  std::optional<float> step(Table& table, Bound& bound, float by, Applied& applied);
  void video_into_live(const Applied& applied);
  void fire_into(const Swap& swap, Applied& applied, LiveMix& mix) const;
  void fire_one(const Swap& swap, Applied& applied);
  std::vector<std::optional<std::string>> resolve_list(const Swap& swap) const;
  // Latches.
  void press_steps(Table& table, std::size_t control);
  void release_steps(Table& table, std::size_t control, Instant now,
                     std::vector<std::pair<Target, float>>& latched);
  void latch_now(Table& table, std::size_t control, Instant now,
                 std::vector<std::pair<Target, float>>& latched);
  void record_sample(const Target& target, float value, bool press, Instant now);
  void drop_history(const Target& target);
  void apply_latched(Table& table, const std::vector<std::pair<Target, float>>& latched, Applied& applied);
  bool is_latched(const Target& target) const;
  void unlatch(const Target& target);
  // Colours.
  ovanti_surface::Rgb vibe_colour(std::string_view name) const;
  ovanti_surface::Rgb at_once_colour(zelmor_api::layers::Layer layer, std::string_view name) const;
  ovanti_surface::Rgb swap_colour(const Swap& swap) const;
  std::optional<float> mix_value(const targets::Mix& mix) const;
  bool waiting(const Bound& bound) const;

  std::shared_ptr<surfaces::Surfaces> surfaces_;
  std::vector<Table> tables_;
  std::size_t surface_count_ = 0;
  ovanti_mix::MixPlan plan_;

 protected:
  // Tests hold live values directly.
  LiveMix live_mix_;

 private:
  mixes::Crossings crossings_;
  std::map<std::string, float, std::less<>> replays_gains_;
  std::vector<std::string> strip_skips_;
  std::vector<control::mapping::Saved> mappings_;
  std::vector<std::string> osc_outputs_;
  LiveOuts::Outputs audio_outputs_;
  LiveOuts live_outs_;
  std::vector<PluginTarget> plugins_;
  std::map<std::pair<std::uint64_t, std::uint32_t>, float> plugin_values_;
  control::offers::Offered offered_;
  std::map<std::string, float, std::less<>> knob_values_;
  std::optional<std::pair<std::string, Instant>> armed_;
  control::swap::VideoSetup video_setup_;
  control::swap::LiveVideo live_video_;
  std::shared_ptr<zelmor_video::live::hub::VideoLive> video_;
  bool recording_ = true;
  bool direct_video_ = false;
  // A bound video parameter's value: into its cell when it has one, else
  // by its path for the router to write.
  void video_value(targets::Video& target, float value, Applied& applied);
  // The move's scratch lists, kept so that a move allocates nothing.
  std::vector<std::pair<const Target*, float>> driven_;
  // The controls one OSC message moves, kept from message to message.
  std::vector<std::size_t> matched_;
  std::vector<std::pair<Instant, Swap>> due_;
  std::vector<RouteWrite> video_writes_;
  std::vector<Target> latched_;
  std::vector<std::pair<Target, std::vector<Sample>>> samples_;
  std::vector<std::string> held_actions_;
  std::vector<Swap> heard_swaps_;
  std::uint64_t generation_ = 0;
  bool dirty_ = true;
  bool blink_ = false;
  bool looks_pending_ = false;
};

// The router's name for its engine.
using LiveEngine = Engine;

}  // namespace zelmor::router
