// The store's plug-in slots as the audio engine runs them: the chain layout
// with each output's compensation delay and each mix's limiter, and the path
// latency the router aligns to; the engine part hands them over.
#include "ovanti-zelmor/control_plane/plane/store.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-zelmor/audio/plugins/service.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/live/router/rtp_targets/rtp_targets.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/plugins/plugins.hpp"

namespace zelmor::plane::parts {

void Plugins::set_hosting(plugins::Hosting hosting) {
  hosting.channels = std::max(hosting.channels, 1u);
  // The old object is replaced whole, so a pointer `hosting()` gave earlier must not be used after
  // this call.
  hosting_ = std::make_shared<const plugins::Hosting>(std::move(hosting));
}

std::expected<std::size_t, ovanti_api::ApiError> Plugins::index(std::string_view name) const {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].name == name) return i;
  std::string names;
  for (const auto& s : slots_) names += (names.empty() ? "" : ", ") + s.name;
  return std::unexpected(refusal::invalid(fmt::format("no plugin slot {}; slots: {}", refusal::q(name), names)));
}

Plugins::Slot* Plugins::find(std::string_view name) {
  auto at = std::ranges::find_if(slots_, [&](const Slot& s) { return s.name == name; });
  return at != slots_.end() ? &*at : nullptr;
}

const Plugins::Slot* Plugins::find(std::string_view name) const {
  auto at = std::ranges::find_if(slots_, [&](const Slot& s) { return s.name == name; });
  return at != slots_.end() ? &*at : nullptr;
}

// Keys stand only in `runs_`, so the key leads to a name and the name to the slot. A run whose
// slot is not in the list gives null.
Plugins::Slot* Plugins::of_key(std::uint64_t key) {
  for (auto& [name, run] : runs_)
    if (run.key == key) return find(name);
  return nullptr;
}

void Plugins::insert(std::size_t at, Slot slot) {
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(std::min(at, slots_.size())), std::move(slot));
}

bool Plugins::erase(std::string_view name) {
  return std::erase_if(slots_, [&](const Slot& s) { return s.name == name; }) != 0;
}

// The target position counts in the list without the moving slot: with a, b, c, moving a to 2
// first leaves b, c and then gives b, c, a. An unknown name changes nothing.
void Plugins::move_to(std::string_view name, std::size_t to) {
  auto at = std::ranges::find_if(slots_, [&](const Slot& s) { return s.name == name; });
  if (at == slots_.end()) return;
  // Moved out before the erase, which destroys the element `at` points to.
  Slot moving = std::move(*at);
  slots_.erase(at);
  insert(std::min(to, slots_.size()), std::move(moving));
}

void Plugins::into_chain(Slot slot, std::optional<std::size_t> index) {
  // List positions of the slots at the same point, as a chain's slots need not be neighbours in
  // the list.
  std::vector<std::size_t> chain;
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].point() == slot.point()) chain.push_back(i);
  std::size_t at = slots_.size();
  // With the chain at list positions 1 and 4, index 1 inserts at 4, before the chain's second
  // slot; index 7, or none, inserts at 5, just behind its last.
  if (!chain.empty()) at = index && *index < chain.size() ? chain[*index] : chain.back() + 1;
  insert(at, std::move(slot));
}

void Plugins::replace(Slot slot, std::optional<std::size_t> index) {
  Slot* old = find(slot.name);
  // Overwriting in place keeps the list position, and so the order within the chain.
  if (old != nullptr && !index && old->point() == slot.point()) {
    *old = std::move(slot);
    return;
  }
  // The old slot goes first, so `index` counts among the slots that remain in the chain. `old`
  // points nowhere valid from here on.
  if (old != nullptr) erase(slot.name);
  into_chain(std::move(slot), index);
}

void Plugins::repoint(Slot& slot, const Placed& placed) {
  slot.channel = placed.point.channel;
  slot.mix = placed.point.mix;
  slot.output = placed.point.output;
  // The run is looked up by name because `slot` may be a copy. Both must change: `send_chains`
  // places a running plug-in by its run's address, not by the slot's point.
  if (Run* running = run(slot.name)) running->at = placed.at;
}

