// The engine's tables and its intake: compiling mapping rows into bound
// targets, resolving picks, and taking the sync settings and output lists.
#include "ovanti-zelmor/live/router/engine/engine.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "ovanti-osc/pattern.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::router {

namespace act = control::action;
namespace st = zelmor_api::state;
using zelmor_api::control::MappingRow;

// True when no list has an entry and no flag or value is set. A field added to `Applied` has to be
// tested here too, or a result carrying nothing else would pass for empty.
bool Applied::empty() const {
  return sends.empty() && row_sends.empty() && plugin_writes.empty() && video_values.empty() &&
         video_releases.empty() && vibe_switches.empty() && layer_switches.empty() &&
         routing_switches.empty() && knob_values.empty() && swaps.empty() && video_writes.empty() &&
         fired.empty() && !mix_changed && !mix_value && !monitor_changed && !outs_changed && !video_rang;
}

// Lets an address into the chain once and answers false when it comes round again, so a chain that
// leads back to itself can be stopped. Addresses are compared as exact text.
bool Chain::enter(std::string_view address) {
  if (std::ranges::find(entered, address) != entered.end()) return false;
  entered.emplace_back(address);
  return true;
}

// Takes the local hub's prefix off a channel id: "local·deck" gives "deck", while an id of another
// hub comes back whole. The dot is two bytes in UTF-8, so seven bytes go. The result is a view
// into `id` and lives no longer than its text.
std::string_view action_name(std::string_view id) {
  constexpr std::string_view local = "local\u00b7";
  const std::size_t dot = id.find("\u00b7");
  if (dot == 5 && id.starts_with(local)) return id.substr(local.size());
  return id;
}

// `surfaces` may be null; `compile` and `refresh_surfaces` then leave the surface part out.
Engine::Engine(std::shared_ptr<surfaces::Surfaces> surfaces) : surfaces_(std::move(surfaces)) {}

// Finds the channel an action means. A number counts from 1 over the inputs that count as strips,
// so 0 finds nothing; a name must match an input's label exactly.
std::optional<std::string> Engine::pick(const act::Pick& p) const {
  if (const auto* n = std::get_if<std::uint64_t>(&p.which)) {
    std::uint64_t seen = 0;
    for (const ovanti_mix::MixInput& in : plan_.inputs) {
      // The plan knows what crosses into `main`, an app's own channel by its tap.
      if (!in.main && !in.main_muted) continue;
      // Split taps are passed over without being counted. With inputs A, B and C, where B is a
      // split tap, number 2 is C.
      if (std::ranges::find(strip_skips_, in.label) != strip_skips_.end()) continue;
      if (++seen == *n) return in.label;
    }
    return std::nullopt;
  }
  // A name without the dot is taken as a channel of this machine. Unlike a number, a name also
  // finds inputs that the count passes over.
  const std::string& name = std::get<std::string>(p.which);
  const std::string id =
      name.find("\u00b7") != std::string::npos ? name : st::channel_id(st::LOCAL_HUB, name);
  for (const ovanti_mix::MixInput& in : plan_.inputs)
    if (in.label == id) return id;
  return std::nullopt;
}

std::optional<std::string> Engine::pick_output(const std::vector<std::string>& names,
                                               const act::Pick& p) const {
  if (const auto* n = std::get_if<std::uint64_t>(&p.which)) {
    // Numbers start at 1. Zero is turned away first, as `*n - 1` would wrap round on an unsigned
    // value.
    if (*n == 0 || *n > names.size()) return std::nullopt;
    return names[*n - 1];
  }
  const std::string& name = std::get<std::string>(p.which);
  if (std::ranges::find(names, name) == names.end()) return std::nullopt;
  return name;
}

// The pointer goes into `plugins_` and is good until `set_plugins` replaces that list.
const Engine::PluginTarget* Engine::plugin_of(std::uint64_t key) const {
  auto it = std::ranges::find_if(plugins_, [&](const PluginTarget& p) { return p.key == key; });
  return it == plugins_.end() ? nullptr : &*it;
}

