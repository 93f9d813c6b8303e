/*
 * Opens displays, windows and apps as live picture sources. Screens::open looks the reference up,
 * makes the Capture that owns the result, and start() then picks filter and size and opens the
 * stream, whose pictures reach the source's writer through Output. They and the watcher thread
 * meet in one Shared record with a mutex per group of fields. Where locks nest, format_mutex comes
 * before running_mutex and running_mutex before view_mutex; another order could deadlock. App
 * captures also go to watch(), whose thread moves the stream to another view as windows come and
 * go.
 */
#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "video-in/color.hpp"
#include "video-screens/screens.hpp"

namespace zelmor_video_screens {
namespace {

using src::SourceKind;

constexpr SourceKind kScreenKinds[] = {SourceKind::screen, SourceKind::window, SourceKind::app};

void say(const Log& log, bool warn, std::string line) {
  if (log) log(warn, std::move(line));
}

// The stream's pictures into the source's writer, and its stop as the
// source's health.
class Output final : public pv::StreamSink {
 public:
  explicit Output(health::FrameWriter writer) : writer_(std::move(writer)) {}
  void output(pv::Picture p) override {
    // A picture without memory or with an empty side is dropped, so the source keeps what it had.
    if (!p.bytes || p.width == 0 || p.height == 0) return;
    writer_.push(
        p.time, p.width, p.height, zelmor_video_in::color::kBlank,
        zelmor_video_in::ring::Memory{std::move(p.bytes), p.stride, zelmor_video_in::ring::Layout::bgra});
  }
  void stopped(pv::StreamError error) override {
    // Qualified because this method's own name hides the free function that maps the code to a
    // state.
    writer_.set_state(zelmor_video_screens::stopped(error.code, error.text));
  }

 private:
  health::FrameWriter writer_;
};

// Set by the first open that lacks permission, so open() asks at most once per process, however
// many Screens there are.
std::atomic<bool> g_asked{false};

class Capture final : public src::VideoSource {
 public:
  Capture(std::string source, std::shared_ptr<Shared> shared, health::FrameWriter writer, bool ours)
      : source_(std::move(source)), shared_(std::move(shared)), writer_(std::move(writer)), ours_(ours) {}
  ~Capture() override {
    // Declared outside the block so that the stream is destroyed after running_mutex is free: the
    // watcher takes that mutex while holding its list's lock and would otherwise wait for the
    // teardown.
    std::unique_ptr<pv::Stream> stream;
    {
      std::lock_guard lock(shared_->running_mutex);
      // Tells the watcher to drop this entry, and a start() still under way to discard its stream
      // instead of storing it.
      shared_->released = true;
      stream = std::move(shared_->running);
    }
  }
  // The format stays empty until start() has opened a stream, and for good when it could not.
  src::SourceDesc desc() const override {
    std::lock_guard lock(shared_->format_mutex);
    return {source_, shared_->name, shared_->format};
  }
  const std::shared_ptr<health::Edge>& edge() const override { return writer_.edge(); }
  bool ours() const override { return ours_; }
  void used(const src::Used& wish) override {
    {
      // Stored before anything can return early, so a start() that has yet to read the wish works
      // from the newest one.
      std::lock_guard lock(shared_->wish_mutex);
      shared_->wish = wish;
    }
    std::optional<Sizing> sizing;
    {
      std::lock_guard lock(shared_->sizing_mutex);
      sizing = shared_->sizing;
    }
    if (!sizing) return;
    const Sized sized = size(*sizing, wish);
    // Held to the end so that comparing, updating and recording are one step; two calls at once
    // cannot leave the format of one beside the stream settings of the other.
    std::lock_guard format_lock(shared_->format_mutex);
    auto& f = shared_->format;
    // A wish that changes nothing leaves the stream alone: with a wanted 1280×720 at 30, each wish
    // gives the same result.
    if (f && f->width == sized.width && f->height == sized.height && f->fps == sized.rate) return;
    std::lock_guard running_lock(shared_->running_mutex);
    if (!shared_->running) return;
    say(shared_->log, false,
        fmt::format("screen: {} now captured at {}×{}, up to {} a second", shared_->name, sized.width,
                    sized.height, health::rate_text(sized.rate)));
    // On failure the old format stays, so desc() still tells what is being captured and the next
    // used() tries again.
    if (auto done = shared_->running->update_config(configuration(sized, sizing->app)); !done) {
      say(shared_->log, true, fmt::format("screen: {}: a new size or rate: {}", shared_->name, done.error()));
      return;
    }
    // start() records the format before it stores the stream, so with a running stream there is a
    // value here to replace.
    if (f) *f = src::Format{sized.width, sized.height, sized.rate};
  }

