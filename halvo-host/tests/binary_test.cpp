#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "halvo-host/binary.hpp"

namespace {

using halvo_host::binary::first_thread;
using halvo_host::binary::Lease;

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "halvo-lease-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::optional<Lease> lease_on_thread(const std::filesystem::path& p, std::thread::id& id) {
  std::optional<Lease> lease;
  std::thread([&] {
    lease.emplace(Lease::take(p));
    id = std::this_thread::get_id();
  }).join();
  return lease;
}

TEST(Lease, FirstThreadStaysWhileAnyLeaseLives) {
  TempDir dir;
  const auto file = dir.path() / "a.clap";
  std::ofstream(file) << "x";
  std::thread::id a, b;
  auto lease_a = lease_on_thread(file, a);
  auto lease_b = lease_on_thread(file, b);
  EXPECT_EQ(first_thread(file), a);
  lease_a.reset();
  EXPECT_EQ(first_thread(file), a);
  lease_b.reset();
  EXPECT_EQ(first_thread(file), std::nullopt);
  auto again = lease_on_thread(file, b);
  EXPECT_EQ(first_thread(file), b);
}

TEST(Lease, SymlinkAndRealPathShareOneEntry) {
  TempDir dir;
  const auto file = dir.path() / "real.clap";
  std::ofstream(file) << "x";
  std::filesystem::create_symlink(file, dir.path() / "link.clap");
  auto lease = Lease::take(dir.path() / "link.clap");
  EXPECT_EQ(lease.path(), std::filesystem::canonical(file));
  EXPECT_EQ(first_thread(file), std::this_thread::get_id());
  Lease moved = std::move(lease);
  EXPECT_TRUE(first_thread(dir.path() / "link.clap"));
  { Lease dropped = std::move(moved); }
  EXPECT_FALSE(first_thread(file));
}

TEST(Lease, PathWithoutCanonicalFormIsUsedAsGiven) {
  const std::filesystem::path missing = "/nonexistent/halvo/x.clap";
  auto lease = Lease::take(missing);
  EXPECT_EQ(lease.path(), missing);
  EXPECT_EQ(first_thread(missing), std::this_thread::get_id());
}

}  // namespace