const zelmor_api::plugins::PluginParam* Engine::param_of(std::uint64_t key, std::uint32_t id) const {
  const PluginTarget* plugin = plugin_of(key);
  if (!plugin) return nullptr;
  auto it = std::ranges::find_if(plugin->params, [&](const auto& p) { return p.id == id; });
  return it == plugin->params.end() ? nullptr : &*it;
}

// Binds an action to what exists right now. A mix, output, plug-in, layer or knob that cannot be
// found gives `Deaf`, so the row keeps its binding without effect. The answer ages with the
// settings, which is why `set_sync`, `set_outputs`, `set_audio_outs` and `set_plugins` mark the
// tables dirty.
Target Engine::resolve(const act::Action& action) const {
  using namespace targets;
  return std::visit(
      [&](const auto& a) -> Target {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, act::Mix>) {
          auto id = pick(a.input);
          if (!id) return Deaf{};
          if (a.mix.is_main()) return Mix{*id, std::nullopt, a.param};
          const mixes::UserMix* user = crossings_.user_mix(*a.mix.named);
          // A user's mix carries just the channels it holds a gain for; any other channel is deaf
          // in it.
          if (!user || !user->gains.contains(*id)) return Deaf{};
          return Mix{*id, *a.mix.named, a.param};
        } else if constexpr (std::is_same_v<A, act::Osc>) {
          auto out = pick_output(osc_outputs_, a.output);
          if (!out) return Deaf{};
          return Osc{*out, a.address};
        } else if constexpr (std::is_same_v<A, act::Out>) {
          std::vector<std::string> names;
          for (const auto& [name, muted] : audio_outputs_) names.push_back(name);
          auto out = pick_output(names, a.output);
          if (!out) return Deaf{};
          return Out{*out};
        } else if constexpr (std::is_same_v<A, act::Plugin>) {
          // The action names a slot, but the target stores the plug-in's key, by which
          // `plugin_values_` is looked up. Both the slot and the parameter have to match.
          for (const PluginTarget& p : plugins_)
            if (p.slot == a.slot &&
                std::ranges::any_of(p.params, [&](const auto& q) { return q.id == a.param; }))
              return Plugin{p.key, a.param};
          return Deaf{};
        } else if constexpr (std::is_same_v<A, act::Video>) {
          // A video target is never deaf: its text is kept even when there is no video or no
          // parameter, and then the cell stays unset.
          Video v{act::Action(a).text()};
          if (video_ && a.param) {
            v.registered = video_->live()->registrations();
            v.cell = video_->live()->cell(zelmor_video::live::Family::controller, v.text);
          }
          return v;
        } else if constexpr (std::is_same_v<A, act::LayerSwitch>) {
          namespace ly = zelmor_api::layers;
          const std::string_view word = a.target.word();
          // Vibes and routings have target types of their own; every other layer shares one that
          // also carries which layer it is. A word that leads nowhere falls through to `Deaf`.
          if (a.layer == ly::Layer::vibe) {
            if (auto name = offered_.vibe_to(word)) return Vibe{*name};
          } else if (a.layer == ly::Layer::routing) {
            if (auto name = offered_.routing_to(word)) return Routing{*name};
          } else if (auto name = offered_.switch_to(a.layer, word)) {
            return targets::Layer{*name, a.layer};
          }
          return Deaf{};
        } else if constexpr (std::is_same_v<A, act::Knob>) {
          if (std::ranges::find(offered_.knobs, a.name) == offered_.knobs.end()) return Deaf{};
          return Knob{a.name};
        } else if constexpr (std::is_same_v<A, Swap>) {
          return a;
        } else {
          // Whatever action type is not named above ends up as a latch, so a new type needs its
          // own branch or it will silently become one.
          return targets::Latch{};
        }
      },
      static_cast<const act::Action::variant&>(action));
}

namespace {
// A table's controls by their text: the first of equal texts, as a search
// from the front finds it.
using ControlIndex = std::unordered_map<std::string_view, std::size_t>;
// The keys are views into `controls`, so that vector must stay unchanged while the index is in
// use.
ControlIndex index_of(const std::vector<std::string>& controls) {
  ControlIndex index;
  index.reserve(controls.size());
  for (std::size_t c = 0; c < controls.size(); ++c) index.emplace(controls[c], c);
  return index;
}
}  // namespace

