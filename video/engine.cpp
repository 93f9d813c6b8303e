/*
 * Keeps the running sources, mixes, input slots and looks in step with setups, finished shader
 * builds and live controls; the drawing itself is not done here. `set` rebuilds the lists by
 * moving matching old entries into new ones, then `wire_cells` attaches live cells and runs
 * `follow_swaps` once per mix. Entries refer to sources, slots and looks by index, so a list that
 * changes needs its indices worked out again, by `moved` for sources and by `Output::resolve` for
 * look inputs. Builds arrive through `take_programs` from the build thread, or through `reload`
 * without one, and both end in `Node::take` followed by `resolve`. Changes that need a new picture
 * are handed on through the mix's `redraw` flag.
 */
#include "video/engine.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-rt/log.hpp"

namespace zelmor_video::engine {

namespace {

constexpr std::string_view ENGINE_TARGET = "zelmor_video::engine";

// What a new setup has not taken yet of the old list: the first match is
// taken, so that the next match finds the next one. Each item moves once.
template <typename T>
class Leftovers {
 public:
  // `taken_` is sized from `items_`, since the parameter is already moved from; this needs
  // `items_` to stay declared before `taken_`.
  explicit Leftovers(std::vector<T> items) : items_(std::move(items)), taken_(items_.size(), false) {}
  template <typename Match>
  T* take(Match&& match) {
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (!taken_[i] && match(items_[i])) {
        taken_[i] = true;
        // The pointer leads into this object's own list, so the caller must move the item out
        // while the Leftovers still lives. What nobody took is destroyed with it.
        return &items_[i];
      }
    return nullptr;
  }

 private:
  std::vector<T> items_;
  std::vector<bool> taken_;
};

std::optional<std::size_t> find_src(const std::vector<Src>& srcs, std::string_view name) {
  for (std::size_t i = 0; i < srcs.size(); ++i)
    if (srcs[i].name == name) return i;
  return std::nullopt;
}

}  // namespace

float clamp_amount(float amount) {
  // NaN compares false with everything and would pass the lower bound, hence its own test. So NaN
  // and 0.003 give 0, 0.5 stays, and 1.7 gives 1.
  if (std::isnan(amount) || amount < 1.0F / 256) return 0;
  return std::min(amount, 1.0F);
}

Node Node::make(const gpu::Gpu& gpu, std::uint64_t id, NodeSetup setup, bool own_watch) {
  Node node;
  node.id = id;
  if (own_watch)
    node.watch.emplace(setup.path);
  else
    node.waits = true;
  node.amount = clamp_amount(setup.amount);
  node.last_amount = node.amount;
  // A look that starts at zero counts as idle from now, so raising it more than a second later
  // also sets `reset` in `follow_swaps`.
  if (node.amount == 0) node.idle_since = std::chrono::steady_clock::now();
  // The setup must be in place before the first build is taken below, because `take` binds the
  // program's parameters against `node.setup.params`.
  node.setup = std::move(setup);
  if (node.watch)
    if (auto built = node.watch->look(gpu)) node.take(std::move(*built));
  return node;
}

// Ends the waiting whether the build is good or failed. The inputs a look reads come from its
// program's header, so the callers run `Output::resolve` after this.
void Node::take(Built built) {
  waits = false;
  if (auto* ready = std::get_if<Ready>(&built)) {
    program = std::move(*ready);
    error.reset();
    const auto count = program->program.compiled.header.params.size();
    // The per-parameter state follows the new program's declarations; what was kept for the old
    // parameters would not line up with them.
    levels.assign(count, {});
    high.assign(count, false);
    amount_binds = {};
    bind_settings();
  } else {
    error = std::move(std::get<ShaderError>(built));
  }
}

// Searches by name once per declared parameter; the first setting of a name wins. A program
// declaring `size, speed` with a setup holding just `speed` gives `kNoSetting, 0`. Without a
// program the list stays empty and `setting` returns null for every index.
void Node::bind_settings() {
  settings.clear();
  if (!program) return;
  for (const auto& decl : program->program.compiled.header.params) {
    std::size_t at = 0;
    while (at < setup.params.size() && setup.params[at].name != decl.name) ++at;
    settings.push_back(at < setup.params.size() ? at : kNoSetting);
  }
}

// Needs the final slot and look lists, as it stores indices into them. An input takes its explicit
// bind if it has one, else a slot of its own name, else an earlier look of that name, else the
// chain picture. With one slot `cam`, the first look's inputs `cam, a, b` become slot 0, chain and
// none.
void Output::resolve() {
  needs_resolve = false;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    Node& node = nodes[k];
    node.reads.clear();
    node.depth_slot.reset();
    // A look without a program has no header to read inputs from; its reads stay empty until a
    // build is taken and this runs again.
    if (!node.program) continue;
    const auto& header = node.program->program.compiled.header;
    auto slot_named = [&](std::string_view name) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].setup.name == name) return i;
      return std::nullopt;
    };
    // `before` limits the search to looks ahead of the reader in the chain, so a look can never
    // read itself or a later one.
    auto look_named = [&](std::string_view name, std::size_t before) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < before; ++i)
        if (nodes[i].setup.name == name) return i;
      return std::nullopt;
    };
    bool chain_given = false;
    for (const auto& input : header.image_inputs()) {
      Read read;
      // An input with a bind does not fall through to the other rules: a bound name that fits
      // neither a slot nor an earlier look leaves the read at none.
      if (auto bound = node.setup.binds.find(input); bound != node.setup.binds.end()) {
        if (auto slot = slot_named(bound->second))
          read = {Read::From::Slot, *slot};
        else if (auto look = look_named(bound->second, k))
          read = {Read::From::Look, *look};
      } else if (auto slot = slot_named(input)) {
        read = {Read::From::Slot, *slot};
      } else if (auto look = look_named(input, k)) {
        read = {Read::From::Look, *look};
      } else if (!chain_given) {
        // The chain goes to the first input that nothing else claims; further unclaimed ones read
        // none.
        read = {Read::From::Chain, 0};
        chain_given = true;
      }
      node.reads.push_back(read);
    }
    if (header.depth) {
      // Depth comes from slots alone. A bind naming no slot leaves it unset, while no bind at all
      // means the first slot.
      if (auto bound = node.setup.binds.find(*header.depth); bound != node.setup.binds.end())
        node.depth_slot = slot_named(bound->second);
      else if (!slots.empty())
        node.depth_slot = 0;
    }
  }
}