 private:
  std::string source_;
  std::shared_ptr<Shared> shared_;
  health::FrameWriter writer_;
  bool ours_;
};

struct Found {
  std::string name;
  bool ours = false;
};

// Resolves a target to its name and whether it belongs to this process, or none when it is not
// there. An unnamed display is named by its place among all displays, as in list(): the second one
// is "Display 2" even if the first has a name.
std::optional<Found> find(pv::ScreenSystem& system, const Target& target) {
  const std::int32_t own = system.own_pid();
  if (const auto* d = std::get_if<Display>(&target.what)) {
    const auto all = system.displays();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].id == d->id)
        return Found{all[i].name.empty() ? fmt::format("Display {}", i + 1) : all[i].name};
    return std::nullopt;
  }
  if (const auto* w = std::get_if<Window>(&target.what)) {
    for (const pv::Window& x : system.windows(pv::Windows::all)) {
      if (x.id != w->id) continue;
      // Looser than listed(): another process's window may be off screen, untitled or small and is
      // still found by its number. The negated comparisons also turn away sizes that are not
      // numbers.
      if (x.layer != 0 || !(x.bounds.width > 2) || !(x.bounds.height > 2)) continue;
      if (x.pid == own && (!x.title || ovanti_base::text::trim_white_space(*x.title).empty() ||
                           x.bounds.width < 40 || x.bounds.height < 40))
        continue;
      return Found{window_name(x.owner, x.title), x.pid == own};
    }
    return std::nullopt;
  }
  const std::string& bundle = std::get<App>(target.what).bundle;
  for (const pv::App& a : apps(system))
    if (a.bundle == bundle) return Found{a.name, a.pid == own};
  return std::nullopt;
}