// Fills `table.bounds` and `table.actions` from the rows. The table's kind, name and complete list
// of controls must be set beforehand, since bindings refer to controls by position.
void Engine::bind(std::vector<Table>& old, Table& table, const std::vector<MappingRow>& rows) {
  const Table* before = nullptr;
  for (const Table& t : old)
    if (t.kind == table.kind && t.name == table.name) {
      before = &t;
      break;
    }
  // Rows find their control by its text, and their old binding among the
  // old table's bindings of the same control (sorted by control): a table
  // of some hundred rows is bound in one pass, not rows times controls.
  const ControlIndex index = index_of(table.controls);
  for (const MappingRow& row : rows) {
    auto at = index.find(row.control);
    // A row for a control the table lacks, or with an action that does not parse, is passed over
    // and the remaining rows are still bound.
    if (at == index.end()) continue;
    auto parsed = act::Action::parse(row.action);
    if (!parsed) continue;
    Bound b;
    b.control = at->second;
    b.target = resolve(*parsed);
    b.action = parsed->text();
    b.response = row.response.value_or(parsed->default_response());
    if (row.range) {
      b.low = (*row.range)[0];
      b.high = (*row.range)[1];
    }
    b.curve = row.curve.value_or(Curve::linear);
    b.relative = row.relative;
    // Set when the row gives a range or a curve, even if the values equal the defaults.
    b.scaled = row.range.has_value() || row.curve.has_value();
    if (before) {
      for (const Bound& o : std::ranges::equal_range(before->bounds, b.control, {}, &Bound::control))
        if (o.target == b.target) {
          b.engaged = o.engaged;
          b.driven = o.driven;
          b.seen = o.seen;
          b.sent = o.sent;
          break;
        }
    }
    table.bounds.push_back(std::move(b));
  }
  // Looking up bindings by control relies on this order, here and at the next compile. The sort is
  // stable, so several rows of one control keep the order they were written in.
  std::ranges::stable_sort(table.bounds, {}, &Bound::control);
  table.actions.assign(table.controls.size(), {});
  for (const MappingRow& row : rows) {
    auto at = index.find(row.control);
    // Takes the action's text as written, also from rows that failed to parse and so have no
    // binding.
    if (at != index.end()) table.actions[at->second].push_back(row.action);
  }
}

