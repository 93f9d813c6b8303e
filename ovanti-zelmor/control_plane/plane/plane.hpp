// The plane thread "ovanti-zelmor api" and the console around it. The
// thread is the one place where console pages, in-process callers (the
// window, the MCP host, start-up), store jobs and the router's live feed
// meet the store: each turn it takes what came, runs it, lets the store do
// its timed work and hands every committed patch to every open page.
//
// `start_plane` binds the console on 127.0.0.1, starts the accept thread
// and the plane thread, and gives the `Console` handle; releasing the
// handle stops both and writes every document still due.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ovanti-zelmor/control_plane/console/protocol.hpp"
#include "ovanti-zelmor/control_plane/console/server.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/control_plane/oscquery/host.hpp"
#include "ovanti-zelmor/control_plane/plane/calls.hpp"
#include "ovanti-zelmor/control_plane/plane/exec.hpp"
#include "ovanti-zelmor/shell/web/stream.hpp"
#include "ovanti-zelmor/video/mixes/engine_seam.hpp"
#include "ovanti-zelmor/video/mixes/window_reports.hpp"
#include "zelmor-api-rings/wall.hpp"

namespace zelmor::plane {

// The plane thread's name, by which a store job knows it is already there.
inline constexpr const char* kPlaneThread = "ovanti-zelmor api";
inline constexpr const char* kJobDropped = "the hub's control plane stopped before it ran a store job";

// What the plane tells pages about the hub besides its state.
struct PlaneOptions {
  std::uint32_t sample_rate = 48000;
  std::uint16_t osc_port = 9000;
  // The router's commands (the plane sends the pages' watch list).
  ovanti_rt::Sender<router::RouterCmd> router_tx;
};

class Plane {
 public:
  // Starts the thread "ovanti-zelmor api" over the store. The tap and the
  // pages' inbox are made here; their producers get them from the accessors.
  explicit Plane(std::shared_ptr<Exec> exec, PlaneOptions options = {});
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  // Stops the thread: calls still queued are released unanswered, and every
  // file still due is written.
  ~Plane();

  const std::shared_ptr<PlaneChannel>& channel() const { return channel_; }
  std::shared_ptr<Exec> exec() const { return exec_; }
  const std::shared_ptr<router::Tap>& tap() const { return tap_; }
  const std::shared_ptr<console::Pages>& pages() const { return pages_; }
  // The in-process caller for one author.
  std::shared_ptr<ToApiThread> caller(Author author) const;
  // Each turn's patches also go here (tests watch them).
  void on_patches(std::function<void(std::vector<StatePatch>)> sink);
  void stop();

 private:
  struct Client {
    web::OutboxSender out;
    std::set<std::string> watch;
    bool read_only = false;
    bool levels = false;
  };

  void wake();
  void loop(std::stop_token stop);
  void handle(PlaneCall call);
  void handle_page(console::ClientMsg message);
  void handle_event(router::Event event);
  void page_text(std::uint64_t id, const std::string& text);
  void command(std::uint64_t id, console::protocol::Command command, const std::string& text);
  // Executes a request the plane parsed once (or the error its parsing
  // gave) and announces what it committed.
  std::expected<nlohmann::json, ApiError> run(std::expected<ZelmorRequest, ApiError> request, Author author);
  void announce();
  void offer(Client& client, web::Text text);
  void broadcast(const web::Text& text);
  void reply(std::uint64_t id, web::Text text);
  void push_watch();
  void send_levels(Instant now);
  web::Text hello();
  std::vector<console::protocol::DestOut> dests(const Store& store) const;

  std::shared_ptr<Exec> exec_;
  PlaneOptions options_;
  std::shared_ptr<PlaneChannel> channel_ = std::make_shared<PlaneChannel>();
  std::shared_ptr<std::atomic<bool>> wake_pending_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<router::Tap> tap_;
  std::shared_ptr<console::Pages> pages_;
  std::vector<Reply<std::monostate>> settles_;
  std::map<std::uint64_t, Client> clients_;
  std::optional<web::Text> last_dest_status_;
  // When the last `levels` message went out to the pages that asked.
  std::optional<Instant> levels_at_;
  std::vector<std::string> devices_;
  // The destination list the pages were last sent.
  std::vector<console::protocol::DestOut> sent_dests_;
  std::map<std::string, zelmor_api::frames::SeenAddr> seen_;
  // The full `addrs` message for a page that opens, made once per change of
  // the table: a sender that minted tens of thousands of addresses makes it
  // megabytes, and every `ctl` call opens a page.
  web::Text seen_full_;
  console::protocol::OscEndpoint osc_;
  bool rehello_ = false;
  std::function<void(std::vector<StatePatch>)> sink_;
  std::mutex sink_mutex_;
  std::jthread thread_;
};

// Runs jobs on the store from any thread: at once on the plane thread, else
// queued to it and waited for; once the plane has stopped, here under the
// store's lock.
class StoreHandle {
 public:
  StoreHandle(std::shared_ptr<PlaneChannel> calls, std::shared_ptr<Exec> exec)
      : calls_(std::move(calls)), exec_(std::move(exec)) {}

  // The job's result; an error only when the plane stopped with the job
  // still queued.
  template <class F>
  auto with_store(F job) -> std::expected<std::invoke_result_t<F, Store&>, std::string>;

