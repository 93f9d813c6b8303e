// One render turn and the frame pick: which mixes are due, what they show,
// their parameters, fades and looks, and the one submit at the end.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "video-in/color.hpp"
#include "video-in/source.hpp"
#include "video/engine.hpp"

namespace zelmor_video::engine {

namespace {

namespace device = ovanti_platform::gpu;
using gpu::Format;
using zelmor_shader::header::ParamKind;

// 1 − 2⁻²⁵: a fade this close to its end is over.
constexpr double FADE_END = 0.9999999701976776;

// Bits of the globals block a look reads.
constexpr std::uint16_t TIME_DRIVEN = 0b1001'1111;  // time, beat, phase, bar, bar_phase, frame
constexpr std::uint16_t TEMPO_QUANTUM = 0b0110'0000;

double frac(double x) {
  const double f = x - std::trunc(x);
  return f < 0 ? f + 1 : f;
}

bool is_live(const Node& node) {
  return node.program && node.amount > 0 && !node.bypassed;
}

bool plan_reads(const Node& node, PlanEntry::From from) {
  return std::ranges::any_of(node.program->program.plan, [&](const PlanEntry& e) { return e.from == from; });
}

// Controller, OSC and level values arrive through the live cells.
bool is_live_drive(const Drive& d) {
  return std::holds_alternative<drive::Controller>(d) || std::holds_alternative<drive::Osc>(d) ||
         std::holds_alternative<drive::Level>(d);
}

// Beat, bar and the aligned two follow the beat clock.
bool is_clock_drive(const Drive& d) {
  return std::holds_alternative<drive::Beat>(d) || std::holds_alternative<drive::Bar>(d) ||
         std::holds_alternative<drive::AlignedBeat>(d) || std::holds_alternative<drive::AlignedBar>(d);
}

bool live_driven(const Node& node) {
  return std::ranges::any_of(node.setup.params, [](const ParamSetup& p) { return is_live_drive(p.drive); });
}

// A look that changes by itself, so that its mix renders though nothing new came in.
bool busy(const Node& node) {
  if (!node.program || node.amount <= 0) return false;
  const std::uint16_t uses = node.program->program.compiled.uses;
  if (node.bypassed) return (uses & TEMPO_QUANTUM) || live_driven(node);
  const bool persists =
      std::ranges::any_of(node.program->buffers, [](const Buffer& b) { return b.persistent; });
  const bool beat =
      std::ranges::any_of(node.setup.params, [](const ParamSetup& p) { return is_clock_drive(p.drive); });
  return (uses & (TIME_DRIVEN | TEMPO_QUANTUM)) || persists || plan_reads(node, PlanEntry::From::Audio) ||
         beat || live_driven(node);
}

bool size_is(const std::optional<gpu::Target>& target, std::uint32_t w, std::uint32_t h) {
  return target && target->width == w && target->height == h;
}

std::pair<std::uint32_t, std::uint32_t> exact(const Exact& e) {
  return {std::max(e.width, 1U), std::max(e.height, 1U)};
}

void write_floats(const gpu::Gpu& gpu, const gpu::BufferRef& buffer, float value) {
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), &value, 4);
  gpu->device->write_buffer(buffer, 0, bytes);
  gpu->counts.uploads.fetch_add(1, std::memory_order_relaxed);
}

// 5.8 The mix's size: its rules against the first source's picture, else its exact sizes alone.
std::optional<std::pair<std::uint32_t, std::uint32_t>> mix_size(const Output& output,
                                                                const std::vector<Src>& srcs) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> reference;
  bool any_source = false;
  for (const auto& slot : output.slots) {
    for (const auto& side :
         {slot.src, slot.fading != InputSlot::Fading::None && !slot.from_fade ? slot.from : std::nullopt}) {
      if (!side || *side >= srcs.size()) continue;
      any_source = true;
      if (!reference && srcs[*side].last)
        reference.emplace((*srcs[*side].last)->width, (*srcs[*side].last)->height);
    }
    if (reference) break;
  }
  if (!any_source) reference = output.previewed ? PREVIEW_SIZE : FULL_SIZE;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (reference) {
    for (const auto& rule : output.sizes) {
      auto candidate = std::holds_alternative<Exact>(rule)
                           ? exact(std::get<Exact>(rule))
                           : zelmor_video_in::source::fit_within(
                                 reference->first, reference->second,
                                 std::pair{std::get<Fit>(rule).width, std::get<Fit>(rule).height});
      if (!size ||
          std::uint64_t{candidate.first} * candidate.second >= std::uint64_t{size->first} * size->second)
        size = candidate;
    }
    if (!size) size = reference;
  } else {
    for (const auto& rule : output.sizes)
      if (const auto* e = std::get_if<Exact>(&rule)) {
        size = exact(*e);
        break;
      }
  }
  return size;
}