bool Output::follow_swaps(const std::vector<Src>& sources, std::chrono::steady_clock::time_point now) {
  bool changed = false;
  for (auto& node : nodes) {
    // Taken from last turn's values before they are overwritten below; the idle handling depends
    // on seeing the change from on to off and back.
    const bool was_active = node.last_amount > 0 && !node.last_bypassed;
    node.amount = clamp_amount(node.setup.amount);
    if (node.amount_cell) {
      // The cell is told the setup's amount as its home position, then its live value overrides
      // that amount unless it is NaN.
      node.amount_cell->home.store(std::clamp(node.amount, 0.0F, 1.0F), std::memory_order_relaxed);
      const float live = node.amount_cell->value.load(std::memory_order_relaxed);
      if (!std::isnan(live)) node.amount = clamp_amount(live);
    }
    node.bypassed = false;
    if (node.program && node.program->program.own_amount) {
      const std::size_t i = *node.program->program.own_amount;
      const auto& decl = node.program->program.compiled.header.params.at(i);
      const ParamSetup* param = node.setting(i);
      const bool controller = param && std::holds_alternative<drive::Controller>(param->drive);
      // Only a fixed, controller or OSC drive can hold the look off.
      if (!param || controller || std::holds_alternative<drive::Fixed>(param->drive) ||
          std::holds_alternative<drive::Osc>(param->drive)) {
        // The setup's value is clamped to the declared range, and a parameter without a value
        // falls back to the declared default.
        float value = param && param->value ? decl.clamp(*param->value) : decl.default_;
        const auto* held = node.cell_of(i);
        live::Cell* cell = held ? held->get() : nullptr;
        if (cell && controller) {
          // `home` is the value as a position from 0 to 1, the reverse of the `scale` applied to
          // the live value below. A result that is not finite is not stored.
          const float home = decl.unscale(value);
          if (std::isfinite(home)) cell->home.store(std::clamp(home, 0.0F, 1.0F), std::memory_order_relaxed);
        }
        if (cell) {
          const float live = cell->value.load(std::memory_order_relaxed);
          if (!std::isnan(live)) value = decl.scale(live);
        }
        // The size counts, not the sign: -0.002 bypasses the look, -0.5 does not.
        node.bypassed = std::abs(value) < 1.0F / 256;
        if (i < node.program->values.size()) node.program->values[i] = value;
      }
    }
    // Idle time starts when the look goes off by either amount or bypass, and ends only when both
    // let it show. Off at 10.0 s and back at 10.8 s keeps its buffers; back at 11.5 s sets
    // `reset`. Raising the amount while still bypassed leaves the idle time running.
    if (node.amount > 0) {
      if (was_active && node.bypassed) {
        node.idle_since = now;
      } else if (!was_active && !node.bypassed) {
        if (node.idle_since && now - *node.idle_since > std::chrono::seconds(1)) node.reset = true;
        node.idle_since.reset();
      }
    } else if (was_active) {
      node.idle_since = now;
    }
    changed |= node.amount != node.last_amount || node.bypassed != node.last_bypassed;
    node.last_amount = node.amount;
    node.last_bypassed = node.bypassed;
  }

  for (auto& slot : slots) {
    if (!slot.cell) continue;
    const auto generation = slot.cell->generation.load(std::memory_order_acquire);
    if (generation == slot.generation) continue;
    auto reading = slot.cell->with([&](std::string_view name) { return find_src(sources, name); },
                                   slot.setup.source);
    // A busy cell is read again next turn.
    if (!reading) continue;
    // The generation of the reading is stored, not the one loaded above: the route may move
    // between the two, and the older number would make the next turn follow this same reading
    // again.
    slot.generation = reading->generation;
    changed = true;
    const bool fade = reading->fading && reading->beats > 0;
    const bool running = slot.fading != InputSlot::Fading::None;
    // A fade to the source already shown has nothing to blend. Its generation is already noted, so
    // it is not looked at again.
    if (fade && !running && reading->index == slot.src) continue;
    if (fade) {
      if (!running) {
        slot.from = slot.src;
        slot.from_fade = false;
      } else {
        // Fades on from where the interrupted fade was.
        std::swap(slot.fade_targets[0], slot.fade_targets[1]);
        slot.binds = {};
        slot.from.reset();
        slot.from_fade = true;
      }
      slot.fading = InputSlot::Fading::Starting;
      slot.length = reading->beats;
      slot.fade = 0.0F;
    } else {
      // A cut, or a fade of zero beats, also ends a fade that was still running.
      slot.fading = InputSlot::Fading::None;
      slot.fade.reset();
      slot.from.reset();
      slot.from_fade = false;
    }
    slot.src = reading->index;
  }

  // The main source is that of the first slot that has one: slots holding none, 2 and 0 give 2.
  std::optional<std::size_t> first;
  for (const auto& slot : slots)
    if (slot.src) {
      first = slot.src;
      break;
    }
  if (first != main) {
    main = first;
    // The shown frame, the held frame and the jitter history belong to the former main source and
    // must not pace the new one.
    last_shown.reset();
    held.reset();
    jitter.clear();
    redraw = true;
  } else if (changed) {
    redraw = true;
  }
  // Covers amounts, bypasses and routes. A main source found again after `set` cleared it sets
  // `redraw` without making this true.
  return changed;
}

