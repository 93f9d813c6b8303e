// A stand-in for the vendor's NDI runtime, for tests: the same fifteen
// functions (and the sender's sound) over Unix sockets in a registry folder
// under $XDG_RUNTIME_DIR. Switches in the environment make the faults the
// hub must survive: ZELMOR_NDI_STAND_IN_INIT=0 (initialise refuses),
// ZELMOR_NDI_STAND_IN_NO_SOURCES=1 (finders see nobody),
// ZELMOR_NDI_STAND_IN_REFUSE=1 (receivers are not made). Built once more
// without NDIlib_recv_capture_v2, as a runtime missing a function.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "video-ndi/sdk.hpp"
#include "video-ndi/stand_in/wire.hpp"

// C linkage keeps the plain name that a lookup by name needs, and default visibility keeps it
// exported even if the library is built with hidden symbols.
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace std::chrono_literals;
using zelmor_ndi_stand_in::Header;
using zelmor_ndi_stand_in::Kind;

// An unset variable matches nothing, not even an empty value.
bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// Only a sender makes the folder: a finder that outlives its test must not
// bring back a folder the test has removed.
std::string registry(bool make = false) {
  // An empty variable counts as unset; the fallback folder carries the user id so that users do
  // not share one.
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = base && *base ? std::string(base) : "/tmp/zelmor-ndi-" + std::to_string(::getuid());
  // mkdir makes one level at a time, hence two calls. The results are ignored because an existing
  // folder is the usual case; a real failure shows later, when the socket cannot be bound.
  if (make) ::mkdir(dir.c_str(), 0700);
  dir += "/zelmor-ndi-stand-in";
  if (make) ::mkdir(dir.c_str(), 0700);
  return dir;
}

// Sends until all n bytes are out, as one call may take fewer. MSG_NOSIGNAL turns a vanished peer
// into a false return instead of a SIGPIPE. After false, part of a message may already be out, so
// the caller must close the connection.
[[maybe_unused]] bool write_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    ssize_t got = ::send(fd, p, n, MSG_NOSIGNAL);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Returns false on an error and also when the peer closes, even halfway through. The build without
// the capture function has no caller for it, hence maybe_unused.
[[maybe_unused]] bool read_all(int fd, void* data, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (n > 0) {
    // MSG_WAITALL can still return early, for example on a signal, so the loop stays necessary.
    ssize_t got = ::recv(fd, p, n, MSG_WAITALL);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

struct Listed {
  std::string name;
  std::string url;  // "unix:<socket>"
};

// The senders whose process still runs, in the order of their files.
std::vector<Listed> scan() {
  std::vector<Listed> out;
  std::string dir = registry();
  DIR* d = ::opendir(dir.c_str());
  // No folder means no sender has made one yet: an empty list, not an error.
  if (!d) return out;
  std::vector<std::string> bases;
  while (dirent* e = ::readdir(d)) {
    std::string file = e->d_name;
    // "4711-0.name" gives the base "4711-0"; the length check refuses a file named just ".name".
    if (file.size() > 5 && file.ends_with(".name")) bases.push_back(file.substr(0, file.size() - 5));
  }
  ::closedir(d);
  // readdir promises no order, while `same` compares lists place by place. The order is textual:
  // "10-0" comes before "9-0".
  std::sort(bases.begin(), bases.end());
  for (const std::string& base : bases) {
    // atoi stops at the dash, so "4711-2" gives 4711. Signal 0 only asks whether the process
    // exists; a refusal for lack of rights still counts as running. Zero and negative numbers are
    // skipped because kill would take them as process groups.
    pid_t pid = static_cast<pid_t>(std::atoi(base.c_str()));
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) continue;
    std::ifstream in(dir + "/" + base + ".name", std::ios::binary);
    std::stringstream name;
    name << in.rdbuf();
    // The file may vanish between the listing and this read, which then yields nothing.
    if (name.str().empty()) continue;
    out.push_back({name.str(), "unix:" + dir + "/" + base + ".sock"});
  }
  return out;
}

// Returns a connected socket that the caller must close, or -1. The path must be shorter than
// sun_path so that its ending NUL fits too.
[[maybe_unused]] int connect_to(const std::string& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// `last` is the list that waiting compares against. The records point into the strings of `held`,
// so `held` must not change while a caller still uses them.
struct Finder {
  std::vector<Listed> last;
  std::vector<NDIlib_source_t> records;
  std::vector<Listed> held;  // what the records point into
};

std::vector<Listed> visible() {
  if (env_is("ZELMOR_NDI_STAND_IN_NO_SOURCES", "1")) return {};
  return scan();
}

// Only addresses and their order count. A sender started again gets a new address and so shows as
// a change even under its old name.
bool same(const std::vector<Listed>& a, const std::vector<Listed>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](const Listed& x, const Listed& y) { return x.url == y.url; });
}