// 5.9 The clock's phases a parameter may follow.
struct Phases {
  double quantum, phase, bar_phase, aligned_phase, aligned_bar_phase;
};

Phases phases_of(const Clock& clock) {
  const double quantum = clock.quantum > 0 ? clock.quantum : 4;
  return {quantum, frac(clock.beat), frac(clock.beat / quantum), frac(clock.aligned),
          frac(clock.aligned / quantum)};
}

// One parameter's value this turn: its setting, else what drives it.
float param_value(Node& node, std::size_t i, const zelmor_shader::header::ParamDecl& decl, const Clock& clock,
                  const Phases& ph) {
  const ParamSetup* param = node.setting(i);
  const auto* bound = node.cell_of(i);
  live::Cell* cell = bound ? bound->get() : nullptr;
  const float base = param && param->value ? decl.clamp(*param->value) : decl.default_;
  const float held = cell ? cell->value.load(std::memory_order_relaxed) : std::nanf("");
  float value = base;
  auto phase_of = [&](double p) { value = decl.scale(static_cast<float>(p)); };
  if (param)
    std::visit(
        [&]<typename D>(const D&) {
          if constexpr (std::is_same_v<D, drive::Controller> || std::is_same_v<D, drive::Osc>) {
            if constexpr (std::is_same_v<D, drive::Controller>) {
              // Where the parameter rests, for a controller's pick-up.
              const float home = decl.unscale(base);
              if (cell && std::isfinite(home))
                cell->home.store(std::clamp(home, 0.0F, 1.0F), std::memory_order_relaxed);
            }
            if (!std::isnan(held)) value = decl.scale(held);
          } else if constexpr (std::is_same_v<D, drive::Level>) {
            if (!std::isnan(held)) {
              float v = held;
              if (param->range && param->range->first != param->range->second)
                v = std::clamp((v - param->range->first) / (param->range->second - param->range->first), 0.0F,
                               1.0F);
              auto& level = node.levels[i];
              if (param->smooth_ms && *param->smooth_ms > 0 && level.has)
                v = level.value +
                    (v - level.value) *
                        static_cast<float>(1 - std::exp(-std::max(0.0, clock.seconds - level.seconds) * 1000 /
                                                        *param->smooth_ms));
              level = {true, v, clock.seconds};
              value = decl.scale(v);
            }
          } else if constexpr (std::is_same_v<D, drive::Beat>) {
            phase_of(ph.phase);
          } else if constexpr (std::is_same_v<D, drive::Bar>) {
            phase_of(ph.bar_phase);
          } else if constexpr (std::is_same_v<D, drive::AlignedBeat>) {
            phase_of(ph.aligned_phase);
          } else if constexpr (std::is_same_v<D, drive::AlignedBar>) {
            phase_of(ph.aligned_bar_phase);
          }
        },
        param->drive);
  if (decl.kind == ParamKind::Event) {
    const bool high = value >= 0.5F;
    value = high && !node.high[i] ? 1.0F : 0.0F;
    node.high[i] = high;
  }
  return value;
}

// 5.12 Slot fades move on with the beat; whether any ran.
bool advance_fades(Output& output, const Clock& clock) {
  bool fades = false;
  for (auto& slot : output.slots) {
    if (slot.fading == InputSlot::Fading::None) continue;
    if (slot.fading == InputSlot::Fading::Starting) {
      slot.fading = InputSlot::Fading::Running;
      slot.start = clock.beat;
    }
    const double position =
        std::clamp(slot.length > 0 ? (clock.beat - slot.start) / slot.length : 1.0, 0.0, 1.0);
    fades = true;
    if (position >= FADE_END) {
      slot.fading = InputSlot::Fading::None;
      slot.fade.reset();
      slot.from.reset();
      slot.from_fade = false;
    } else {
      slot.fade = static_cast<float>(position);
    }
  }
  return fades;
}

// 5.14 A picture of the mix's size that nobody reads, made or taken from the pool.
frame::GpuFrame free_picture(const gpu::Gpu& gpu, Output& output, std::uint32_t width, std::uint32_t height) {
  std::erase_if(output.pictures, [&](const frame::GpuFrame& p) {
    return p.target.width != width || p.target.height != height;
  });
  auto free = std::ranges::find_if(output.pictures,
                                   [](const frame::GpuFrame& p) { return p.target.view.use_count() == 1; });
  if (free == output.pictures.end()) {
    if (output.pictures.size() < 6) {
      output.pictures.push_back(
          frame::GpuFrame::make(gpu, gpu.target(width, height, Format::Rgba8Unorm, true)));
    } else {
      std::rotate(output.pictures.begin(), output.pictures.begin() + 1, output.pictures.end());
    }
    free = output.pictures.end() - 1;
  }
  return *free;
}

