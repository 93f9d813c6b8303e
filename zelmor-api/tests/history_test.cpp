// The history and journal records, and the class of every operation.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "zelmor-api/history/history.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api::history {
namespace {

using testing::round_trip;

TEST(HistoryRecords, WrittenAndReadTable) {
  // Each row names the type through its run function, then the input and the expected output; a
  // refusal comes back as text starting with "error: ". An undo of null and an absent undo mean
  // the same and are both written without the key. Accepted records come out with their keys
  // sorted, whatever order they were read in.
  const testing::Case cases[] = {
      {round_trip<HistoryState>, R"({"at":0})", R"({"at":0})"},
      {round_trip<HistoryState>, R"({"at":3,"undo":null})", R"({"at":3})"},
      {round_trip<HistoryState>, R"({"at":3,"gesture":"fader"})", R"({"at":3,"gesture":"fader"})"},
      {round_trip<HistoryState>, "{}", "error: missing field `at`"},
      {round_trip<HistoryEntry>, R"({"id":2,"parent":1,"label":"x","author":"ws","vibe":""})",
       R"({"author":"ws","id":2,"label":"x","parent":1,"vibe":""})"},
      {round_trip<HistoryEntry>, R"({"id":2,"parent":1,"label":"x","author":"cli","vibe":""})",
       "error: unknown variant `cli`, expected one of `hub`, `gui`, `mcp`, `ws`, `ctl`"},
      {round_trip<HistoryList>, R"({"at":0})", "error: missing field `entries`"},
      {round_trip<JournalEntry>, R"({"seq":0,"author":"hub","vibe":"v","request":{"get_state":{}}})",
       R"({"author":"hub","request":{"get_state":{}},"seq":0,"vibe":"v"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

TEST(HistoryRecords, TheJournalLineKeepsFieldOrder) {
  // The params type alone decides the request's key: the line holds "set_input_offset" although no
  // operation name is given here. written_in_order keeps seq first, where the sorted form in the
  // table above starts with author.
  JournalEntry e{7, Author::ctl, "jam", ZelmorApiSetInputOffsetParams{.input = "local·mic", .ms = 45}};
  EXPECT_EQ(
      testing::written_in_order(e),
      R"({"seq":7,"author":"ctl","vibe":"jam","request":{"set_input_offset":{"input":"local·mic","ms":45}}})");
  auto schema = ovanti_serial::schema_of<HistoryState>();
  EXPECT_EQ(schema["required"], ovanti_serial::json::parse(R"(["at"])"));
  // The schema allows null for undo because the reader accepts it, while "required" names just at,
  // the one field whose absence is an error.
  EXPECT_EQ(schema["properties"]["undo"]["type"], ovanti_serial::json::parse(R"(["string","null"])"));
}

TEST(OperationClasses, EveryNameHasItsClassAndNothingElseHasOne) {
  // The seven figures add up to 160, the number of distinct names checked at the end. A new
  // operation has to raise both its class's figure and that total.
  const std::map<OperationClass, int> expected_counts{
      {OperationClass::Read, 38},       {OperationClass::Edit, 59},     {OperationClass::Gesture, 2},
      {OperationClass::HistoryMove, 3}, {OperationClass::LayerFile, 7}, {OperationClass::Performance, 15},
      {OperationClass::SideAction, 36}};
  const char* samples[][2] = {{"get_state", "Read"},
                              {"journal", "Read"},
                              {"set_sample_rate", "Edit"},
                              {"set_controller_encoders", "Edit"},
                              {"reorder", "Edit"},
                              {"gesture_end", "Gesture"},
                              {"goto_history", "HistoryMove"},
                              {"layer_delete", "LayerFile"},
                              {"measure_output_latency", "Performance"},
                              {"set_buffer_frames", "SideAction"},
                              {"set_device_rates", "SideAction"},
                              {"show_window", "SideAction"},
                              {"open_link", "SideAction"}};
  // The samples spell classes as text, and at() throws on a spelling that is not in this map, so a
  // typo in the table fails the test and cannot pass as some default class.
  const std::map<std::string, OperationClass> by_name{{"Read", OperationClass::Read},
                                                      {"Edit", OperationClass::Edit},
                                                      {"Gesture", OperationClass::Gesture},
                                                      {"HistoryMove", OperationClass::HistoryMove},
                                                      {"LayerFile", OperationClass::LayerFile},
                                                      {"Performance", OperationClass::Performance},
                                                      {"SideAction", OperationClass::SideAction}};
  for (auto& [name, cls] : samples) EXPECT_EQ(class_of(name), by_name.at(cls)) << name;
  // The lookup must match the whole name: a cut one (get_stat), a longer one
  // (set_controller_encoders_and_more) and one with a space or newline around it find nothing.
  for (const char* none : {"", "Undo", "undo ", "get_stat", "set_input_offsets",
                           "set_controller_encoders_and_more", " undo", "undo\n"})
    EXPECT_EQ(class_of(none), std::nullopt) << none;
  std::map<OperationClass, int> counts;
  std::set<std::string_view> names;
  // Walks the full table and checks that class_of agrees with it. Counts alone would miss a name
  // listed twice in place of another of the same class: they would still sum to 160, but the set
  // would hold 159.
  for (const auto& [name, cls] : operation_classes()) {
    ++counts[cls];
    names.insert(name);
    EXPECT_EQ(class_of(name), cls) << name;
  }
  EXPECT_EQ(counts, expected_counts);
  EXPECT_EQ(names.size(), 160u);
}

}  // namespace
}  // namespace zelmor_api::history