Engine Engine::with_live(gpu::Gpu gpu, std::shared_ptr<live::Live> live) {
  Engine engine(std::move(gpu), std::move(live));
  // Made from the engine's own `gpu_`, as the argument has been moved from by now.
  engine.timing_ = timing::Timing::make(engine.gpu_->device);
  return engine;
}

void Engine::set(const Setup& setup) {
  // 1. Sources, matched by name; a kept one keeps its import state.
  std::vector<Src> old_srcs = std::exchange(srcs_, {});
  // Maps old source indices to new ones. Going from sources `a, b` to `b, c` gives none for 0 and
  // 0 for 1, so a slot that showed index 1 now shows index 0.
  std::vector<std::optional<std::size_t>> moved(old_srcs.size());
  std::vector<bool> taken(old_srcs.size(), false);
  srcs_.reserve(setup.sources.size());
  for (const auto& source : setup.sources) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < old_srcs.size() && !found; ++i)
      if (!taken[i] && old_srcs[i].name == source.name) found = i;
    if (found) {
      taken[*found] = true;
      moved[*found] = srcs_.size();
      Src kept = std::move(old_srcs[*found]);
      // With another ring, the last frame from the old one is let go while the rest of the
      // source's state stays.
      if (!(kept.ring == source.ring)) {
        kept.last.reset();
        kept.ring = source.ring;
      }
      srcs_.push_back(std::move(kept));
    } else {
      srcs_.emplace_back(source.name, source.ring);
    }
  }

  // 2. Mixes, matched by name.
  Leftovers old_outputs(std::exchange(outputs_, {}));
  outputs_.reserve(setup.outputs.size());
  for (const auto& mix : setup.outputs) {
    Output* found = old_outputs.take([&](const Output& o) { return o.name == mix.name; });
    Output& output = found ? outputs_.emplace_back(std::move(*found)) : outputs_.emplace_back(mix.name, mix.ring, mix.lazy);
    if (!(output.ring == mix.ring)) {
      output.pictures.clear();
      output.ring = mix.ring;
    }
    output.lazy = mix.lazy;
    output.previewed = mix.previewed;
    output.sizes = mix.sizes;
    output.audio = mix.audio_name();
    if (mix.audio) {
      auto named = [&](const auto& entry) { return entry.first == mix.audio->name; };
      // Both lists are checked, so an audio name that several mixes share is opened once. One
      // without an `open` function is still entered, with null.
      if (std::ranges::none_of(audio_, named) && std::ranges::none_of(audio_pending_, named))
        audio_pending_.emplace_back(mix.audio->name, mix.audio->open ? mix.audio->open() : nullptr);
    }
    output.needs_resolve = true;
    output.redraw = true;

    // Slots: the same slot and source names keep their state.
    Leftovers old_slots(std::exchange(output.slots, {}));
    output.slots.reserve(mix.slots.size());
    for (const auto& slot_setup : mix.slots) {
      InputSlot* kept = old_slots.take([&](const InputSlot& s) {
        return s.setup.name == slot_setup.name && s.setup.source == slot_setup.source;
      });
      InputSlot slot;
      if (kept)
        slot = std::move(*kept);
      else
        slot.setup = slot_setup;
      std::optional<std::size_t> index;
      // A live route may have moved the slot off its setup's source, so the source it shows now is
      // carried over by index. If that source is gone, the slot returns to the one its setup
      // names.
      if (kept && slot.src && *slot.src < moved.size()) index = moved[*slot.src];
      slot.src = index ? index : find_src(srcs_, slot_setup.source);
      output.slots.push_back(std::move(slot));
    }

    // Source indices have changed meaning, so the main source is cleared here and found again by
    // `follow_swaps` at the end of `wire_cells`.
    output.main.reset();
    output.last_shown.reset();
    output.held.reset();
    output.jitter.clear();

    // Looks: the same look name and path keep their program whole.
    Leftovers old_nodes(std::exchange(output.nodes, {}));
    output.nodes.reserve(mix.nodes.size());
    for (const auto& node_setup : mix.nodes) {
      Node* kept = old_nodes.take([&](const Node& n) {
        return n.setup.name == node_setup.name && n.setup.path == node_setup.path;
      });
      if (kept) {
        // Changed settings need only a new binding, not a new build. An equal setup leaves
        // everything as it is.
        if (!(kept->setup == node_setup)) {
          kept->setup = node_setup;
          kept->bind_settings();
        }
        output.nodes.push_back(std::move(*kept));
      } else {
        // Ids count up and are not used again, so a late build for a look that has gone finds no
        // node. A look gets its own watch only while no build thread runs.
        output.nodes.push_back(Node::make(gpu_, ++next_node_, node_setup, !builder_));
      }
    }
    output.targets.resize(output.nodes.size());
    output.slot_pictures.clear();
    output.slot_pictures.reserve(output.slots.size());
    output.node_pictures.clear();
    output.node_pictures.reserve(output.nodes.size());
    output.resolve();
  }

  // 3. Audio that no mix hears any more goes; the program audio stays.
  auto heard = [&](const auto& entry) {
    // The empty name is the one `set_audio` uses; it survives even though no mix may name it.
    return entry.first.empty() ||
           std::ranges::any_of(outputs_, [&](const Output& o) { return o.audio == entry.first; });
  };
  std::erase_if(audio_, [&](const auto& e) { return !heard(e); });
  std::erase_if(audio_pending_, [&](const auto& e) { return !heard(e); });

  // 4.–6. Timings of the old setup are not credited to new nodes; frames
  // no reader holds go back to their pools.
  if (timing_) timing_->new_epoch();
  for (const auto& src : srcs_) src.ring.let_go();
  pushes_.clear();
  pushes_.reserve(outputs_.size());

  // 7.–8.
  if (builder_) builder_->watch(wanted());
  std::vector<depth::DepthInput> inputs;
  inputs.reserve(srcs_.size());
  for (const auto& src : srcs_) inputs.push_back({src.name, src.ring, src.depth});
  depths_->set(std::move(inputs));

  // 9.–10.
  wire_cells();
  // Rings that came with this setup have no listener yet, so the wake is attached again to them
  // all.
  if (wake_) {
    for (const auto& src : srcs_) src.ring.on_push(wake_);
    for (const auto& output : outputs_) output.ring.on_refresh(wake_);
  }
  // 11. What no setup entry took goes with the old lists here.
}