// Builds and starts the stream; the state that says why not when it cannot.
std::optional<health::State> start(const Target& target, const src::Want& want,
                                   const health::FrameWriter& writer, const std::shared_ptr<Shared>& shared) {
  pv::ScreenSystem& system = *shared->system;
  const std::vector<pv::Display> displays = system.displays();
  // The pointer leads into `displays`, which stays unchanged until start() returns, so scale_of
  // may be kept that long.
  auto display_of = [&](std::uint32_t id) -> const pv::Display* {
    auto it =
        std::find_if(displays.begin(), displays.end(), [&](const pv::Display& d) { return d.id == id; });
    return it == displays.end() ? nullptr : &*it;
  };
  pv::Filter filter;
  double width = 0, height = 0;
  const pv::Display* scale_of = nullptr;
  const bool app = std::holds_alternative<App>(target.what);
  if (const auto* d = std::get_if<Display>(&target.what)) {
    scale_of = display_of(d->id);
    if (!scale_of) return health::Gone{"the display is not there"};
    filter = {pv::Filter::Kind::display, d->id, {}, {}};
    width = scale_of->bounds.width;
    height = scale_of->bounds.height;
  } else if (const auto* w = std::get_if<Window>(&target.what)) {
    const auto all = system.windows(pv::Windows::all);
    auto it = std::find_if(all.begin(), all.end(), [&](const pv::Window& x) { return x.id == w->id; });
    if (it == all.end()) return health::Gone{"the window closed"};
    width = it->bounds.width;
    height = it->bounds.height;
    // A window takes the scale of the display under its centre. One at x 1800 and 400 wide has its
    // centre at 2000, so beside a display ending at 1920 it counts for the next one. With no match
    // the main display serves, and without that a scale of 1.
    const double cx = it->bounds.x + it->bounds.width / 2, cy = it->bounds.y + it->bounds.height / 2;
    for (const pv::Display& d : displays)
      if (d.bounds.holds(cx, cy)) scale_of = &d;
    if (!scale_of) scale_of = display_of(system.main_display());
    filter = {pv::Filter::Kind::window, w->id, {}, {}};
  } else {
    const std::string& bundle = std::get<App>(target.what).bundle;
    // Looked up again because the app may have quit after find() saw it.
    const auto running = system.apps();
    if (std::none_of(running.begin(), running.end(), [&](const pv::App& a) { return a.bundle == bundle; }))
      return health::Gone{"the app is not running"};
    const auto now = apps_now(system, {bundle});
    std::optional<AppView> view;
    std::uint32_t chosen = system.main_display();
    if (!now.empty()) {
      view = now[0].view;
      chosen = now[0].display;
    }
    // The size and scale come from a display even when the view is a single window, so the stream
    // keeps its size when follow() later switches between the two. Tried in turn are the view's
    // display, the main one and the first listed.
    scale_of = display_of(chosen);
    if (!scale_of) scale_of = display_of(system.main_display());
    if (!scale_of && !displays.empty()) scale_of = &displays.front();
    if (!scale_of) return health::Gone{"no display"};
    if (!view) view = AppView{Display{scale_of->id}};
    auto made = app_filter(system, bundle, *view);
    if (!made) return health::Gone{"the app's window closed"};
    filter = std::move(*made);
    {
      std::lock_guard lock(shared->view_mutex);
      // Recorded so that the watcher's first pass does nothing when the view is still the same.
      shared->view = view;
    }
    width = scale_of->bounds.width;
    height = scale_of->bounds.height;
  }
  Sizing sizing{want.width, want.height, want.fps, width, height, scale_of ? scale_of->scale : 1.0, app};
  // Catches zero, negative and not-a-number scales alike.
  if (!(sizing.scale > 0)) sizing.scale = 1;
  {
    std::lock_guard lock(shared->sizing_mutex);
    // Kept for used(), which computes later sizes from these same measures and a new wish.
    shared->sizing = sizing;
  }
  src::Used wish;
  {
    std::lock_guard lock(shared->wish_mutex);
    wish = shared->wish;
  }
  const Sized sized = size(sizing, wish);
  // The sink holds a writer but not Shared, so a stream stored in Shared forms no ownership cycle
  // through it.
  auto opened = system.open(filter, configuration(sized, app), std::make_shared<Output>(writer));
  if (!opened) {
    // A refusal is told apart from other failures so that the source's health names the missing
    // permission.
    if (opened.error().code == pv::kDeclined)
      return health::NeedsPermission{health::Permission::screen_recording};
    return health::Failed{opened.error().text};
  }
  {
    std::lock_guard lock(shared->format_mutex);
    shared->format = src::Format{sized.width, sized.height, sized.rate};
  }
  // Receives the stream when the Capture has already gone, and ends it after the lock is released.
  std::unique_ptr<pv::Stream> late;
  {
    std::lock_guard lock(shared->running_mutex);
    if (shared->released) {
      late = std::move(*opened);
    } else {
      say(shared->log, false,
          fmt::format("screen: capturing {}×{} at up to {} a second", sized.width, sized.height,
                      health::rate_text(sized.rate)));
      shared->running = std::move(*opened);
    }
  }
  return std::nullopt;
}

