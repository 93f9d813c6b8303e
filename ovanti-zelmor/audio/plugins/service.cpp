/*
 * Groups what a plug-in reports into gestures, reads its parameters for display and decides when
 * the transport must be sent again. `take` carries `touched` and `since` from batch to batch and
 * keeps at most one of them in use: a touched gesture ends by its last `Release`, an untouched
 * edit by time. The caller therefore has to keep asking `expire`, with the clock it gives `take`.
 */
#include "ovanti-zelmor/audio/plugins/service.hpp"

#include <algorithm>
#include <cmath>

namespace zelmor::plugins {

std::vector<Heard> Edits::take(std::vector<Heard> batch, Clock::time_point now, Apart apart) {
  std::vector<Heard> out;
  out.reserve(batch.size() + 2);
  const auto nobodys = [&](const Heard& item) {
    if (const auto* v = std::get_if<heard::Value>(&item))
      if (std::ranges::find(apart.outputs, v->id) != apart.outputs.end()) return true;
    // Asked anew for each item, because a touch or release earlier in the same batch changes the
    // answer.
    return touched.empty() && !apart.editing &&
           (std::holds_alternative<heard::Value>(item) || std::holds_alternative<heard::Params>(item));
  };
  for (auto& item : batch) {
    if (nobodys(item)) {
      if (const auto* v = std::get_if<heard::Value>(&item)) {
        // An earlier `Shown` of this parameter in the batch is dropped, so 0.1 then 0.2 leaves one
        // `Shown` of 0.2.
        std::erase_if(out, [&](const Heard& h) {
          const auto* s = std::get_if<heard::Shown>(&h);
          return s != nullptr && s->id == v->id;
        });
        out.emplace_back(heard::Shown{v->id, v->value, std::nullopt});
      } else {
        out.push_back(std::move(item));
      }
      continue;
    }
    // Gestures are rebuilt here from touches and values, so the plug-in's own marks would only
    // double them.
    if (std::holds_alternative<heard::Begin>(item) || std::holds_alternative<heard::End>(item)) continue;
    if (const auto* touch = std::get_if<heard::Touch>(&item)) {
      // A touch ends an edit that had nothing touched and begins its own.
      if (since) {
        out.emplace_back(heard::End{});
        since.reset();
      }
      if (touched.empty()) out.emplace_back(heard::Begin{});
      if (std::find(touched.begin(), touched.end(), touch->id) == touched.end()) touched.push_back(touch->id);
      out.push_back(std::move(item));
    } else if (std::holds_alternative<heard::Value>(item) || std::holds_alternative<heard::Params>(item)) {
      if (touched.empty()) {
        if (!since) out.emplace_back(heard::Begin{});
        // Each further change starts the quiet time over.
        since = now;
      }
      out.push_back(std::move(item));
    } else if (const auto* release = std::get_if<heard::Release>(&item)) {
      const auto before = touched.size();
      std::erase(touched, release->id);
      // Releasing a parameter that wasn't touched leaves the size as it was and so ends nothing.
      if (touched.size() != before && touched.empty()) out.emplace_back(heard::End{});
    } else {
      out.push_back(std::move(item));
    }
  }
  return out;
}

std::optional<Heard> Edits::expire(Clock::time_point now) {
  // Exactly `kQuiet` after the last change already counts as quiet.
  if (!since || now - *since < kQuiet) return std::nullopt;
  since.reset();
  return heard::End{};
}

std::vector<PluginParam> params(halvo_host::host::PluginInstance& instance) {
  std::vector<PluginParam> out;
  for (const auto& p : instance.params()) {
    if (p.hidden) continue;
    PluginParam param{p.id, p.name, p.min, p.max, p.default_value, 0, std::nullopt, p.stepped};
    const double current = instance.param_value(p.id).value_or(p.default_value);
    // `normal` is asked of the record already filled with its range: 20 in 0..100 becomes 0.2. The
    // text is made from the plain value instead.
    param.value = param.normal(current);
    param.text = instance.param_value_to_text(p.id, current);
    out.push_back(std::move(param));
  }
  return out;
}

std::vector<std::uint32_t> outputs(halvo_host::host::PluginInstance& instance) {
  std::vector<std::uint32_t> out;
  for (const auto& p : instance.params())
    if (p.read_only) out.push_back(p.id);
  return out;
}

bool transport_moved(const std::optional<TransportState>& told, const TransportState& now) {
  if (!told || told->playing != now.playing || told->bpm != now.bpm || told->quantum != now.quantum) return true;
  // Converted before subtracting, so an earlier `now.ts` gives a negative time and doesn't wrap.
  // At 120 bpm, 500,000 µs after beat 8, beat 9 is expected: 9.03 passes, 9.04 counts as moved.
  const double elapsed_us = static_cast<double>(now.ts) - static_cast<double>(told->ts);
  const double expected = told->beat + told->bpm * elapsed_us / 1'000'000.0 / 60.0;
  return std::abs(expected - now.beat) > 1.0 / 32.0;
}

}  // namespace zelmor::plugins
