#include "halvo-host/binary.hpp"

#include "halvo-host/opened.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace halvo_host::binary {

namespace {

struct Entry {
  std::size_t count = 0;
  std::thread::id thread;
};

struct Table {
  std::mutex mutex;
  std::map<std::filesystem::path, Entry> entries;
};

Table& table() {
  static Table t;
  return t;
}

std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  return opened::key_of(path);
}

}  // namespace

Lease Lease::take(const std::filesystem::path& path) {
  Lease lease(canonical_or_given(path));
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto [it, made] = t.entries.try_emplace(lease.path_);
  if (made) it->second.thread = std::this_thread::get_id();
  ++it->second.count;
  lease.held_ = true;
  return lease;
}

Lease::Lease(Lease&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

Lease::~Lease() {
  release();
}

void Lease::release() {
  if (!held_) return;
  held_ = false;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(path_);
  if (it == t.entries.end()) return;
  if (--it->second.count == 0) t.entries.erase(it);
}

std::optional<std::thread::id> first_thread(const std::filesystem::path& path) {
  const auto key = canonical_or_given(path);
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(key);
  if (it == t.entries.end()) return std::nullopt;
  return it->second.thread;
}

}  // namespace halvo_host::binary
