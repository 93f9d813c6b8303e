// The video setup: the store's part that owns this machine's video outputs
// (`video_outputs_`) and the list written back as its `[[video]]` tables
// (`config_video_`), and puts them, the routing's video mixes and the
// running vibe's looks into the engine. The three lists change only through
// `install_video`, which compares before it applies; the running video
// mixes are never kept, they are joined from the routing and the looks on
// demand. With them the operations that make and edit video mixes and
// outputs. Defined in video_setup.cpp and ops_video_edits.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_video_setup.hpp declares members of Store: include store.hpp"
#endif

public:
// ---- the lists and the engine (video_setup.cpp) ----
// The routing's video mixes with the running vibe's looks on them, in the
// routing's order; looks naming a mix the routing lacks are in none.
std::vector<zelmor_api::shaders::VideoMix> running_mixes() const;
const std::vector<zelmor_api::shaders::VideoOutput>& video_outputs() const {
  return video_outputs_;
}
// The three lists put in place and applied, unless all equal the stored.
void install_video(std::vector<zelmor_api::shaders::VideoMix> looks, std::vector<routing::MixSlots> mixes,
                   std::vector<zelmor_api::shaders::VideoOutput> outputs);
// The stored setup into the engine; never fails.
void apply_video();
// Who reads the running mixes and outputs now.
video_mixes::Readers video_readers() const;
// At every turn: the engine follows its readers, kept 2 s after the last.
void follow_video_readers(Instant now);
// New mixes and outputs, with the configuration's outputs kept in step.
void install_picked(std::vector<routing::MixSlots> mixes,
                    std::vector<zelmor_api::shaders::VideoOutput> outputs);
// New mixes, committed with the routing saved.
StatePatch put_mixes(std::vector<routing::MixSlots> mixes);
// The running video mix of that name, or the refusal naming the routing's.
std::expected<zelmor_api::shaders::VideoMix, ApiError> mix_for(std::string_view name) const;
// A newly added video channel feeds a mix an output shows; the caller
// commits.
void feed_new_video(const std::string& channel);
// How many times the setup went into the engine, for tests.
std::uint64_t video_applied() const {
  return video_applied_;
}
// The outputs written back as this machine's `[[video]]` tables.
const std::vector<zelmor_api::shaders::VideoOutput>& config_video() const {
  return config_video_;
}

// ---- video mix and output edits (ops_video_edits.cpp) ----
std::expected<StatePatch, ApiError> add_video_mix(
    const std::string& name, const std::vector<zelmor_api::shaders::VideoInputSpec>& inputs);
std::expected<StatePatch, ApiError> remove_video_mix(const std::string& name);
std::expected<StatePatch, ApiError> set_mix_inputs(
    const std::string& mix, const std::vector<zelmor_api::shaders::VideoInputSpec>& inputs);
std::expected<StatePatch, ApiError> set_video_mix_audio(const std::string& mix, const std::string& audio);
std::expected<StatePatch, ApiError> add_video_output(const zelmor_api::ZelmorApiAddVideoOutputParams& p);
std::expected<StatePatch, ApiError> remove_video_output(const std::string& name);
std::expected<StatePatch, ApiError> set_video_output(const zelmor_api::ZelmorApiSetVideoOutputParams& p);
// An input or an output switched off or on again.
std::expected<StatePatch, ApiError> set_enabled(const zelmor_api::ZelmorApiSetEnabledParams& p);
std::expected<StatePatch, ApiError> enable_input(const std::string& reference, bool enabled);
// Renames through the one rename machinery (ops_rename.cpp's `follow_rename`).
std::expected<StatePatch, ApiError> rename_video_output(const std::string& output, const std::string& to);
std::expected<StatePatch, ApiError> rename_shader(const std::string& mix, const std::string& slot,
                                                  const std::string& to);

private:
// The outputs as the configuration and the routing read them at start or
// on a reload.
void read_video_outputs(const std::vector<config::MachineVideo>& machine);
// The routing's `[[video]]` rows follow the outputs' mixes.
void video_rows_to_routing();
// The lists replaced and applied.
void put_video(std::vector<zelmor_api::shaders::VideoMix> looks, std::vector<routing::MixSlots> mixes,
               std::vector<zelmor_api::shaders::VideoOutput> outputs);
// Per audio mix whose level drives a look's setting: its meter and the
// channels crossing into it, which stand in while its meter is not fresh.
std::vector<video_mixes::LevelFeed> level_feeds(
    const std::vector<zelmor_api::shaders::VideoMix>& mixes) const;
// The vibe's quantum when it sets one, else the configuration's.
double quantum_in_force() const;
// The level feeds, the tempo and the quantum handed to the engine and the
// clips when they changed: each commit, since an audio mix's members and
// gains and the vibe's quantum change without a video apply.
void follow_feeds(const std::vector<zelmor_api::shaders::VideoMix>& mixes);
// The audio mixes the routing's video mixes go with, by name, each heard
// from its program tape.
std::map<std::string, video_mixes::AudioSource> mix_audio() const;
// The mixes' and outputs' rings registered for the window.
void wall_rings(const std::vector<zelmor_api::shaders::VideoMix>& mixes);
// The configuration's outputs take these in place of the running ones.
// Raised for the length of an operation that switches an input or output
// off, which settles the engine's hold at once.
void set_switching_off(bool on) {
  enabled_flag_ = on;
}
void settle_switched_off(Instant now);
void keep_config_video(const std::vector<zelmor_api::shaders::VideoOutput>& outputs);

std::vector<zelmor_api::shaders::VideoOutput> video_outputs_;
std::vector<zelmor_api::shaders::VideoOutput> config_video_;
std::uint64_t video_applied_ = 0;
struct HandedFeeds {
  std::vector<video_mixes::LevelFeed> feeds;
  double tempo = 0;
  double quantum = 0;
  bool operator==(const HandedFeeds&) const = default;
};
std::optional<HandedFeeds> feeds_handed_;