// An fd of -1 means not connected. Capture connects when it needs to, so a receiver can exist
// before its sender does.
struct Receiver {
  std::string name;
  std::string url;
  int fd = -1;
};

// The accepter thread adds to `peers` while the caller's threads write to them, so `mutex` guards
// the list. `base` is the full path without its ending; the socket and name files are built from
// it.
struct Sender {
  std::string name;
  std::string base;
  int listen_fd = -1;
  std::mutex mutex;
  std::vector<int> peers;
  std::atomic<bool> ending{false};
  std::thread accepter;
  bool flushed = true;  // no picture handed over since the last empty send
};

// Kept outside Sender because it is read after that sender has been deleted.
std::atomic<int> last_destroy_flushed{-1};

// Together with the process id this gives each sender of a process its own file names.
std::atomic<int> next_sender{0};

// Writes header, metadata, then data, the order in which capture reads them. A peer whose write
// fails is closed and dropped, since its stream may have stopped inside a message. The lock is
// held throughout, so messages from two threads cannot mix, and a slow peer delays the others and
// new connections.
void broadcast(Sender& s, const Header& h, const void* meta, const void* data) {
  std::lock_guard lock(s.mutex);
  for (auto it = s.peers.begin(); it != s.peers.end();) {
    bool ok = write_all(*it, &h, sizeof h) && (h.meta_bytes == 0 || write_all(*it, meta, h.meta_bytes)) &&
              (h.data_bytes == 0 || write_all(*it, data, h.data_bytes));
    if (ok) {
      ++it;
    } else {
      ::close(*it);
      it = s.peers.erase(it);
    }
  }
}

void send_video(NDIlib_send_instance_t instance, const NDIlib_video_frame_v2_t* f) {
  // A null frame is the empty send. There is nothing to wait for here, because broadcast has
  // finished with a picture's bytes before it returns.
  if (!instance || !f) return;
  Header h;
  h.kind = static_cast<std::uint32_t>(Kind::video);
  h.fourcc = f->FourCC;
  h.xres = f->xres;
  h.yres = f->yres;
  h.stride = f->line_stride_in_bytes;
  h.rate = f->frame_rate_N;  // a picture's rate travels in the sound's fields
  h.samples = f->frame_rate_D;
  h.timecode = f->timecode;
  // The count includes the ending NUL, so even an empty text counts 1 and 0 is left to mean no
  // metadata.
  h.meta_bytes = f->p_metadata ? static_cast<std::uint32_t>(std::strlen(f->p_metadata) + 1) : 0;
  // A 1920×1080 RGBA picture with a stride of 7680 gives 8,294,400 bytes.
  h.data_bytes =
      f->p_data ? static_cast<std::uint32_t>(f->line_stride_in_bytes) * static_cast<std::uint32_t>(f->yres)
                : 0;
  broadcast(*static_cast<Sender*>(instance), h, f->p_metadata, f->p_data);
}

}  // namespace

STAND_IN_EXPORT bool NDIlib_initialize() {
  return !env_is("ZELMOR_NDI_STAND_IN_INIT", "0");
}

STAND_IN_EXPORT NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t*) {
  return new Finder;
}

