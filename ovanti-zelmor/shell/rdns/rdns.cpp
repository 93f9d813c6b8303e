/*
 * Answers name queries from a mutex-guarded map and refreshes stale entries on detached threads,
 * which write their result back into the same map. The functions at the end are the lookups
 * themselves: reverse resolution for an address, and for a UDP port the listening process's
 * executable path, reduced to an application name. Each of them reports failure as an absent name.
 */
#include "ovanti-zelmor/shell/rdns/rdns.hpp"

#include <system_error>
#include <vector>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-base/utf8.hpp"

namespace zelmor::rdns {
namespace {

using namespace std::chrono_literals;

}  // namespace

template <typename K>
Names<K>::Names(Finder finder, std::function<Instant()> clock)
    : finder_(std::make_shared<const Finder>(std::move(finder))),
      clock_(std::move(clock)),
      shared_(std::make_shared<Shared>()) {}

template <typename K>
std::optional<std::string> Names<K>::get(const K& key) {
  std::lock_guard lock(shared_->mutex);
  auto now = clock_();
  auto [it, fresh] = shared_->entries.try_emplace(key);
  auto& entry = it->second;
  bool due = fresh;
  // An entry without `looked_at` has a lookup under way, so it is not due and no second thread
  // starts for the key.
  if (!fresh && entry.looked_at) {
    auto age = now - *entry.looked_at;
    due = age >= (entry.name ? 600s : 60s);
  }
  if (due) {
    // Marks the lookup as under way; `name` is left alone, so callers keep getting the old answer.
    entry.looked_at.reset();
    try {
      // The thread owns copies of the key and the shared pointers, so it can outlive this `Names`.
      // The finder runs without the lock, so a slow lookup holds up no caller.
      auto thread = ovanti_base::threads::spawn("ovanti-zelmor rdns",
                                                [shared = shared_, finder = finder_, clock = clock_, key] {
                                                  auto name = (*finder)(key);
                                                  std::lock_guard inner(shared->mutex);
                                                  shared->entries[key] = Entry{std::move(name), clock()};
                                                });
      thread.detach();
    } catch (const std::system_error&) {
      // No thread: wait out the time-out before the next try.
      entry.looked_at = now;
    }
  }
  return entry.name;
}

template class Names<IpAddr>;
template class Names<std::uint16_t>;

std::optional<std::string> system(const IpAddr& ip, ovanti_platform::host::Host& host) {
  auto name = host.reverse(ip);
  if (!name) return std::nullopt;
  while (!name->empty() && name->back() == '.') name->pop_back();
  if (name->empty() || IpAddr::parse(*name)) return std::nullopt;
  return name;
}

std::optional<std::string> app_on_port(std::uint16_t port, bool real_devices,
                                       ovanti_platform::host::Host& host) {
  if (!real_devices) return std::nullopt;
  int self = host.self_pid();
  for (int pid : host.udp_listeners(port)) {
    if (pid == self) continue;
    auto path = host.exe_path(pid);
    // The first other process decides: an unreadable path ends the search rather than moving on to
    // the next listener.
    if (!path) return std::nullopt;
    return app_of_path(*path);
  }
  return std::nullopt;
}

std::optional<std::string> app_of_path(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  // Empty parts are dropped, so "/usr/bin/" ends in "bin" despite its trailing slash.
  for (std::size_t i = 0; i <= path.size();) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    auto part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = slash + 1;
  }
  for (auto part : parts) {
    if (!ovanti_base::utf8::valid(part) || !part.ends_with(".app")) continue;
    // A folder named just ".app" ends the search with no name; "/opt/x/.app/bin/y" does not fall
    // back to "y".
    if (part == ".app") return std::nullopt;
    return std::string(part.substr(0, part.size() - 4));
  }
  if (parts.empty()) return std::nullopt;
  auto last = parts.back();
  if (last == "/" || last == ".." || !ovanti_base::utf8::valid(last)) return std::nullopt;
  return std::string(last);
}

}  // namespace zelmor::rdns
