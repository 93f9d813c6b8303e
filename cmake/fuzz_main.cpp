// Entry point shared by the fuzz drivers. With paths (files or folders of
// files) it runs each input once, as the corpus replay does; without, it
// reads inputs from standard input in AFL++'s persistent loop.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <unistd.h>

void fuzz_one(const std::uint8_t* data, std::size_t size);

#ifndef __AFL_LOOP
#define __AFL_LOOP(n) (first_round ? (first_round = false, true) : false)
static bool first_round = true;
#endif

namespace {
void run_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fuzz_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
      std::filesystem::path path(argv[i]);
      if (std::filesystem::is_directory(path)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
          if (entry.is_regular_file()) {
            run_file(entry.path());
            ++count;
          }
        }
      } else {
        run_file(path);
        ++count;
      }
    }
    std::printf("%zu inputs ran clean\n", count);
    return 0;
  }
  static std::vector<std::uint8_t> buffer(1 << 20);
  while (__AFL_LOOP(10000)) {
    ssize_t n = read(0, buffer.data(), buffer.size());
    if (n < 0) return 1;
    fuzz_one(buffer.data(), static_cast<std::size_t>(n));
  }
  return 0;
}
