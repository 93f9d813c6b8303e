// What the router loop's source files share: its log target, the action
// states' coalescing, the host clock in nanoseconds and the router's log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"

namespace zelmor::router::loop_detail {

using ovanti_base::Error;
using ovanti_base::Result;
using ovanti_osc::types::Kind;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;
using namespace std::chrono_literals;

inline constexpr std::string_view hub_target = "zelmor_hub::hub";
// Action states are sent at most once in this long: a burst of moves sends
// one set of changes.
inline constexpr auto states_coalesce = std::chrono::milliseconds(20);

inline std::uint64_t host_ns(Instant at) { return ovanti_time::HostTime::from_instant(at).nanos; }

inline dest_table::Log router_log() { return reach_log("zelmor::router"); }

}  // namespace zelmor::router::loop_detail