// 5.15 Targets of the mix's size for each live look; the last live look.
std::optional<std::size_t> fit_targets(const gpu::Gpu& gpu, Output& output, std::uint32_t width,
                                       std::uint32_t height) {
  output.targets.resize(output.nodes.size());
  std::optional<std::size_t> last_live;
  for (std::size_t k = 0; k < output.nodes.size(); ++k)
    if (is_live(output.nodes[k])) last_live = k;
  bool remade = false;
  for (std::size_t k = 0; k < output.nodes.size(); ++k) {
    const Node& node = output.nodes[k];
    if (!is_live(node)) continue;
    auto& [result, blend] = output.targets[k];
    if (!size_is(result, width, height)) {
      result = gpu.target(width, height, Format::Rgba8Unorm, true);
      remade = true;
    }
    if (node.amount < 1 && k != last_live && !size_is(blend, width, height)) {
      blend = gpu.target(width, height, Format::Rgba8Unorm, true);
      remade = true;
    }
  }
  for (auto& slot : output.slots)
    if (slot.fading != InputSlot::Fading::None && !size_is(slot.fade_targets[0], width, height)) {
      slot.fade_targets[0] = gpu.target(width, height, Format::Rgba8Unorm, true);
      slot.binds = {};
    }
  if (remade)
    for (auto& node : output.nodes) {
      node.amount_binds = {};
      if (node.program)
        for (auto& run : node.program->runs) run.binds = {};
    }
  return last_live;
}

// The pictures a look reads: slots, earlier looks, the chain so far.
std::array<gpu::ViewRef, 9> look_reads(const gpu::Gpu& gpu, const Output& output, const Node& node,
                                       const gpu::ViewRef& chain) {
  std::array<gpu::ViewRef, 9> reads{};
  for (std::size_t r = 0; r < node.reads.size() && r < reads.size(); ++r) {
    const Read& read = node.reads[r];
    switch (read.from) {
      case Read::From::Slot:
        reads[r] =
            read.index < output.slot_pictures.size() ? output.slot_pictures[read.index] : gpu->black.view;
        break;
      case Read::From::Look:
        reads[r] =
            read.index < output.node_pictures.size() ? output.node_pictures[read.index] : gpu->black.view;
        break;
      case Read::From::Chain:
        reads[r] = chain;
        break;
      case Read::From::None:
        reads[r] = gpu->black.view;
        break;
    }
  }
  return reads;
}

// The depth map a look reads: its slot's source's, else the one it last had.
gpu::ViewRef look_depth(Output& output, const Node& node, const std::vector<Src>& srcs) {
  gpu::ViewRef depth;
  if (node.depth_slot && *node.depth_slot < output.slots.size()) {
    auto& slot = output.slots[*node.depth_slot];
    for (const auto& src : {slot.src, slot.depth_source})
      if (src && *src < srcs.size() && srcs[*src].depth_view) {
        depth = srcs[*src].depth_view;
        slot.depth_source = src;
        break;
      }
  }
  return depth;
}

// A look's buffers at their sizes, cleared where the look starts over or keeps nothing.
void fit_buffers(const gpu::Gpu& gpu, Node& node, Ready& ready, std::uint32_t width, std::uint32_t height,
                 std::vector<std::uint8_t>& zeros) {
  for (std::size_t b = 0; b < ready.buffers.size(); ++b) {
    Buffer& buffer = ready.buffers[b];
    std::uint32_t bw = width, bh = height;
    if (b < ready.program.sizes.size()) {
      const auto& [ew, eh] = ready.program.sizes[b];
      if (ew) bw = zelmor_shader::size::side(width, ew->eval(width, height, ready.values));
      if (eh) bh = zelmor_shader::size::side(height, eh->eval(width, height, ready.values));
    }
    const Format format = buffer.float_ ? Format::Rgba16Float : Format::Rgba8Unorm;
    if (!size_is(buffer.textures[0], bw, bh) || !size_is(buffer.textures[1], bw, bh)) {
      for (auto& t : buffer.textures) t = gpu.target(bw, bh, format, true);
      for (auto& run : ready.runs) run.binds = {};
    }
    // Cleared to transparent black by an upload, which lands before this
    // turn's passes run.
    auto clear = [&](const gpu::Target& t) {
      const std::uint32_t pitch = t.width * device::texel_bytes(format);
      zeros.resize(std::size_t{pitch} * t.height);
      gpu->device->write_texture(t.texture, zeros, pitch);
    };
    if (node.reset)
      for (auto& t : buffer.textures) clear(*t);
    else if (!buffer.persistent)
      clear(*buffer.textures[buffer.current]);
  }
}

