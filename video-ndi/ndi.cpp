/*
 * Lists the NDI senders on the network and opens one of them as a picture source. A detached
 * discovery thread refreshes a shared, mutex-guarded list, and listing and opening read that list
 * instead of searching themselves. Opening looks the sender up by name, starts a detached receive
 * thread and returns a handle that shares a stop flag with it. Everything first obtains the
 * runtime, which is loaded under a lock and then reused. Threads own or share what they need and
 * hold no pointer to the provider, so it can be destroyed while they still run.
 */
#include "video-ndi/ndi.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-base/utf8.hpp"
#include "video-ndi/receive.hpp"

namespace zelmor_video_ndi {

namespace {

constexpr std::string_view find_target = "zelmor_video_ndi";
constexpr src::SourceKind kinds_list[] = {src::SourceKind::ndi};

// Runs until the provider's `Seen` is gone. The weak pointer is locked afresh on every pass, so
// this thread keeps the list alive for at most the pass in progress and ends at the next check.
void discover(std::shared_ptr<const Lib> lib, std::string extra_ips, std::weak_ptr<Seen> weak) {
  auto finder = Finder::make(std::move(lib), extra_ips);
  if (!finder) {
    log(LogLevel::warn, find_target, fmt::format("ndi: discovery: {}", finder.error().to_string()));
    return;
  }
  while (true) {
    std::shared_ptr<Seen> seen = weak.lock();
    if (!seen) break;
    finder->wait(std::chrono::milliseconds(1000));
    std::vector<Visible> now = finder->current();
    // Taken after the wait and the read, so callers of `senders` are not held up for the second a
    // pass can last.
    std::lock_guard lock(seen->mutex);
    seen->senders = std::move(now);
    seen->done = true;
  }
}

}  // namespace

std::string text_of(const char* text) {
  return text ? ovanti_base::utf8::lossy(text) : std::string();
}

ovanti_base::Result<Finder> Finder::make(std::shared_ptr<const Lib> lib, std::string_view extra_ips) {
  // The runtime takes a C string, which would end silently at an embedded NUL.
  if (extra_ips.find('\0') != std::string_view::npos)
    return ovanti_base::fail("[ndi] extra_ips holds a NUL character");
  std::string extra(extra_ips);
  NDIlib_find_create_t create{};
  create.show_local_sources = true;
  create.p_groups = nullptr;
  create.p_extra_ips = extra.empty() ? nullptr : extra.c_str();
  NDIlib_find_instance_t handle = lib->fn().find_create_v2(&create);
  if (!handle) return ovanti_base::fail("NDIlib_find_create_v2 failed");
  return Finder(std::move(lib), handle, std::move(extra));
}

Finder::Finder(Finder&& other) noexcept
    : lib_(std::move(other.lib_)),
      handle_(std::exchange(other.handle_, nullptr)),
      extra_(std::move(other.extra_)) {}

Finder::~Finder() {
  // Runs before the members are released, so the library is still held during this call.
  if (handle_) lib_->fn().find_destroy(handle_);
}

bool Finder::wait(std::chrono::milliseconds timeout) const {
  return lib_->fn().find_wait_for_sources(handle_, static_cast<std::uint32_t>(timeout.count()));
}

std::vector<Visible> Finder::current() const {
  std::uint32_t count = 0;
  const NDIlib_source_t* sources = lib_->fn().find_get_current_sources(handle_, &count);
  std::vector<Visible> out;
  if (!sources) return out;
  out.reserve(count);
  // Copies the texts, so the result does not point into memory owned by the runtime.
  for (std::uint32_t i = 0; i < count; ++i)
    out.push_back({text_of(sources[i].p_ndi_name), text_of(sources[i].p_url_address)});
  return out;
}

ovanti_base::Result<std::shared_ptr<const Lib>> Ndi::lib() const {
  // Held through the load, so simultaneous first callers wait for one load instead of each opening
  // the library.
  std::lock_guard lock(lib_mutex_);
  if (lib_) return lib_;
  auto loaded = Lib::load(settings_.lib);
  if (!loaded) return std::unexpected(loaded.error());
  lib_ = *loaded;
  return lib_;
}

ovanti_base::Result<std::vector<Visible>> Ndi::senders() const {
  auto runtime = lib();
  if (!runtime) return std::unexpected(runtime.error());
  {
    std::lock_guard lock(discovery_mutex_);
    // Tested and set under the mutex, so concurrent first callers start one discovery thread
    // between them.
    if (!discovering_) {
      discovering_ = true;
      try {
        std::thread([lib = *runtime, extra = settings_.extra_ips,
                     weak = std::weak_ptr<Seen>(seen_)]() mutable {
          ovanti_base::threads::set_name("zelmor ndi discovery");
          discover(std::move(lib), std::move(extra), std::move(weak));
        }).detach();
      } catch (const std::system_error& e) {
        return ovanti_base::fail(e.what());
      }
    }
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (true) {
    {
      std::lock_guard lock(seen_->mutex);
      // Returns as soon as a first pass has ended, even if it saw nobody. At the time limit it
      // returns the list as it stands, which may be empty. `done` stays true, so later calls
      // return without waiting.
      if (seen_->done || std::chrono::steady_clock::now() >= until) return seen_->senders;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Searches for the whole of `wait` and returns what the last pass saw. With 1200 ms the waits are
// capped at 500, 500 and about 200 ms, and a change may end one sooner. A zero or negative `wait`
// gives an empty list.
ovanti_base::Result<std::vector<std::string>> Ndi::names(std::chrono::milliseconds wait) const {
  auto runtime = lib();
  if (!runtime) return std::unexpected(runtime.error());
  auto finder = Finder::make(*runtime, settings_.extra_ips);
  if (!finder) return std::unexpected(finder.error());
  std::vector<std::string> names;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    finder->wait(std::min(left, std::chrono::milliseconds(500)));
    // Each pass replaces the list, so repeated passes add no duplicates and a sender that has left
    // drops out.
    names.clear();
    for (Visible& s : finder->current()) names.push_back(std::move(s.name));
  }
  return names;
}

std::span<const src::SourceKind> Ndi::kinds() const {
  return kinds_list;
}

std::vector<src::SourceInfo> Ndi::list() const {
  std::vector<src::SourceInfo> out;
  auto seen = senders();
  // This interface has no room for an error, so a missing runtime reads as no sources;
  // `unavailable` gives the reason.
  if (!seen) return out;
  for (const Visible& s : *seen) {
    src::SourceInfo info;
    info.source = src::spec(src::SourceKind::ndi, s.name);
    info.name = s.name;
    if (!s.url.empty()) info.detail = s.url;
    info.provider = "ndi";
    info.kind = src::SourceKind::ndi;
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<std::string> Ndi::unavailable() const {
  auto runtime = lib();
  if (!runtime) return runtime.error().to_string();
  return std::nullopt;
}

std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> Ndi::open(
    std::string_view source, const src::OpenRequest& request,
    zelmor_video_in::health::FrameWriter writer) const {
  auto ref = src::SourceRef::parse(source);
  if (!ref) return src::OpenError::failed(ref.error().to_string());
  if (ref->kind != src::SourceKind::ndi)
    return src::OpenError::unsupported(fmt::format("{} is not an NDI source", source));
  auto runtime = lib();
  if (!runtime) return src::OpenError::failed(runtime.error().to_string());
  auto seen = senders();
  if (!seen) return src::OpenError::failed(seen.error().to_string());
  // The match is exact, case included, against the name discovery reported.
  auto it = std::ranges::find_if(*seen, [&](const Visible& s) { return s.name == ref->value; });
  if (it == seen->end()) return src::OpenError::not_there(std::string(source));
  writer.edge()->set_upstream(request.upstream);
  // Set before the thread starts, so it cannot overwrite a state the thread reports.
  writer.set_state(zelmor_video_in::health::Waiting{fmt::format("connecting to {}", it->name)});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Fetched now because the lambda below moves `writer` away, and the returned `Receiver` needs
  // the edge.
  auto edge = writer.edge();
  try {
    // The name and address are copied into the thread, so `it->name` is still intact for the
    // `Receiver` built afterwards.
    std::thread([lib = *runtime, name = it->name, url = it->url, low = settings_.low_bandwidth,
                 writer = std::move(writer), stop]() mutable {
      ovanti_base::threads::set_name(fmt::format("zelmor ndi {}", name));
      receive_thread(std::move(lib), std::move(name), std::move(url), low, std::move(writer),
                     std::move(stop));
    }).detach();
  } catch (const std::system_error& e) {
    return src::OpenError::failed(e.what());
  }
  return std::make_unique<Receiver>(std::string(source), it->name, std::move(edge), std::move(stop));
}

}  // namespace zelmor_video_ndi
