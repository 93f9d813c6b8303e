// Moving one row of the window's columns within its own list: an input
// among this machine's inputs, an output among the destinations (or the
// video outputs), a mix of the user's among them, a video mix among the
// video mixes. The order is the documents' own, so the files follow it.
#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

namespace st = zelmor_api::state;
using refusal::failed;
using refusal::invalid;
using refusal::q;

}  // namespace

std::expected<StatePatch, ApiError> Store::reorder(st::RowKind kind, const std::string& name,
                                                   const st::Placement& to) {
  switch (kind) {
    case st::RowKind::input: {
      auto refused = [&] {
        return std::unexpected(
            invalid(fmt::format("{}: not one of this machine's inputs to move (another zelmor's, a replay's "
                                "and a device that opened "
                                "by being plugged in keep their place)",
                                name)));
      };
      const auto parts = st::split_id(name);
      if (!parts || parts->hub != st::LOCAL_HUB) return refused();
      // Another hub's channel as the place to go before: last among those
      // that move.
      st::Placement place = to;
      if (const auto* before = std::get_if<st::PlaceBefore>(&to)) {
        if (const auto at = st::split_id(before->name)) {
          if (at->hub == st::LOCAL_HUB)
            place = st::PlaceBefore{std::string(at->channel)};
          else
            place = st::PlaceLast{};
        }
      }
      inputs::Inputs next = core_.sync().router.inputs;
      if (!st::place(next.channels, parts->channel, place,
                     [](const inputs::InputChannel& row) { return row.moves(); }))
        return refused();
      if (auto put = put_inputs(std::move(next)); !put) return std::unexpected(put.error());
      return commit_touching(Touch::sync | Touch::files);
    }
    case st::RowKind::output: {
      if (st::place(core_.edit_setup().dests, name, to)) {
        route_dests();
        return commit_touching(Touch::sync | Touch::files | Touch::all_files);
      }
      if (std::vector<zelmor_api::shaders::VideoOutput> outputs = video_setup_.outputs();
          st::place(outputs, name, to)) {
        // The configuration's tables follow the new order.
        video_edits_.install_picked(routing_.running().routing.video_mixes, std::move(outputs));
        return commit_touching(Touch::sync | Touch::files | Touch::all_files);
      }
      return std::unexpected(invalid(fmt::format("{}: no output of that name on this machine", name)));
    }
    case st::RowKind::audio_mix: {
      const auto* before = std::get_if<st::PlaceBefore>(&to);
      if (name == "main" || (before != nullptr && before->name == "main"))
        return std::unexpected(invalid("main is the program: it stays first"));
      if (!st::place(core_.edit_sync().crossings.user_mixes, name, to))
        return std::unexpected(
            invalid(fmt::format("{}: not a mix of yours (main and replays keep their place)", name)));
      routing_touched();
      return commit_touching(Touch::sync | Touch::files);
    }
    case st::RowKind::video_mix: {
      std::vector<routing::MixSlots> mixes = routing_.running().routing.video_mixes;
      if (!st::place(mixes, name, to)) return std::unexpected(invalid("no video mix " + q(name)));
      // The looks shown follow the routing's order.
      std::vector<zelmor_api::shaders::VideoMix> looks = video_setup_.looks();
      st::place(looks, name, to);
      video_edits_.install_video(std::move(looks), std::move(mixes), video_setup_.outputs());
      routing_touched();
      return commit_touching(Touch::sync | Touch::files);
    }
  }
  return std::unexpected(invalid("no such kind of row"));
}

std::expected<StatePatch, ApiError> ops::reorder(Store& store, zelmor_api::ZelmorApiReorderParams p) {
  return store.reorder(p.kind, p.name, st::placement(std::move(p.before), p.index));
}

}  // namespace zelmor::plane
