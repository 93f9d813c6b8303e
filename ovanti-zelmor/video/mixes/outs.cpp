/*
 * Starts NDI outputs on a running engine and keeps two senders from sharing a name unless the
 * older one stays stuck too long. NdiOut::start first looks the name up in the held registry, then
 * makes a sink, registers a token for it and hands both to the engine. It does not block on a
 * stuck sender: it returns an NdiOut carrying a problem and the time or backoff for the next try,
 * and the caller passes these back as previous. Pictures then go through Ndi to the sender, which
 * copies each one.
 */
#include "ovanti-zelmor/video/mixes/outs.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "ovanti-zelmor/video/ndi/ndi.hpp"
#include "video-ndi/send.hpp"

namespace zelmor::video_mixes {

namespace {

constexpr const char* outs_target = "zelmor::video";
// Also serves as a marker: start compares the previous problem with this text, so a wait that
// spans many tries is logged once.
constexpr std::string_view kWaiting = "waiting for its last sender to stop; trying again";
constexpr auto kWaitStep = std::chrono::milliseconds(500);
// Applies only when outs.stuck_grace has no value.
constexpr auto kGrace = std::chrono::seconds(5);

}  // namespace

namespace {

// The runtime reads a picture after the send returns, until the next send:
// each picture goes out of one of two buffers of the sender's own.
class RuntimeSender final : public NdiSender {
 public:
  explicit RuntimeSender(zelmor_video_ndi::Sender sender) : sender_(std::move(sender)) {}
  std::expected<void, std::string> send_rgba_async(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                   std::uint32_t height) override {
    auto& buffer = buffers_[next_];
    // The copy lets the caller reuse its bytes as soon as this returns, while assign can reuse the
    // buffer's memory from earlier pictures.
    buffer.assign(bytes.begin(), bytes.end());
    auto sent = sender_.send_rgba_async(buffer, width, height);
    if (!sent) return std::unexpected(sent.error().to_string());
    // Reached only after a successful send. After a failure the same buffer is filled again, so
    // the one the runtime may still be reading stays untouched.
    next_ = 1 - next_;
    return {};
  }
  void set_fps(std::optional<float> fps) override { sender_.set_fps(fps); }
  std::uint32_t connections() override { return sender_.connections(); }

 private:
  zelmor_video_ndi::Sender sender_;
  std::array<std::vector<std::uint8_t>, 2> buffers_;
  std::size_t next_ = 0;
};

}  // namespace

// Each call of the returned function asks the provider for a new sender, and turns a failure into
// its text.
SenderMaker runtime_senders() {
  return [](std::string_view name) -> std::expected<std::unique_ptr<NdiSender>, std::string> {
    auto sender = video::ndi_provider()->sender(std::string(name));
    if (!sender) return std::unexpected(sender.error().to_string());
    return std::make_unique<RuntimeSender>(std::move(*sender));
  };
}

std::expected<void, std::string> Ndi::send(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                           std::uint32_t height, engine::HostTime) {
  return sender_->send_rgba_async(bytes, width, height);
}
std::optional<std::uint32_t> Ndi::receivers() { return sender_->connections(); }
void Ndi::tuned(const driver::Tune& tune) { sender_->set_fps(tune.max_fps); }

NdiOut NdiOut::start(Running& engine, Outs& outs, std::string_view output, std::string_view name,
                     const FrameRing& ring, std::optional<Previous> previous, Instant now) {
  NdiOut out;
  out.name = std::string(name);
  if (previous) {
    // The carried backoff keeps growing over repeated failures, and the carried problem keeps the
    // same message from being logged on each try.
    out.backoff = previous->backoff;
    out.problem = previous->problem;
  }
  const std::string shown = ovanti_base::text::quoted(name);
  bool wait = false;
  {
    std::lock_guard held(*outs.lock);
    // An expired hold means that the sink given the token is gone, so its name is free again.
    std::erase_if(*outs.held, [](const auto& entry) { return entry.second.hold.expired(); });
    if (auto at = outs.held->find(out.name); at != outs.held->end()) {
      // The grace runs from the first try that finds the name held, not from when the old sink was
      // made. With 5 s and tries at 0, 4.5 and 5 s, the first two wait and the third goes ahead.
      if (!at->second.since) at->second.since = now;
      if (now - *at->second.since < outs.stuck_grace.value_or(kGrace))
        wait = true;
      else
        logger::warn(outs_target,
                     "video: NDI sender {} is still stuck in its send; its replacement starts beside it",
                     shown);
    }
  }
  if (wait) {
    if (out.problem != kWaiting)
      logger::info(outs_target,
                   "video: NDI output {} ({}): its last sender is stuck in a send; waiting for it to let go "
                   "of the name",
                   shown, output);
    out.problem = std::string(kWaiting);
    out.wait_until = now + kWaitStep;
    return out;
  }

  // The placeholder error is overwritten by whichever branch runs. A factory in outs.named takes
  // precedence and bypasses both the real_io check and the sender maker; otherwise a refusal ends
  // the attempt before any sender is made.
  std::expected<std::unique_ptr<driver::Sink>, std::string> sink = std::unexpected(std::string());
  if (outs.named) {
    sink = (*outs.named)(name);
  } else if (auto refused = real_io::check("NDI output {}", shown)) {
    sink = std::unexpected(refused->text());
  } else if (auto sender = outs.senders(name)) {
    sink = std::make_unique<Ndi>(std::move(*sender));
  } else {
    sink = std::unexpected(sender.error());
  }

  if (!sink) {
    std::string problem = sink.error() + "; trying again";
    if (out.problem != problem)
      logger::warn(outs_target, "video: NDI output {} ({}): {}", shown, output, problem);
    out.problem = std::move(problem);
    // Only a failed attempt to make a sink counts towards the backoff; waiting for a stuck sender
    // leaves it as it was.
    out.backoff.failed(now);
    return out;
  }
  // Only the token's lifetime matters, not its value: it tells later starts whether this sink
  // still exists.
  auto token = std::make_shared<char>(0);
  {
    std::lock_guard held(*outs.lock);
    // Must come before the token is moved into Named below. Replacing an entry left by a stuck
    // sender also clears its since, so the new sink gets a full grace of its own.
    outs.held->insert_or_assign(out.name, Outs::Held{std::nullopt, token});
  }
  engine.add_output(std::string(output), ring, std::make_unique<Named>(std::move(*sink), std::move(token)));
  out.backoff.recovered();
  out.problem.reset();
  return out;
}

}  // namespace zelmor::video_mixes