bool Engine::set_value(const ValueEdit& edit) {
  if (edit.output >= outputs_.size()) return false;
  Output& output = outputs_[edit.output];
  // The bounds are checked before `into` writes to the look's setup. `follow_swaps` reads amounts
  // and values from that setup, so the edit takes effect there.
  if (edit.node >= output.nodes.size() || !edit.into(output.nodes[edit.node].setup)) return false;
  output.redraw = true;
  return true;
}

void Engine::set_audio(std::shared_ptr<audio::AudioIn> audio_in) {
  for (auto& [name, held] : audio_)
    if (name.empty()) {
      held = audio::Audio(gpu_, std::move(audio_in));
      return;
    }
  // Replaces a program audio still pending, so that just one unnamed entry is left.
  std::erase_if(audio_pending_, [](const auto& e) { return e.first.empty(); });
  audio_pending_.emplace_back(std::string(), std::move(audio_in));
}

// Cells are handed back out purely by position, so the loops that register and those that assign
// must walk mixes, looks and parameters in the same order. A look with controller, fixed and OSC
// parameters registers three entries: cells 0 and 1 go to the first and third parameter, none to
// the second, and cell 2 to its amount.
void Engine::wire_cells() {
  std::vector<std::pair<live::Family, std::string>> entries;
  // Per look parameter: whether it registered a cell.
  std::vector<bool> present;
  for (const auto& output : outputs_)
    for (const auto& node : output.nodes)
      for (const auto& param : node.setup.params) {
        std::optional<std::pair<live::Family, std::string>> entry;
        if (std::holds_alternative<drive::Controller>(param.drive))
          entry.emplace(live::Family::controller, action(output.name, node.setup.name, param.name));
        else if (const auto* osc = std::get_if<drive::Osc>(&param.drive))
          entry.emplace(live::Family::osc, osc->address);
        else if (const auto* level = std::get_if<drive::Level>(&param.drive))
          entry.emplace(live::Family::level, level->mix);
        present.push_back(entry.has_value());
        if (entry) entries.push_back(std::move(*entry));
      }
  // The amounts come after the parameters of all looks, so they are also given out in a second
  // pass below.
  for (const auto& output : outputs_)
    for (const auto& node : output.nodes)
      entries.emplace_back(live::Family::controller, look_action(output.name, node.setup.name));
  auto cells = live_->register_cells(entries);

  std::size_t next = 0, param = 0;
  for (auto& output : outputs_)
    for (auto& node : output.nodes) {
      node.cells.clear();
      for (std::size_t i = 0; i < node.setup.params.size(); ++i)
        node.cells.push_back(present[param++] && next < cells.size() ? cells[next++] : nullptr);
      node.smoothing.resize(node.setup.params.size(), 0.0F);
    }
  for (auto& output : outputs_)
    for (auto& node : output.nodes) node.amount_cell = next < cells.size() ? cells[next++] : nullptr;

  std::vector<std::string> names;
  for (const auto& output : outputs_)
    for (const auto& slot : output.slots) names.push_back(live::route_cell(output.name, slot.setup.name));
  auto routes = live_->register_routes(names);
  std::size_t r = 0;
  for (auto& output : outputs_) {
    for (auto& slot : output.slots) {
      auto& cell = routes.at(r++);
      // A cell that is still the same keeps its followed generation, so a cut or fade already
      // followed is not played again. A different cell starts from 0.
      if (slot.cell != cell) {
        slot.cell = cell;
        slot.generation = 0;
      }
    }
    output.follow_swaps(srcs_);
  }
}

