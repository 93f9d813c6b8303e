// The rename log on its own: a machine file about to be written is brought
// up to the renames the setup made, and taken back from undone ones unless
// the file named the new name when the hub read it.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_rename.hpp"

namespace zelmor::plane::store_rename_part_test {
namespace {

using rename::Rename;
using rename::RenameKind;

constexpr const char* kTd = "format = 1\n\n[[dest]]\nname = \"td\"   # the desk\nport = 7000\n";
constexpr const char* kDesk = "format = 1\n\n[[dest]]\nname = \"desk\"   # the desk\nport = 7000\n";

// The setup's destinations, as the log asks after them.
parts::RenameLog::Named setup_has(std::set<std::string> dests) {
  return [dests](const Rename&, std::string_view name) { return dests.contains(std::string(name)); };
}

TEST(RenameLogPart, BringsAFileUpToTheRenamesTheSetupMadeAndBackFromUndoneOnes) {
  parts::RenameLog log;
  EXPECT_EQ(log.on_disk(kTd, kTd, setup_has({"td"})), kTd);
  log.add(Rename::make(RenameKind::destination, "td", "desk"));
  ASSERT_EQ(log.entries().size(), 1u);

  struct Case {
    const char* what;
    const char* text;
    const char* start;
    std::set<std::string> dests;
    const char* out;
  };
  const Case cases[] = {
      {"renamed: the file follows, its comment kept", kTd, kTd, {"desk"}, kDesk},
      {"already written under the new name", kDesk, kTd, {"desk"}, kDesk},
      {"undone: the written rename is taken back", kDesk, kTd, {"td"}, kTd},
      {"undone, but the file said desk when read", kDesk, kDesk, {"td"}, kDesk},
      {"neither name in the setup: left alone", kTd, kTd, {}, kTd},
  };
  for (const Case& c : cases) EXPECT_EQ(log.on_disk(c.text, c.start, setup_has(c.dests)), c.out) << c.what;
}

TEST(RenameLogPart, UndoingTheNewestOfTwoRenamesTakesBackThatOneOnly) {
  parts::RenameLog log;
  log.add(Rename::make(RenameKind::destination, "td", "desk"));
  log.add(Rename::make(RenameKind::destination, "desk", "board"));
  const std::string board = "format = 1\n\n[[dest]]\nname = \"board\"   # the desk\nport = 7000\n";
  EXPECT_EQ(log.on_disk(board, kTd, setup_has({"desk"})), kDesk);
}

}  // namespace
}  // namespace zelmor::plane::store_rename_part_test
