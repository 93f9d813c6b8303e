/*
 * Checks the tool listing written from a service's methods and the lookup of methods by name, both
 * against one small constant table.
 */
#include "ovanti-api/catalogue.hpp"
#include "ovanti-api/carried.hpp"

#include <gtest/gtest.h>

namespace ovanti_api {
namespace {

// The order matters, since the tests below address entries by position.
constexpr MethodMeta methods[] = {
    {.name = "get_state", .description = "The whole state. Configuration only.", .tool = true},
    {.name = "set_controller_encoders", .description = "No full stop here", .tool = true},
    {.name = "show_window", .description = "Bring the window up.", .unit = true},
    {.name = "wrapped", .description = "One line\nand the next. Then more.", .tool = true},
    {.name = "dotted", .description = "Version 1.5 is meant.", .tool = true},
};
constexpr ServiceMeta service{"Test", methods};

// Names are padded to 22 columns plus a space, so the 23 characters of set_controller_encoders
// push its text one column right. The first description is cut before its inner full stop, while
// neither the dot in 1.5 nor a stop that ends the text cuts anything.
TEST(MethodsText, ListsEveryToolWithItsFirstSentence) {
  EXPECT_EQ(methods_text(service, {}),
            "get_state              The whole state\n"
            "set_controller_encoders No full stop here\n"
            "wrapped                One line and the next\n"
            "dotted                 Version 1.5 is meant.\n");
}

TEST(MethodsText, MarksWhatTheServiceDoesNotCarryOut) {
  // Flags go by position in the whole table, non-tools included: index 1 marks
  // set_controller_encoders, and index 2 belongs to the unlisted show_window.
  const bool carried[] = {true, false, true, true, true};
  EXPECT_EQ(methods_text(service, carried),
            "get_state              The whole state\n"
            "set_controller_encoders (not in this build yet) No full stop here\n"
            "wrapped                One line and the next\n"
            "dotted                 Version 1.5 is meant.\n");
}

TEST(ServiceMeta, LooksUpExactNamesOnly) {
  // Compared by address: the lookup answers the table's own entry, not a copy.
  EXPECT_EQ(service.method("get_state"), &methods[0]);
  EXPECT_EQ(service.index_of("dotted"), 4u);
  for (std::string_view miss : {"", "get", "GET_STATE", "get_state ", "get_states"})
    EXPECT_EQ(service.method(miss), nullptr) << miss;
}

}  // namespace
}  // namespace ovanti_api