Wanted Engine::wanted() const {
  Wanted out;
  // The id comes back with the finished build and is how `take_programs` finds the look again.
  for (const auto& output : outputs_)
    for (const auto& node : output.nodes) out.emplace_back(node.id, node.setup.path);
  return out;
}

void Engine::build_off_thread() {
  if (builder_) return;
  auto started = Builder::start(gpu_, LOOK_EVERY);
  if (!started) {
    ovanti_rt::log::write(
        ovanti_rt::log::Level::warn, ENGINE_TARGET,
        fmt::format("video: no shader build thread ({}); shaders build on the render thread",
                    started.error()));
    // The looks keep their own watches, so `reload` goes on building them on the calling thread.
    return;
  }
  builder_.emplace(std::move(*started));
  // The build thread gets the list of looks before their own watches are dropped.
  builder_->watch(wanted());
  for (auto& output : outputs_)
    for (auto& node : output.nodes) node.watch.reset();
}

void Engine::wake_with(std::function<void()> wake) {
  // `wake` is copied here first because the next line moves it into the listener, which is kept so
  // that `set` can attach it to new rings.
  live_->ring_with(wake);
  wake_ = std::make_shared<zelmor_video_in::ring::Listener>(std::move(wake));
  for (const auto& src : srcs_) src.ring.on_push(wake_);
  for (const auto& output : outputs_) output.ring.on_refresh(wake_);
}

