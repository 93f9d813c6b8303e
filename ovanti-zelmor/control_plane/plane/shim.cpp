/*
 * Maps each older console command to API requests by visiting the variant and choosing a branch on
 * its type at compile time. It runs nothing itself: the caller gets the requests in order, with
 * the mark to set after them.
 */
#include "ovanti-zelmor/control_plane/plane/shim.hpp"

#include <algorithm>

namespace zelmor::plane::shim {
namespace {
constexpr std::uint32_t kLongest = 5000;
}

Translation translate(Legacy command) {
  using namespace zelmor_api;
  return std::visit(
      [&command](auto& c) -> Translation {
        using C = std::decay_t<decltype(c)>;
        // The whole variant is moved out, not `c`, which refers into it and must not be used
        // afterwards.
        if constexpr (std::is_same_v<C, legacy::Watch>) {
          return Untranslated{std::move(command)};
        } else if constexpr (std::is_same_v<C, legacy::SetSync>) {
          // The mark is set even when neither delay is given and the list stays empty. A delay of
          // 8000 becomes 5000, and an absent one makes no request.
          Requests out{{}, true};
          if (c.signal_delay_ms)
            out.requests.emplace_back(ZelmorApiSetSignalDelayParams{std::min(*c.signal_delay_ms, kLongest)});
          if (c.device_delay_ms)
            out.requests.emplace_back(ZelmorApiSetDeviceDelayParams{std::min(*c.device_delay_ms, kLongest)});
          return out;
        } else if constexpr (std::is_same_v<C, legacy::SetFollow>) {
          ZelmorApiUpdateDestinationParams p;
          p.name = c.dest;
          // Only the exact text "music" gives false here; any other value gives true.
          p.timing = state::Timing{state::TimingMode::aligned, c.follows != "music"};
          return Requests{{ZelmorRequest(std::move(p))}, true};
        } else if constexpr (std::is_same_v<C, legacy::SetTempo>) {
          return Requests{{ZelmorRequest(ZelmorApiLinkSetTempoParams{c.bpm})}, false};
        } else if constexpr (std::is_same_v<C, legacy::SetPlaying>) {
          return Requests{{ZelmorRequest(ZelmorApiLinkSetPlayingParams{c.playing})}, false};
        } else if constexpr (std::is_same_v<C, legacy::LinkStart>) {
          return Requests{{ZelmorRequest(ZelmorApiLinkStartParams{})}, false};
        } else if constexpr (std::is_same_v<C, legacy::Save>) {
          return Saved{ZelmorRequest(ZelmorApiCreateUserConfigParams{})};
        } else if constexpr (std::is_same_v<C, legacy::RecordStart>) {
          return Requests{{ZelmorRequest(ZelmorApiRecordStartParams{c.name, std::nullopt})}, true};
        } else if constexpr (std::is_same_v<C, legacy::RecordStop>) {
          return Requests{{ZelmorRequest(ZelmorApiRecordStopParams{})}, true};
        } else {
          // Every command type without a branch above ends here, so a newly added one needs its
          // own branch.
          return Requests{{ZelmorRequest(ZelmorApiResolveDestinationsParams{})}, false};
        }
      },
      command);
}

}  // namespace zelmor::plane::shim