const Plugins::Run* Plugins::run(std::string_view name) const {
  auto at = runs_.find(name);
  return at != runs_.end() ? &at->second : nullptr;
}

Plugins::Run* Plugins::run(std::string_view name) {
  auto at = runs_.find(name);
  return at != runs_.end() ? &at->second : nullptr;
}

std::optional<std::uint64_t> Plugins::drop_run(std::string_view name) {
  auto at = runs_.find(name);
  if (at == runs_.end()) return std::nullopt;
  // Read before the erase, which ends the life of the run it stands in.
  const std::uint64_t key = at->second.key;
  runs_.erase(at);
  return key;
}

// With one cause given twice, then a good read, then the same cause again, the answers are true,
// false, false, true: the good read forgets what was told.
bool Plugins::editor_read_news(std::string_view name, std::optional<std::string> why) {
  auto at = editor_read_told_.find(name);
  if (!why) {
    if (at != editor_read_told_.end()) editor_read_told_.erase(at);
    return false;
  }
  if (at != editor_read_told_.end() && at->second == *why) return false;
  editor_read_told_.insert_or_assign(std::string(name), std::move(*why));
  return true;
}

// Nothing is counted up here: with `keys_` at 7, two names that do not run are both told 8 until
// `note_key` or `next_key` moves the count.
std::uint64_t Plugins::key_for(std::string_view name) const {
  const Run* r = run(name);
  return r != nullptr ? r->key : keys_ + 1;
}

bool Plugins::output(std::string_view slot, std::uint32_t id) const {
  const Run* r = run(slot);
  // A slot that does not run has no known outputs, so the answer is false for each of its
  // parameters.
  return r != nullptr && std::ranges::find(r->outputs, id) != r->outputs.end();
}

Plugins::Values Plugins::values(const Slot& slot) const {
  Values out;
  for (const zelmor_api::plugins::PluginParam& p : slot.params)
    if (!output(slot.name, p.id)) out.emplace_back(p.id, p.plain(p.value));
  return out;
}

const std::vector<std::uint8_t>* Plugins::kept(std::string_view name) const {
  auto at = kept_.find(name);
  return at != kept_.end() ? &at->second : nullptr;
}

void Plugins::forget_kept(std::string_view name) {
  if (auto at = kept_.find(name); at != kept_.end()) kept_.erase(at);
}

// An answer of another kind stays where it is, for the operation it belongs to or for
// `take_answer`.
std::optional<LoadAnswer> Plugins::take_load() {
  auto* load = std::get_if<LoadAnswer>(&answer_);
  if (load == nullptr) return std::nullopt;
  // `load` points into `answer_`, so its content is moved out before the variant is reset.
  LoadAnswer taken = std::move(*load);
  answer_ = std::monostate{};
  // The name was reserved while the load was out; taking the answer frees it for other loads.
  release(taken.slot);
  return taken;
}

std::optional<EditorAnswer> Plugins::take_editor() {
  auto* editor = std::get_if<EditorAnswer>(&answer_);
  if (editor == nullptr) return std::nullopt;
  EditorAnswer taken = std::move(*editor);
  answer_ = std::monostate{};
  return taken;
}

std::optional<StatesAnswer> Plugins::take_states() {
  auto* states = std::get_if<StatesAnswer>(&answer_);
  if (states == nullptr) return std::nullopt;
  StatesAnswer taken = std::move(*states);
  answer_ = std::monostate{};
  return taken;
}

void Plugins::put_prepared(LoadsAnswer loads) {
  for (PreparedLoad& load : loads.loads) prepared_.push_back(std::move(load));
}