bool Engine::take_programs() {
  if (!builder_) return false;
  // A failed try leaves the results where they are for a later call. The lock is held until the
  // return, so the list cannot change during the loop.
  auto results = builder_->shared().results.try_lock();
  if (!results || results->failed() || (*results)->empty()) return false;
  for (auto& [id, built] : **results) {
    for (auto& output : outputs_) {
      auto node = std::ranges::find_if(output.nodes, [&](const Node& n) { return n.id == id; });
      if (node == output.nodes.end()) continue;
      node->take(std::move(built));
      output.redraw = true;
      // The new program may declare other image inputs or depth, so the stored reads no longer
      // fit.
      output.resolve();
      break;
    }
  }
  // Builds for looks that are gone are dropped with the list's content;
  // its storage stays for the next results.
  (*results)->clear();
  return true;
}

bool Engine::reload() {
  last_look_ = std::chrono::steady_clock::now();
  if (builder_) {
    // The builds this sets off come in later through `take_programs`, hence the false.
    builder_->wake();
    return false;
  }
  bool any = false;
  for (auto& output : outputs_) {
    bool took = false;
    for (auto& node : output.nodes)
      if (node.watch)
        if (auto built = node.watch->look(gpu_)) {
          node.take(std::move(*built));
          took = true;
        }
    // Resolved once per mix, after all its looks have been checked, however many took a build.
    if (took) {
      output.redraw = true;
      output.resolve();
    }
    any = any || took;
  }
  return any;
}

}  // namespace zelmor_video::engine
