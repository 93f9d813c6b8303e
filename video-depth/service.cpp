/*
 * Runs one detached worker thread that fetches, loads and uses the depth model, while the Service
 * handle passes it requests and reads its state. The two meet in Shared: the handle changes
 * something there first and calls the waker afterwards, so a worker that wakes finds the change.
 * The worker loops over short turns; without a model it waits or tries to load one, with a model
 * it makes maps, and it parks when there is nothing to do. The model, the input list and the
 * timings belong to the worker alone and need no lock.
 */
#include "video-depth/service.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <system_error>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/log.hpp"
#include "ovanti-rt/park.hpp"

namespace zelmor_video_depth {

namespace {

using Level = ovanti_rt::log::Level;
constexpr std::string_view target = "zelmor::depth";

template <typename... Args>
void say(Level level, fmt::format_string<Args...> format, Args&&... args) {
  ovanti_rt::log::write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

using Clock = std::chrono::steady_clock;

// Kept alive by its own thread, so it may outlast the Service that started it.
class Worker {
 public:
  Worker(Config config, std::shared_ptr<Shared> shared, std::shared_ptr<ovanti_rt::Parker> parker)
      : config_(std::move(config)), shared_(std::move(shared)), parker_(std::move(parker)) {}

  void run() {
    while (!shared_->stop.load(std::memory_order_acquire)) turn();
  }

 private:
  // Without a limit it still wakes once an hour. An early or needless wake does no harm, since
  // each turn looks at everything afresh.
  void park(std::optional<std::chrono::milliseconds> at_most) {
    parker_->park_for(at_most ? std::chrono::nanoseconds(*at_most)
                              : std::chrono::nanoseconds(std::chrono::hours(1)));
  }

  void turn() {
    std::shared_ptr<Depths> depths;
    {
      // Copies the pointer and lets the lock go, so attach can swap in another Depths during a
      // long load or prediction while this turn keeps its own alive.
      std::lock_guard held(shared_->depths_lock);
      depths = shared_->depths;
    }
    // Takes the request and clears it in one step, so several requests before a turn count as one.
    // With a model already loaded it is dropped without effect.
    const bool asked = shared_->install_requested.exchange(false, std::memory_order_acq_rel);
    if (!model_) {
      if (!depths && !asked) return park(std::nullopt);
      // An install request skips both the wish for depth and the wait after a failure. The ring
      // and slot hooks are set in made_map, which needs a model, so until then the wish is polled
      // every 100 ms.
      if (!asked && (!depths->wanted() || (retry_after_ && Clock::now() < *retry_after_)))
        return park(std::chrono::milliseconds(100));
      if (auto loaded = load(); !loaded) fail(loaded.error());
      return;
    }
    if (!depths) return park(std::chrono::milliseconds(100));
    // After a map the next turn follows at once; otherwise the wait is cut short by a pushed frame
    // or a taken map.
    if (!made_map(*depths)) park(std::chrono::milliseconds(100));
  }

  std::expected<void, std::string> load() {
    const Install& install = config_.install;
    if (!install.installed()) {
      const std::uint64_t all = zelmor_fetch::total(install.files);
      // Set before the download begins, so the total shows from the start and not first at the
      // fetcher's report.
      shared_->set({state::Downloading{0, all}});
      say(Level::info, "depth: fetching the model into {}", install.models.string());
      auto got = install.download(*config_.fetcher, [this](std::uint64_t done, std::uint64_t total) {
        shared_->set({state::Downloading{done, total}});
      });
      if (!got) return std::unexpected(got.error());
    }
    shared_->set({state::Preparing{}});
    const auto began = Clock::now();
    auto model = config_.loader(install.models);
    if (!model) return std::unexpected(model.error());
    const std::chrono::duration<double> took = Clock::now() - began;
    say(Level::info, "depth: model loaded in {:.1f} s", took.count());
    model_ = std::move(*model);
    // Ends the wait left by an earlier failure; fail sets it again when needed.
    retry_after_.reset();
    shared_->set({state::Ready{}});
    return {};
  }

  void fail(const std::string& error) {
    say(Level::warn, "depth: {}", error);
    retry_after_ = Clock::now() + RETRY_AFTER;
    shared_->set({state::Failed{error}});
  }

  // One map for every input that wants one and took the last; whether any
  // was made.
  bool made_map(const Depths& depths) {
    // The input list is read again just when its version moves, and the empty optional makes the
    // first call read it whatever the number is. The version is noted before the inputs, so one
    // that moves on afterwards is caught next turn.
    if (depths.version() != seen_version_) {
      seen_version_ = depths.version();
      inputs_ = depths.inputs();
      std::map<std::string, Identity> kept;
      for (const auto& input : inputs_) {
        input.ring.on_push(shared_->waker);
        input.slot->on_take(shared_->waker);
        // Inputs that remain keep their last frame's identity, so a change elsewhere does not make
        // them repeat a map. Names that are gone are dropped, which keeps the map from growing.
        if (auto found = last_.find(input.name); found != last_.end()) kept.insert(*found);
      }
      last_ = std::move(kept);
    }
    bool made = false;
    for (const auto& input : inputs_) {
      // Skips an input while its last map still waits to be taken, so maps are not made faster
      // than they are used.
      if (!input.slot->wanted() || !input.slot->read()) continue;
      auto frame = input.ring.latest();
      if (!frame) continue;
      const Identity identity{(*frame)->time, (*frame)->sequence};
      if (auto found = last_.find(input.name); found != last_.end() && found->second == identity) continue;
      // Noted before predicting, so a frame that fails is warned about once and not tried again;
      // the next new frame is.
      last_[input.name] = identity;
      const auto began = Clock::now();
      auto map = model_->predict(**frame);
      if (!map) {
        say(Level::warn, "depth: {}: {}", input.name, map.error());
        continue;
      }
      input.slot->put(std::move(*map));
      const float ms = std::chrono::duration<float, std::milli>(Clock::now() - began).count();
      // A running average over all inputs, a tenth of the way to each new time: 40 ms followed by
      // 60 ms gives 40 + 0.1 * 20 = 42 ms. The first map sets it outright.
      smoothed_ = smoothed_ ? *smoothed_ + 0.1F * (ms - *smoothed_) : ms;
      shared_->set({state::Ready{smoothed_}});
      made = true;
    }
    return made;
  }

  using Identity = std::pair<std::uint64_t, std::uint64_t>;
  Config config_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<ovanti_rt::Parker> parker_;
  std::unique_ptr<Model> model_;
  std::optional<float> smoothed_;
  std::optional<Clock::time_point> retry_after_;
  std::optional<std::uint64_t> seen_version_;
  std::vector<zelmor_video::depth::DepthInput> inputs_;
  std::map<std::string, Identity> last_;
};

// Decimal megabytes, rounded down: 12,999,999 bytes show as 12.
std::uint64_t megabytes(std::uint64_t bytes) {
  return bytes / 1000000;
}

}  // namespace

bool Install::installed() const {
  for (const auto& file : files) {
    std::error_code ec;
    const fs::path path = package() / file.path;
    // Errors go into `ec` and don't throw: a missing file stops at the first test, and a size that
    // can't be read is caught by the last. An empty list counts as installed.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != file.size || ec) return false;
  }
  return true;
}

zelmor_fetch::Outcome Install::download(const zelmor_fetch::Fetch& fetcher,
                                        const zelmor_fetch::Progress& progress) const {
  return zelmor_fetch::download(fetcher, base_url, files, staging(), package(), progress);
}

std::expected<Config, std::string> Config::machine(const std::optional<fs::path>& models, std::string base_url,
                                                   std::vector<zelmor_fetch::File> files, Loader loader) {
  if (!models) return std::unexpected("no home directory");
  return Config{Install{*models, std::move(base_url), std::move(files)}, std::make_shared<zelmor_fetch::Curl>(),
                std::move(loader)};
}

std::string State::line() const {
  // A new state needs its own branch here, since a state that matches none would reach the end
  // without a string.
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, state::Missing>) return "depth model: not installed";
        if constexpr (std::is_same_v<S, state::Downloading>)
          return fmt::format("depth model: downloading {}/{} MB", megabytes(s.done), megabytes(s.total));
        if constexpr (std::is_same_v<S, state::Installed>) return "depth model: installed";
        if constexpr (std::is_same_v<S, state::Preparing>)
          return "depth model: preparing for the CPU";
        if constexpr (std::is_same_v<S, state::Ready>)
          return s.ms ? fmt::format("depth model: ready ({:.0f} ms a map)", *s.ms) : "depth model: ready";
        if constexpr (std::is_same_v<S, state::Failed> || std::is_same_v<S, state::Unsupported>)
          return "depth model: " + s.text;
      },
      value);
}

