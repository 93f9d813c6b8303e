/*
 * Checks the text of the takes table and of the lines printed after an export or import. The takes
 * are made in memory by `take`, so no folder is read.
 */
#include "ovanti-zelmor/cmd/takes.hpp"

#include <gtest/gtest.h>

namespace zelmor::cmd {
namespace {

// The date is the same for each take, which leaves the other columns to tell the rows apart.
zelmor_api::state::TakeInfo take(std::string name, std::uint64_t duration_ms, std::uint64_t size_bytes,
                                 std::uint64_t events) {
  zelmor_api::state::TakeInfo t;
  t.name = std::move(name);
  t.date = "2024-05-01 10:00:00";
  t.duration_ms = duration_ms;
  t.size_bytes = size_bytes;
  t.events = events;
  return t;
}

TEST(TakesCommand, TheTable) {
  zelmor_api::state::TakeList list;
  list.dir = "/music/takes";
  EXPECT_EQ(takes::table(list), "no takes in /music/takes (record one: ovanti-zelmor run --record)\n");
  list.takes = {take("2024-05-01T10-00-00-a", 75500, 1234567, 42), take("b", 3600000, 0, 0),
                take(std::string(45, 'x'), 999, 999999999999, 123456789)};
  // Lengths are whole minutes and seconds, rounded down and without hours: 75500 ms is 1:15,
  // 3600000 ms is 60:00 and 999 ms is 0:00. A megabyte is 1000000 bytes. The name column is 40
  // wide, and a name of 45 characters is kept whole and pushes its row to the right.
  EXPECT_EQ(takes::table(list),
            "take                                     date (UTC)             length      size   events\n"
            "2024-05-01T10-00-00-a                    2024-05-01 10:00:00      1:15     1.2MB       42\n"
            "b                                        2024-05-01 10:00:00     60:00     0.0MB        0\n" +
                std::string(45, 'x') +
                " 2024-05-01 10:00:00      0:00 1000000.0MB 123456789\n"
                "in /music/takes\n");
}

TEST(TakesCommand, ExportAndImportLines) {
  // The last number only decides the wording: above zero reads "with audio", zero "no audio".
  EXPECT_EQ(share::exported_line({"take.zip", 1234567, 48000}), "take.zip — 1.23 MB (with audio)\n");
  EXPECT_EQ(share::exported_line({"/tmp/t.zip", 999, 0}), "/tmp/t.zip — 0.00 MB (no audio)\n");
  // Only the last part of the take's path is printed, since the folder is named in the brackets.
  EXPECT_EQ(share::imported_line({"/music/takes/2024-a", false}, "/music/takes"),
            "2024-a (imported into /music/takes)\n");
  EXPECT_EQ(share::imported_line({"/music/takes/2024-a", true}, "/music/takes"),
            "2024-a (already imported, in /music/takes)\n");
}

}  // namespace
}  // namespace zelmor::cmd
