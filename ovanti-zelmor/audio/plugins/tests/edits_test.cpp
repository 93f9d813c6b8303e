/*
 * Feeds batches to `Edits` and compares the whole sequence that comes out, so a missing, extra or
 * misplaced `Begin` or `End` fails a case. Time is handed in as made-up points of the steady
 * clock, which lets the quiet period be checked to the nanosecond without sleeping. The tables
 * cover single batches, and the test between them follows one object through several calls.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/audio/plugins/service.hpp"

namespace {

using namespace zelmor::plugins;
using namespace std::chrono_literals;
namespace h = heard;

TEST(Edits, GesturesOfTouchedParameters) {
  const auto t0 = Edits::Clock::time_point{} + 1s;
  const struct {
    const char* name;
    std::vector<Heard> in;
    std::vector<Heard> out;
  } cases[] = {
      {"two touched, released in turn",
       {h::Touch{1}, h::Touch{2}, h::Release{1}, h::Release{2}},
       {h::Begin{}, h::Touch{1}, h::Touch{2}, h::End{}}},
      {"a release of an untouched parameter", {h::Release{7}}, {}},
      {"a value while touched stays inside the gesture",
       {h::Touch{1}, h::Value{1, 0.5}, h::Release{1}},
       {h::Begin{}, h::Touch{1}, h::Value{1, 0.5}, h::End{}}},
      {"the same parameter touched twice, released once",
       {h::Touch{1}, h::Touch{1}, h::Release{1}},
       {h::Begin{}, h::Touch{1}, h::Touch{1}, h::End{}}},
      {"begin and end from the plug-in are dropped; others pass",
       {h::Begin{}, h::End{}, h::Latency{64}, h::Restart{}, h::EditorClosed{}, h::Lost{"gone", std::nullopt}},
       {h::Latency{64}, h::Restart{}, h::EditorClosed{}, h::Lost{"gone", std::nullopt}}},
      {"a touch ends an edit with nothing touched",
       {h::Value{3, 1.0}, h::Touch{1}},
       {h::Begin{}, h::Value{3, 1.0}, h::End{}, h::Begin{}, h::Touch{1}}},
  };
  for (const auto& c : cases) {
    // A new object per case, since touches left over from one would change the next.
    Edits edits;
    EXPECT_EQ(edits.take(c.in, t0), c.out) << c.name;
  }
}

TEST(Edits, AnUntouchedEditEndsAfterAQuarterSecondOfQuiet) {
  Edits edits;
  const auto t0 = Edits::Clock::time_point{} + 1s;
  EXPECT_EQ(edits.take({h::Value{1, 0.1}}, t0), (std::vector<Heard>{h::Begin{}, h::Value{1, 0.1}}));
  // No second `Begin`: the edit opened at t0 is still running, and this change moves its quiet
  // time on to t0 + 100 ms.
  EXPECT_EQ(edits.take({h::Params{}}, t0 + 100ms), (std::vector<Heard>{h::Params{}}));
  // One nanosecond short of 250 ms after the last change, not after the first.
  EXPECT_EQ(edits.expire(t0 + 100ms + 249'999'999ns), std::nullopt);
  EXPECT_EQ(edits.expire(t0 + 350ms), Heard{h::End{}});
  // The `End` was given once and cleared the start, so however late it is asked again there is
  // none.
  EXPECT_EQ(edits.expire(t0 + 10s), std::nullopt);
  EXPECT_EQ(edits.take({h::Value{1, 0.2}}, t0 + 11s), (std::vector<Heard>{h::Begin{}, h::Value{1, 0.2}}));
}

TEST(Edits, WhatNobodyEditsIsShownApart) {
  const auto t0 = Edits::Clock::time_point{} + 1s;
  // Parameter 9 stands for a read-only one; the other ids in the table are ordinary parameters.
  const std::vector<std::uint32_t> meters{9};
  const struct {
    const char* name;
    bool editing;
    std::vector<Heard> in;
    std::vector<Heard> out;
    bool open_after = false;  // an edit with nothing touched left open
  } cases[] = {
      {"a meter, its last value of the batch", true,
       {h::Value{9, 0.1}, h::Value{9, 0.2}},
       {h::Shown{9, 0.2, std::nullopt}}},
      {"a meter inside a gesture stays out of it", true,
       {h::Touch{1}, h::Value{9, 0.3}, h::Value{1, 0.5}, h::Release{1}},
       {h::Begin{}, h::Touch{1}, h::Shown{9, 0.3, std::nullopt}, h::Value{1, 0.5}, h::End{}}},
      {"an untouched move with the editor closed", false,
       {h::Value{1, 0.5}, h::Params{}},
       {h::Shown{1, 0.5, std::nullopt}, h::Params{}}},
      {"a touched move with the editor closed is an edit", false,
       {h::Touch{1}, h::Value{1, 0.5}, h::Release{1}, h::Value{1, 0.6}},
       {h::Begin{}, h::Touch{1}, h::Value{1, 0.5}, h::End{}, h::Shown{1, 0.6, std::nullopt}}},
      {"an untouched move in an open editor is an edit", true,
       {h::Value{1, 0.5}},
       {h::Begin{}, h::Value{1, 0.5}},
       true},
  };
  for (const auto& c : cases) {
    Edits edits;
    // `Apart` holds a span, so `meters` has to outlive the call.
    EXPECT_EQ(edits.take(c.in, t0, Apart{meters, c.editing}), c.out) << c.name;
    // The start time left behind tells whether `expire` would still owe an `End`; shown values
    // must not leave one.
    EXPECT_EQ(edits.since.has_value(), c.open_after) << c.name;
  }
}

}  // namespace
