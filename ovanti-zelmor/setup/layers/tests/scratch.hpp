// A throwaway folder for one test, removed when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace zelmor::layers::testing_support {

// Owns one fresh folder from construction to destruction. Copying is deleted because two owners
// would both remove the same tree.
class Scratch {
 public:
  Scratch() {
    // mkdtemp overwrites the six X in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "zelmor-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return root_; }

  std::filesystem::path write(std::string_view relative, std::string_view text) const {
    std::filesystem::path file = root_ / relative;
    // Lets a test write "live/deep/a.toml" without making the folders first.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  std::filesystem::path mkdir(std::string_view relative) const {
    std::filesystem::create_directories(root_ / relative);
    return root_ / relative;
  }
  // A file that cannot be opened reads as "", the same as an empty one.
  std::string read(std::string_view relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::filesystem::path root_;
};

}  // namespace zelmor::layers::testing_support
