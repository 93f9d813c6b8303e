// Which plug-in files have live instances, and on which thread the first of
// them was made: some plug-ins tie per-file state to that thread.
#pragma once

#include <filesystem>
#include <optional>
#include <thread>

namespace halvo_host::binary {

// Proof that one live instance uses a plug-in file; held for the instance's
// whole life.
class Lease {
 public:
  // Takes a lease on the file, in canonical form (as given when it has none).
  static Lease take(const std::filesystem::path& path);
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit Lease(std::filesystem::path p) : path_(std::move(p)) {}
  void release();
  std::filesystem::path path_;
  bool held_ = false;
};

// The thread that made the first of the file's live instances, or none.
std::optional<std::thread::id> first_thread(const std::filesystem::path& path);

}  // namespace halvo_host::binary
