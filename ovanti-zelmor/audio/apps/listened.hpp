// The program list kept between looks: every program read gets listeners,
// and a look reads again only what they (or the list's own listener)
// reported, plus everything once per period while listeners cannot be
// relied on. Itself a backend: opening, checking and closing are those of
// the backend it wraps.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "ovanti-zelmor/audio/apps/backend.hpp"
#include "ovanti-zelmor/audio/apps/watch.hpp"

namespace zelmor::apps {

// Which listener a program carries: its playing state, its devices.
enum class Prop { Running, Devices };

class Listen {
 public:
  virtual ~Listen() = default;
  // True when the listener was installed.
  virtual bool add(std::uint32_t object, Prop prop) = 0;
  virtual void remove(std::uint32_t object, Prop prop) = 0;
};

class Listened final : public Backend {
 public:
  static constexpr auto kPeriod = std::chrono::seconds(5);
  using Now = std::function<Clock::time_point()>;

  Listened(std::unique_ptr<Backend> backend, std::unique_ptr<Listen> listen, std::shared_ptr<Wake> wake,
           Clock::duration period = kPeriod, Now now = &Clock::now);
  ~Listened() override;

  std::vector<Proc> processes() override;
  std::optional<std::uint32_t> translate(std::int32_t pid) override;
  std::expected<OpenedTap, Refused> open(const std::vector<Target>& targets, Mute mute, Sink sink) override {
    return backend_->open(targets, mute, std::move(sink));
  }
  Sink close(std::unique_ptr<Tap> tap) override { return backend_->close(std::move(tap)); }
  std::optional<std::string> health(Tap& tap, bool playing) override {
    return backend_->health(tap, playing);
  }
  std::vector<std::uint32_t> objects() override { return backend_->objects(); }
  std::optional<Proc> process(std::uint32_t object) override { return backend_->process(object); }

  std::optional<Proc> read(std::uint32_t object);
  void forget(std::uint32_t object);
  void read_all(Clock::time_point now);

 private:
  struct Seen {
    std::unordered_map<std::int32_t, std::optional<std::uint32_t>> translated;
    std::map<std::uint32_t, Proc> procs;
    Clock::time_point at;
  };

  std::unique_ptr<Backend> backend_;
  std::unique_ptr<Listen> listen_;
  std::shared_ptr<Wake> wake_;
  Clock::duration period_;
  Now now_;
  std::map<std::uint32_t, std::set<Prop>> props_;
  std::optional<Seen> seen_;
};

}  // namespace zelmor::apps