// Rebuilds the tables if the settings or the claimed surfaces changed since the last time, and
// otherwise returns at once. Live state such as last values, pressed controls and the latch is
// carried over from the old tables.
void Engine::compile() {
  // Read before the list is fetched: if the surfaces change in between, the stored number is the
  // older one and the next call compiles again.
  const std::uint64_t g = surfaces_ ? surfaces_->generation() : 0;
  if (!dirty_ && g == generation_) return;
  std::vector<surfaces::Claimed> claimed;
  if (surfaces_) {
    auto list = surfaces_->try_list();
    // The list cannot be had at the moment. Nothing has been touched yet, so the old tables stay
    // in use and a later call tries again.
    if (!list) return;
    claimed = std::move(*list);
  }
  generation_ = g;
  dirty_ = false;
  std::vector<Table> old = std::exchange(tables_, {});

  for (const surfaces::Claimed& surface : claimed) {
    Table t;
    t.name = surface.name;
    t.kind = Table::Kind::surface;
    t.prefix = "/zelmor/local/surface/" + surface.name + "/";
    for (const ovanti_surface::Control& c : surface.layout.controls) {
      t.controls.push_back(c.path);
      t.kinds.push_back(c.kind);
      t.rings.push_back(c.ring);
    }
    auto saved = std::ranges::find_if(mappings_, [&](const auto& m) { return m.name == surface.name; });
    // A surface without a saved mapping gets the default rows of its model.
    const std::vector<MappingRow> rows = saved != mappings_.end()
                                             ? control::mapping::with_resets(surface.layout, saved->rows)
                                             : control::mapping::default_rows(surface.model, surface.name);
    bind(old, t, rows);
    t.last.assign(t.controls.size(), std::nullopt);
    for (const Table& o : old) {
      if (o.kind != Table::Kind::surface || o.name != t.name) continue;
      // Surface controls come from the layout, so values are carried over by position, as far as
      // both tables reach.
      for (std::size_t i = 0; i < t.last.size() && i < o.last.size(); ++i) t.last[i] = o.last[i];
      for (std::size_t i : o.pressed)
        if (i < t.controls.size()) t.pressed.push_back(i);
      // The latch stays on only while some binding can still switch it off; without that check,
      // removing the latch row would leave it stuck.
      t.latch_on = o.latch_on && std::ranges::any_of(t.bounds, [](const Bound& b) {
                     return std::holds_alternative<targets::Latch>(b.target);
                   });
      break;
    }
    t.states.resize(t.controls.size());
    // Controls beyond the surface's slots keep the default state.
    for (std::size_t i = 0; i < t.states.size() && i < surface.slots.size(); ++i)
      t.states[i] = {surface.slots[i].value, surface.slots[i].moved, surface.slots[i].waiting};
    tables_.push_back(std::move(t));
  }
  // Surfaces are put in first, so positions below this count are surfaces and those from it on are
  // OSC tables.
  surface_count_ = tables_.size();

  for (const control::mapping::Saved& m : mappings_) {
    // Mappings of surface models are skipped here; the loop above finds them by name once the
    // surface is claimed.
    if (m.model != "osc" && !(m.model == "local" && m.name == "local")) continue;
    Table t;
    t.name = m.name;
    t.kind = Table::Kind::osc;
    std::unordered_set<std::string_view> seen;
    // Several rows may name one control. It is listed once, at its first row, because `matching`
    // counts on distinct controls.
    for (const MappingRow& row : m.rows)
      if (seen.insert(row.control).second) t.controls.push_back(row.control);
    // Has to follow the last addition to `controls`, as it stores positions and sorts by the
    // texts.
    t.index_controls();
    t.kinds.assign(t.controls.size(), ovanti_surface::ControlKind::fader());
    t.rings.assign(t.controls.size(), false);
    t.states.resize(t.controls.size());
    bind(old, t, m.rows);
    t.last.assign(t.controls.size(), std::nullopt);
    for (const Table& o : old) {
      if (o.kind != Table::Kind::osc || o.name != t.name) continue;
      const ControlIndex before = index_of(o.controls);
      // These controls come from the rows and move when a row is added or removed, so last values
      // are matched by text. If "/a", "/b" shrinks to "/b", the value at position 1 moves to
      // position 0.
      for (std::size_t i = 0; i < t.controls.size(); ++i) {
        auto at = before.find(t.controls[i]);
        if (at != before.end()) t.last[i] = o.last[at->second];
      }
      break;
    }
    tables_.push_back(std::move(t));
  }

  // A latched target is let go once no binding in any table points to it.
  std::erase_if(latched_, [&](const Target& held) {
    return std::ranges::none_of(tables_, [&](const Table& t) {
      return std::ranges::any_of(t.bounds, [&](const Bound& b) { return b.target == held; });
    });
  });
  refresh_surfaces();
}

// Splits the controls into plain addresses, found by binary search, and patterns, which have to be
// tried one by one. Both lists hold positions in `controls`.
void Table::index_controls() {
  literals.clear();
  patterned.clear();
  for (std::size_t c = 0; c < controls.size(); ++c) {
    // Every other byte of a pattern matches only itself.
    if (controls[c].find_first_of("*?[{") == std::string::npos)
      literals.push_back(c);
    else
      patterned.push_back(c);
  }
  std::ranges::sort(literals, [&](std::size_t a, std::size_t b) { return controls[a] < controls[b]; });
}

void Table::matching(std::string_view address, std::vector<std::size_t>& out) const {
  out.clear();
  auto at = std::ranges::lower_bound(literals, address, std::less<>{},
                                     [&](std::size_t c) { return std::string_view(controls[c]); });
  // Controls are distinct: one literal at most.
  if (at != literals.end() && controls[*at] == address) out.push_back(*at);
  for (std::size_t c : patterned)
    if (ovanti_osc::pattern::matches(controls[c], address)) out.push_back(c);
  if (out.size() > 1) std::ranges::sort(out);
}

