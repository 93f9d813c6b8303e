// Trying a row's endpoints again now: the row a caller names becomes the
// retry entries behind it (a capture, an app tap, an OSC port, an output
// device, a video source or output), asked of every keeper through the
// hub's one list of asks. Each keeper starts the matching back-off over the
// next time it looks; `retry` itself opens nothing.
#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/ops_outputs.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

namespace st = zelmor_api::state;
using refusal::failed;
using refusal::invalid;
using refusal::q;

std::string_view word(st::RetryKind kind) {
  switch (kind) {
    case st::RetryKind::input:
      return "input";
    case st::RetryKind::destination:
      return "destination";
    case st::RetryKind::video_output:
      return "video output";
  }
  return "row";
}

}  // namespace

std::optional<std::vector<retry::Of>> Store::endpoints(st::RetryKind kind, std::string_view name) const {
  std::vector<retry::Of> out;
  switch (kind) {
    case st::RetryKind::input: {
      // Always a channel of this machine: a name holding "·" names none.
      const auto [hub, channel] = state().channel(st::channel_id(st::LOCAL_HUB, name));
      if (hub == nullptr || channel == nullptr || hub->name != st::LOCAL_HUB) return std::nullopt;
      if (std::holds_alternative<st::AudioKind>(channel->kind)) {
        const inputs::InputChannel* row = core_.sync().router.inputs.get(name);
        const std::optional<std::string> key = row != nullptr ? row->capture_key() : std::nullopt;
        if (key) out.emplace_back(retry::Input{*key});
        // The app taps split a tap of several apps under its capture key.
        out.emplace_back(retry::AppTap{key.value_or(std::string(name))});
      } else if (const auto* osc = std::get_if<st::OscKind>(&channel->kind)) {
        // MIDI devices, announced devices and game controllers are read by
        // keepers of their own, not on an OSC port.
        if (core_.local_kind(*channel) == st::InputKind::osc)
          out.emplace_back(retry::OscPort{osc->port.value_or(core_.setup().osc_port)});
      } else if (std::holds_alternative<st::VideoKind>(channel->kind)) {
        out.emplace_back(retry::VideoSource{std::string(name)});
      }
      return out;
    }
    case st::RetryKind::destination: {
      const st::Destination* row = state().destination(name);
      if (row == nullptr || row->missing) return std::nullopt;
      // The device it plays on; one that failed to open shows no playing
      // device, and is retried under the device it asks for.
      if (row->target.audio_out && row->output) {
        const std::string& device = row->output->name ? *row->output->name : row->output->device;
        if (!device.empty()) out.emplace_back(retry::Output{device});
      }
      if (row->target.midi) out.emplace_back(retry::MidiOut{std::string(name)});
      return out;
    }
    case st::RetryKind::video_output: {
      const auto& outputs = routing_.running().routing.video;
      if (std::ranges::none_of(outputs, [&](const routing::RoutingVideo& v) { return v.name == name; }))
        return std::nullopt;
      out.emplace_back(retry::VideoOutput{std::string(name)});
      out.emplace_back(retry::VideoEngine{});
      return out;
    }
  }
  return std::nullopt;
}

std::expected<StatePatch, ApiError> Store::retry_row(std::optional<st::RetryKind> kind,
                                                     const std::optional<std::string>& name) {
  std::optional<std::vector<retry::Of>> asked;
  if (!name) {
    if (kind) return std::unexpected(invalid(fmt::format("retry: kind {} needs a name", word(*kind))));
  } else {
    const std::string quoted = q(*name);
    std::vector<std::pair<st::RetryKind, std::vector<retry::Of>>> kept;
    for (st::RetryKind k : {st::RetryKind::input, st::RetryKind::destination, st::RetryKind::video_output}) {
      if (kind && *kind != k) continue;
      if (auto entries = endpoints(k, *name)) kept.emplace_back(k, std::move(*entries));
    }
    if (kept.empty()) {
      if (!kind) return std::unexpected(invalid("there is no input, destination or video output " + quoted));
      return std::unexpected(invalid(fmt::format("there is no {} {}", word(*kind), quoted)));
    }
    if (kept.size() > 1) {
      std::string words;
      for (const auto& [k, entries] : kept) words += (words.empty() ? "" : ", ") + std::string(word(k));
      return std::unexpected(
          invalid(fmt::format("{} is more than one row ({}): say which with `kind`", quoted, words)));
    }
    if (kept.front().second.empty())
      return std::unexpected(
          invalid(fmt::format("{} {} has nothing that is tried again", word(kept.front().first), quoted)));
    asked = std::move(kept.front().second);
  }
  // Without a list, everything paused is asked.
  if (core_.setup().io) core_.setup().io->board.asks()->ask(std::move(asked));
  outputs_.again();
  return commit_touching(Touch::nothing);
}

}  // namespace zelmor::plane
