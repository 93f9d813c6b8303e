// The video setup: the store's part that owns this machine's video outputs
// and the list written back as its `[[video]]` tables, the running vibe's
// looks, and the mark of an input or output being switched off. With the
// routing's video mixes (which the routing keeps) they change only
// together, through the store's `install_video`, which compares before it
// applies; the running video mixes are never kept, they are joined from
// the routing's mixes and the looks on demand. Defined in video_setup.cpp;
// the operations that make and edit video mixes and outputs are the
// store's (ops_video_edits.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/documents/doc.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "zelmor-api/shaders/mixes.hpp"

namespace zelmor::plane::parts {

class Routing;

class VideoSetup {
 public:
  // The looks, by mix.
  const std::vector<zelmor_api::shaders::VideoMix>& looks() const { return looks_; }
  // The renames carried into the looks in place, without applying (the
  // caller puts the video in place after): the video inputs fed by channel
  // `from` fed by `to` (both full ids), a look that was on mix `from` put on
  // `to`, and the audio mix `from` heard as `to`.
  void repoint_inputs(std::string_view from, std::string_view to);
  // The same in the routing's video mixes too: their slots fed by `from`
  // fed by `to` (ops_rename.cpp).
  void repoint_video(Routing& routing, std::string_view from, std::string_view to);
  void rename_mix(std::string_view from, std::string_view to);
  void rename_audio(std::string_view from, std::string_view to);
  void set_looks(std::vector<zelmor_api::shaders::VideoMix> looks) { looks_ = std::move(looks); }
  // Where an edited look differs from the one it replaces in one value
  // only: its place on its mix's chain and the setting's place among its
  // parameters (none: its amount).
  struct ValuePlace {
    std::size_t look = 0;
    std::optional<std::size_t> param;
  };
  // `edited` put in place of the look of its name on `mix` when the two
  // differ in one value only (a parameter's value, or the amount), and
  // where; none, with nothing changed, otherwise.
  std::optional<ValuePlace> put_value(std::string_view mix, const zelmor_api::shaders::ShaderSlot& edited);
  // This machine's outputs as they are set.
  const std::vector<zelmor_api::shaders::VideoOutput>& outputs() const { return outputs_; }
  // The outputs written back as this machine's `[[video]]` tables.
  const std::vector<zelmor_api::shaders::VideoOutput>& config_video() const { return config_video_; }
  // The outputs as they run.
  std::vector<zelmor_api::shaders::VideoOutput> running_outputs() const;
  // The routing's video mixes with the looks on them, in the routing's
  // order; looks naming a mix the routing lacks are in none.
  std::vector<zelmor_api::shaders::VideoMix> running_mixes(const std::vector<routing::MixSlots>& mixes) const;
  // Whether the looks (their names and shaders) and the outputs equal these.
  bool holds(const std::vector<zelmor_api::shaders::VideoMix>& looks,
             const std::vector<zelmor_api::shaders::VideoOutput>& outputs) const;
  // The looks and outputs replaced, with the routing's `[[video]]` `rows`
  // following the outputs' mixes (rows of outputs this machine lacks stay
  // for the machine that has them); whether the looks changed.
  bool put(std::vector<zelmor_api::shaders::VideoMix> looks, std::vector<zelmor_api::shaders::VideoOutput> outputs,
           std::vector<routing::RoutingVideo>& rows);
  // The outputs as the configuration and the routing's `rows` read them at
  // start, on a reload or when the outputs layer switches.
  void read_outputs(const std::vector<config::MachineVideo>& machine, const std::vector<routing::RoutingVideo>& rows);
  // The same outputs, read without taking them.
  static std::vector<zelmor_api::shaders::VideoOutput> outputs_of(const std::vector<config::MachineVideo>& machine,
                                                                  const std::vector<routing::RoutingVideo>& rows);
  // The configuration's outputs take these in place of the running ones.
  void keep_config_video(const std::vector<zelmor_api::shaders::VideoOutput>& outputs);
  // The configuration's output of that name takes the new one.
  void rename_config_output(const std::string& from, const std::string& to);
  // The looks as the history's documents keep them, and back.
  std::vector<documents::MixLooks> looks_doc() const;
  static std::vector<zelmor_api::shaders::VideoMix> looks_of(const std::vector<documents::MixLooks>& looks);

  // How many times the setup went into the engine.
  void count_applied() { ++applied_; }
  std::uint64_t applied() const { return applied_; }
  // Raised for the length of an operation that switches an input or output
  // off, which settles the engine's hold at once.
  void set_switching_off(bool on) { switching_off_ = on; }
  bool switching_off() const { return switching_off_; }

 private:
  std::vector<zelmor_api::shaders::VideoMix> looks_;
  std::vector<zelmor_api::shaders::VideoOutput> outputs_;
  std::vector<zelmor_api::shaders::VideoOutput> config_video_;
  std::uint64_t applied_ = 0;
  bool switching_off_ = false;
};

}  // namespace zelmor::plane::parts
