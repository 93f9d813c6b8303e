// The video outputs that send to NDI: each output's state (running, waiting
// for its sender name, failing with a problem and a back-off), the registry
// that keeps two senders of one name from running side by side unnoticed,
// and the sinks the engine's send threads hand pictures to.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ovanti-zelmor/shell/retry/backoff.hpp"
#include "ovanti-zelmor/video/mixes/engine_seam.hpp"

namespace zelmor::video_mixes {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// An NDI sender as the `Ndi` sink uses it.
class NdiSender {
 public:
  virtual ~NdiSender() = default;
  // One RGBA frame handed over without waiting.
  virtual std::expected<void, std::string> send_rgba_async(std::span<const std::uint8_t> bytes,
                                                           std::uint32_t width, std::uint32_t height) = 0;
  virtual void set_fps(std::optional<float> fps) = 0;
  // Receivers connected now.
  virtual std::uint32_t connections() = 0;
};
// Makes the NDI sender of a name, or says why not.
using SenderMaker = std::function<std::expected<std::unique_ptr<NdiSender>, std::string>(std::string_view name)>;
// The process-wide NDI runtime's senders.
SenderMaker runtime_senders();

// A sink that sends through an NDI sender.
class Ndi final : public driver::Sink {
 public:
  explicit Ndi(std::unique_ptr<NdiSender> sender) : sender_(std::move(sender)) {}
  std::expected<void, std::string> send(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                        std::uint32_t height, engine::HostTime time) override;
  std::optional<std::uint32_t> receivers() override;
  void tuned(const driver::Tune& tune) override;

 private:
  std::unique_ptr<NdiSender> sender_;
};

// Makes a sink for a sender name, or says why not.
using SinkFactory = std::function<std::expected<std::unique_ptr<driver::Sink>, std::string>(std::string_view name)>;

// What every NDI output of one service shares.
struct Outs {
  // In place of the NDI runtime when present.
  std::shared_ptr<SinkFactory> named;
  // Where a sink is made without `named`; the runtime's by default.
  SenderMaker senders = runtime_senders();
  struct Held {
    std::optional<Instant> since;
    std::weak_ptr<void> hold;
  };
  // Sender names whose sinks may still live.
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, Held>> held = std::make_shared<std::map<std::string, Held>>();
  // How long a name held by a stuck sink is waited for; none: 5 s.
  std::optional<Clock::duration> stuck_grace;
};

// A sink that holds its sender name for as long as it lives.
class Named final : public driver::Sink {
 public:
  Named(std::unique_ptr<driver::Sink> inner, std::shared_ptr<void> token)
      : inner_(std::move(inner)), token_(std::move(token)) {}
  // The inner sink goes first, the name after it.
  ~Named() override { inner_.reset(); }
  std::expected<void, std::string> send(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                        std::uint32_t height, engine::HostTime time) override {
    return inner_->send(bytes, width, height, time);
  }
  std::optional<std::uint32_t> receivers() override { return inner_->receivers(); }
  void tuned(const driver::Tune& tune) override { inner_->tuned(tune); }

 private:
  std::unique_ptr<driver::Sink> inner_;
  std::shared_ptr<void> token_;
};

// One NDI output.
struct NdiOut {
  retry::Backoff backoff{std::chrono::seconds(1), true};
  // The sender name.
  std::string name;
  // None while it runs.
  std::optional<std::string> problem;
  // While an older sender still holds the name: the next try.
  std::optional<Instant> wait_until;

  struct Previous {
    retry::Backoff backoff;
    std::optional<std::string> problem;
  };
  // Starts the output on the engine, or says why it waits or fails.
  static NdiOut start(Running& engine, Outs& outs, std::string_view output, std::string_view name,
                      const FrameRing& ring, std::optional<Previous> previous, Instant now);
};

}  // namespace zelmor::video_mixes