// Matches on the slot, the plug-in's path, id and format, the state and the parameters. A load
// prepared with other parameters is not used and stays in the list.
std::optional<LoadAnswer> Plugins::take_prepared(const plugins::LoadRequest& load) {
  // Loads that came as the request's own answer join those prepared earlier, so one search covers
  // both. `answer_` is then empty, and a second call does not add them twice.
  if (auto* loads = std::get_if<LoadsAnswer>(&answer_)) {
    put_prepared(std::move(*loads));
    answer_ = std::monostate{};
  }
  auto same = std::ranges::find_if(prepared_, [&](const PreparedLoad& p) {
    const plugins::LoadRequest& a = p.asked;
    return a.slot == load.slot && a.plugin.path == load.plugin.path && a.plugin.id == load.plugin.id &&
           a.plugin.format == load.plugin.format && a.state == load.state && a.params == load.params;
  });
  if (same == prepared_.end()) return std::nullopt;
  // The answer leaves with its entry, so one prepared instance can serve one load only. Of several
  // equal ones, the earliest goes first.
  LoadAnswer taken = std::move(same->answer);
  prepared_.erase(same);
  return taken;
}

std::optional<LoadAnswer> Plugins::take_prepared_named(std::string_view slot) {
  if (auto* loads = std::get_if<LoadsAnswer>(&answer_)) {
    put_prepared(std::move(*loads));
    answer_ = std::monostate{};
  }
  // Only the slot name counts here; the plug-in, state and parameters may differ from what the
  // caller would ask now.
  auto same = std::ranges::find_if(prepared_, [&](const PreparedLoad& p) { return p.asked.slot == slot; });
  if (same == prepared_.end()) return std::nullopt;
  LoadAnswer taken = std::move(same->answer);
  prepared_.erase(same);
  return taken;
}

std::vector<PreparedLoad> Plugins::take_unused() {
  // Loads still in `answer_` are gathered too, so the caller gets those no operation looked at as
  // well.
  if (auto* loads = std::get_if<LoadsAnswer>(&answer_)) {
    put_prepared(std::move(*loads));
    answer_ = std::monostate{};
  }
  return std::exchange(prepared_, {});
}

// Releasing a name that was not reserved does nothing.
void Plugins::release(std::string_view slot) {
  if (auto at = loading_.find(slot); at != loading_.end()) loading_.erase(at);
}

Wanted* Plugins::wanted(std::string_view slot) {
  auto at = wanted_.find(slot);
  return at != wanted_.end() ? &at->second : nullptr;
}

std::optional<Wanted> Plugins::take_wanted(std::string_view slot) {
  auto at = wanted_.find(slot);
  if (at == wanted_.end()) return std::nullopt;
  // Taking removes the entry, so what a slot waits for lands once; a later `want` starts anew.
  Wanted taken = std::move(at->second);
  wanted_.erase(at);
  return taken;
}

std::vector<std::string> Plugins::wanting() const {
  std::vector<std::string> names;
  for (const auto& [name, wanted] : wanted_) names.push_back(name);
  return names;
}

}  // namespace zelmor::plane::parts

