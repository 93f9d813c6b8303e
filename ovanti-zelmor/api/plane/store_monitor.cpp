// The store's side of the output devices destinations play on: each
// destination's `output` row as a commit builds the state.
#include "ovanti-zelmor/api/plane/store.hpp"

#include <algorithm>

#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {

void Store::dest_outputs_into(std::vector<zelmor_api::state::Destination>& rows) const {
  using zelmor_api::monitor::MonitorMix;
  using zelmor_api::monitor::MonitorOutput;
  using zelmor_api::monitor::OutputStatus;
  for (zelmor_api::state::Destination& row : rows) {
    const auto config = std::find_if(setup_.dests.begin(), setup_.dests.end(),
                                     [&](const config::DestConfig& d) { return d.name == row.name; });
    // A row without a setup entry or an `audio_out` stays as it came.
    if (config == setup_.dests.end() || !config->audio_out) continue;
    const std::string& device = *config->audio_out;
    MonitorOutput out;
    // A kept status counts only for the same device: once `audio_out` goes from A to B, A's entry
    // no longer matches and an enabled row shows `preparing` or unhosted.
    const auto kept = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) {
      return o.first == row.name && o.second.device == device;
    });
    if (!config->enabled) {
      out.device = device;
      out.status = OutputStatus::off;
    } else if (kept != outputs_.end()) {
      out = kept->second;
    } else if (monitor_) {
      out.device = device;
      out.status = OutputStatus::preparing;
    } else {
      out = MonitorOutput::unhosted({device}).front();
    }
    // The setup's values overwrite those of a kept status, so an edit shows at this commit.
    out.mix = MonitorMix::make(config->mix.value_or("main"));
    out.buffer_frames = config->buffer_frames;
    out.channels = config->channels;
    out.mute = config->mute;
    // A kept status may carry an old value; without a live entry this must read none.
    out.live_mute = std::nullopt;
    for (const auto& [name, live] : outputs_live_)
      if (name == row.name) out.live_mute = live;
    row.paused = row.paused || out.paused;
    // Read before `out` is moved from; a failure with other words leaves this false.
    row.unplugged = out.status == OutputStatus::failed && out.error &&
                    out.error->starts_with(zelmor_api::state::unplugged_words(device));
    row.output = std::move(out);
  }
}

void Store::set_monitor_host(MonitorHost host) {
  // Set first, as the rows the commit builds choose between `preparing` and unhosted by it.
  monitor_ = std::move(host);
  commit_touching(Touch::sync | Touch::files);
}

}  // namespace zelmor::plane
