/*
 * Pins which Owner each slash-separated path belongs to, as one table run through a single loop.
 * Many rows come in near pairs, where one more segment or a slightly different name changes the
 * answer, so a change to the matching rules shows up as the exact path it moved.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/layers/owner.hpp"

namespace zelmor::layers::owner {
namespace {

// Replay hubs are told by a number after the dash: a channel name under "replay-12" is transient,
// while "replay-" and "replay-a" are treated like any other input and belong to the inputs file.
// In a mix's gains the key must have a channel part as well: "replay·mic" is transient, bare
// "replay" is not.
TEST(Owner, Table) {
  struct Row {
    std::string_view path;
    // Shares its name with the function under test; the call in the loop is outside Row and so
    // finds the function.
    Owner owner;
  };
  // The rows ending in /x show how far a rule reaches. "destinations/d/output/mute" belongs to the
  // outputs file, but one segment deeper falls back to observed, the owner of "output" itself.
  // "video/v/size/0" is still known, "video/v/size/0/x" is not.
  const std::vector<Row> rows = {
      {"", Owner::unknown},
      {"nonsense/x", Owner::unknown},
      {"oscquery", Owner::machine},
      {"oscquery/enabled", Owner::machine},
      {"oscquery/endpoint", Owner::observed},
      {"rev", Owner::transient},
      {"rev/x", Owner::unknown},
      {"inputs/replay-12/channels/mic/name", Owner::transient},
      {"inputs/replay-/channels/mic/name", Owner::inputs_file},
      {"inputs/replay-a/channels/mic/name", Owner::inputs_file},
      {"inputs/local/name", Owner::inputs_file},
      {"inputs/local/name/x", Owner::unknown},
      {"inputs/local/channels/mic/mute", Owner::routing_file},
      {"inputs/local/channels/mic/offset_ms", Owner::inputs_file},
      {"inputs/local/channels/mic/status/x", Owner::observed},
      {"inputs/local/channels/mic/key", Owner::derived},
      {"mixes/fx/gains/replay\u00B7mic", Owner::transient},
      {"mixes/fx/gains/local\u00B7mic", Owner::routing_file},
      {"mixes/fx/gains/replay", Owner::routing_file},
      {"mixes/local/limiter", Owner::derived},
      {"mixes/main/limiter", Owner::routing_file},
      {"mixes/main/limiter/latency_ms", Owner::derived},
      {"mixes/main/limiter/latency_ms/x", Owner::routing_file},
      {"destinations/d", Owner::derived},
      {"destinations/d/output", Owner::observed},
      {"destinations/d/output/mute", Owner::outputs_file},
      {"destinations/d/output/mute/x", Owner::observed},
      {"destinations/d/output/live_mute", Owner::transient},
      {"destinations/d/subscribe", Owner::unknown},
      {"destinations/d/filter", Owner::routing_file},
      {"destinations/d/target", Owner::outputs_file},
      {"video_mixes/m/shaders/s/params/p", Owner::vibe_file},
      {"video_mixes/m/shaders/s/params/p/live", Owner::transient},
      {"video_mixes/m/shaders/s/params/p/live/x", Owner::vibe_file},
      {"video_mixes/m/shaders/s/live_amount", Owner::transient},
      {"video_mixes/m/swaps/x", Owner::transient},
      {"video_mixes/m/inputs", Owner::routing_file},
      {"video/v/size", Owner::outputs_file},
      {"video/v/size/0", Owner::outputs_file},
      {"video/v/size/0/x", Owner::unknown},
      {"video/v/mix", Owner::routing_file},
      {"layers/vibe/current", Owner::machine},
      {"layers/vibe/dirty", Owner::transient},
      {"layers/vibe/current/x/y", Owner::transient},
      {"monitor/outputs/o/mix", Owner::machine},
      {"monitor/outputs/o/level", Owner::observed},
      {"plugins/p/params/q/text", Owner::observed},
      {"plugins/p/params/q/value", Owner::routing_file},
  };
  for (const Row& r : rows) {
    // All rows fail on the same source line, so the trace is what names the path.
    SCOPED_TRACE(r.path);
    EXPECT_EQ(owner(r.path), r.owner);
  }
}

}  // namespace
}  // namespace zelmor::layers::owner