// Compiles first, so the table fits the current settings. The pointer is good until a later
// compile rebuilds the tables.
const Table* Engine::osc_table(std::string_view name) {
  compile();
  for (const Table& t : tables_)
    if (t.kind == Table::Kind::osc && t.name == name) return &t;
  return nullptr;
}

// `table` must be a valid position and is not checked; a control past the end gives null.
const surfaces::SurfaceTables::State* Engine::state(std::size_t table, std::size_t control) const {
  const Table& t = tables_[table];
  return control < t.states.size() ? &t.states[control] : nullptr;
}

const std::vector<std::string>* Engine::actions(std::size_t table, std::size_t control) const {
  const Table& t = tables_[table];
  return control < t.actions.size() ? &t.actions[control] : nullptr;
}

void Engine::refresh_surfaces() {
  if (!surfaces_) return;
  bool changed = false;
  // The attempt may not get through. `looks_pending_` then remembers that the surfaces still have
  // to be refreshed.
  const bool done = surfaces_->try_with(*this, changed);
  if (changed) surfaces_->looks_moved();
  looks_pending_ = !done;
}

// ---- intake ----

void Engine::set_sync(const SyncState& sync) {
  ovanti_mix::MixPlan plan = mix_plan(sync);
  // Needs the old plan beside the new one, so it has to run before `plan_` is replaced. The video
  // settings below follow the same order.
  live_mix_.follow(plan_, plan);
  plan_ = std::move(plan);
  live_mix_.follow_mixes(sync.crossings);
  crossings_ = sync.crossings;
  replays_gains_ = sync.replays_gains;
  strip_skips_.clear();
  // Stored as full channel ids, the form in which `pick` compares them with the input labels.
  for (const std::string& name : sync.split_taps) strip_skips_.push_back(st::channel_id(st::LOCAL_HUB, name));
  mappings_ = sync.mappings;
  offered_ = sync.offered;
  for (RouteWrite& w : live_video_.follow(video_setup_, sync.video)) video_writes_.push_back(std::move(w));
  video_setup_ = sync.video;
  // The armed vibe is now the one in force, so nothing is left to switch to.
  if (armed_ && armed_->first == offered_.vibe) armed_.reset();
  set_plugins(sync.plugins);
  // The tables are rebuilt at the next `compile`, not here.
  dirty_ = true;
  refresh_surfaces();
}

// Takes over changed gains without a new plan. `sync` must already hold them, as the gains for
// `main` are read from it and not from the commands.
void Engine::set_gains(const SyncState& sync, const std::vector<command::Gain>& gains) {
  bool mixes = false;
  for (const command::Gain& g : gains) {
    if (g.mix == "replays") {  // only the monitor sums hear it
      put_replays_gain(g);
      continue;
    }
    if (g.mix != "main") {
      (void)crossings_.set_user_gain(g.mix, g.id, g.gain);
      mixes = true;
      continue;
    }
    for (ovanti_mix::MixInput& in : plan_.inputs) {
      if (in.label != g.id) continue;
      const float now = plan_gain(sync, in.label);
      // An unchanged saved gain leaves a live gain over it alone; only a real change lets the live
      // one go.
      if (now == in.gain) continue;
      in.gain = now;
      (void)live_mix_.let_go(in_main, in.label, LiveMix::Param::gain);
    }
  }
  // Once after the loop, however many gains of the users' mixes changed.
  if (mixes) live_mix_.follow_mixes(crossings_);
  refresh_surfaces();
}

// Changes a single gain in `main` and returns the edit to apply to the running mix. Unlike
// `set_gains` it works the value out from the command, so `sync` need not hold it yet. Nothing
// comes back when the gain is the same or no input has that id.
std::optional<ovanti_mix::ValueEdit> Engine::set_main_gain(const SyncState& sync, const command::Gain& g) {
  // What `plan_gain` reads once the gain is in `sync`: a replay's as given,
  // any other's made sane, unity when none is set.
  const auto parts = st::split_id(g.id);
  const bool replayed =
      parts && std::ranges::any_of(sync.replays, [&](const Playing& p) { return p.hub == parts->hub; });
  // With 0.5 in the plan and a command that unsets the gain, this gives 1.0, and the edit carries
  // 1.0 for that input.
  const float gain = !g.gain ? 1.0f : replayed ? *g.gain : st::sane_gain(*g.gain);
  for (std::size_t i = 0; i < plan_.inputs.size(); ++i) {
    ovanti_mix::MixInput& in = plan_.inputs[i];
    if (in.label != g.id) continue;
    if (in.gain == gain) return std::nullopt;
    in.gain = gain;
    (void)live_mix_.let_go(in_main, in.label, LiveMix::Param::gain);
    // With no live gain over it, the input sounds at its saved gain.
    return ovanti_mix::ValueEdit{i, in.slot, ovanti_mix::ValueEdit::Param::gain, gain};
  }
  return std::nullopt;
}

