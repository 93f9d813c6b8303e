// The store's side of the output devices destinations play on: the host the
// console hands over, and each destination's `output` row as a commit
// builds the state.
#include "ovanti-zelmor/control_plane/plane/store.hpp"

#include <algorithm>
#include <mutex>

#include "ovanti-zelmor/control_plane/plane/ops_outputs.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {

// The commit follows the hand-over because `rows_into` picks between a preparing and an unhosted
// row by whether a host is set.
void Store::set_monitor_host(MonitorHost host) {
  outputs_.set_host(std::move(host));
  commit_touching(Touch::sync | Touch::files);
}

namespace parts {

void Outputs::set_host(MonitorHost host) {
  // The callback holds its own share of the flag and only raises it, so the backend's thread
  // touches nothing of the store; `take_devices_changed` does the rest on a later call. A watch
  // that came with the host is kept.
  if (host.host && host.host->backend && !host.watch)
    host.watch = host.host->backend->watch([changed = host.outputs_changed] { changed->store(true); });
  monitor_ = std::move(host);
}

void Outputs::rows_into(std::vector<zelmor_api::state::Destination>& rows,
                        const std::vector<config::DestConfig>& dests) const {
  using zelmor_api::monitor::MonitorMix;
  using zelmor_api::monitor::MonitorOutput;
  using zelmor_api::monitor::OutputStatus;
  for (zelmor_api::state::Destination& row : rows) {
    const auto config = std::find_if(dests.begin(), dests.end(),
                                     [&](const config::DestConfig& d) { return d.name == row.name; });
    if (config == dests.end() || !config->audio_out) continue;
    const std::string& device = *config->audio_out;
    MonitorOutput out;
    // A kept row counts only for the device it was made for: with a row kept for device A and a
    // config that now names B, the destination shows B as preparing rather than A's old status.
    const auto kept = std::find_if(rows_.begin(), rows_.end(), [&](const auto& o) {
      return o.first == row.name && o.second.device == device;
    });
    // Tested first, so a switched-off destination shows off even while a row of its playing is
    // still kept.
    if (!config->enabled) {
      out.device = device;
      out.status = OutputStatus::off;
    } else if (kept != rows_.end()) {
      out = kept->second;
    } else if (monitor_) {
      out.device = device;
      out.status = OutputStatus::preparing;
    } else {
      out = MonitorOutput::unhosted({device}).front();
    }
    // The mix it plays: the first of its list, as its destination row says
    // (a list at a level, or of several, leaves `mix` unset in the file).
    out.mix = MonitorMix::make(config->mixes_of().front().mix);
    // These settings come from the config even over a kept row, so an edit shows before the output
    // has taken it up.
    out.buffer_frames = config->buffer_frames;
    out.channels = config->channels;
    out.mute = config->mute;
    out.live_mute = std::nullopt;
    for (const auto& [name, live] : live_)
      if (name == row.name) out.live_mute = live;
    row.paused = row.paused || out.paused;
    // Only a failure whose text opens with the unplugged words for this very device counts; other
    // failures leave the mark false.
    row.unplugged = out.status == OutputStatus::failed && out.error &&
                    out.error->starts_with(zelmor_api::state::unplugged_words(device));
    row.output = std::move(out);
  }
}

bool Outputs::take_devices_changed() {
  // The exchange reads and clears the flag in one step, so news that arrives after it raises the
  // flag for the next call.
  if (!monitor_ || !monitor_->outputs_changed->exchange(false)) return false;
  monitor_->outputs_asked->store(true);
  if (monitor_->host) monitor_->host->devices_changed = true;
  again();
  return true;
}

void Outputs::tick(const Instant now) {
  if (monitor_ && due_ && *due_ <= now) due_.reset();
}

const zelmor_api::monitor::MonitorOutput* Outputs::row(std::string_view dest) const {
  const auto row = std::ranges::find_if(rows_, [&](const Row& o) { return o.first == dest; });
  return row == rows_.end() ? nullptr : &row->second;
}

// `rows_into` finds kept rows by destination name, so without this a renamed destination would
// lose its status.
void Outputs::renamed(std::string_view from, const std::string& to) {
  for (auto& [dest, output] : rows_)
    if (dest == from) dest = to;
}

bool Outputs::set_live(std::vector<std::pair<std::string, bool>> live) {
  // The order of the pairs counts: the same pairs in another order are a change.
  if (live == live_) return false;
  live_ = std::move(live);
  return true;
}

bool Outputs::plays_system() const {
  const std::shared_ptr<OutputsHost> outputs = host();
  return outputs && outputs->backend && outputs->backend->is_system();
}

std::optional<std::string> Outputs::clock() const {
  const std::shared_ptr<OutputsHost> outputs = host();
  if (!outputs) return std::nullopt;
  // Declared after `outputs`, the lock is released before that share of the host goes, so the
  // mutex outlives it.
  std::lock_guard lock(outputs->mutex);
  if (!outputs->outputs) return std::nullopt;
  return outputs->outputs->streams().clock();
}

void Outputs::again() {
  const std::shared_ptr<OutputsHost> outputs = host();
  if (!outputs) return;
  outputs->applied.reset();
  outputs->next_look.reset();
}

}  // namespace parts

}  // namespace zelmor::plane
