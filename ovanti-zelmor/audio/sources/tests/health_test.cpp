/*
 * Checks the sentences a failed capture is reported with and the counter that sits in front of a
 * capture's sink. A Failure built from an error goes through refused, why and failed, whose
 * answers have to agree; a Pulse wraps a sink, and the test feeds the wrapped one.
 */
#include "ovanti-zelmor/audio/sources/health.hpp"

#include <gtest/gtest.h>

namespace zelmor::sources {
namespace {

using audio_dev::ErrorKind;

TEST(HealthWords, RefusalsNameThePermissionElseTheWholeChain) {
  const std::string microphone =
      "needs Microphone permission (PipeWire's access rules for this program: the desktop portal's or "
      "WirePlumber's)";
  const std::string recording =
      "needs System Audio Recording permission (PipeWire's access rules for this program: the desktop portal's "
      "or WirePlumber's)";
  struct Case {
    Failure failure;
    std::optional<Permission> permission;
    std::string why;
  };
  // The error kind decides first: the NotFound row also says System Audio Recording, yet yields no
  // permission and keeps its own text. Among the PermissionDenied rows the text picks the
  // permission. In the last row the context added last is printed first.
  const Case cases[] = {
      {Failure::of(audio_dev::Error{ErrorKind::PermissionDenied, "no System Audio Recording access"}),
       Permission::SystemAudioRecording, recording},
      {Failure::of(audio_dev::Error{ErrorKind::PermissionDenied, "the microphone is refused"}),
       Permission::Microphone, microphone},
      {Failure::of(audio_dev::Error{ErrorKind::NotFound, "no System Audio Recording device \"x\""}),
       std::nullopt, "no System Audio Recording device \"x\""},
      {Failure::of(ovanti_base::Error("bad").context("cause").context("outer")), std::nullopt,
       "outer: cause: bad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused(c.failure), c.permission) << c.why;
    EXPECT_EQ(why(c.failure), c.why);
    EXPECT_EQ(failed(c.failure), "failed: " + c.why + "; trying again");
  }
}

TEST(HealthWords, PulseCountsEveryBlockAndPassesItOn) {
  Pulse pulse;
  std::vector<std::uint64_t> times;
  auto sink = pulse.wrap([&](std::span<const float>, std::uint64_t time) { times.push_back(time); });
  float block[4] = {};
  sink(block, 7);
  // A block without a stamp (time 0) counts like a stamped one, and its 0 goes on unchanged.
  sink(block, 0);
  EXPECT_EQ(pulse.get(), 2u);
  EXPECT_EQ(times, (std::vector<std::uint64_t>{7, 0}));
}

}  // namespace
}  // namespace zelmor::sources
