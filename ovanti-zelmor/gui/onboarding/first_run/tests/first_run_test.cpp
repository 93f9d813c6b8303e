#include "ovanti-zelmor/gui/onboarding/first_run/first_run.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::first_run {
namespace {

namespace st = zelmor_api::state;

TEST(Rows, MoreDevicesThanFitEndInAMoreRow) {
  // Twelve devices and room for five: four rows and "8 more…".
  EXPECT_EQ(shown_rows(12, 5), (std::pair<std::size_t, bool>{4, true}));
  EXPECT_EQ(shown_rows(5, 5), (std::pair<std::size_t, bool>{5, false}));
  // Very little room still shows one device, with no "more" row.
  EXPECT_EQ(fitting_rows(40, 60), 1U);
  EXPECT_EQ(shown_rows(1, fitting_rows(40, 60)), (std::pair<std::size_t, bool>{1, false}));
  EXPECT_EQ(fitting_rows(78 + 42 + 32 + 250, 42), 5U);
}

}  // namespace
}  // namespace zelmor::gui::first_run
