// Lookups in a state, the figures derived from the rest of it, and the
// placeholder rows of names the running routing misses.
#include <algorithm>
#include <cmath>
#include <limits>

#include "fmt/format.h"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor_api::state {
namespace {

std::uint32_t add(std::uint32_t a, std::uint32_t b) {
  std::uint32_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint32_t>::max() : sum;
}

// A figure with a JSON form: NaN becomes 0, an infinity the largest finite
// value of its sign.
template <class F>
void make_finite(F& v) {
  if (std::isnan(v)) v = 0;
  if (std::isinf(v)) v = v > 0 ? std::numeric_limits<F>::max() : std::numeric_limits<F>::lowest();
}
template <class F>
void make_finite(std::optional<F>& v) {
  if (v) make_finite(*v);
}

void make_finite(std::vector<Rewrite>& rewrites) {
  for (Rewrite& r : rewrites) {
    if (!r.range) continue;
    make_finite((*r.range)[0]);
    make_finite((*r.range)[1]);
  }
}

void make_finite(std::optional<video::VideoClip>& clip) {
  if (!clip) return;
  make_finite(clip->bpm);
  make_finite(clip->start_beat);
}

void make_finite(Channel& c) {
  if (auto* audio = std::get_if<AudioKind>(&c.kind)) {
    if (audio->main_gain) audio->main_gain = sane_gain(*audio->main_gain);
    make_finite(audio->clip);
  } else if (auto* osc = std::get_if<OscKind>(&c.kind)) {
    make_finite(osc->rewrites);
  } else if (auto* video = std::get_if<VideoKind>(&c.kind)) {
    make_finite(video->want.fps);
    if (video->format) make_finite(video->format->fps);
    make_finite(video->clip);
    make_finite(video->length_s);
  }
}

void make_finite(Destination& d) {
  make_finite(d.rewrites);
  for (monitor::OutputMix& m : d.mixes) {
    m.gain_db = std::isnan(m.gain_db)
                    ? 0.0f
                    : std::clamp(m.gain_db, monitor::MIN_OUTPUT_MIX_DB, monitor::MAX_OUTPUT_MIX_DB);
  }
  if (!d.output) return;
  monitor::MonitorOutput& out = *d.output;
  make_finite(out.offset_ms);
  make_finite(out.latency_ms);
  make_finite(out.delay_ms);
  if (out.health) {
    make_finite(out.health->ahead_ms);
    make_finite(out.health->drift_ppm);
    make_finite(out.health->lead_ms);
    make_finite(out.health->worst_stamp_ms);
  }
}

// Makes every figure of the state finite, so that it always has a JSON form
// a client reads back, whatever a device, a plug-in or a meter reported.
void make_finite(HubState& s) {
  for (Input& in : s.inputs)
    for (Channel& c : in.channels) make_finite(c);
  for (Mix& m : s.mixes) {
    for (MixGain& g : m.gains) g.gain = sane_gain(g.gain);
    m.limiter.ceiling_db = finite_ceiling(m.limiter.ceiling_db);
  }
  for (Destination& d : s.destinations) make_finite(d);
  for (plugins::PluginSlot& slot : s.plugins)
    for (plugins::PluginParam& p : slot.params) p = p.finite();
  for (shaders::VideoMix& mix : s.video_mixes) {
    for (shaders::ShaderSlot& look : mix.shaders) {
      make_finite(look.amount);
      make_finite(look.live_amount);
      for (shaders::ShaderParam& p : look.params) {
        make_finite(p.value);
        make_finite(p.live);
        if (p.range) {
          make_finite((*p.range)[0]);
          make_finite((*p.range)[1]);
        }
      }
    }
  }
}

// The rate of the first audio channel, else the default.
std::uint32_t hub_rate(const HubState& s) {
  for (const Input& in : s.inputs)
    for (const Channel& c : in.channels)
      if (const auto* audio = std::get_if<AudioKind>(&c.kind)) return audio->sample_rate;
  return DEFAULT_RATE;
}

struct Latency {
  std::uint32_t samples = 0;
  std::uint32_t ms = 0;
};

// What an output waits for: the limiter of the mix it hears, then every
// running slot on that mix or on the output itself.
Latency output_latency(const HubState& s, const plugins::AudioOutput& output) {
  const auto& [name, mix] = output;
  Latency l;
  auto m = std::ranges::find(s.mixes, mix, &Mix::name);
  if (m != s.mixes.end() && m->limiter.on) l = {m->limiter.latency_samples, m->limiter.latency_ms};
  for (const plugins::PluginSlot& slot : s.plugins) {
    if (!slot.running() || !(slot.mix == mix || slot.output == name)) continue;
    l.samples = add(l.samples, slot.latency_samples);
    l.ms = add(l.ms, slot.latency_ms);
  }
  return l;
}

// The latest any channel's content arrives: its offset and its running
// slots, video channels aside.
std::uint32_t slowest_channel_ms(const HubState& s) {
  std::uint32_t slowest = 0;
  for (const Input& in : s.inputs) {
    for (const Channel& c : in.channels) {
      if (std::holds_alternative<VideoKind>(c.kind)) continue;
      std::uint32_t ms = c.offset_ms;
      for (const plugins::PluginSlot& slot : s.plugins)
        if (slot.running() && slot.channel == c.id) ms = add(ms, slot.latency_ms);
      slowest = std::max(slowest, ms);
    }
  }
  return slowest;
}

// The hub's and the channel's parts of a channel reference.
std::pair<std::string_view, std::string_view> split_channel(std::string_view id) {
  const auto parts = split_id(id);
  return parts ? std::pair{parts->hub, parts->channel} : std::pair{LOCAL_HUB, id};
}

// A row for a destination the routing names and this machine lacks.
Destination placeholder_destination(std::string_view name) {
  Destination d;
  d.name = name;
  d.missing = true;
  return d;
}

// A row for a channel the routing names and this state lacks, in the input
// of its hub, made for it when there is none.
void add_placeholder_channel(HubState& s, std::string_view id) {
  const auto [hub, name] = split_channel(id);
  auto in = std::ranges::find(s.inputs, hub, &Input::name);
  if (in == s.inputs.end()) {
    s.inputs.push_back(Input{std::string(hub), InputSource{ovanti_serial::UnknownTag{"missing"}}, {}});
    in = s.inputs.end() - 1;
  }
  Channel c;
  c.name = name;
  c.id = channel_id(hub, name);
  c.key = frames::ChannelKey{std::numeric_limits<std::uint32_t>::max()};
  c.source = std::string(name) + " \u00B7 missing on this machine";
  c.missing = true;
  c.kind = OscKind{};
  in->channels.push_back(std::move(c));
}

}  // namespace

