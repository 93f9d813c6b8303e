#include "ovanti-hooks/device.hpp"

#include <gtest/gtest.h>

namespace ovanti_hooks::device {
namespace {

TEST(NormalizeCode, ReadsACodeAsTypedAndRefusesAnyOther) {
  struct Case {
    std::string_view typed;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"K7QX-2M9P-4RTZ", "K7QX2M9P4RTZ"},
      {"  k7qx 2m9p 4rtz\n", "K7QX2M9P4RTZ"},
      {"ilo0-ILO0-abcd", "11001100ABCD"},  // I and L read as 1, O as 0
      {"--K7QX2M9P4RTZ--", "K7QX2M9P4RTZ"},
      {"K7QX2M9P4RT", std::nullopt},    // 11 characters
      {"K7QX2M9P4RTZZ", std::nullopt},  // 13
      {"K7QX2M9P4RTU", std::nullopt},   // U is not in the alphabet
      {"K7QX_2M9P4RTZ", std::nullopt},
      {"K7QX\t2M9P4RTZ", std::nullopt},  // inside, only spaces are dropped
      {"", std::nullopt},
      {"é7QX2M9P4RTZ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_code(c.typed), c.code) << c.typed;
}

}  // namespace
}  // namespace ovanti_hooks::device
