// The windows' words on the outputs' status rows.
#include <gtest/gtest.h>

#include "ovanti-zelmor/video/mixes/window_reports.hpp"

namespace zelmor::video_mixes {
namespace {

using Row = zelmor_api::shaders::VideoOutputStatus;

Row row(std::string output, std::optional<std::string> mix, std::optional<std::string> window,
        std::string name = "", std::uint64_t sent = 0) {
  Row r;
  r.output = std::move(output);
  r.mix = std::move(mix);
  r.window = std::move(window);
  r.name = std::move(name);
  r.sent = sent;
  return r;
}

// Gives the same words at each call. The lambda holds its own copy, so the reporter may outlive
// the argument.
Reporter saying(std::string words) {
  return std::make_shared<const std::function<std::string()>>([words] { return words; });
}

zelmor_api::shaders::VideoOutput output(std::string name, std::optional<std::string> mix, bool window) {
  zelmor_api::shaders::VideoOutput o;
  o.name = std::move(name);
  o.mix = std::move(mix);
  o.window = window;
  return o;
}

TEST(WindowReports, ReportsLandOnTheWindowOutputsRows) {
  WindowReports reports;
  WindowReports window_side = reports;  // copies share the table
  window_side.set("screen", saying("opening"));
  // Replaces "opening": an output has one reporter, the last one set.
  window_side.set("screen", saying("showing"));
  // "ndi" is not a window output, so these words must not turn up in a row.
  window_side.set("ndi", saying("never asked"));
  window_side.set("other", saying("waiting for frames"));
  // "silent" is a window without a reporter and must get no row either.
  const std::vector outputs{output("screen", "a", true), output("ndi", "a", false), output("other", "b", true),
                            output("silent", "a", true)};

  // Has no mix and a count of 4, to show that a report changes only the window's words in a row
  // that is already there.
  std::vector<Row> rows{row("screen", std::nullopt, std::nullopt, "Stage", 4)};
  reports.onto(rows, outputs, std::nullopt);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].window, "showing");
  EXPECT_EQ(rows[0].sent, 4U);
  EXPECT_EQ(rows[1], row("other", "b", "waiting for frames"));

  rows.clear();
  // Asked for mix "a" alone, so "other", which shows "b", is left out.
  reports.onto(rows, outputs, "a");
  EXPECT_EQ(rows, std::vector<Row>{row("screen", "a", "showing")});

  window_side.retain({"other"});
  EXPECT_FALSE(reports.says("screen"));
  EXPECT_EQ(reports.says("other"), "waiting for frames");
  window_side.set("other", std::nullopt);
  window_side.set("screen", saying("x"));
  // An empty list of open windows clears the whole table.
  window_side.retain({});
  EXPECT_FALSE(reports.says("screen"));
}

// A reporter may take the window's own locks, even one that sets reports.
TEST(WindowReports, ReportersRunOutsideTheTable) {
  WindowReports reports;
  // The reporter holds a copy that shares the table it is stored in. If `says()` called it with
  // the lock held, the `set()` inside would take that lock a second time.
  reports.set("screen", std::make_shared<const std::function<std::string()>>([reports]() mutable {
                reports.set("later", saying("added"));
                return std::string("showing");
              }));
  EXPECT_EQ(reports.says("screen"), "showing");
  EXPECT_EQ(reports.says("later"), "added");
  // The table holds the reporter and the reporter holds the table, so neither would be freed;
  // emptying the table breaks the circle.
  reports.retain({});
}

}  // namespace
}  // namespace zelmor::video_mixes