 private:
  static bool on_plane_thread();
  std::shared_ptr<PlaneChannel> calls_;
  std::shared_ptr<Exec> exec_;
};

// What start-up gives the console.
struct ConsoleOptions {
  std::uint16_t console_port = 9098;
  PlaneOptions plane;
};

// The running console: the listener with its accept thread, and the plane.
class Console {
 public:
  Console(Console&&) = delete;
  ~Console();

  const web::SockAddr& addr() const { return addr_; }
  const std::shared_ptr<router::Tap>& tap() const { return plane_->tap(); }
  // The hub's API as start-up and the window call it (author `gui`).
  std::shared_ptr<zelmor_api::ZelmorApi> api() const {
    return std::make_shared<zelmor_api::LocalZelmorApi>(plane_->caller(Author::gui));
  }
  // Calls by name for one author (the MCP host's, for one).
  std::shared_ptr<ToApiThread> caller(Author author) const { return plane_->caller(author); }
  StoreHandle handle() const { return StoreHandle(plane_->channel(), plane_->exec()); }
  // Hands the plane the MCP host, whose server calls the API by name with
  // the author `mcp`; the agents' endpoint when the server runs.
  std::optional<std::string> host_mcp(std::shared_ptr<std::atomic<std::int64_t>> running = nullptr);
  // Hands the store the OSCQuery switch, made of these options and the
  // plane's parts; the state it is in then (its endpoint when it runs).
  zelmor_api::state::OscQueryState host_oscquery(oscquery::OscQueryOptions options,
                                                 std::unique_ptr<oscquery::Advertiser> advertiser);
  // Installs the window's screenshot hook in the store (a store job),
  // releasing the one before.
  void on_screenshot(parts::ScreenshotHook hook);
  // The store's registry of picture pools, shared: the window reads the
  // mixes' and outputs' pictures where the video side puts them.
  zelmor_api::video::Wall video_wall() const;
  // The video windows' reporters, a table shared with the store.
  video_mixes::WindowReports window_reports() const;
  // Called once with the window's GPU device: the video engine moves onto it
  // (a store job) and the video is applied again.
  std::move_only_function<void(video_mixes::Device)> video_gpu_to() const;
  // Waits until the plane has run what was queued before and its worker has
  // no job out.
  void settle();
  // Stops the plane (writing what is due) and the accept thread.
  void release();

 private:
  friend ovanti_base::Result<std::unique_ptr<Console>> start_plane(ConsoleOptions options,
                                                                   std::shared_ptr<Exec> exec);
  Console() = default;
  web::SockAddr addr_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<Plane> plane_;
};

// Binds 127.0.0.1 at the console port, starts the accept thread
// "ovanti-zelmor console accept" and the plane thread over `exec`.
ovanti_base::Result<std::unique_ptr<Console>> start_plane(ConsoleOptions options, std::shared_ptr<Exec> exec);

// Stops OSCQuery and writes every document still due, waiting at most
// `longest` for the store (the process is about to end).
void flush_before_exit(const std::shared_ptr<Exec>& exec, std::chrono::milliseconds longest);

// ---- templates ----

namespace detail {
// Waits for a reply slot through the main loop's `block_on`, so that a wait
// on the main thread keeps running its posted jobs.
template <class T>
std::optional<T> await(Answer<T>& answer) {
  struct Unparks : ovanti_api::Waker::Target {
    explicit Unparks(main_loop::Waker w) : waker(std::move(w)) {}
    main_loop::Waker waker;
    void wake() override { waker.wake(); }
  };
  struct Pending {
    Answer<T>* answer;
    // Ready: the value, or nothing when the slot was dropped unanswered.
    std::optional<std::optional<T>> poll(const main_loop::Waker& waker) {
      auto out = answer->poll(ovanti_api::Waker(std::make_shared<Unparks>(waker)));
      if (!out) return std::nullopt;
      if (!*out) return std::optional<T>();
      return std::optional<T>(std::move(**out));
    }
  };
  return main_loop::block_on(Pending{&answer});
}
}  // namespace detail

template <class F>
auto StoreHandle::with_store(F job) -> std::expected<std::invoke_result_t<F, Store&>, std::string> {
  using R = std::invoke_result_t<F, Store&>;
  using Out = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto run = [&job](Store& store) -> Out {
    if constexpr (std::is_void_v<R>) {
      job(store);
      return {};
    } else {
      return job(store);
    }
  };
  auto done = [](Out&& out) -> std::expected<R, std::string> {
    if constexpr (std::is_void_v<R>) {
      return {};
    } else {
      return std::move(out);
    }
  };
  if (on_plane_thread()) {
    auto held = exec_->lock();
    return done(run(held.store));
  }
  auto [reply, answer] = slot<Out>();
  auto shared = std::make_shared<Reply<Out>>(std::move(reply));
  auto queued =
      calls_->send(call::Job{[shared, run](Store& store) mutable { std::move(*shared).send(run(store)); }});
  if (queued) {
    auto held = exec_->lock();
    std::get<call::Job>(*queued).run(held.store);
  }
  auto got = detail::await(answer);
  if (!got) return std::unexpected(std::string(kJobDropped));
  return done(std::move(*got));
}

}  // namespace zelmor::plane