// Polls the folder every 20 ms until the list differs from the last one seen. A new finder starts
// with an empty list, so senders already running make its first call return true at once. A
// timeout of 0 still looks once.
STAND_IN_EXPORT bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t instance, std::uint32_t timeout_ms) {
  auto* f = static_cast<Finder*>(instance);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    std::vector<Listed> now = visible();
    if (!same(now, f->last)) {
      f->last = std::move(now);
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

STAND_IN_EXPORT const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t instance,
                                                                       std::uint32_t* count) {
  auto* f = static_cast<Finder*>(instance);
  // `held` must be complete before the records are built, since they take pointers to its strings.
  // Those pointers last until the next call on this finder or its destruction.
  f->held = visible();
  // The next wait then reports only what changes after this listing.
  f->last = f->held;
  f->records.clear();
  for (const Listed& l : f->held) f->records.push_back({l.name.c_str(), l.url.c_str()});
  if (count) *count = static_cast<std::uint32_t>(f->records.size());
  return f->records.empty() ? nullptr : f->records.data();
}

STAND_IN_EXPORT void NDIlib_find_destroy(NDIlib_find_instance_t instance) {
  delete static_cast<Finder*>(instance);
}

// Copies the texts and connects to nothing, so success does not show that the sender is there.
STAND_IN_EXPORT NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t* create) {
  if (env_is("ZELMOR_NDI_STAND_IN_REFUSE", "1") || !create || !create->source_to_connect_to.p_ndi_name)
    return nullptr;
  auto* r = new Receiver;
  r->name = create->source_to_connect_to.p_ndi_name;
  if (create->source_to_connect_to.p_url_address) r->url = create->source_to_connect_to.p_url_address;
  return r;
}

STAND_IN_EXPORT void NDIlib_recv_destroy(NDIlib_recv_instance_t instance) {
  auto* r = static_cast<Receiver*>(instance);
  if (r && r->fd >= 0) ::close(r->fd);
  delete r;
}

