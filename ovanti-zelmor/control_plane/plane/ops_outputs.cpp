// The monitor outputs as the store sees them: the look it runs on its worker
// every second (destinations applied when they changed, stalled outputs
// closed, alignment, fades finished), the output rows it makes of what a
// look found, the latency ping and the level probes.
#include "ovanti-zelmor/control_plane/plane/ops_outputs.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/audio/sources/app_taps.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/inputs/checks.hpp"

namespace zelmor::plane {

namespace {

using zelmor_api::monitor::MonitorOutput;
using zelmor_api::monitor::OutputStatus;

// Counted from the moment a look is handed out, not from its end. A look given at 10.0 s sets the
// next for 11.0 s; if its job lands only at 11.4 s, the first tick after that looks again at once.
constexpr auto kLookEvery = std::chrono::seconds(1);

// Fills a throwaway Config with what audio_outputs needs, so the outputs follow the
// configuration's own rules and not a second set kept here.
std::vector<config::DestOut> dest_outs(const std::vector<config::DestConfig>& dests,
                                       const mixes::Crossings& crossings, std::uint32_t buffer_frames) {
  config::Config c;
  c.dest = dests;
  c.audio.buffer_frames = buffer_frames;
  return c.audio_outputs(std::vector<std::string>(crossings.live.begin(), crossings.live.end()));
}

// A figure that appears or goes counts as moved; two absent ones do not. The caller compares with
// the figure the row kept, so small steps add up: with 10.00 kept, 10.06 is dropped, but a later
// 10.12 is 0.12 away and goes through.
bool moved(const std::optional<float>& was, const std::optional<float>& now) {
  if (was.has_value() != now.has_value()) return true;
  return was && std::abs(*was - *now) >= 0.1f;
}

}  // namespace

// look() decides here what there is to do, the closure it returns runs on the worker, and the
// function that closure's run gives back takes the findings into the store. An empty closure means
// nothing to do at this tick, and a commit follows only if found() says the rows changed.
void Store::outputs_tick(Instant now) {
  std::move_only_function<OutputsFound()> look = outputs_.look(now, core_.setup(), core_.sync());
  if (!look) return;
  worker_.run([look = std::move(look)]() mutable -> Realiser::Answer {
    return [found = look()](Store& s) mutable {
      if (s.outputs_.found(std::move(found))) s.commit_touching(Touch::nothing);
    };
  });
}

// Setup and sync are read here and not on the worker, so the returned closure works on the host
// and on its own copies alone. A closure handed out must come back through found(): job_out stays
// set until then, and no other look is given while it is.
std::move_only_function<OutputsFound()> parts::Outputs::look(const Instant now, const Setup& setup,
                                                             const Sync& sync) {
  std::shared_ptr<OutputsHost> host = this->host();
  if (!host) return {};
  if (host->job_out || (host->next_look && now < *host->next_look)) return {};
  host->next_look = now + kLookEvery;
  // The hub's buffer size, set by a call or a reload: the outputs take it on
  // their worker, and the device inputs' wishes fall back to it.
  std::optional<std::uint32_t> frames;
  // The host's figure is brought up to date here, before the destinations and the wishes below are
  // worked out from it. An empty `frames` tells the worker that the size has not changed.
  if (setup.buffer_frames != host->buffer_frames) {
    host->buffer_frames = setup.buffer_frames;
    frames = host->buffer_frames;
  }
  // A sample clock named anew (an outputs file switched to, a reload) paces
  // the mix from the outputs' next look on.
  std::optional<std::string> clock;
  // The new name goes into the host and into `clock` in one step, so the next look finds the two
  // equal and sets nothing.
  if (host->sample_clock != setup.sample_clock) clock = host->sample_clock = setup.sample_clock;
  std::vector<config::DestOut> dests = dest_outs(setup.dests, sync.crossings, host->buffer_frames);
  std::vector<std::pair<std::string, std::string>> sources = inputs::checks::monitor_captures(sync.router.inputs.channels);
  // Each capture key runs at the smallest size its enabled channels ask for;
  // a copy of another channel asks nothing of the device.
  audio_dev::InputWishes wishes;
  wishes.fallback = host->buffer_frames;
  for (const inputs::InputChannel& c : sync.router.inputs.channels) {
    if (!c.enabled || c.of || c.kind != zelmor_api::state::InputKind::audio || !c.buffer_frames) continue;
    std::optional<std::string> key = c.capture_key();
    if (!key) continue;
    // Two enabled channels on one key asking for 256 and 128 frames leave that key at 128. A key
    // whose channels name no size gets no entry.
    auto held = std::ranges::find(wishes.wishes, *key, &std::pair<std::string, std::uint32_t>::first);
    if (held == wishes.wishes.end()) wishes.wishes.emplace_back(std::move(*key), *c.buffer_frames);
    else held->second = std::min(held->second, *c.buffer_frames);
  }
  // The comparison keeps set_inputs from being called with the same wishes at every look. They are
  // stored before they are moved away.
  if (host->buffers && host->input_wishes != wishes) {
    host->input_wishes = wishes;
    host->buffers->set_inputs(std::move(wishes));
  }
  std::optional<std::pair<std::vector<config::DestOut>, std::vector<std::pair<std::string, std::string>>>>
      apply;
  // `applied` is what was last asked for, not what plays. found() empties it when an output needs
  // another try, and the unchanged lists are then applied once more. The lists are copied, as
  // `dests` also travels in the closure for found() to match its rows with.
  if (!host->applied || host->applied->first != dests || host->applied->second != sources) {
    apply.emplace(dests, sources);
    host->applied = apply;
  }
  host->job_out = true;
  // Read and cleared in one step: a change noted while this job is out counts for the look after
  // it.
  const bool devices_changed = std::exchange(host->devices_changed, false);
  return [host, apply = std::move(apply), dests = std::move(dests), frames, clock = std::move(clock), devices_changed,
          crossings = sync.crossings]() mutable -> OutputsFound {
    OutputsFound found;
    found.dests = std::move(dests);
    {
      // Held across all the steps below, so a ping looking for its output waits until they are
      // done. Without outputs, only `dests` is filled, and found() then does no more than drop the
      // rows of destinations that are gone.
      std::lock_guard lock(host->mutex);
      if (host->outputs) {
        const auto at = std::chrono::steady_clock::now();
        // A device that came back need not wait out its back-off.
        if (devices_changed) host->outputs->retry_now().store(true);
        *host->crossings = std::move(crossings);
        if (frames) host->outputs->set_buffer_frames(*frames);
        if (frames) sources::set_tap_buffer_frames(*frames);
        if (clock) host->outputs->set_clock(*clock);
        // The mixes, the buffer size and the clock are set before this, so the destinations are
        // applied with the new ones. When there is nothing to apply, `statuses` stays empty, which
        // leaves the rows' status as it was.
        if (apply) found.statuses = host->outputs->apply_dests(apply->first, apply->second, at);
        found.stalled = host->outputs->close_stalled(at);
        found.aligned = host->outputs->align();
        host->outputs->close_left(at);
      }
    }
    return found;
  };
}

// The findings are laid over the rows in order: statuses, then stalls, then alignment. The return
// value says whether any row differs from before, so a look that found nothing new makes no
// commit.
bool parts::Outputs::found(OutputsFound found) {
  const std::shared_ptr<OutputsHost> outputs = host();
  if (!outputs) return false;
  OutputsHost& host = *outputs;
  host.job_out = false;
  auto before = rows_;
  std::erase_if(rows_, [&](const auto& row) {
    return std::ranges::none_of(found.dests, [&](const config::DestOut& d) { return d.name == row.first; });
  });
  // Finds the destination's row or adds one, and refreshes the device and offset it was configured
  // with at each call.
  auto row_of = [&](const config::DestOut& d) -> MonitorOutput& {
    auto it = std::ranges::find_if(rows_, [&](const auto& r) { return r.first == d.name; });
    if (it == rows_.end()) {
      rows_.emplace_back(d.name, MonitorOutput{});
      it = rows_.end() - 1;
    }
    it->second.device = d.device;
    it->second.offset_ms = d.offset_ms;
    return it->second;
  };
  bool again = false;
  if (found.statuses) {
    // Matched by position: the i-th status belongs to the i-th destination, as the list applied
    // was a copy of this one. Changing the order of either list would put statuses on the wrong
    // rows.
    for (std::size_t i = 0; i < found.statuses->size() && i < found.dests.size(); ++i) {
      const monitor::DestStatus& st = (*found.statuses)[i];
      MonitorOutput& row = row_of(found.dests[i]);
      row.name = st.playing ? std::optional<std::string>(st.device) : std::nullopt;
      // A loop is told from other failures by the opening words of its error alone. With other
      // words there, it would count as failed and be tried again at each look.
      row.status = st.playing                                  ? OutputStatus::playing
                   : st.error.starts_with("a feedback loop: ") ? OutputStatus::loop
                                                               : OutputStatus::failed;
      row.rate = st.playing ? std::optional<std::uint32_t>(st.rate) : std::nullopt;
      row.error = st.playing ? std::nullopt : std::optional<std::string>(st.error);
      row.paused = st.paused;
      if (!st.playing) {
        row.latency_ms.reset();
        row.delay_ms.reset();
        row.health.reset();
      }
      // Failed outputs are tried again at the next look (their back-off decides).
      again = again || (!st.playing && !st.paused && row.status != OutputStatus::loop);
    }
  }
  for (const std::string& name : found.stalled) {
    for (const config::DestOut& d : found.dests) {
      if (d.name != name) continue;
      MonitorOutput& row = row_of(d);
      row.status = OutputStatus::failed;
      // Made before the name is cleared below, since it prefers the device that was playing to the
      // one configured.
      row.error =
          fmt::format("{} stopped playing (a driver error?); opening it again", row.name.value_or(d.device));
      row.name.reset();
      row.health.reset();
    }
    again = true;
  }
  for (const monitor::Aligned& a : found.aligned) {
    for (const config::DestOut& d : found.dests) {
      if (d.name != a.name) continue;
      MonitorOutput& row = row_of(d);
      // The row may have been marked failed earlier in this same call; figures are kept for
      // playing outputs only.
      if (row.status != OutputStatus::playing) continue;
      // A figure that moved by less than 0.1 ms is no news worth a patch.
      if (moved(row.latency_ms, a.latency_ms)) row.latency_ms = a.latency_ms;
      if (moved(row.delay_ms, a.delay_ms)) row.delay_ms = a.delay_ms;
      row.health = a.health;
    }
  }
  // With nothing on record as applied, the next look sends the whole list again. A paused or
  // looping output does not ask for this itself, so a loop alone waits until the destinations or
  // sources change.
  if (again) host.applied.reset();
  return rows_ != before;
}

// The I/O buffer size asked of devices: the hub's, a destination's or a
// device input's own (ops_outputs.cpp).
std::expected<StatePatch, ApiError> Store::set_buffer_frames(std::uint32_t frames,
                                                             const std::optional<std::string>& dest,
                                                             const std::optional<std::string>& channel) {
  auto quoted = [](std::string_view name) { return ovanti_base::text::quoted(name); };
  auto invalid = [](std::string text) { return std::unexpected(ApiError::invalid_params(std::move(text))); };
  if (dest && channel) return invalid("set a destination's or a channel's, not both at once");
  // 0 with a target hands that output or input back to the hub's size.
  if (frames != 0 || (!dest && !channel)) {
    if (auto checked = config::check_buffer_frames(frames); !checked) return invalid(checked.error().to_string());
  }
  // 256 gives an `own` of 256; 0 gives an empty one, which is how a destination or a channel says
  // it has no size of its own.
  const std::optional<std::uint32_t> own = frames == 0 ? std::nullopt : std::optional<std::uint32_t>(frames);
  if (dest) {
    const auto it = std::ranges::find_if(core_.setup().dests,
                                         [&](const config::DestConfig& d) { return d.name == *dest; });
    if (it == core_.setup().dests.end()) return invalid("no destination " + quoted(*dest));
    if (!it->audio_out)
      return invalid(fmt::format("{} plays on no device of this machine (no audio_out): it has no buffer", *dest));
    // The change is made on a copy and handed to set_dest, so it takes effect there and the setup
    // is not edited here.
    config::DestConfig changed = *it;
    changed.buffer_frames = own;
    return set_dest(std::move(changed));
  }
  if (channel) {
    auto local = local_channel(*channel);
    if (!local) return std::unexpected(local.error());
    // Also a copy: if put_inputs refuses it, the error goes back before anything is committed.
    inputs::Inputs next = core_.sync().router.inputs;
    const auto row = std::ranges::find_if(next.channels,
                                          [&](const inputs::InputChannel& c) { return c.name == local->first; });
    if (row == next.channels.end()) return invalid("no channel " + quoted(*channel));
    const std::optional<inputs::AudioSource> source = row->source();
    if (!source || !std::holds_alternative<inputs::DeviceSource>(*source))
      return invalid(fmt::format("{} reads no device (an app tap, a stream or a clip): it has no buffer of its own",
                                 row->name));
    row->buffer_frames = own;
    if (auto put = put_inputs(std::move(next)); !put) return std::unexpected(put.error());
    return commit_touching(Touch::sync | Touch::files);
  }
  // Nothing is sent to the outputs from here. The next look sees that the setup differs from the
  // host's figure and takes the new size to the worker.
  core_.edit_setup().buffer_frames = frames;
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<zelmor_api::monitor::OutputDevices, ApiError> parts::Outputs::devices() const {
  const std::shared_ptr<OutputsHost> outputs = host();
  if (!outputs || !outputs->backend)
    return std::unexpected(ApiError::failed("this hub plays nothing (no audio sender)"));
  // A row's name is the device its output really plays on, as the status reported it, which may
  // differ from the one configured.
  std::vector<std::string> monitored;
  for (const auto& [dest, row] : rows_) {
    if (row.status == OutputStatus::playing && row.name) monitored.push_back(*row.name);
  }
  return zelmor_api::monitor::OutputDevices{monitor::output_devices(*outputs->backend, monitored)};
}

std::expected<Exec::ApartJob, ApiError> Exec::ping(const std::string& output, const std::string& input) {
  auto held = lock();
  Store& s = held.store;
  const std::shared_ptr<OutputsHost> host = s.outputs().host();
  if (!host) return std::unexpected(ApiError::failed("this hub plays nothing (no audio sender)"));
  const auto dest =
      std::find_if(s.core().setup().dests.begin(), s.core().setup().dests.end(),
                   [&](const config::DestConfig& d) { return d.name == output && d.audio_out.has_value(); });
  if (dest == s.core().setup().dests.end())
    return std::unexpected(
        ApiError::invalid_params("no audio_out destination " + ovanti_base::text::quoted(output)));
  const std::string not_playing = ovanti_base::text::quoted(output) + " is not playing: nothing to click on";
  const MonitorOutput* row = s.outputs().row(output);
  if (row == nullptr || row->status != OutputStatus::playing)
    return std::unexpected(ApiError::failed(not_playing));
  // What the device says its latency is, as the alignment takes it: the
  // stream's own report, else the device's.
  const std::optional<float> reported = row->latency_ms;
  // The clicks take seconds: off the plane thread, the outputs' lock taken
  // only to find the output.
  return ApartJob(
      [host, output, input, not_playing, reported]() -> std::expected<ZelmorResponse, ApiError> {
        // The shared pointer keeps the output's shared part alive while the clicks run, even if a
        // look closes the output meanwhile. The output may also have closed since the check above,
        // so not finding it gives the same refusal.
        std::shared_ptr<worker::OutputShared> shared;
        {
          std::lock_guard lock(host->mutex);
          if (host->outputs) shared = host->outputs->dest_shared(output);
        }
        if (!shared) return std::unexpected(ApiError::failed(not_playing));
        auto ping = monitor::measure(output, shared, host->input, input, host->rate, host->channels);
        if (!ping) return std::unexpected(ApiError::failed(ping.error().to_string()));
        // The measurement's own figure wins; the row's only fills the gap, and may be absent too.
        if (!ping->reported_ms) ping->reported_ms = reported;
        return ZelmorResponse(
            std::in_place_index<static_cast<std::size_t>(zelmor_api::Operation::MeasureOutputLatency)>,
            std::move(*ping));
      });
}

zelmor_api::probe::ProbeLevels parts::Dests::with_listeners(zelmor_api::probe::ProbeLevels levels) const {
  // The list is built afresh, so listeners already in the levels are not listed twice.
  levels.listening.clear();
  for (const dest_table::DeviceInfo& d : seen())
    levels.listening.push_back({.name = d.name, .address = d.addr.to_string(), .listening = true, .how = "said hello"});
  // A destination listens as far as the hub can tell while it takes what is
  // sent without refusing; its row's words say how it stands otherwise.
  for (const reach::DestStatus& s : status_)
    levels.listening.push_back({.name = s.name, .address = s.target, .listening = s.state == "ok", .how = s.detail});
  return levels;
}

namespace {
// The probes of the hub's audio, none when it opens no audio.
std::shared_ptr<monitor::Probes> output_probes(Store& store) {
  auto host = store.outputs().host();
  return host ? host->probes : nullptr;
}
}  // namespace

std::expected<zelmor_api::probe::ProbeLevels, ApiError> ops::probe_start(
    Store& store, zelmor_api::ZelmorApiProbeStartParams p) {
  auto probes = output_probes(store);
  // Only starting a probe needs audio. Reading the levels and stopping answer without it too, with
  // empty levels and the listeners filled in.
  if (!probes) return std::unexpected(ApiError::failed("this hub opens no audio (no audio sender)"));
  return store.dests().with_listeners(probes->start(p.kind, p.sources));
}

std::expected<zelmor_api::probe::ProbeLevels, ApiError> ops::probe_levels(
    Store& store, zelmor_api::ZelmorApiProbeLevelsParams) {
  auto probes = output_probes(store);
  return store.dests().with_listeners(probes ? probes->levels() : zelmor_api::probe::ProbeLevels{});
}

std::expected<zelmor_api::probe::ProbeLevels, ApiError> ops::probe_stop(
    Store& store, zelmor_api::ZelmorApiProbeStopParams) {
  auto probes = output_probes(store);
  return store.dests().with_listeners(probes ? probes->stop() : zelmor_api::probe::ProbeLevels{});
}

}  // namespace zelmor::plane
