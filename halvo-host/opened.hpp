// Plug-in libraries opened once per file while anything holds them. Taking
// and letting go count under one mutex, which is also held while a library
// is opened (its entry run) and closed (its exit run): a file is never
// opened again before its last holder's close has run.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace halvo_host::opened {

// The key a file is held under: its canonical path, or the path as given
// when it has none.
inline std::string key_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  return (ec ? path : canonical).string();
}

// The libraries of one kind (`T` closes its library when destroyed). Meant
// to live as long as the program: the holders' deleters reach back to it.
template <class T>
class OpenedOnce {
 public:
  using Ref = std::shared_ptr<const T>;

  // The library held under `key`, or made by `open` (under the lock; it
  // gives `std::expected<std::unique_ptr<T>, E>`) and held.
  template <class Open>
  auto take(const std::string& key, Open open)
      -> std::expected<Ref, typename std::invoke_result_t<Open>::error_type> {
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(key); it != open_.end()) return hold(it);
    auto made = open();
    if (!made) return std::unexpected(std::move(made.error()));
    auto [it, fresh] = open_.try_emplace(key);
    it->second.library = std::move(*made);
    return hold(it);
  }

 private:
  struct Held {
    std::unique_ptr<T> library;
    std::size_t holders = 0;
  };
  using Iterator = typename std::map<std::string, Held>::iterator;

  Ref hold(Iterator it) {
    ++it->second.holders;
    return Ref(it->second.library.get(), [this, key = it->first](const T*) { let_go(key); });
  }

  void let_go(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(key);
    if (it == open_.end() || --it->second.holders != 0) return;
    open_.erase(it);  // closed under the lock
  }

  std::mutex mutex_;
  std::map<std::string, Held> open_;
};

}  // namespace halvo_host::opened