#ifndef ZELMOR_STAND_IN_WITHOUT_CAPTURE
// Connects if needed, waits for a message and hands it over in the record of its kind. The data is
// allocated here and belongs to the caller until it goes to the matching free function. The
// timeout covers connecting and waiting for a message to begin; once one has begun, the reads
// block until it is whole or fails.
STAND_IN_EXPORT NDIlib_frame_type_e NDIlib_recv_capture_v2(NDIlib_recv_instance_t instance,
                                                           NDIlib_video_frame_v2_t* video,
                                                           NDIlib_audio_frame_v2_t* audio,
                                                           NDIlib_metadata_frame_t*,
                                                           std::uint32_t timeout_ms) {
  auto* r = static_cast<Receiver*>(instance);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto left = [&] {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Held at zero or above, because poll takes a negative timeout as waiting without end.
    return static_cast<int>(std::max<std::int64_t>(0, d.count()));
  };
  while (true) {
    if (r->fd < 0) {
      // The address it was given first; a sender started again listens at
      // another, found by its name, as the runtime's receivers reconnect.
      if (r->url.starts_with("unix:")) r->fd = connect_to(r->url.substr(5));
      if (r->fd < 0)
        for (const Listed& l : scan())
          if (l.name == r->name && r->fd < 0) r->fd = connect_to(l.url.substr(5));
      if (r->fd < 0) {
        // Checked after the attempt, so a timeout of 0 still tries to connect once.
        if (left() == 0) return NDIlib_frame_type_none;
        std::this_thread::sleep_for(std::min(20ms, std::chrono::milliseconds(left())));
        continue;
      }
    }
    pollfd p{r->fd, POLLIN, 0};
    int ready = ::poll(&p, 1, left());
    if (ready == 0) return NDIlib_frame_type_none;
    Header h;
    std::string meta;
    std::uint8_t* data = nullptr;
    bool ok = ready > 0 && read_all(r->fd, &h, sizeof h);
    if (ok && h.meta_bytes) {
      meta.resize(h.meta_bytes);
      ok = read_all(r->fd, meta.data(), h.meta_bytes);
    }
    if (ok && h.data_bytes) {
      data = static_cast<std::uint8_t*>(std::malloc(h.data_bytes));
      ok = data && read_all(r->fd, data, h.data_bytes);
    }
    // After a failed read the place in the stream is lost, so the connection is given up. With fd
    // back at -1, the next call connects afresh. `data` may still be null, which free accepts.
    if (!ok) {
      std::free(data);
      ::close(r->fd);
      r->fd = -1;
      return NDIlib_frame_type_error;
    }
    if (h.kind == static_cast<std::uint32_t>(Kind::video) && video) {
      *video = {};
      video->xres = h.xres;
      video->yres = h.yres;
      video->FourCC = static_cast<NDIlib_FourCC_video_type_e>(h.fourcc);
      // Numerator and denominator are used only if both are positive; otherwise both fall back,
      // giving 30000/1001, about 29.97 pictures a second.
      video->frame_rate_N = h.rate > 0 && h.samples > 0 ? h.rate : 30000;
      video->frame_rate_D = h.rate > 0 && h.samples > 0 ? h.samples : 1001;
      video->frame_format_type = NDIlib_frame_format_type_progressive;
      video->timecode = h.timecode;
      video->p_data = data;
      video->line_stride_in_bytes = h.stride;
      if (h.meta_bytes) {
        char* m = static_cast<char*>(std::malloc(h.meta_bytes));
        std::memcpy(m, meta.data(), h.meta_bytes);
        // Forces an ending, so the text is a valid C string whatever bytes arrived.
        m[h.meta_bytes - 1] = '\0';
        video->p_metadata = m;
      }
      return NDIlib_frame_type_video;
    }
    // Sound metadata is read off the stream but not passed on, so p_metadata stays null.
    if (h.kind == static_cast<std::uint32_t>(Kind::audio) && audio) {
      *audio = {};
      audio->sample_rate = h.rate;
      audio->no_channels = h.channels;
      audio->no_samples = h.samples;
      audio->timecode = h.timecode;
      audio->p_data = reinterpret_cast<float*>(data);
      audio->channel_stride_in_bytes = h.stride;
      return NDIlib_frame_type_audio;
    }
    // The caller gave no record for this kind. The message had to be read whole to reach the next
    // one; it is dropped and the wait goes on with the time left.
    std::free(data);
    if (left() == 0) return NDIlib_frame_type_none;
  }
}
#endif

STAND_IN_EXPORT void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t, const NDIlib_video_frame_v2_t* f) {
  if (!f) return;
  // Pairs with the malloc in capture; null pointers are fine for both.
  std::free(f->p_data);
  std::free(const_cast<char*>(f->p_metadata));
}

STAND_IN_EXPORT void NDIlib_recv_free_audio_v2(NDIlib_recv_instance_t, const NDIlib_audio_frame_v2_t* f) {
  if (f) std::free(f->p_data);
}