void Engine::put_replays_gain(const command::Gain& g) {
  if (g.gain)
    replays_gains_.insert_or_assign(g.id, *g.gain);
  else if (auto it = replays_gains_.find(g.id); it != replays_gains_.end())
    replays_gains_.erase(it);
}

// Tells whether a gain is a plain change of one send. Not so for `main`, a mix listed in
// `crossings_.live`, an unset gain in a user's mix, a channel that mix does not hold yet, or a
// send with a live value over it. A gain in "replays" qualifies even when unset, because it has a
// default.
bool Engine::carries_send(const command::Gain& g) const {
  if (g.mix == "main" || crossings_.live.contains(g.mix)) return false;
  if (g.mix == "replays") return true;
  if (!g.gain) return false;
  const mixes::UserMix* user = crossings_.user_mix(g.mix);
  if (user == nullptr || !user->gains.contains(g.id)) return false;
  return !live_mix_.sends().contains(LiveMix::Key{g.mix, g.id});
}

// Stores the gain first and then looks for an edit, so an empty result can still mean that the
// gain was saved.
std::optional<ovanti_mix::ValueEdit> Engine::set_send_gain(const SyncState& sync, const command::Gain& g) {
  float gain = 0.0f;
  if (g.mix == "replays") {
    put_replays_gain(g);
    gain = g.gain ? *g.gain : sync.replays_default(g.id);
  } else {
    if (!g.gain) return std::nullopt;
    gain = *g.gain;
    (void)crossings_.set_user_gain(g.mix, g.id, gain);
    live_mix_.saved_send(g.mix, g.id, gain);
  }
  const std::vector<std::string> monitored = monitored_mixes(sync);
  // A mix that is not monitored has no send sounding, so there is nothing to edit.
  if (std::ranges::find(monitored, g.mix) == monitored.end()) return std::nullopt;
  const std::optional<std::uint32_t> mix = crossings_.slot(g.mix);
  // The edit addresses the mix by its slot, which has to lie below `kSlotMixes`.
  if (!mix || *mix >= ovanti_mix::kSlotMixes) return std::nullopt;
  for (std::size_t i = 0; i < plan_.inputs.size(); ++i) {
    const ovanti_mix::MixInput& in = plan_.inputs[i];
    if (in.label != g.id) continue;
    // The monitor sum leaves a muted channel out: it sends nothing.
    const float value = crossings_.muted(g.mix, g.id) ? 0.0f : gain;
    return ovanti_mix::ValueEdit{i, in.slot, ovanti_mix::ValueEdit::Param::send, value, *mix};
  }
  return std::nullopt;
}

void Engine::set_outputs(const std::vector<std::string>& names) {
  // An equal list is ignored, which saves rebuilding every table.
  if (names == osc_outputs_) return;
  osc_outputs_ = names;
  dirty_ = true;
}

// The result tells whether the mutes held live changed, not whether the outputs did: new outputs
// with the same held mutes return false.
bool Engine::set_audio_outs(const LiveOuts::Outputs& outputs) {
  if (outputs == audio_outputs_) return false;
  const auto before = live_outs_.held();
  // Compares the old outputs with the new ones, so it must come before the assignment.
  live_outs_.follow(audio_outputs_, outputs);
  audio_outputs_ = outputs;
  dirty_ = true;
  refresh_surfaces();
  return before != live_outs_.held();
}