// The apps being followed, each by its bundle and its capture's record.
struct Watched {
  // Guards the list and each change of `running`. The entries are weak, so being followed does not
  // keep a record alive.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::weak_ptr<Shared>>> list;
  std::atomic<bool> running{false};
};
Watched& watched() {
  // Never freed, so the detached thread can still use it while the process's static objects are
  // destroyed at exit.
  static Watched* w = new Watched;
  return *w;
}

bool released(Shared& s) {
  std::lock_guard lock(s.running_mutex);
  return s.released;
}

// Sleeps before it looks, since start() has just chosen a view. Each pass copies strong pointers
// out under the lock and works without it, so slow window queries do not hold up watch().
void watcher() {
  ovanti_base::threads::set_name("zelmor.video.app");
  Watched& w = watched();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::pair<std::string, std::shared_ptr<Shared>>> now;
    {
      std::lock_guard lock(w.mutex);
      std::erase_if(w.list, [](const auto& e) {
        auto s = e.second.lock();
        return !s || released(*s);
      });
      if (w.list.empty()) {
        // Cleared under the same lock as the check for an empty list. A concurrent watch()
        // therefore either adds its entry before the check or sees false and starts a new thread;
        // no entry is left without one.
        w.running.store(false, std::memory_order_release);
        return;
      }
      for (const auto& [bundle, weak] : w.list)
        if (auto s = weak.lock()) now.emplace_back(bundle, std::move(s));
    }
    // One look at the windows for every followed app of one system.
    std::vector<bool> done(now.size(), false);
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (done[i]) continue;
      std::vector<std::size_t> group;
      std::vector<std::string> bundles;
      for (std::size_t j = i; j < now.size(); ++j) {
        // Captures on systems A, B, A form the groups {0, 2} and {1}; `done` keeps the third from
        // being looked at twice.
        if (done[j] || now[j].second->system != now[i].second->system) continue;
        done[j] = true;
        group.push_back(j);
        bundles.push_back(now[j].first);
      }
      const auto views = apps_now(*now[i].second->system, bundles);
      // Views come back in the order of `bundles`, so group[k] leads from a view to its capture.
      for (std::size_t k = 0; k < group.size() && k < views.size(); ++k)
        if (views[k].view) follow(now[group[k]].first, *now[group[k]].second, *views[k].view);
    }
  }
}

}  // namespace

void watch(std::string bundle, const std::shared_ptr<Shared>& shared) {
  Watched& w = watched();
  std::lock_guard lock(w.mutex);
  std::erase_if(w.list, [](const auto& e) { return e.second.expired(); });
  w.list.emplace_back(bundle, shared);
  // With a thread already running, the new entry is picked up on its next pass.
  if (w.running.exchange(true)) return;
  try {
    std::thread(watcher).detach();
  } catch (const std::system_error& e) {
    say(shared->log, true,
        fmt::format("screen: {}: no thread to follow its windows ({}); it shows what it showed first", bundle,
                    e.what()));
    // No thread ran before this, so the list holds just this entry. Clearing both lets the next
    // watch() try again.
    w.list.clear();
    w.running.store(false);
  }
}

bool watching() {
  return watched().running.load(std::memory_order_acquire);
}

void follow(const std::string& bundle, Shared& shared, const AppView& view) {
  {
    std::lock_guard lock(shared.view_mutex);
    // Comparing and recording happen under one lock, so an unchanged view costs no filter and no
    // log line.
    if (shared.view == view) return;
    shared.view = view;
  }
  say(shared.log, false, fmt::format("screen: {} now shows {}", bundle, view.debug()));
  // Built before running_mutex is taken, so its window and display queries do not block the
  // Capture's destructor.
  auto filter = app_filter(*shared.system, bundle, view);
  std::lock_guard lock(shared.running_mutex);
  if (!shared.running) return;
  // Forgetting the view makes the next pass see a difference and try again; until then the stream
  // keeps its earlier filter.
  auto clear = [&] {
    std::lock_guard view_lock(shared.view_mutex);
    shared.view.reset();
  };
  if (!filter) return clear();
  if (auto done = shared.running->update_filter(*filter); !done) {
    say(shared.log, true, fmt::format("screen: {}: showing {}: {}", bundle, view.debug(), done.error()));
    clear();
  }
}