std::string_view State::word() const {
  // Indexed by the variant's position, so the words must keep the order and number of its
  // alternatives: Downloading is second there and has index 1 here.
  constexpr std::array<std::string_view, 7> WORDS{"missing", "downloading", "installed",  "preparing",
                                                  "ready",   "failed",      "unsupported"};
  return WORDS[value.index()];
}

void Shared::set(State s) {
  std::lock_guard held(state_lock);
  state = std::move(s);
}

State Shared::get() const {
  std::lock_guard held(state_lock);
  // Returns a copy made under the lock, so callers can look at it while the worker sets the next
  // one.
  return state;
}

std::shared_ptr<Service> Service::machine(std::expected<Config, std::string> config) {
  if (!config) return unsupported(config.error());
  return start(std::move(*config));
}

std::shared_ptr<Service> Service::start(Config config) {
  auto shared = std::make_shared<Shared>();
  // Written without the lock, as no other thread exists yet, and before `config` is moved into the
  // worker.
  shared->state = config.install.installed() ? State{state::Installed{}} : State{state::Missing{}};
  auto parker = std::make_shared<ovanti_rt::Parker>();
  // Capture callbacks and the render thread call it: it only unparks.
  shared->waker = std::make_shared<std::function<void()>>([weak = std::weak_ptr(parker)] {
    if (auto p = weak.lock()) p->unpark();
  });
  try {
    auto worker = std::make_shared<Worker>(std::move(config), shared, parker);
    // Nothing waits for the worker: it ends after its turn once stop is set.
    ovanti_base::threads::spawn("zelmor depth", [worker, parker] { worker->run(); }).detach();
  } catch (const std::system_error& e) {
    // The service is still returned, showing the failure, and its waker finds no parker once this
    // function ends.
    say(Level::warn, "depth: no worker thread ({})", e.what());
    shared->set({state::Failed{fmt::format("no worker thread: {}", e.what())}});
  }
  return std::make_shared<Service>(std::move(shared));
}

std::shared_ptr<Service> Service::unsupported(std::string text) {
  auto shared = std::make_shared<Shared>();
  shared->state = State{state::Unsupported{std::move(text)}};
  return std::make_shared<Service>(std::move(shared));
}

Service::~Service() {
  // Set before waking, or the worker could look, miss it and park again. A download, load or
  // prediction under way is finished first, since the flag is read between turns.
  shared_->stop.store(true, std::memory_order_release);
  // A service made by unsupported has no waker, here and in the calls below.
  if (shared_->waker) (*shared_->waker)();
}

void Service::attach(std::shared_ptr<Depths> depths) {
  {
    std::lock_guard held(shared_->depths_lock);
    // Replaces any earlier inputs. The lock is gone before the wake, so the worker does not run
    // straight into it.
    shared_->depths = std::move(depths);
  }
  if (shared_->waker) (*shared_->waker)();
}

void Service::install() {
  shared_->install_requested.store(true, std::memory_order_release);
  if (shared_->waker) (*shared_->waker)();
}

}  // namespace zelmor_video_depth
