// The depth model service: where the model lives on this machine and which
// files make it up, fetching it through the verified downloads, its states
// with the one line each shows, and the worker "zelmor depth" that installs
// and loads the model on demand and then turns the newest frame of every
// source whose depth is wanted into a map for the engine.
//
// `Install` (the models folder, the base URL and the files set in `[depth]`,
// kept in the folder `depth`; `installed` checks sizes only, `download` goes
// through zelmor-fetch), `Config`, `State` with its one `line` and API `word`,
// `Service` (`machine`, `start`, `unsupported`, `state`, `attach`, `install`)
// and the detached worker "zelmor depth": downloads on an install request or
// when an attached `Depths` wants depth, loads through the `Model` loader
// (`model.hpp`: `size`, `predict`), then puts one map per wanted input whose
// last map the engine took and whose newest frame is new, smoothing the time a
// map takes; a failure waits 30 s unless an install is asked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "video-depth/model.hpp"
#include "video/depth.hpp"
#include "zelmor-fetch/fetch.hpp"

namespace zelmor_video_depth {

namespace fs = std::filesystem;
using zelmor_video::depth::Depths;

// The model's folder name below the models folder.
inline constexpr std::string_view PACKAGE = "depth";

// Where the model is fetched from and put.
struct Install {
  fs::path models;
  std::string base_url;
  std::vector<zelmor_fetch::File> files;

  fs::path package() const { return models / PACKAGE; }
  fs::path staging() const { return models / ".download" / PACKAGE; }
  // Every file is there below the package with exactly its size (the
  // digests are checked when downloading, not here).
  bool installed() const;
  zelmor_fetch::Outcome download(const zelmor_fetch::Fetch& fetcher,
                                 const zelmor_fetch::Progress& progress) const;
};

struct Config {
  Install install;
  std::shared_ptr<const zelmor_fetch::Fetch> fetcher;
  Loader loader;

  // This machine's: the model's files as set up (fetched from `base_url`),
  // kept in `models`, curl without a user agent, and the platform's loader.
  // "no home directory" without a models folder.
  static std::expected<Config, std::string> machine(const std::optional<fs::path>& models, std::string base_url,
                                                    std::vector<zelmor_fetch::File> files, Loader loader);
};

namespace state {
struct Missing {
  bool operator==(const Missing&) const = default;
};
struct Downloading {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const Downloading&) const = default;
};
struct Installed {
  bool operator==(const Installed&) const = default;
};
struct Preparing {
  bool operator==(const Preparing&) const = default;
};
struct Ready {
  std::optional<float> ms;
  bool operator==(const Ready&) const = default;
};
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
struct Unsupported {
  std::string text;
  bool operator==(const Unsupported&) const = default;
};
}  // namespace state

struct State {
  std::variant<state::Missing, state::Downloading, state::Installed, state::Preparing, state::Ready,
               state::Failed, state::Unsupported>
      value;

  // "depth model: downloading 12/50 MB" and the like.
  std::string line() const;
  // The API's word: missing, downloading, installed, preparing, ready,
  // failed, unsupported.
  std::string_view word() const;
  bool operator==(const State&) const = default;
};

// What the service handle and the worker share.
struct Shared {
  mutable std::mutex state_lock;
  State state;
  mutable std::mutex depths_lock;
  std::shared_ptr<Depths> depths;
  std::atomic<bool> install_requested{false};
  std::atomic<bool> stop{false};
  // Unparks the worker.
  std::shared_ptr<std::function<void()>> waker;

  void set(State s);
  State get() const;
};

class Service {
 public:
  // From `config`; "no home directory" (unsupported) when it has none.
  static std::shared_ptr<Service> machine(std::expected<Config, std::string> config);
  // The worker starts at once, the state installed or not installed.
  static std::shared_ptr<Service> start(Config config);
  // No worker: the state is unsupported with `text`.
  static std::shared_ptr<Service> unsupported(std::string text);

  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  State state() const { return shared_->get(); }
  // Hands the worker the engine's depth inputs and wakes it.
  void attach(std::shared_ptr<Depths> depths);
  // Asks for the model now; the worker downloads and loads it.
  void install();

  explicit Service(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

 private:
  std::shared_ptr<Shared> shared_;
};

// The worker's wait after a failure before depth wanted tries again.
inline constexpr std::chrono::seconds RETRY_AFTER{30};

}  // namespace zelmor_video_depth
