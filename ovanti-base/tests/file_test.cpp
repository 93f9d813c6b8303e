#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace ovanti_base {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path root = fs::temp_directory_path() / ("ovanti-base-file-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(root); }
  ~Folder() { fs::remove_all(root); }
};

TEST(ReadAll, ReadsEveryBytePastOneBuffer) {
  Folder f;
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(f.root / "big", std::ios::binary) << bytes;
  EXPECT_EQ(read_all(f.root / "big"), bytes);
  std::ofstream(f.root / "empty", std::ios::binary);
  EXPECT_EQ(read_all(f.root / "empty"), "");
}

TEST(ReadAll, FailsWithTheSystemsWordsAlone) {
  Folder f;
  EXPECT_EQ(read_all(f.root / "none").error().to_string(), errno_text(ENOENT));
  EXPECT_EQ(read_all(f.root).error().to_string(), errno_text(EISDIR));
}

}  // namespace
}  // namespace ovanti_base