STAND_IN_EXPORT NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* create) {
  if (!create || !create->p_ndi_name || !*create->p_ndi_name) return nullptr;
  auto* s = new Sender;
  s->name = create->p_ndi_name;
  std::string dir = registry(true);
  s->base = dir + "/" + std::to_string(::getpid()) + "-" + std::to_string(next_sender.fetch_add(1));
  std::string socket_path = s->base + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof(addr.sun_path)) {
    delete s;
    return nullptr;
  }
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // A file left by an earlier process with the same id would make bind fail, so it is removed
  // first.
  s->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(socket_path.c_str());
  if (s->listen_fd < 0 || ::bind(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(s->listen_fd, 16) != 0) {
    if (s->listen_fd >= 0) ::close(s->listen_fd);
    // Deleting is possible here because the accepter has not started; destroying a joinable
    // std::thread ends the process.
    delete s;
    return nullptr;
  }
  {
    // The name appears whole: written beside its place, then renamed in.
    std::string tmp = s->base + ".new";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the rename. `scan` ignores the ".new" ending, and the socket already listens when the name
    // appears.
    std::ofstream(tmp, std::ios::binary) << s->name;
    ::rename(tmp.c_str(), (s->base + ".name").c_str());
  }
  // The thread holds a bare pointer to the sender, so the sender may be deleted only after a join.
  // The 50 ms poll bounds how long it takes to notice `ending`.
  s->accepter = std::thread([s] {
    while (!s->ending.load()) {
      pollfd p{s->listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Two seconds is the longest one blocked send to this peer lasts; then write_all fails and
      // broadcast drops it.
      timeval tv{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      std::lock_guard lock(s->mutex);
      s->peers.push_back(fd);
    }
  });
  return s;
}

STAND_IN_EXPORT void NDIlib_send_destroy(NDIlib_send_instance_t instance) {
  auto* s = static_cast<Sender*>(instance);
  if (!s) return;
  // Recorded before the sender is deleted.
  last_destroy_flushed = s->flushed ? 1 : 0;
  ::unlink((s->base + ".name").c_str());
  ::unlink((s->base + ".sock").c_str());
  // The flag must be set before the join, or the accepter would never leave its loop. Once it has
  // ended, no new peer can appear, so the list is closed without the lock.
  s->ending = true;
  s->accepter.join();
  ::close(s->listen_fd);
  for (int fd : s->peers) ::close(fd);
  delete s;
}

STAND_IN_EXPORT void NDIlib_send_send_video_v2(NDIlib_send_instance_t instance,
                                               const NDIlib_video_frame_v2_t* f) {
  send_video(instance, f);
}

STAND_IN_EXPORT void NDIlib_send_send_video_async_v2(NDIlib_send_instance_t instance,
                                                     const NDIlib_video_frame_v2_t* f) {
  // An empty send sets the flag and a picture clears it. Only this asynchronous call touches it.
  if (instance) static_cast<Sender*>(instance)->flushed = f == nullptr;
  send_video(instance, f);
}

STAND_IN_EXPORT int NDIlib_send_get_no_connections(NDIlib_send_instance_t instance,
                                                   std::uint32_t timeout_ms) {
  auto* s = static_cast<Sender*>(instance);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int n;
    {
      // The lock ends with this block, before the sleep, so the accepter can add a peer meanwhile.
      // A peer that has gone still counts until a broadcast fails to reach it.
      std::lock_guard lock(s->mutex);
      n = static_cast<int>(s->peers.size());
    }
    if (n > 0 || std::chrono::steady_clock::now() >= until) return n;
    std::this_thread::sleep_for(10ms);
  }
}

// The sender's sound, which the hub's fifteen functions do not send.
STAND_IN_EXPORT void NDIlib_send_send_audio_v2(NDIlib_send_instance_t instance,
                                               const NDIlib_audio_frame_v2_t* f) {
  if (!instance || !f || !f->p_data) return;
  Header h;
  h.kind = static_cast<std::uint32_t>(Kind::audio);
  h.rate = f->sample_rate;
  h.channels = f->no_channels;
  h.samples = f->no_samples;
  h.stride = f->channel_stride_in_bytes;
  h.timecode = f->timecode;
  // Two channels of 1600 floats with a stride of 6400 give 12,800 bytes.
  h.data_bytes =
      static_cast<std::uint32_t>(f->channel_stride_in_bytes) * static_cast<std::uint32_t>(f->no_channels);
  broadcast(*static_cast<Sender*>(instance), h, nullptr, f->p_data);
}

// Whether the last sender destroyed had been flushed with an empty send
// after its last picture: 1 yes, 0 no, -1 none destroyed yet.
STAND_IN_EXPORT int zelmor_ndi_stand_in_last_destroy_flushed() {
  return last_destroy_flushed.load();
}

// The stand-in's own switch for a dropping sender: every receiver's
// connection ends now (each sees an error and connects again).
STAND_IN_EXPORT void zelmor_ndi_stand_in_drop(NDIlib_send_instance_t instance) {
  auto* s = static_cast<Sender*>(instance);
  // Closing and clearing happen under one lock, so a broadcast cannot write to a closed
  // descriptor. The sender goes on listening, which lets receivers come back.
  std::lock_guard lock(s->mutex);
  for (int fd : s->peers) ::close(fd);
  s->peers.clear();
}