namespace zelmor::plane {
namespace {

// Turns a point as the state names it into the engine's address. None means the channel has no key
// or the mix no slot at present, or that the point names nothing; callers then leave the insert
// out.
std::optional<ovanti_mix::InsertAt> insert_at(const zelmor_api::plugins::ChainPoint& point,
                                              const channels::Hubs& hubs, const mixes::Crossings& crossings) {
  if (point.channel) {
    auto key = hubs.key_of(*point.channel);
    if (!key) return std::nullopt;
    return ovanti_mix::InsertAt::channel(static_cast<std::int32_t>(*key));
  }
  if (point.mix) {
    // The main mix has an address of its own and is not looked up among the crossings.
    if (*point.mix == "main") return ovanti_mix::InsertAt::main();
    auto slot = crossings.slot(*point.mix);
    if (!slot) return std::nullopt;
    return ovanti_mix::InsertAt::mix(*slot);
  }
  if (point.output) return ovanti_mix::InsertAt::output(router::output_key(*point.output));
  return std::nullopt;
}

}  // namespace

// The plug-in parts of the sync state: each channel's chain latency, the
// longest output path's, and the slots the live control engine drives;
// true when any changed.
bool parts::Plugins::to_sync(Sync& sync, const HubState& state) const {
  bool changed = false;
  // Each channel's chain counts in that channel's alignment: its running
  // slots' latencies, each rounded to whole ms before they are summed.
  std::map<std::string, std::uint32_t, std::less<>> channels;
  // Running slots of 3 and 5 ms on one channel give 8. A channel without a running slot gets no
  // entry, and slots on mixes and outputs are not counted here.
  for (const zelmor_api::plugins::PluginSlot& slot : slots())
    if (slot.running() && slot.channel) channels[*slot.channel] += slot.latency_ms;
  // Written only on a difference, so that the result tells the caller of real changes alone.
  if (channels != sync.router.path_latency) {
    sync.router.path_latency = std::move(channels);
    changed = true;
  }
  const std::uint32_t path = zelmor_api::plugins::path_latency_ms(slots(), model::audio_outputs(state));
  if (path != sync.router.path_latency_ms) {
    sync.router.path_latency_ms = path;
    changed = true;
  }
  // The slots the live control engine can drive: those playing now. A
  // parameter keeps the value it was given here until the plug-in itself
  // says another (`plugin_value_to_sync`): the engine hears the plane's own
  // sets directly and makes its own moves, and what the router reports of
  // those is always a little old.
  std::vector<sync::PluginTarget> targets;
  for (const zelmor_api::plugins::PluginSlot& slot : slots()) {
    if (slot.status != zelmor_api::plugins::PluginStatus::ready) continue;
    const Run* run = this->run(slot.name);
    // A target is known by its run's key, so a slot listed as ready without an instance is not
    // driven.
    if (run == nullptr) continue;
    sync::PluginTarget target{slot.name, slot.plugin.name.value_or(slot.plugin.id), run->key, slot.params};
    // Matched by key, not by name: a slot loaded again under its old key keeps the values known
    // here, while one with a new key starts from the slot's own.
    auto before = std::ranges::find_if(sync.router.plugins,
                                       [&](const sync::PluginTarget& t) { return t.key == target.key; });
    if (before != sync.router.plugins.end())
      for (zelmor_api::plugins::PluginParam& param : target.params) {
        auto was = std::ranges::find_if(before->params, [&](const auto& q) { return q.id == param.id; });
        // A parameter the earlier target did not have keeps the value the slot gives.
        if (was != before->params.end()) param.value = was->value;
      }
    targets.push_back(std::move(target));
  }
  // As known values were copied back above, a parameter that merely moved in the slots makes no
  // difference here; a slot added, removed or reordered does.
  if (targets != sync.router.plugins) {
    sync.router.plugins = std::move(targets);
    changed = true;
  }
  return changed;
}

// The one value is changed in place, which `to_sync` then carries over from target to target. An
// unknown slot or id changes nothing.
void parts::plugin_value_to_sync(Sync& sync, std::string_view slot, std::uint32_t id, double value) {
  for (sync::PluginTarget& target : sync.router.plugins) {
    if (target.slot != slot) continue;
    for (zelmor_api::plugins::PluginParam& param : target.params)
      if (param.id == id) param.value = value;
  }
}

// The part of the layout that needs no plug-in: output delays and mix limiters. `send_chains` adds
// the slots to it, and `set_audio` hands it over as it is.
ovanti_mix::ChainLayout Store::layout_beside() const {
  ovanti_mix::ChainLayout layout;
  for (const zelmor_api::plugins::OutputDelay& d : state().compensation) {
    if (d.delay_samples == 0) continue;
    layout.delays.push_back({ovanti_mix::InsertAt::output(router::output_key(d.output)), d.delay_samples});
  }
  for (const zelmor_api::state::Mix& mix : state().mixes) {
    std::optional<ovanti_mix::InsertAt> at;
    if (mix.name == "main") {
      at = ovanti_mix::InsertAt::main();
    } else if (auto slot = core_.sync().crossings.slot(mix.name)) {
      at = ovanti_mix::InsertAt::mix(*slot);
    }
    // A mix without a slot in the crossings has no address in the engine, so its limiter is left
    // out.
    if (!at) continue;
    const bool on = mix.limiter.on;
    // Decibels to a linear factor: a ceiling of 0 dB gives 1.0, and -6 dB about 0.501. A limiter
    // that is off is still listed, with gain 0 and its flag false.
    const float gain = on ? static_cast<float>(std::pow(10.0, mix.limiter.ceiling_db / 20.0)) : 0.0F;
    layout.limiters.push_back({*at, on, gain});
  }
  return layout;
}

// Builds the whole layout anew on each call, with the slots pushed in list order. Without a
// running engine it returns at once, and `inserts` is not handed on.
void Store::send_chains(ovanti_mix::NewInserts inserts) {
  if (!engine_.running()) return;
  ovanti_mix::ChainLayout layout = layout_beside();
  for (const zelmor_api::plugins::PluginSlot& slot : plugins_.slots()) {
    // A running plug-in plays on while a history move gives it its state.
    if (const parts::Plugins::Run* run = plugins_.run(slot.name)) {
      // The address kept with the run is used whatever the slot's status, so a slot listed as
      // loading with its old instance still there stays in the chain.
      layout.push(run->at, run->key, slot.bypass);
    } else if (slot.status != zelmor_api::plugins::PluginStatus::ready) {
      // A slot that neither runs nor is ready has no place in the chain yet.
      continue;
    } else if (auto at = insert_at(slot.point(), core_.hubs(), core_.sync().crossings)) {
      layout.push(*at, 0, slot.bypass);  // no instance: the chain runs without it
    }
  }
  engine_.hand(std::move(layout), std::move(inserts));
}

// The engine the chains are handed to; none: the layout is kept unsent.
void Store::set_audio(std::shared_ptr<ovanti_mix::AudioLink> audio) {
  // The mesh gets a copy of the pointer; the engine takes the original in the next line, after
  // which `audio` is empty.
  mesh_.set_audio(audio);
  engine_.set(std::move(audio), layout_beside());
  // Sent after the engine has its audio, since `send_chains` does nothing unless the engine runs.
  // No new instances go along.
  send_chains({});
}

// The plug-in host start-up made, with the audio it loads for; none: this
// hub hosts no plug-ins.
void Store::host_plugins(plugins::Hosting hosting) {
  // Comes first: the steps below reach the host through `plugins_`.
  plugins_.set_hosting(std::move(hosting));
  // A routing saved with running slots carries each one's state as its
  // plug-in gives it then.
  plugins_.set_state_ask([host = plugins_.host()](
                     const std::string& slot) -> std::expected<std::vector<std::uint8_t>, std::string> {
    // The ask holds its own share of the host, so the host lives at least as long as the ask does.
    auto saved = host->save_state(slot);
    if (!saved) return std::unexpected(saved.error().to_string());
    return std::move(*saved);
  });
  plugins_.host()->listen(news_.listen());
  // A new host is told where the beat is at once, and from then on as it moves.
  link_.forget_told();
  tell_transport();
  // Last, so that the host is already listened to and told the transport when the first loads are
  // asked for.
  start_routing_plugins();
}

std::expected<zelmor_api::plugins::PluginList, ApiError> ops::plugin_scan(
    Exec& exec, zelmor_api::ZelmorApiPluginScanParams params) {
  // A scan may probe bundles: it runs once the store is let go.
  std::shared_ptr<plugins::PluginHost> host;
  {
    // The lock ends with this block; the copied pointer keeps the host alive for the scan after
    // it.
    auto held = exec.lock();
    if (!held->plugins().host())
      return std::unexpected(ApiError::failed("this hub hosts no plugins (no audio sender)"));
    host = held->plugins().host();
  }
  // A `retry` left out counts as false.
  auto list = host->scan(params.retry.value_or(false));
  if (!list) return std::unexpected(ApiError::failed(list.error().to_string()));
  return std::move(*list);
}

}  // namespace zelmor::plane