// False both for an output that cannot be found and for a mute that changes nothing held.
bool Engine::set_out_mute(const act::Pick& output, bool mute) {
  std::vector<std::string> names;
  for (const auto& [name, saved] : audio_outputs_) names.push_back(name);
  auto name = pick_output(names, output);
  if (!name) return false;
  const auto before = live_outs_.held();
  live_outs_.set(audio_outputs_, *name, mute);
  refresh_surfaces();
  return before != live_outs_.held();
}

// Takes the new plug-in list and decides for each parameter whether its live value survives.
// Parameters no longer listed lose theirs.
void Engine::set_plugins(const std::vector<PluginTarget>& plugins) {
  if (plugins == plugins_) return;
  std::map<std::pair<std::uint64_t, std::uint32_t>, float> next;
  for (const PluginTarget& p : plugins)
    for (const auto& q : p.params) {
      const auto key = std::pair{p.key, q.id};
      const auto* before = param_of(p.key, q.id);
      auto live = plugin_values_.find(key);
      // The live value stays as long as the saved one has not moved. Saved 0.5 and live 0.8:
      // another 0.5 keeps 0.8, while a saved 0.6 replaces it. `param_of` reads the old list here,
      // so `plugins_` is replaced after the loop.
      if (before && before->value == q.value && live != plugin_values_.end())
        next[key] = live->second;
      else
        next[key] = static_cast<float>(q.value);
    }
  plugin_values_ = std::move(next);
  plugins_ = plugins;
  dirty_ = true;
}

bool Engine::set_solo(std::string_view id, bool on) {
  if (!live_mix_.set_solo(plan_, id, on)) return false;
  refresh_surfaces();
  return true;
}

bool Engine::let_go_input(std::string_view id) {
  return live_mix_.let_go(in_main, id, LiveMix::Param::mute);
}

bool Engine::release_output(std::string_view dest) {
  return live_outs_.let_go(dest);
}

// Turns a plain value into the parameter's normal form before storing it. A parameter the engine
// does not know is ignored.
void Engine::store_param(std::uint64_t key, std::uint32_t param, double plain) {
  if (const auto* p = param_of(key, param))
    plugin_values_[{key, param}] = static_cast<float>(p->normal(plain));
}

// Composes the monitor plan as it will be under settings that are not in force yet. It works on a
// copy of the live mix, so the running state stays as it is.
ovanti_mix::MonitorPlan Engine::monitor_entering(const SyncState& entering) const {
  LiveMix copy = live_mix_;
  copy.follow_mixes(entering.crossings);
  const ovanti_mix::MixPlan plan = mix_plan(entering);
  return copy.compose_monitor(plan, monitor_plan_with(plan, entering, entering));
}

std::optional<float> Engine::mix_value(const targets::Mix& m) const {
  // A target without a mix name means `main`. The cast needs the action's parameters and
  // `LiveMix::Param` to keep matching values.
  return live_mix_.value(plan_, m.mix ? std::string_view(*m.mix) : in_main, m.channel,
                         static_cast<LiveMix::Param>(m.param));
}

// The current value behind a target, or none when it is unknown. Target kinds not tested here,
// such as vibes and latches, have no value to give.
std::optional<float> Engine::held(const Target& t) const {
  if (const auto* m = std::get_if<targets::Mix>(&t)) return mix_value(*m);
  if (const auto* p = std::get_if<targets::Plugin>(&t)) {
    auto it = plugin_values_.find({p->key, p->param});
    if (it == plugin_values_.end()) return std::nullopt;
    return it->second;
  }
  if (const auto* o = std::get_if<targets::Out>(&t)) {
    auto heard = live_outs_.heard(audio_outputs_, o->output);
    // Two layers: the outer one is empty for an unknown output, the inner one is the state itself,
    // given as 1 or 0.
    if (!heard) return std::nullopt;
    return *heard ? 1.0f : 0.0f;
  }
  if (const auto* k = std::get_if<targets::Knob>(&t)) {
    auto it = knob_values_.find(k->name);
    if (it == knob_values_.end()) return std::nullopt;
    return it->second;
  }
  return std::nullopt;
}

// A knob that was never set reads as 0 here, whereas `held` reports it as having no value.
float Engine::knob(std::string_view name) const {
  auto it = knob_values_.find(name);
  return it == knob_values_.end() ? 0.0f : it->second;
}

}  // namespace zelmor::router
