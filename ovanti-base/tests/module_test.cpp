#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "ovanti-base/module.hpp"

namespace {

using ovanti_base::module::SystemLibrary;

}  // namespace

// A library of the system's the test calls the way a layer does: by the
// functions' own names, the library opened at the first call.
#define TEST_ZLIB_FUNCTIONS(F) F(zlibVersion) F(crc32)

namespace module_test {
namespace zlib_library {
OVANTI_SYSTEM_FUNCTIONS(TEST_ZLIB_FUNCTIONS)
OVANTI_SYSTEM_LIBRARY(TEST_ZLIB_FUNCTIONS, "zlib", "libz.so.1")
}  // namespace zlib_library
using namespace zlib_library;

TEST(SystemLibrary, ItsFunctionsAreCalledByTheirOwnNamesAndOpenItAtTheFirstCall) {
  const auto* text = reinterpret_cast<const Bytef*>("abc");
  EXPECT_EQ(crc32(0UL, text, 3U), 0x352441C2UL);
  EXPECT_TRUE(library().open().has_value());
  EXPECT_STREQ(zlibVersion(), ZLIB_VERSION);
  // Handed on as a callback, it is the library's own function.
  uLong (*sum)(uLong, const Bytef*, uInt) = crc32;
  EXPECT_EQ(sum, reinterpret_cast<decltype(sum)>(library().function(1)));
  EXPECT_EQ(sum(0UL, text, 3U), 0x352441C2UL);
}

}  // namespace module_test

TEST(SystemLibrary, SaysWhatIsMissing) {
  struct Case {
    const char* file;
    std::vector<const char*> names;
    std::string words;
  };
  const Case cases[] = {
      {"libz.so.1", {"crc32", "no_such_function"}, "zlib (libz.so.1) lacks no_such_function"},
      {"libzelmor-none.so.7", {"crc32"}, "zlib (libzelmor-none.so.7) is not installed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    SystemLibrary lib("zlib", c.file, c.names);
    const auto& opened = lib.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().substr(0, c.words.size()), c.words);
    // Asked again, it answers as it did.
    EXPECT_EQ(lib.open().error(), opened.error());
  }
}

TEST(SystemLibraryDeathTest, ACallIntoALibraryThatCannotOpenEndsTheProcessSayingWhy) {
  SystemLibrary lib("zlib", "libzelmor-none.so.7", {"crc32"});
  EXPECT_DEATH(lib.function(0), "Error: zlib \\(libzelmor-none.so.7\\) is not installed");
}