void placeholders(HubState& s) {
  for (const layers::MissingName& missing : s.layers.routing.missing)
    add_placeholder(s, missing.kind, missing.name);
}

void add_placeholder(HubState& s, std::string_view kind, std::string_view name) {
  if (kind == "dest") {
    if (s.destination(name) == nullptr) s.destinations.push_back(placeholder_destination(name));
  } else if (kind == "channel") {
    if (s.channel(name).second == nullptr) add_placeholder_channel(s, name);
  }
}

std::pair<const Input*, const Channel*> HubState::channel(std::string_view id) const {
  const auto [hub, name] = split_channel(id);
  auto in = std::ranges::find(inputs, hub, &Input::name);
  if (in == inputs.end()) return {nullptr, nullptr};
  auto c = std::ranges::find(in->channels, name, &Channel::name);
  if (c == in->channels.end()) return {nullptr, nullptr};
  return {&*in, &*c};
}

const Destination* HubState::destination(std::string_view name) const {
  auto d = std::ranges::find(destinations, name, &Destination::name);
  return d == destinations.end() ? nullptr : &*d;
}

void HubState::derive() {
  make_finite(*this);
  const std::vector<plugins::AudioOutput> outputs = plugins::audio_outputs(destinations);
  const std::uint32_t plugin_ms = plugins::path_latency_ms(plugins, outputs);
  chains = plugins::chains_of(plugins);
  const std::uint32_t rate = hub_rate(*this);

  std::vector<Latency> latencies;
  latencies.reserve(outputs.size());
  std::uint32_t slowest = 0;
  for (const plugins::AudioOutput& output : outputs) {
    latencies.push_back(output_latency(*this, output));
    slowest = std::max(slowest, latencies.back().samples);
  }
  compensation.clear();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    plugins::OutputDelay d;
    d.output = outputs[i].first;
    d.mix = outputs[i].second;
    d.latency_samples = latencies[i].samples;
    d.latency_ms = latencies[i].ms;
    std::uint32_t need = slowest - latencies[i].samples;
    if (need > rate) {
      d.status = fmt::format("needs {} ms to align, more than {} ms: leaves early",
                             plugins::latency_ms(need, rate), plugins::MAX_COMPENSATION_MS);
      need = rate;
    }
    d.delay_samples = need;
    d.delay_ms = plugins::latency_ms(need, rate);
    compensation.push_back(std::move(d));
  }

  alignment_ms =
      std::min(add(plugin_ms, std::max(signal_delay_ms, slowest_channel_ms(*this))), MAX_ALIGNMENT_MS);
  for (Destination& d : destinations) {
    if (d.timing.mode == TimingMode::aligned) {
      const std::uint32_t device = d.timing.device_delay ? device_delay_ms : 0;
      d.delay = Delays{std::min(add(alignment_ms, device), MAX_ALIGNMENT_MS), device};
    } else {
      d.delay = Delays{};
    }
  }
}

}  // namespace zelmor_api::state