// The extra pictures a pass binds, in its plan's order; how many.
std::size_t pass_extras(const Ready& ready, const std::array<gpu::ViewRef, 9>& reads,
                        const gpu::ViewRef& depth, audio::Audio* heard, gpu::Extras& extras) {
  std::size_t count = 0;
  for (const auto& entry : ready.program.plan) {
    if (count == extras.size()) break;
    gpu::ViewRef view;
    switch (entry.from) {
      case PlanEntry::From::Buffer:
        if (entry.n < ready.buffers.size() && ready.buffers[entry.n].textures[ready.buffers[entry.n].current])
          view = ready.buffers[entry.n].textures[ready.buffers[entry.n].current]->view;
        break;
      case PlanEntry::From::Imported:
        if (entry.n < ready.program.images.size()) view = ready.program.images[entry.n].view;
        break;
      case PlanEntry::From::Audio:
        if (heard) view = heard->texture(entry.fft, entry.width).view;
        break;
      case PlanEntry::From::Image:
        view = entry.n + 1 < reads.size() ? reads[entry.n + 1] : nullptr;
        break;
      case PlanEntry::From::Depth:
        view = depth;
        break;
    }
    extras[count++] = std::move(view);
  }
  return count;
}

}  // namespace

// What one turn carries from mix to mix: its command list, opened on first use.
struct Engine::Drawing {
  const gpu::Gpu& gpu;
  std::unique_ptr<device::Encoder> encoder;
  device::Encoder& enc() {
    if (!encoder) encoder = gpu->device->encoder("zelmor-video frame");
    return *encoder;
  }
};

// What every look of one mix's chain draws with.
struct Engine::LookDraw {
  const frame::GpuFrame& picture;
  std::uint32_t width, height;
  zelmor_shader::shader::Globals& globals;
  audio::Audio* heard;
  std::optional<std::size_t> last_live;
};

