#include "ovanti-zelmor/takes/trial/trial.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-mix/core.hpp"
#include "ovanti-tape/ring.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"
#include "ovanti-zelmor/takes/record/derive.hpp"

namespace zelmor::trial {

namespace {
constexpr std::uint64_t kAheadNs = 20'000'000;  // the mixer is polled this far ahead of the audio
constexpr double kMaxDelayS = 5.0;
constexpr std::uint32_t kDefaultBlock = 256;
// A recorded block beyond this is no block a device gives: the default stands in.
constexpr std::uint64_t kLargestBlock = 8192;
constexpr std::uint32_t kLargestRate = 768000;
constexpr std::uint16_t kMostChannels = 64;

// A destination's filter as it routes: its rule lines, then its subscribe
// and exclude entries as prefixes.
std::optional<filter::Filter> filter_of(const config::DestConfig& dest) {
  auto parsed = filter::Filter::parse(std::span<const std::string>(dest.filter));
  if (!parsed) return std::nullopt;
  return parsed->join(dest.subscribe, dest.exclude);
}
}  // namespace

ovanti_base::Result<void> check_seconds(std::optional<double> seconds) {
  if (seconds && !(std::isfinite(*seconds) && *seconds > 0))
    return ovanti_base::fail(fmt::format("seconds {} is not a length: give a number above 0",
                                         ovanti_base::text::number(*seconds)));
  return {};
}

TakeFormat TakeFormat::of(const takes::Take& take) {
  TakeFormat f;
  const std::uint32_t wav_rate = take.audio ? take.audio->layout().sample_rate : 0;
  f.sample_rate = std::max<std::uint32_t>(take.meta.sample_rate != 0 ? take.meta.sample_rate : wav_rate, 1);
  // Samples are interleaved as the WAV stores them, whatever the record says.
  const std::uint16_t wav_channels = take.audio ? take.audio->layout().channels : 0;
  f.channels = std::max<std::uint16_t>(wav_channels != 0 ? wav_channels : take.meta.channels, 1);
  const std::uint64_t packet = take.meta.packet_frames;
  f.block = packet == 0 || packet > kLargestBlock ? kDefaultBlock : static_cast<std::uint32_t>(packet);
  if (take.audio && take.audio_frames > 0) {
    f.frames = take.audio_frames;
  } else {
    // A take of control signals alone renders silence for as long as it lasted.
    f.frames = static_cast<std::uint64_t>(static_cast<unsigned __int128>(take.meta.duration_us) * f.sample_rate /
                                          1'000'000);
  }
  return f;
}

Trial::Planned Trial::plan() const {
  Planned out;
  out.mix.delay = mix.delay;
  for (const ovanti_mix::MixInput& input : mix.inputs) {
    if (input.label != kTakeChannel) {
      out.notes.push_back(
          fmt::format("{}: no source in a take (it holds {} alone): silent", input.label, kTakeChannel));
      continue;
    }
    ovanti_mix::MixInput kept = input;
    // The take's audio is the one tape this mixer has.
    kept.source = ovanti_mix::MixSource::clock();
    out.mix.inputs.push_back(std::move(kept));
  }
  if (out.mix.inputs.empty()) {
    // A mixer with no channel plays its clock tape, here the take: held
    // silent, as the routing would have it. And said, so that a silent
    // answer is never taken for the vibe's sound.
    ovanti_mix::MixInput silent;
    silent.source = ovanti_mix::MixSource::clock();
    silent.label = kTakeChannel;
    silent.slot = ovanti_mix::kDefaultClockSlot;
    silent.main = false;
    silent.muted = true;
    out.mix.inputs.push_back(std::move(silent));
    out.notes.push_back(fmt::format("{}: not in the routing: the take's audio is not heard", kTakeChannel));
  }
  return out;
}

ovanti_base::Result<zelmor_api::layers::VibeTry> Trial::run(const takes::Take& take,
                                                            std::optional<double> seconds) const {
  if (auto length = check_seconds(seconds); !length) return std::unexpected(length.error());
  const TakeFormat format = TakeFormat::of(take);
  // A record that says more than any recording holds is refused before
  // anything is made to its measure.
  if (format.sample_rate > kLargestRate || format.channels > kMostChannels)
    return ovanti_base::fail(fmt::format("take {}: {} Hz in {} channels is no take this hub records",
                                         ovanti_base::text::quoted(take.dir.filename().string()),
                                         format.sample_rate, format.channels));
  const std::uint32_t rate = format.sample_rate;
  const std::uint16_t channels = format.channels;
  const std::uint32_t block = format.block;
  const double length = static_cast<double>(format.frames) / rate;
  const double wanted = seconds && *seconds <= length ? *seconds : length;
  const auto n = static_cast<std::uint64_t>(std::llround(wanted * rate));

  Planned planned = plan();
  ovanti_mix::MonitorPlan monitor;
  for (const ovanti_mix::MonitorEntry& entry : this->monitor.entries) {
    if (entry.mix != "replays") continue;
    ovanti_mix::MonitorEntry kept = entry;
    if (kept.sum) {
      auto still = [&](std::int32_t slot) {
        return std::any_of(planned.mix.inputs.begin(), planned.mix.inputs.end(),
                           [&](const ovanti_mix::MixInput& i) { return i.slot == slot; });
      };
      std::erase_if(kept.sum->gains, [&](const auto& g) { return !still(g.first); });
      std::erase_if(kept.sum->pans, [&](const auto& p) { return !still(p.first); });
    }
    monitor.entries.push_back(std::move(kept));
  }

  double delay_s = static_cast<double>(planned.mix.delay.secs) + planned.mix.delay.nanos / 1e9;
  for (const ovanti_mix::MixInput& in : planned.mix.inputs)
    delay_s = std::max(delay_s, static_cast<double>(in.upstream.secs) + in.upstream.nanos / 1e9);
  delay_s = std::min(delay_s, kMaxDelayS);
  const auto delay_frames = static_cast<std::size_t>(std::llround(delay_s * rate));
  const std::size_t capacity = std::max<std::size_t>(delay_frames + 4 * static_cast<std::size_t>(block), rate);
  auto [writer, ring] = ovanti_tape::audio::ring(capacity, channels);
  ovanti_mix::Mixer mixer(rate, channels, block,
                          ovanti_tape::audio::AudioTape(std::move(ring), channels, rate, capacity));
  (void)mixer.set_plan(planned.mix);
  mixer.set_monitor(monitor);
  std::optional<std::size_t> replays_slot;
  for (const auto& entry : monitor.entries)
    if (entry.sum) replays_slot = entry.sum->mix_slot;

  // The take is read a second or so at a time and each output measured as
  // it renders: a long take is never held whole.
  const std::uint64_t audio_frames = take.audio ? take.audio_frames : 0;
  const std::uint64_t read_frames = std::max<std::uint64_t>(rate / block, 1) * block;
  std::vector<std::int16_t> read;
  std::uint64_t read_from = 0;
  zelmor_api::layers::TryMeasure main_measure, replays_measure;
  const std::size_t want = static_cast<std::size_t>(n) * channels;
  std::size_t main_taken = 0, replays_taken = 0;
  auto take_in = [&](zelmor_api::layers::TryMeasure& m, std::size_t& taken, std::span<const float> samples) {
    const std::size_t count = std::min(samples.size(), want - std::min(want, taken));
    m.add(samples.first(count));
    taken += samples.size();
  };
  const std::vector<float> silence(static_cast<std::size_t>(block) * channels, 0.0f);
  std::vector<float> chunk(static_cast<std::size_t>(block) * channels);
  std::uint64_t k = 0;
  // A plan the mixer never renders must still end.
  const std::uint64_t limit = n + 64 * static_cast<std::uint64_t>(block) + delay_frames + rate;
  while (main_taken < want && k <= limit) {
    std::fill(chunk.begin(), chunk.end(), 0.0f);
    if (k < audio_frames) {
      if (k < read_from || k + block > read_from + read.size() / channels) {
        auto got = take.audio->read(k, std::min(read_frames, audio_frames - k));
        if (!got) return std::unexpected(got.error());
        read = std::move(*got);
        read_from = k;
      }
      const std::size_t from = static_cast<std::size_t>(k - read_from) * channels;
      const std::size_t count = std::min(chunk.size(), read.size() - std::min(read.size(), from));
      for (std::size_t i = 0; i < count; ++i) chunk[i] = read[from + i] / 32767.0f;
    }
    writer.push(chunk, kStartNs + k * 1'000'000'000 / rate);
    mixer.pump();
    k += block;
    const std::uint64_t clock = kStartNs + k * 1'000'000'000 / rate + kAheadNs;
    while (mixer.poll(clock)) {
      take_in(main_measure, main_taken, mixer.main());
      if (replays_slot && *replays_slot < ovanti_mix::kSlotMixes && mixer.mix_active(*replays_slot)) {
        take_in(replays_measure, replays_taken, mixer.mix(*replays_slot));
      } else {
        take_in(replays_measure, replays_taken, std::span<const float>(silence).first(mixer.main().size()));
      }
    }
  }

  zelmor_api::layers::VibeTry out;
  out.vibe = vibe;
  out.routing = routing;
  out.take = ovanti_base::utf8::lossy(take.dir.filename().string());
  out.seconds = static_cast<double>(n) / rate;
  out.sample_rate = rate;
  out.channels = channels;
  out.frames = n;
  out.outputs.push_back(main_measure.done("main"));
  out.outputs.push_back(replays_measure.done("replays"));
  out.notes = std::move(planned.notes);
  for (const std::string& slot : plugin_slots)
    out.notes.push_back(
        fmt::format("plugin slot {} not run: a try plays the vibe without its plugins yet", slot));

  std::vector<filter::Filter> filters;
  for (const config::DestConfig& d : dests)
    if (auto f = filter_of(d)) filters.push_back(std::move(*f));
  const std::uint64_t end_us = static_cast<std::uint64_t>(static_cast<unsigned __int128>(n) * 1'000'000 / rate);
  // An event lies in the window when it plays before the window's last
  // frame does: its frame as a replay places it, by the audio's anchors.
  // The take's audio begins when its first block came, which on a loaded
  // machine may be seconds after the take began: counted on the take's own
  // clock, the window would end that much early.
  const auto in_window = [&](std::uint64_t t_us) {
    if (auto frame = take.frame_at_signed(t_us)) return *frame < static_cast<std::int64_t>(n);
    return t_us < end_us;
  };
  const std::unique_ptr<takes::derive::Midi> layer = takes::derive::midi_layer(midi);
  for (const takes::Event& e : takes::derive::events(take, layer.get())) {
    if (!in_window(e.t_us)) continue;
    ++out.events.played;
    if (std::any_of(filters.begin(), filters.end(),
                    [&](const filter::Filter& f) { return f.accepts(e.message.address); }))
      ++out.events.routed;
  }
  return out;
}

}  // namespace zelmor::trial
