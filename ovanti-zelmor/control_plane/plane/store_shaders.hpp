// The store's video-mix service: the one `Shaders` of the hub, which owns
// the GPU video engine, with the depth model it runs, the video windows'
// reports, and the level feeds last handed to it. Made with the store,
// polled at every plane turn (an engine that stopped by itself is released
// there and the video applied again), held while anything reads a picture,
// and asked for the running status that `list_shaders` answers. Defined in
// store_shaders.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <utility>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"
#include "ovanti-zelmor/video/mixes/shaders.hpp"
#include "ovanti-zelmor/video/mixes/window_reports.hpp"
#include "video-depth/service.hpp"
#include "zelmor-api-rings/wall.hpp"
#include "zelmor-api/shaders/library.hpp"
#include "zelmor-api/shaders/mixes.hpp"

namespace zelmor::plane::parts {

// A look's file, resolved as the engine reads it, and its language.
struct LookFile {
  std::filesystem::path path;
  bool glsl = false;
};

class Shaders {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using FrameRings = std::map<std::string, zelmor_api::video::FrameRing, std::less<>>;

  // The service on the router's live cells and the depth model (none: not
  // set up on this hub), on the GPU device start-up opened or told why it
  // could not (none: it opens one when an engine first needs it).
  void make(std::shared_ptr<zelmor_video::live::Live> live, std::shared_ptr<zelmor_video_depth::Service> depth,
            std::optional<std::expected<zelmor_video::gpu::Gpu, std::string>> gpu);
  // The service as it stands, to read; made by `make`.
  const video_mixes::Shaders& service() const { return *shaders_; }
  std::function<void()> status_waiter() const { return shaders_->status_waiter(); }
  // The video windows' reports; the window side holds a copy and registers
  // its reporters in it.
  const video_mixes::WindowReports& window_reports() const { return window_reports_; }
  // Polls the service (`asks` null: no answers to retry prompts); true when
  // an engine was released after a stop and the video is to be applied again.
  bool poll(Instant now, const retry::Asks* asks);

  // Who reads which channel of these mixes and outputs now.
  video_mixes::Readers readers(const std::vector<zelmor_api::shaders::VideoMix>& mixes,
                               const std::vector<zelmor_api::shaders::VideoOutput>& outputs) const {
    return shaders_->readers(mixes, outputs, {});
  }

  // ---- the hold on the engine ----
  // The engine is kept while anything reads a picture, and for 2 s (in
  // whole seconds) after the first look that found nothing read.
  void settle_hold(bool picture, Instant now);
  // At a plane turn: whether the video is to be applied again, because a
  // picture is now read or no longer held, or an engine that should run
  // does not (and no failed start waits for its retry).
  bool follow(const video_mixes::Readers& readers, Instant now);
  // An input or output being switched off: the hold is settled at once;
  // whether the video is to be applied again.
  bool settle_switched_off(const video_mixes::Readers& readers);

  // ---- what the engine is handed ----
  // The running setup handed over at the hub's frame rate (the engine
  // started or stopped by the hold); the previews it answers.
  std::vector<video_mixes::Preview> apply(const std::vector<zelmor_api::shaders::VideoMix>& mixes,
                                          const std::vector<zelmor_api::shaders::VideoOutput>& outputs,
                                          const std::vector<video_mixes::Channel>& channels,
                                          const std::optional<std::filesystem::path>& base, std::uint32_t fps);
  // One look's setting handed on its own (`video_mixes::Shaders::set_value`).
  void hand_value(const zelmor_video::engine::ValueEdit& edit) { shaders_->set_value(edit); }
  // The window's device taken for the engines (one on another device
  // stops; the caller applies again right after).
  void share(video_mixes::Device device) { shaders_->share(std::move(device)); }
  // A look's live routes moved to its new name.
  void rename_cells(std::string_view mix_name, const zelmor_api::shaders::VideoMix* mix,
                    std::string_view old_name, std::string_view new_name) {
    shaders_->rename_cells(mix_name, mix, old_name, new_name);
  }
  // What the mix worker hands over once it runs: the program every engine
  // hears, the slot mixes' program tapes the video mixes' audio is heard
  // from at the next apply, and the meters the level drives read (a
  // running engine's too).
  void hear_program(const ovanti_mix::ProgramTape& tape) { shaders_->hear_program(tape); }
  void hear_mix_tapes(std::shared_ptr<ovanti_mix::SumTapes> tapes) { shaders_->mix_tapes = std::move(tapes); }
  void set_meters(std::shared_ptr<const video_mixes::LevelMeters> meters) { shaders_->set_meters(std::move(meters)); }
  // The audio mixes the video mixes go with heard, by name, each from its
  // slot's program tape (`main`'s is the service's own).
  void hear_mixes(const std::vector<routing::MixSlots>& mixes, const mixes::Crossings& crossings) {
    shaders_->hear = mix_audio(mixes, crossings);
  }
  // The level feeds, the tempo and the quantum, handed only when they
  // differ from those last handed; a positive quantum also becomes the
  // clips' beats per bar.
  void hand_feeds(std::vector<video_mixes::LevelFeed> feeds, double tempo, double quantum);
  // The mixes' and outputs' pictures for the wall, only while the window
  // shares the engine's device (empty before): an output shows its replay,
  // else its mix, else black.
  std::pair<FrameRings, FrameRings> wall_rings(const std::vector<zelmor_api::shaders::VideoMix>& mixes,
                                               const std::vector<zelmor_api::shaders::VideoOutput>& outputs) const;

  // ---- the depth model ----
  // The model's service; none: not set up on this hub.
  const std::shared_ptr<zelmor_video_depth::Service>& depth() const { return depth_; }
  // An install was asked: `listed` shows the model from then on.
  void want_depth() { depth_wanted_ = true; }
  // Asks the service for the model; answers where it stands now (ops_depth.cpp).
  std::expected<zelmor_api::shaders::DepthModelStatus, ovanti_api::ApiError> install_depth_model();
  // The answer of `list_shaders` with the windows' reports on its outputs;
  // its files and libraries are the caller's.
  zelmor_api::shaders::ShaderList listed(const std::vector<zelmor_api::shaders::VideoMix>& mixes,
                                         const std::vector<zelmor_api::shaders::VideoOutput>& outputs,
                                         const std::optional<std::filesystem::path>& base,
                                         const std::optional<std::string>& mix) const;

 private:
  std::map<std::string, video_mixes::AudioSource> mix_audio(const std::vector<routing::MixSlots>& mixes,
                                                            const mixes::Crossings& crossings) const;

  struct HandedFeeds {
    std::vector<video_mixes::LevelFeed> feeds;
    double tempo = 0;
    double quantum = 0;
    bool operator==(const HandedFeeds&) const = default;
  };

  std::unique_ptr<video_mixes::Shaders> shaders_;
  video_mixes::WindowReports window_reports_;
  std::shared_ptr<zelmor_video_depth::Service> depth_;
  bool depth_wanted_ = false;
  std::optional<HandedFeeds> feeds_handed_;
};

}  // namespace zelmor::plane::parts