Screens::Screens(std::shared_ptr<pv::ScreenSystem> system, Log log)
    : system_(std::move(system)), log_(std::move(log)) {}

std::span<const SourceKind> Screens::kinds() const {
  return kScreenKinds;
}

// Lists displays, then windows, then apps. The references made here are the ones open() takes.
std::vector<src::SourceInfo> Screens::list() const {
  std::vector<src::SourceInfo> out;
  std::size_t place = 0;
  for (const pv::Display& d : system_->displays()) {
    ++place;
    src::SourceInfo s;
    s.source = src::spec(SourceKind::screen, std::to_string(d.id));
    s.kind = SourceKind::screen;
    s.name = d.name.empty() ? fmt::format("Display {}", place) : d.name;
    s.detail = fmt::format("{}×{}", d.pixel_width, d.pixel_height);
    s.provider = "x11";
    out.push_back(std::move(s));
  }
  const std::vector<pv::App> regular = apps(*system_);
  // listed() needs these processes to decide which off-screen windows to offer.
  std::vector<std::int32_t> pids;
  for (const pv::App& a : regular) pids.push_back(a.pid);
  const std::int32_t own = system_->own_pid();
  for (const pv::Window& w : system_->windows(pv::Windows::all)) {
    if (!listed(w, own, pids)) continue;
    src::SourceInfo s;
    s.source = src::spec(SourceKind::window, std::to_string(w.id));
    s.kind = SourceKind::window;
    s.name = window_name(w.owner, w.title);
    if (!w.owner.empty()) s.detail = w.owner;
    s.provider = "x11";
    out.push_back(std::move(s));
  }
  for (const pv::App& a : regular) {
    src::SourceInfo s;
    s.source = src::spec(SourceKind::app, a.bundle);
    s.kind = SourceKind::app;
    s.name = a.name;
    s.detail = a.bundle;
    s.provider = "x11";
    out.push_back(std::move(s));
  }
  return out;
}

std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> Screens::open(
    std::string_view source, const src::OpenRequest& request, health::FrameWriter writer) const {
  // An error is returned just for a bad reference or a target that is not there. A missing
  // permission or a failed start still yields a source, whose health tells why it has no pictures.
  auto parsed = Target::parse(source);
  if (auto* e = std::get_if<src::OpenError>(&parsed)) return std::move(*e);
  const Target target = std::get<Target>(std::move(parsed));
  auto found = find(*system_, target);
  if (!found) return src::OpenError::not_there(std::string(source));
  writer.edge()->set_upstream(request.upstream);
  // Set before the stream exists, so it cannot overwrite a state that the stream's sink reports.
  writer.set_state(health::Waiting{fmt::format("starting {}", found->name)});
  auto shared = std::make_shared<Shared>();
  shared->system = system_;
  shared->name = found->name;
  shared->log = log_;
  shared->wish = request.used;
  // Made before start() so that a stream stored in Shared has an owner whose destructor ends it.
  auto capture = std::make_unique<Capture>(std::string(source), shared, writer, found->ours);
  std::optional<health::State> failed;
  if (!system_->granted()) {
    if (!g_asked.exchange(true)) system_->ask();
    failed = health::NeedsPermission{health::Permission::screen_recording};
  } else {
    failed = start(target, request.want, writer, shared);
  }
  if (failed) {
    // Logged first, because the next line moves the state away.
    say(log_, true, fmt::format("screen: {}", health::debug(*failed)));
    writer.set_state(std::move(*failed));
  } else if (const auto* a = std::get_if<App>(&target.what)) {
    // Displays and windows keep the filter they started with; an app's view changes as its windows
    // do.
    watch(a->bundle, shared);
  }
  return capture;
}

}  // namespace zelmor_video_screens
