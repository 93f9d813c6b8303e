/*
 * Checks the text and ordering that the GUI derives from recorded takes, plus a few inspector
 * wordings. A small builder makes take records, which go through the row and candidate builders,
 * and the results are compared with exact strings. Both builders are expected to reverse the input
 * order, so the fixtures list the oldest take first.
 */
#include "ovanti-zelmor/gui/add/list.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/inspector/words.hpp"
#include "ovanti-zelmor/gui/takes/rows.hpp"

namespace zelmor::gui {
namespace {

zelmor_api::state::TakeInfo take(std::string name, std::uint64_t ms, std::optional<std::string> custom = std::nullopt,
                                 bool signals_only = false) {
  zelmor_api::state::TakeInfo t;
  t.name = std::move(name);
  t.duration_ms = ms;
  t.custom_name = std::move(custom);
  t.signals_only = signals_only;
  return t;
}

TEST(TakeRows, LengthsTruncateAndMinutesRunOn) {
  const struct {
    // Milliseconds are dropped, not rounded: 59'999 stays 0:59. Minutes never roll into hours, so
    // 36'000'999 ms is 36000 s, shown as 600:00.
    std::uint64_t ms;
    const char* length;
  } cases[] = {{0, "0:00"}, {59'999, "0:59"}, {61'000, "1:01"}, {3'600'000, "60:00"}, {36'000'999, "600:00"}};
  for (const auto& c : cases) EXPECT_EQ(takes::length_text(c.ms), c.length) << c.ms;
}

TEST(TakeRows, NewestFirstWithoutTheTakeBeingRecorded) {
  // The undated name sits between dated ones to show that order comes from list position; sorting
  // by name would move it.
  const std::vector list{take("2026-12-27T20-00-00", 1000), take("2026-12-27T21-00-00 encore", 2000, "Encore"),
                         take("odd name", 3000, std::nullopt, true), take("2026-12-27T22-00-00", 4000)};
  std::vector<takes::Row> rows;
  takes::recorded_rows(list, std::nullopt, rows);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (takes::Row{"22:00:00", "0:04", "2026-12-27T22-00-00", false, false}));
  EXPECT_EQ(rows[1], (takes::Row{"odd name", "0:03", "odd name", false, true}));
  EXPECT_EQ(rows[2].label, "Encore");
  EXPECT_EQ(rows[3].label, "20:00:00");

  // The output vector already holds the live row. The call must keep it and append the other three
  // takes, skipping the named one, hence four rows.
  std::vector<takes::Row> recording{takes::Row{"now", "0:01", "2026-12-27T22-00-00", true, false}};
  takes::recorded_rows(list, "2026-12-27T22-00-00", recording);
  ASSERT_EQ(recording.size(), 4u);
  EXPECT_TRUE(recording[0].recording);
  EXPECT_EQ(recording[1].take, "odd name");
}

TEST(TakeCandidates, EveryTakeNewestFirst) {
  const std::vector list{take("2026-12-27T20-00-00 soundcheck", 61'000), take("odd", 59'999, "Mine", true)};
  const auto candidates = add::list::take_candidates(list);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], (add::list::Candidate{"odd", "Mine", "0:59 \u00b7 signals only", std::nullopt, std::nullopt,
                                                 kind::Kind::Replay}));
  // With a suffix after the timestamp, the label keeps hours and minutes plus that suffix.
  EXPECT_EQ(candidates[1].label, "20:00 soundcheck");
  EXPECT_EQ(candidates[1].words, "1:01 \u00b7 audio and signals");
  EXPECT_EQ(kind::name(candidates[1].icon), "Replay");
}

TEST(InspectorWords, MixLabelsAndGoneVideo) {
  EXPECT_TRUE(inspector::mix_labels(std::vector<view::MixRow>{}).empty());
  view::MixRow main, sharp;
  main.name = "main";
  // Uppercasing the sharp s yields two letters, so the label grows longer than the name.
  sharp.name = "\u00dfcharf";
  EXPECT_EQ(inspector::mix_labels(std::vector{main, sharp}), (std::vector<std::string>{"Main", "SScharf"}));
  EXPECT_EQ(inspector::mix_labels(std::vector<const view::MixRow*>{&sharp}), (std::vector<std::string>{"SScharf"}));
  EXPECT_EQ(inspector::gone_words(std::nullopt), "Gone");
  // An empty reason stays empty; only an absent one falls back to "Gone".
  EXPECT_EQ(inspector::gone_words(""), "");
  EXPECT_EQ(inspector::gone_words("camera unplugged"), "Camera unplugged");
}

}  // namespace
}  // namespace zelmor::gui
