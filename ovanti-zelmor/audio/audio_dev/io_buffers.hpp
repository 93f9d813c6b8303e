// Buffer-size wishes per audio device: each holder's wish lasts as long as
// its `Asked` guard, and a device runs at the smallest wish held, fitted to
// its own range. What a device runs at is what it reports back: a wish it
// did not take is never recorded as applied.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/audio.hpp"

namespace zelmor::audio_dev {

class SetBuffer {
 public:
  virtual ~SetBuffer() = default;
  // The size the device runs at afterwards; none when nothing was set.
  virtual std::optional<std::uint32_t> set(const std::string& device, std::uint32_t frames) = 0;
};

// Sets through an audio system, finding the device by name.
class SystemBuffers final : public SetBuffer {
 public:
  // `ask_switch`: the hub's own, which asks whether real devices may be set.
  explicit SystemBuffers(std::shared_ptr<ovanti_platform::audio::System> system, bool ask_switch = false)
      : system_(std::move(system)), ask_switch_(ask_switch) {}
  std::optional<std::uint32_t> set(const std::string& device, std::uint32_t frames) override;

 private:
  std::shared_ptr<ovanti_platform::audio::System> system_;
  bool ask_switch_ = false;
};

struct InputWishes {
  std::vector<std::pair<std::string, std::uint32_t>> wishes;  // capture key, frames
  std::uint32_t fallback = 0;                                 // for keys without a wish
  bool operator==(const InputWishes&) const = default;
};

class IoBuffers : public std::enable_shared_from_this<IoBuffers> {
 public:
  using Applied = std::shared_ptr<std::atomic<std::uint32_t>>;

  class Asked {
   public:
    Asked(Asked&&) noexcept;
    Asked& operator=(Asked&&) noexcept;
    ~Asked();
    // What the device runs at now (0 before anything was applied).
    const Applied& applied() const { return applied_; }
    std::uint64_t id() const { return id_; }

   private:
    friend class IoBuffers;
    Asked(std::string name, std::shared_ptr<IoBuffers> owner, Applied applied, std::uint64_t id)
        : name_(std::move(name)), owner_(std::move(owner)), applied_(std::move(applied)), id_(id) {}
    std::string name_;
    std::shared_ptr<IoBuffers> owner_;
    Applied applied_;
    std::uint64_t id_ = 0;
  };

  explicit IoBuffers(std::shared_ptr<SetBuffer> setter) : setter_(std::move(setter)) {}

  Asked ask(const std::string& device, std::uint32_t frames);
  // Changes (`set`) or withdraws the wish of `id` and applies the smallest.
  void change(const std::string& device, std::uint64_t id, bool set, std::uint32_t frames);

  void set_inputs(InputWishes wishes);
  std::uint32_t input_frames(const std::string& key, std::uint32_t fallback) const;
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  struct Entry {
    std::string name;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> wishes;
    Applied applied = std::make_shared<std::atomic<std::uint32_t>>(0);
  };
  void apply(Entry& entry);

  std::shared_ptr<SetBuffer> setter_;
  std::mutex devices_mutex_;
  std::vector<Entry> devices_;
  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex inputs_mutex_;
  std::optional<InputWishes> inputs_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace zelmor::audio_dev
