/*
 * Drives the prober with a made-up clock and a fake hub, so its timing can be checked without
 * waiting. Each tick gets the hub's calls, the open sheet or null, and a time in microseconds; the
 * prober then starts, polls or stops a probe and writes the readings into the sheet. The last test
 * turns one set of levels into a Probe directly.
 */
#include "ovanti-zelmor/gui/sheets/add/probe.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zelmor::gui::add::probe {
namespace {

// The hub's probe calls as a test plays them: each call is written down and
// answered with what the test set.
struct FakeHub {
  std::vector<std::string> calls;
  std::optional<ProbeKind> kind;
  bool failing = false;
  Calls calls_of() {
    // The three functions hold a pointer to this hub, so it must outlive them and stay where it
    // is. Only a start sets kind and only a stop or the test clears it.
    return {[this](ProbeKind k, std::vector<std::string> sources) {
              calls.push_back(fmt::format("start {} {}", static_cast<int>(k), sources.at(0)));
              kind = k;
              return answer();
            },
            [this] {
              calls.push_back("levels");
              return answer();
            },
            [this] {
              calls.push_back("stop");
              kind.reset();
              return answer();
            }};
  }
  Answer answer() const {
    if (failing) return std::unexpected(ovanti_api::ApiError::failed("down"));
    ProbeLevels levels;
    levels.kind = kind;
    zelmor_api::probe::ProbeReading r;
    r.source = "Mic";
    r.state = zelmor_api::probe::ProbeState::open;
    r.peak = 0.5F;
    levels.probes.push_back(r);
    return levels;
  }
};

TEST(Prober, PollsFastWhileProbingSlowOtherwiseAndStopsOnce) {
  FakeHub hub;
  const Calls calls = hub.calls_of();
  Prober prober;
  auto sheet = AddSheet::open(Side::inputs, AddKind::OscIn).first;
  std::uint64_t now = 1'000'000;
  // An OSC input never probes: levels every 250 ms.
  prober.tick(calls, &sheet, now);
  prober.tick(calls, &sheet, now + 249'000);
  // Ticks at 0, 249 and 250 ms give two polls: the middle one comes 1 ms too early.
  prober.tick(calls, &sheet, now + 250'000);
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"levels", "levels"}));

  hub.calls.clear();
  sheet.set_kind(AddKind::AudioDevice);
  sheet.pick("Mic");
  now += 300'000;
  // A new pick starts its probe at once. After that the interval is 33 ms, so the tick at 32 ms
  // does nothing.
  prober.tick(calls, &sheet, now);
  prober.tick(calls, &sheet, now + 32'000);
  prober.tick(calls, &sheet, now + 33'000);
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"start 0 Mic", "levels"}));
  EXPECT_EQ(sheet.probe.levels.at("Mic").first, 0.5F);

  // The hub forgot the probe: the next poll starts it again.
  hub.calls.clear();
  hub.kind.reset();
  prober.tick(calls, &sheet, now + 70'000);
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"levels", "start 0 Mic"}));

  // The same key of another kind is another probe.
  hub.calls.clear();
  sheet.set_kind(AddKind::AppSound);
  sheet.pick("Mic");
  // Only 10 ms after the last call, so a changed probe does not wait for the interval.
  prober.tick(calls, &sheet, now + 80'000);
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"start 1 Mic"}));

  // A failed call empties the readings; closing stops once.
  hub.calls.clear();
  hub.failing = true;
  prober.tick(calls, &sheet, now + 200'000);
  EXPECT_EQ(sheet.probe, Probe{});
  // Without a sheet the probe is stopped. This stop fails too, as the hub is still failing, yet it
  // is not tried again on the next tick.
  prober.tick(calls, nullptr, now + 300'000);
  prober.tick(calls, nullptr, now + 400'000);
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"levels", "stop"}));
  EXPECT_FALSE(prober.last);
}

TEST(Probe, ReadingsListenersAndPermissions) {
  ProbeLevels levels;
  zelmor_api::probe::ProbeReading open, needs;
  open.source = "a";
  open.state = zelmor_api::probe::ProbeState::open;
  open.channels = 4;
  needs.source = "b";
  needs.state = zelmor_api::probe::ProbeState::needs_permission;
  levels.probes = {open, needs};
  levels.listening = {{"Synth", "127.0.0.1:9000", true, "oscquery"}};
  const Probe typed = Probe::from_levels(levels, ":9000");
  EXPECT_EQ(typed.channels.at("a"), 4);
  EXPECT_EQ(typed.needs.at("b").name, "permission");
  EXPECT_TRUE(typed.listening.at("typed"));
  EXPECT_FALSE(Probe::from_levels(levels, "synth").listening.contains("typed"));
}

}  // namespace
}  // namespace zelmor::gui::add::probe
