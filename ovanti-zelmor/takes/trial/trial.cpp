#include "ovanti-zelmor/takes/trial/trial.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-mix/core.hpp"
#include "ovanti-tape/ring.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"

namespace zelmor::trial {

namespace {
constexpr std::uint64_t kAheadNs = 20'000'000;  // the mixer is polled this far ahead of the audio
constexpr double kMaxDelayS = 5.0;

// Each byte that does not start a well-formed UTF-8 sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= bytes.size();
    std::uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    ok = ok && !(len == 2 && cp < 0x80) && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
         !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}
}  // namespace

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
  return out;
}

ovanti_base::Result<zelmor_api::layers::VibeTry> Trial::run(const Take& take,
                                                            std::optional<double> seconds) const {
  if (seconds && !(std::isfinite(*seconds) && *seconds > 0))
    return ovanti_base::fail(fmt::format("seconds {} is not a length: give a number above 0",
                                         ovanti_base::text::number(*seconds)));
  const std::uint32_t rate = std::max<std::uint32_t>(take.sample_rate(), 1);
  const std::uint16_t channels = std::max<std::uint16_t>(take.channels(), 1);
  const std::uint32_t block =
      take.packet_frames().value_or(256) == 0 ? 256 : take.packet_frames().value_or(256);
  const double length = static_cast<double>(take.frames()) / rate;
  const double wanted = seconds && *seconds <= length ? *seconds : length;
  const auto n = static_cast<std::uint64_t>(std::llround(wanted * rate));

  auto decoded = take.audio();
  if (!decoded) return std::unexpected(decoded.error());
  std::vector<float> audio(decoded->size());
  std::transform(decoded->begin(), decoded->end(), audio.begin(),
                 [](std::int16_t s) { return s / 32767.0f; });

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

  const double delay_s =
      std::min(static_cast<double>(planned.mix.delay.secs) + planned.mix.delay.nanos / 1e9, kMaxDelayS);
  const auto delay_frames = static_cast<std::size_t>(std::llround(delay_s * rate));
  const std::size_t capacity = std::max<std::size_t>(delay_frames + 4 * block, rate);
  auto [writer, ring] = ovanti_tape::audio::ring(capacity, channels);
  ovanti_mix::Mixer mixer(rate, channels, block,
                          ovanti_tape::audio::AudioTape(std::move(ring), channels, rate, capacity));
  (void)mixer.set_plan(planned.mix);
  mixer.set_monitor(monitor);
  std::optional<std::size_t> replays_slot;
  for (const auto& entry : monitor.entries)
    if (entry.sum) replays_slot = entry.sum->mix_slot;

  std::vector<float> main_capture, replays_capture;
  const std::size_t want = static_cast<std::size_t>(n) * channels;
  std::vector<float> chunk(static_cast<std::size_t>(block) * channels);
  std::uint64_t k = 0;
  // A take that never renders (a plan the mixer refuses) must still end.
  const std::uint64_t limit = n + 64 * static_cast<std::uint64_t>(block) + delay_frames + rate;
  while (main_capture.size() < want && k <= limit) {
    std::fill(chunk.begin(), chunk.end(), 0.0f);
    const std::size_t from = static_cast<std::size_t>(k) * channels;
    if (from < audio.size()) {
      const std::size_t count = std::min(chunk.size(), audio.size() - from);
      std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(from), count, chunk.begin());
    }
    writer.push(chunk, kStartNs + k * 1'000'000'000 / rate);
    mixer.pump();
    k += block;
    const std::uint64_t clock = kStartNs + k * 1'000'000'000 / rate + kAheadNs;
    while (mixer.poll(clock)) {
      main_capture.insert(main_capture.end(), mixer.main().begin(), mixer.main().end());
      if (replays_slot && *replays_slot < ovanti_mix::kSlotMixes && mixer.mix_active(*replays_slot)) {
        const auto r = mixer.mix(*replays_slot);
        replays_capture.insert(replays_capture.end(), r.begin(), r.end());
      } else {
        replays_capture.insert(replays_capture.end(), mixer.main().size(), 0.0f);
      }
    }
  }

  zelmor_api::layers::VibeTry out;
  out.vibe = vibe;
  out.routing = routing;
  const std::filesystem::path folder = take.folder();
  out.take = lossy_utf8(folder.filename().string());
  out.seconds = static_cast<double>(n) / rate;
  out.sample_rate = rate;
  out.channels = channels;
  out.frames = n;
  main_capture.resize(std::min(main_capture.size(), want));
  replays_capture.resize(std::min(replays_capture.size(), want));
  out.outputs.push_back(zelmor_api::layers::TryOutput::measure("main", main_capture));
  out.outputs.push_back(zelmor_api::layers::TryOutput::measure("replays", replays_capture));
  out.notes = std::move(planned.notes);
  for (const std::string& slot : plugin_slots)
    out.notes.push_back(
        fmt::format("plugin slot {} not run: a try plays the vibe without its plugins yet", slot));

  std::vector<filter::Filter> filters;
  for (const TrialDest& d : dests)
    if (auto f = filter::Filter::parse(std::span<const std::string>(d.filter)))
      filters.push_back(std::move(*f));
  const std::uint64_t end_us = n * 1'000'000 / rate;
  for (const TakeEvent& e : take.events()) {
    if (e.t_us >= end_us) continue;
    ++out.events.played;
    if (std::any_of(filters.begin(), filters.end(),
                    [&](const filter::Filter& f) { return f.accepts(e.address); }))
      ++out.events.routed;
  }
  return out;
}

}  // namespace zelmor::trial
