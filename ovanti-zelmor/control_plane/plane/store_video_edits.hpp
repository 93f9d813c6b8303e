// The video setup's door: the part of the store that puts the video lists
// (the looks, the routing's video mixes and this machine's outputs, kept by
// parts::VideoSetup and parts::Routing) in place together, applies them to
// the engine and the sources, and makes and edits video mixes and outputs.
// It works on the parts it names and commits through the store's commit;
// the edits that join other concerns (switching an input or output off, the
// renames, a mix's audio) stay with the store. Defined in video_setup.cpp
// and ops_video_edits.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/store_commits.hpp"

namespace zelmor::plane::parts {

class VideoEdits {
 public:
  using Edited = std::expected<StatePatch, ApiError>;
  // The folder relative shader paths are read from; none without one.
  using ShaderBase = std::function<std::optional<std::filesystem::path>()>;
  // The present looked at again once the video went into the engine.
  using KeepPresent = std::function<void()>;

  VideoEdits(Commits& commits, VideoSetup& setup, Routing& routing, Vibe& vibe, Shaders& shaders,
             Videos& videos, const Running& core, const Context& context, const Patches& patches,
             ShaderBase shader_base, KeepPresent keep_present)
      : commits_(commits),
        setup_(setup),
        routing_(routing),
        vibe_(vibe),
        shaders_(shaders),
        videos_(videos),
        core_(core),
        context_(context),
        patches_(patches),
        shader_base_(std::move(shader_base)),
        keep_present_(std::move(keep_present)) {}

  // ---- the video setup (video_setup.cpp) ----
  // The routing's video mixes with the running vibe's looks on them.
  std::vector<zelmor_api::shaders::VideoMix> running_mixes() const;
  // The three lists put in place and applied, unless all equal the stored.
  void install_video(std::vector<zelmor_api::shaders::VideoMix> looks, std::vector<routing::MixSlots> mixes,
                     std::vector<zelmor_api::shaders::VideoOutput> outputs);
  // New looks with the routing's mixes and the outputs as they are.
  void install_looks(std::vector<zelmor_api::shaders::VideoMix> looks);
  // The lists replaced and applied, whatever they compare as.
  void put_video(std::vector<zelmor_api::shaders::VideoMix> looks, std::vector<routing::MixSlots> mixes,
                 std::vector<zelmor_api::shaders::VideoOutput> outputs);
  void apply_video();
  // The level feeds, the tempo and the quantum handed to the engine.
  void follow_feeds(const std::vector<zelmor_api::shaders::VideoMix>& mixes);
  // At every turn: the engine follows its readers, kept 2 s after the last.
  void follow_video_readers(Instant now);
  // New mixes and outputs, with the configuration's outputs kept in step.
  void install_picked(std::vector<routing::MixSlots> mixes,
                      std::vector<zelmor_api::shaders::VideoOutput> outputs);
  // New mixes, committed with the routing saved.
  StatePatch put_mixes(std::vector<routing::MixSlots> mixes);
  // The running video mix of that name, or the refusal naming the routing's.
  std::expected<zelmor_api::shaders::VideoMix, ApiError> mix_for(std::string_view name) const;

  // ---- video mix and output edits (ops_video_edits.cpp) ----
  Edited add_video_mix(const std::string& name,
                       const std::vector<zelmor_api::shaders::VideoInputSpec>& inputs);
  Edited remove_video_mix(const std::string& name);
  Edited set_mix_inputs(const std::string& mix,
                        const std::vector<zelmor_api::shaders::VideoInputSpec>& inputs);
  Edited add_video_output(const zelmor_api::ZelmorApiAddVideoOutputParams& p);
  Edited remove_video_output(const std::string& name);
  Edited set_video_output(const zelmor_api::ZelmorApiSetVideoOutputParams& p);

  // ---- what goes with a removed channel or audio mix (ops_video_edits.cpp) ----
  // The channel `id` (a full id) is gone: the video mixes' slots it fed go,
  // with the looks' binds that read them, and the engine stops showing it.
  // Whether anything changed; the caller commits.
  bool forget_channel(std::string_view id);
  // The audio mix is gone: the video mixes whose levels came from it hear
  // none, and the looks' settings its level drove are driven by none. The
  // caller commits.
  void forget_audio_mix(std::string_view mix);

 private:
  void settle_switched_off(Instant now);

  Commits& commits_;
  VideoSetup& setup_;
  Routing& routing_;
  Vibe& vibe_;
  Shaders& shaders_;
  Videos& videos_;
  const Running& core_;
  const Context& context_;
  const Patches& patches_;
  ShaderBase shader_base_;
  KeepPresent keep_present_;
};

}  // namespace zelmor::plane::parts