std::optional<Clock> Engine::step(Turn& turn, Output& output) {
  const Clock clock = turn.clock(turn.now);
  const auto pace = output.ring.paced(clock.at);
  bool mix_busy = std::ranges::any_of(output.nodes, busy) ||
                  std::ranges::any_of(output.slots,
                                      [](const InputSlot& s) { return s.fading != InputSlot::Fading::None; });
  if (mix_busy) turn.busy = true;

  const Src* main = output.main && *output.main < srcs_.size() ? &srcs_[*output.main] : nullptr;
  std::optional<FrameRef> newest = main ? main->ring.latest() : std::nullopt;

  // A pace of period 0 tells nothing about the display: the mix goes by the
  // rules without one.
  if (pace && pace->period.count() > 0) {
    if (newest) output.jitter.arrived(*newest, *pace, clock.at);
    const bool buffering = output.jitter.buffering();
    if (!mix_busy && !buffering) {
      if (newest) output.jitter.shown(*newest);
      return clock;
    }
    const std::uint64_t period = output.jitter.period() > 0
                                     ? static_cast<std::uint64_t>(output.jitter.period())
                                     : static_cast<std::uint64_t>(pace->period.count());
    const std::uint64_t anchor = pace->time.nanos;
    const std::uint64_t since = clock.at.nanos > anchor ? clock.at.nanos - anchor : 0;
    const std::uint64_t tick = anchor + since / period * period;
    const std::uint64_t deadline = tick > UINT64_MAX - period ? UINT64_MAX : tick + period;
    const std::uint64_t gap =
        tick > output.last_tick.nanos ? tick - output.last_tick.nanos : output.last_tick.nanos - tick;
    const bool rendered = output.last_tick.nanos != 0 && gap < period / 2;
    bool renders = false;
    if (buffering) {
      const auto* picked = output.jitter.pick(HostTime{deadline});
      const bool same = picked && output.last_shown && picked->first == *output.last_shown;
      if (!((rendered && !picked) || same)) {
        output.last_tick = HostTime{tick};
        if (picked)
          output.held = picked->first;
        else
          output.held.reset();
        renders = true;
      }
    } else if (!rendered) {
      output.last_tick = HostTime{tick};
      output.held.reset();
      renders = true;
    }
    if (output.held)
      output.jitter.shown(*output.held);
    else if (newest && !buffering)
      output.jitter.shown(*newest);
    const auto& shows = renders ? output.held : output.last_shown;
    const bool newest_held = shows && output.jitter.held() > 0 && output.jitter.pick(HostTime{UINT64_MAX}) &&
                             output.jitter.pick(HostTime{UINT64_MAX})->first == *shows;
    if (mix_busy || (output.jitter.held() > 0 && !newest_held)) {
      const HostTime want{deadline + 500'000};
      if (!turn.wake || want < *turn.wake) turn.wake = want;
    }
    if (!renders) return std::nullopt;
    return turn.clock(HostTime{deadline});
  }

  output.jitter.release();
  if (!mix_busy) return clock;
  if (newest && !(output.last_shown && *newest == *output.last_shown)) return clock;
  if (newest && (*newest)->time + 100'000'000 >= turn.now.nanos) return std::nullopt;
  if (!turn.due) return std::nullopt;
  return clock;
}

// 2.–4. A new turn: the last turn's pushes gone, the pass times harvested.
void Engine::begin_turn() {
  pushes_.clear();
  ++turn_;
  if (timing_) {
    timing_->harvest([&](std::uint16_t mix, std::uint16_t node, double ms) {
      if (mix < outputs_.size() && node < outputs_[mix].nodes.size())
        outputs_[mix].nodes[node].gpu_time.add(ms);
    });
    for (auto& output : outputs_)
      for (auto& node : output.nodes) node.gpu_time.settle();
    timing_->turn();
  }
  for (auto& src : srcs_) src.depth_wanted = false;
}

// The source whose depth map a live look reads, if any.
Src* Engine::depth_source(Output& output, const Node& node) {
  if (!is_live(node) || !plan_reads(node, PlanEntry::From::Depth) || !node.depth_slot) return nullptr;
  if (*node.depth_slot >= output.slots.size()) return nullptr;
  const auto& src = output.slots[*node.depth_slot].src;
  return src && *src < srcs_.size() ? &srcs_[*src] : nullptr;
}

// 5.6 Ingest: each source the slots show takes its newest frame, once a turn. Whether a slot shows another.
bool Engine::ingest(Drawing& drawing, Output& output) {
  const gpu::Gpu& gpu = drawing.gpu;
  bool slot_changed = false;
  // Without a live look the picture is the first slot's alone: the other
  // slots' sources are neither imported nor watched for change until a look
  // reads them.
  const bool looks_read = std::ranges::any_of(output.nodes, is_live);
  for (std::size_t index = 0; index < output.slots.size(); ++index) {
    if (index > 0 && !looks_read) break;
    InputSlot& slot = output.slots[index];
    const bool fading = slot.fading != InputSlot::Fading::None;
    const std::array<std::optional<std::size_t>, 2> sides{
        slot.src, fading && !slot.from_fade ? slot.from : std::nullopt};
    for (std::size_t side = 0; side < 2; ++side) {
      std::optional<std::pair<std::size_t, std::uint64_t>> now_shown;
      if (sides[side] && *sides[side] < srcs_.size()) {
        Src& src = srcs_[*sides[side]];
        if (src.ingested != turn_) {
          src.ingested = turn_;
          std::optional<FrameRef> frame;
          if (output.main == sides[side] && output.held)
            frame = std::exchange(output.held, std::nullopt);
          else
            frame = src.ring.latest();
          if (frame && !(src.last && *src.last == *frame) && src.import.ingest(gpu, drawing.enc(), **frame)) {
            src.last = std::move(frame);
            ++src.version;
          }
        }
        if (src.last) now_shown.emplace(*sides[side], src.version);
      }
      if (slot.shown[side] != now_shown) slot_changed = true;
      slot.shown[side] = now_shown;
    }
  }
  return slot_changed;
}

// 5.10 Depth maps: each source a look reads depth from takes its newest, once a turn.
void Engine::take_depth_maps(const gpu::Gpu& gpu, Output& output) {
  for (const auto& node : output.nodes) {
    Src* src = depth_source(output, node);
    if (!src) continue;
    src->depth_wanted = true;
    if (src->depth_turn == turn_) continue;
    src->depth_turn = turn_;
    if (auto taken = src->depth->with_newer(src->depth_have, gpu, src->depth_map, src->depth_wrappers)) {
      src->depth_have = taken->version;
      src->depth_view = taken->view;
    }
  }
}

// 5.11 Parameters: each live look's block of values, uploaded when it changed.
// Whether any block changed, and whether any look changes by itself.
std::pair<bool, bool> Engine::write_params(Drawing& drawing, Output& output, const Clock& clock) {
  const gpu::Gpu& gpu = drawing.gpu;
  const Phases ph = phases_of(clock);
  bool params_changed = false, looks_busy = false;
  for (auto& node : output.nodes) {
    if (!is_live(node)) continue;
    looks_busy |= busy(node);
    Ready& ready = *node.program;
    const auto& decls = ready.program.compiled.header.params;
    const std::size_t block = zelmor_shader::shader::params_bytes(decls.size());
    scratch_.assign(block, 0);
    node.levels.resize(decls.size());
    node.high.resize(decls.size(), false);
    ready.values.resize(decls.size());
    for (std::size_t i = 0; i < decls.size(); ++i) {
      const float value = param_value(node, i, decls[i], clock, ph);
      ready.values[i] = value;
      if (4 * i + 4 <= block) std::memcpy(scratch_.data() + 4 * i, &value, 4);
    }
    if (ready.bytes.size() < block || !std::equal(scratch_.begin(), scratch_.end(), ready.bytes.begin())) {
      drawing.enc();
      gpu->device->write_buffer(ready.params, 0, scratch_);
      gpu->counts.uploads.fetch_add(1, std::memory_order_relaxed);
    }
    if (ready.program.compiled.uses & TEMPO_QUANTUM) {
      const float tq[2] = {static_cast<float>(clock.tempo), static_cast<float>(ph.quantum)};
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(tq);
      scratch_.insert(scratch_.end(), bytes, bytes + sizeof tq);
    }
    if (scratch_ != ready.bytes) {
      ready.bytes = scratch_;
      params_changed = true;
    }
  }
  return {params_changed, looks_busy};
}

// 5. One mix of the turn: followed, picked, ingested, sized, driven, and drawn when anything changed.
void Engine::render_output(Turn& turn, Drawing& drawing, std::size_t m,
                           std::chrono::steady_clock::time_point instant) {
  Output& output = outputs_[m];
  // 5.1–5.3
  output.follow_swaps(srcs_, instant);
  if (output.lazy && !output.ring.listened()) {
    output.redraw = true;
    return;
  }
  if (std::ranges::any_of(output.nodes, [](const Node& n) { return n.waits; })) {
    output.redraw = true;
    return;
  }
  for (const auto& node : output.nodes)
    if (Src* src = depth_source(output, node)) src->depth_wanted = true;

  // 5.5 Frame pick.
  auto picked = step(turn, output);
  if (!picked) return;
  const Clock clock = *picked;

  const bool slot_changed = ingest(drawing, output);
  // 5.7
  if (output.main && *output.main < srcs_.size())
    output.last_shown = srcs_[*output.main].last;
  else
    output.last_shown.reset();

  const auto size = mix_size(output, srcs_);
  if (!size) {
    output.redraw = true;
    return;
  }
  take_depth_maps(drawing.gpu, output);
  const auto [params_changed, looks_busy] = write_params(drawing, output, clock);
  const bool fades = advance_fades(output, clock);

  // 5.13
  if (!(slot_changed || fades || params_changed || output.redraw || looks_busy)) return;
  output.size = size;
  draw(drawing, m, clock);
}

// 6.–7. Depth wishes passed on, then the one submit and the pictures pushed into their pools.
void Engine::submit_turn(Drawing& drawing) {
  const gpu::Gpu& gpu = drawing.gpu;
  // 6.
  for (auto& src : srcs_) {
    src.depth->set_wanted(src.depth_wanted);
    src.ring.let_go();
  }
  // 7.
  if (drawing.encoder) {
    if (timing_) timing_->encode(*drawing.encoder);
    in_flight_.push_back(gpu->device->submit(drawing.encoder->finish()));
    gpu->counts.submits.fetch_add(1, std::memory_order_relaxed);
    if (timing_) timing_->submitted(true);
    for (auto& push : pushes_) {
      Output& output = outputs_[push.mix];
      if (output.main && *output.main < srcs_.size())
        output.ring.set_upstream(srcs_[*output.main].ring.upstream());
      const auto w = push.picture.target.width, h = push.picture.target.height;
      output.ring.push({zelmor_video_in::ring::Gpu{frame::image(std::move(push.picture)),
                                                   zelmor_video_in::ring::Layout::rgba},
                        push.at.nanos, output.frames, w, h, zelmor_video_in::color::kBlank});
      ++output.frames;
      gpu->counts.frames.fetch_add(1, std::memory_order_relaxed);
    }
    pushes_.clear();
    gpu->device->poll(std::nullopt, std::chrono::nanoseconds(0));
  } else if (timing_) {
    timing_->idle();
  }
}

void Engine::render(Turn& turn) {
  // 1. Programs.
  if (builder_) {
    if (take_programs()) status_changed_ = true;
  } else if (!last_look_ || std::chrono::steady_clock::now() - *last_look_ >= LOOK_EVERY) {
    if (reload()) status_changed_ = true;
  }
  // A device still working on two frames gets no third this turn; the next
  // due turn draws what has changed meanwhile. A lost device is not waited
  // for (its submissions retire at once).
  const gpu::Gpu gpu = gpu_;
  std::erase_if(in_flight_, [&](std::uint64_t submission) {
    return gpu->device->poll(submission, std::chrono::nanoseconds(0));
  });
  if (in_flight_.size() >= MAX_IN_FLIGHT && !gpu->device->lost()) {
    turn.busy = true;
    return;
  }
  begin_turn();
  Drawing drawing{gpu, nullptr};
  const auto instant = turn.now.instant();
  for (std::size_t m = 0; m < outputs_.size(); ++m) render_output(turn, drawing, m, instant);
  submit_turn(drawing);
}

// 5.16 Slot pictures: each slot's source, crossfaded from what it showed while it fades.
void Engine::slot_pictures(Drawing& d, Output& output) {
  const gpu::Gpu& gpu = d.gpu;
  auto view_of = [&](std::optional<std::size_t> src) -> gpu::ViewRef {
    if (src && *src < srcs_.size() && srcs_[*src].last && srcs_[*src].import.current())
      return srcs_[*src].import.current()->view;
    return gpu->black.view;
  };
  output.slot_pictures.clear();
  for (auto& slot : output.slots) {
    gpu::ViewRef shows = view_of(slot.src);
    if (slot.fade) {
      gpu::ViewRef from =
          slot.from_fade && slot.fade_targets[1] ? slot.fade_targets[1]->view : view_of(slot.from);
      if (!slot.fade_buffer)
        slot.fade_buffer = gpu->device->buffer("zelmor-video fade", zelmor_shader::shader::params_bytes(1),
                                               device::UNIFORM | device::COPY_DST);
      if (*slot.fade != slot.fade_written) {
        write_floats(gpu, slot.fade_buffer, *slot.fade);
        slot.fade_written = *slot.fade;
      }
      const gpu::ViewRef extras[1] = {shows};
      auto& into = slot.fade_targets[0].value();  // made by fit
      gpu.pass_timed(d.enc(), gpu->crossfade,
                     slot.binds.get_with(gpu, from, extras, 1, nullptr, slot.fade_buffer), into.view);
      shows = into.view;
    }
    output.slot_pictures.push_back(std::move(shows));
  }
}

// 5.17 Audio: the mix's audio textures, made on first use, at the sizes its looks read.
audio::Audio* Engine::hear(const gpu::Gpu& gpu, Output& output) {
  audio::Audio* heard = nullptr;
  for (const auto& node : output.nodes) {
    if (!is_live(node) || !plan_reads(node, PlanEntry::From::Audio)) continue;
    if (!heard) {
      auto found = std::ranges::find_if(audio_, [&](const auto& e) { return e.first == output.audio; });
      if (found == audio_.end()) {
        auto pending =
            std::ranges::find_if(audio_pending_, [&](const auto& e) { return e.first == output.audio; });
        std::shared_ptr<audio::AudioIn> input;
        if (pending != audio_pending_.end()) {
          input = std::move(pending->second);
          audio_pending_.erase(pending);
        }
        audio_.emplace_back(output.audio, audio::Audio(gpu, std::move(input)));
        found = audio_.end() - 1;
      }
      heard = &found->second;
    }
    for (const auto& entry : node.program->program.plan)
      if (entry.from == PlanEntry::From::Audio) heard->want(gpu, entry.fft, entry.width);
  }
  if (heard) heard->update(gpu, static_cast<std::int64_t>(turn_));
  return heard;
}

// A look's passes, each into its buffer or, the last, into the look's result.
void Engine::run_passes(Drawing& d, std::size_t m, std::size_t k, Ready& ready, const LookDraw& look,
                        const gpu::ViewRef& result, const std::array<gpu::ViewRef, 9>& reads,
                        const gpu::ViewRef& depth, const gpu::ViewRef& chain) {
  const gpu::Gpu& gpu = d.gpu;
  zelmor_shader::shader::Globals& globals = look.globals;
  const std::size_t passes = ready.runs.size();
  for (std::size_t j = 0; j < passes; ++j) {
    PassRun& run = ready.runs[j];
    const auto into_buffer = j < ready.program.targets.size() ? ready.program.targets[j] : std::nullopt;
    Buffer* buffer =
        into_buffer && *into_buffer < ready.buffers.size() ? &ready.buffers[*into_buffer] : nullptr;
    const bool final_pass = j + 1 == passes;
    gpu::ViewRef target = result;
    std::uint32_t tw = look.width, th = look.height;
    if (buffer && !final_pass) {
      const auto& t = *buffer->textures[1 - buffer->current];
      target = t.view, tw = t.width, th = t.height;
    }
    globals.resolution = {static_cast<float>(tw), static_cast<float>(th)};
    globals.pass_index = static_cast<float>(j);
    globals.depth_ready = depth ? 1.0F : 0.0F;
    const auto bytes = globals.bytes();
    if (!run.written || bytes != run.last) {
      d.enc();
      gpu->device->write_buffer(run.globals, 0, bytes);
      gpu->counts.uploads.fetch_add(1, std::memory_order_relaxed);
      run.last = bytes;
      run.written = true;
    }
    gpu::Extras extras{};
    const std::size_t count = pass_extras(ready, reads, depth, look.heard, extras);
    const auto stamps =
        timing_ ? timing_->stamp(static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(k)) : std::nullopt;
    const gpu::ViewRef first = reads[0] ? reads[0] : chain;
    gpu.pass_timed(d.enc(), j < ready.program.pipelines.size() ? ready.program.pipelines[j] : gpu->copy_rgba,
                   run.binds.get_with(gpu, first, extras, count, run.globals, ready.params), target, stamps);
    if (buffer && !final_pass) buffer->current = static_cast<std::uint8_t>(1 - buffer->current);
  }
}

// A look at less than its full amount: crossfaded from the chain; what it shows.
gpu::ViewRef Engine::blend_amount(Drawing& d, std::size_t m, std::size_t k, Output& output, Node& node,
                                  bool last, const frame::GpuFrame& picture, const gpu::ViewRef& result,
                                  const gpu::ViewRef& chain) {
  const gpu::Gpu& gpu = d.gpu;
  const gpu::ViewRef blend = last ? picture.target.view : output.targets[k][1].value().view;  // made by fit
  if (!node.amount_buffer)
    node.amount_buffer = gpu->device->buffer("zelmor-video amount", zelmor_shader::shader::params_bytes(1),
                                             device::UNIFORM | device::COPY_DST);
  if (node.amount != node.amount_written) {
    write_floats(gpu, node.amount_buffer, node.amount);
    node.amount_written = node.amount;
  }
  const gpu::ViewRef extras[1] = {result};
  const auto stamps =
      timing_ ? timing_->stamp(static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(k)) : std::nullopt;
  gpu.pass_timed(d.enc(), gpu->crossfade,
                 node.amount_binds.get_with(gpu, chain, extras, 1, nullptr, node.amount_buffer), blend,
                 stamps);
  return blend;
}

// One live look of the chain, drawn over what the chain shows so far; what it shows.
gpu::ViewRef Engine::draw_look(Drawing& d, std::size_t m, std::size_t k, Output& output, const LookDraw& look,
                               const gpu::ViewRef& chain) {
  const gpu::Gpu& gpu = d.gpu;
  Node& node = output.nodes[k];
  Ready& ready = *node.program;
  const bool last = k == look.last_live;
  const gpu::ViewRef result =
      last && node.amount >= 1 ? look.picture.target.view : output.targets[k][0].value().view;
  const std::array<gpu::ViewRef, 9> reads = look_reads(gpu, output, node, chain);
  const gpu::ViewRef depth = look_depth(output, node, srcs_);
  const auto started = std::chrono::steady_clock::now();
  fit_buffers(gpu, node, ready, look.width, look.height, zeros_);
  run_passes(d, m, k, ready, look, result, reads, depth, chain);
  node.reset = false;
  const gpu::ViewRef shows =
      node.amount < 1 ? blend_amount(d, m, k, output, node, last, look.picture, result, chain) : result;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  node.cpu_time.add(ms);
  node.cpu_time.settle();
  return shows;
}

void Engine::draw(Drawing& d, std::size_t m, const Clock& clock) {
  const gpu::Gpu& gpu = d.gpu;
  Output& output = outputs_[m];
  const auto [width, height] = *output.size;
  output.redraw = false;

  const frame::GpuFrame picture = free_picture(gpu, output, width, height);
  const std::optional<std::size_t> last_live = fit_targets(gpu, output, width, height);
  slot_pictures(d, output);
  audio::Audio* heard = hear(gpu, output);

  // 5.18 The look chain.
  const double quantum = clock.quantum > 0 ? clock.quantum : 4;
  zelmor_shader::shader::Globals globals;
  globals.time = static_cast<float>(clock.seconds);
  globals.beat = static_cast<float>(clock.beat);
  globals.phase = static_cast<float>(frac(clock.beat));
  globals.bar = static_cast<float>(std::floor(clock.beat / quantum));
  globals.bar_phase = static_cast<float>(frac(clock.beat / quantum));
  globals.tempo = static_cast<float>(clock.tempo);
  globals.quantum = static_cast<float>(quantum);
  globals.frame = static_cast<float>(output.frames);
  globals.input_size = {static_cast<float>(width), static_cast<float>(height)};
  const LookDraw look{picture, width, height, globals, heard, last_live};

  gpu::ViewRef chain = output.slot_pictures.empty() ? gpu->black.view : output.slot_pictures.front();
  output.node_pictures.clear();
  bool any_live = false;
  for (std::size_t k = 0; k < output.nodes.size(); ++k) {
    Node& node = output.nodes[k];
    node.ran = false;
    if (!is_live(node)) {
      output.node_pictures.push_back(chain);
      continue;
    }
    any_live = true;
    node.ran = true;
    chain = draw_look(d, m, k, output, look, chain);
    output.node_pictures.push_back(chain);
  }
  if (!any_live) {
    const gpu::ViewRef none[1] = {};
    gpu.pass_timed(d.enc(), gpu->copy_rgba, output.binds.get_with(gpu, chain, none, 0), picture.target.view);
  }
  pushes_.push_back({picture, m, clock.at});
  // Nothing of this turn's pictures stays held, so that the pool sees who reads.
  output.node_pictures.clear();
  output.slot_pictures.clear();
}

}  // namespace zelmor_video::engine
