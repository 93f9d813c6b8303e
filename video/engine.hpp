// The video engine as the render thread owns it: the sources it reads, the
// mixes it renders with their input slots and looks, the audio the looks
// hear, and the shader build thread. A new setup is matched against what
// runs, so that every source, mix, slot, look and live value that is still
// there keeps its state and only what changed is built again.
//
// `engine` (`Engine::with_live`, `set`, which keeps every source (its
// `import::Source` too), mix, slot, look and live cell still named, audio
// mixes opened once into `audio_pending`, `set_audio`, `wire_cells`,
// `build_off_thread`, `take_programs`, `reload`, `Output::resolve` and
// `follow_swaps`: amounts with their cells, a shader's own amount bypassing,
// idle times and the reset after more than a second off, cuts and
// beat-measured fades from the route cells, and the main source) and `status`
// (`status_into`, refreshed in place, allocation-free when nothing changed).
// The render turn (`turn.cpp`: `Engine::render` with a `Turn` — wake request,
// clock function, `now`, busy and due flags — and the frame pick
// `Engine::step`: display ticks through `Jitter` when a reader paces the mix's
// pool with a period above 0, else new main frames, or the 60-a-second tick
// while busy): per mix follow the swaps, skip a lazy mix nobody reads or one
// whose look waits, import each source once a turn (only the
// first slot's while no look is live), size from the rules (the
// larger candidate, ties to the later; with no source 1920×1080, or a
// preview's size when only the window's previews read the mix), parameters by
// drive (fixed, controller, OSC, level with range and smoothing, beat phases;
// events fire once), slot crossfades, the look chain with amount blends (a
// last look at full amount draws straight into the picture), a pool of six
// pictures, one command list "zelmor-video frame" and one submit, then
// the pushes. Buffers that do not persist, and all of a look's buffers on a
// reset, are cleared by an upload of zeros. A turn that finds two of its
// frames still on the device draws nothing (`MAX_IN_FLIGHT`): a slower device
// gets no queue to fall behind in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-time/host_time.hpp"
#include "video-in/jitter.hpp"
#include "video-in/ring.hpp"
#include "video/audio.hpp"
#include "video/audio_in.hpp"
#include "video/builder.hpp"
#include "video/depth.hpp"
#include "video/frame.hpp"
#include "video/import.hpp"
#include "video-live/live.hpp"
#include "video/setup.hpp"
#include "video/status.hpp"
#include "video/timing.hpp"
#include "video/watch.hpp"

namespace zelmor_video::engine {

using zelmor_video_in::ring::FrameRef;
using ovanti_time::HostTime;

// What the beat clock gives for one host time.
struct Clock {
  HostTime at;
  // Since the hub started.
  double seconds = 0;
  // Since the start of the timeline.
  double beat = 0;
  double tempo = 120;
  // Beats a bar.
  double quantum = 4;
  double aligned = 0;
  bool operator==(const Clock&) const = default;
};

using ClockFn = std::function<Clock(HostTime)>;

// What the render thread hands one render turn.
struct Turn {
  // The earliest host time some mix asked to be woken at.
  std::optional<HostTime> wake;
  ClockFn clock;
  HostTime now;
  // Raised by the turn when some mix changes by itself.
  bool busy = false;
  // The render thread's own tick is due.
  bool due = false;
};

// Where one image input of a look reads from, as the mix's resolving
// decided: a slot or an earlier look by index, the picture handed down the
// chain, or black.
struct Read {
  enum class From : std::uint8_t { Slot, Look, Chain, None };
  From from = From::None;
  std::size_t index = 0;
  bool operator==(const Read&) const = default;
};

// An amount below a 256th counts as off.
float clamp_amount(float amount);

struct Node {
  NodeSetup setup;
  std::uint64_t id = 0;
  // Only while no build thread runs.
  std::optional<Watch> watch;
  std::optional<Ready> program;
  std::optional<ShaderError> error;
  // Made while a build thread runs: waits for its first result.
  bool waits = false;
  float amount = 0;
  std::optional<std::chrono::steady_clock::time_point> idle_since;
  // One per parameter of the setup's order; none where no live drive.
  std::vector<std::shared_ptr<live::Cell>> cells;
  // For each parameter the program declares, the place of its setting in
  // `setup.params` (`kNoSetting`: none), bound when the program or the
  // setup changes so that a turn never looks a setting up by name.
  static constexpr std::size_t kNoSetting = ~std::size_t{0};
  std::vector<std::size_t> settings;
  std::shared_ptr<live::Cell> amount_cell;
  std::vector<float> smoothing;
  // Set by the mix's resolving.
  std::vector<Read> reads;
  std::optional<std::size_t> depth_slot;
  // Set by the render turn.
  bool ran = false;
  // The shader's own amount parameter is (near) zero.
  bool bypassed = false;
  // Back after more than a second off: its persistent buffers are cleared.
  bool reset = false;
  // Last turn's amount and bypass, to tell when the look went idle.
  float last_amount = 0;
  bool last_bypassed = false;
  struct Smoothed {
    bool has = false;
    float value = 0;
    double seconds = 0;
  };
  std::vector<Smoothed> levels;
  // Whether each parameter was at or above one half last turn.
  std::vector<bool> high;
  gpu::BufferRef amount_buffer;
  float amount_written = std::numeric_limits<float>::quiet_NaN();
  gpu::Binds amount_binds;
  timing::NodeTime gpu_time;
  timing::NodeTime cpu_time;

  // A node of the look; with its own watch it compiles at once.
  static Node make(const gpu::Gpu& gpu, std::uint64_t id, NodeSetup setup, bool own_watch);

  // Installs a build: a good one replaces the program, a failure is kept
  // beside the program that still runs.
  void take(Built built);
  void bind_settings();
  // The setting of the program's parameter `i`; none when it has none.
  const ParamSetup* setting(std::size_t i) const {
    return i < settings.size() && settings[i] != kNoSetting ? &setup.params[settings[i]] : nullptr;
  }
  // Its live cell, when the setting has one.
  const std::shared_ptr<live::Cell>* cell_of(std::size_t i) const {
    return i < settings.size() && settings[i] < cells.size() ? &cells[settings[i]] : nullptr;
  }

  NodeStatus status() const;
};

struct InputSlot {
  SlotSetup setup;
  std::optional<std::size_t> src;
  std::shared_ptr<live::RouteCell> cell;
  // The route generation last followed.
  std::uint64_t generation = 0;
  // The fade's position while one runs.
  std::optional<float> fade;
  enum class Fading : std::uint8_t { None, Starting, Running };
  Fading fading = Fading::None;
  // Where a fade comes from: a source, this slot's own earlier fade
  // (`from_fade`), or black.
  std::optional<std::size_t> from;
  bool from_fade = false;
  double start = 0;
  double length = 0;
  // (source, version) shown last for the current and the `from` side.
  std::array<std::optional<std::pair<std::size_t, std::uint64_t>>, 2> shown;
  // [0] the fade draws into it; [1] holds an interrupted fade's picture.
  std::array<std::optional<gpu::Target>, 2> fade_targets;
  gpu::BufferRef fade_buffer;
  float fade_written = std::numeric_limits<float>::quiet_NaN();
  gpu::Binds binds;
  std::optional<std::size_t> depth_source;
};

struct Src {
  std::string name;
  FrameRing ring;
  import::Source import;
  // The frame last imported, and the count of imports.
  std::optional<FrameRef> last;
  std::uint64_t version = 0;
  // The turn it was last looked at; each source imports once a turn.
  std::uint64_t ingested = 0;
  bool depth_wanted = false;
  std::uint64_t depth_turn = 0;
  std::uint64_t depth_have = 0;
  std::optional<gpu::Target> depth_map;
  gpu::ViewRef depth_view;
  import::Wrappers depth_wrappers;
  std::shared_ptr<depth::DepthSlot> depth = std::make_shared<depth::DepthSlot>();

  Src(std::string name, FrameRing ring) : name(std::move(name)), ring(std::move(ring)) {}
};

struct Output {
  std::string name;
  std::vector<InputSlot> slots;
  std::vector<Node> nodes;
  zelmor_video_in::jitter::Jitter jitter;
  // Per look: its result target and its amount blend's target.
  std::vector<std::array<std::optional<gpu::Target>, 2>> targets;
  std::vector<frame::GpuFrame> pictures;
  std::string audio;
  gpu::Binds binds;
  std::vector<gpu::ViewRef> slot_pictures;
  std::vector<gpu::ViewRef> node_pictures;
  std::vector<SizeRule> sizes;
  FrameRing ring;
  std::optional<std::size_t> main;
  std::optional<FrameRef> last_shown;
  std::optional<FrameRef> held;
  // The display tick it last rendered for.
  HostTime last_tick;
  // The size its pictures last rendered at.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  std::uint64_t frames = 0;
  bool needs_resolve = true;
  // Renders at its next chance even when nothing else changed.
  bool redraw = true;
  bool lazy = false;
  bool previewed = false;

  Output(std::string name, FrameRing ring, bool lazy)
      : name(std::move(name)), ring(std::move(ring)), lazy(lazy) {}

  // Works out where every look's image inputs and depth read from.
  void resolve();
  // Brings amounts, bypasses and idle times up to date and follows the
  // slots' live routes whose generation moved; true when the mix changed.
  bool follow_swaps(const std::vector<Src>& sources,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  OutputStatus status(const std::vector<Src>& sources, bool timing) const;
};

class Engine {
 public:
  static constexpr std::chrono::milliseconds LOOK_EVERY{250};
  // Frames submitted and not yet done on the device at most: a device
  // slower than the outputs' rate gets no deeper queue, which every read of
  // the device would wait behind; the turns skip until it has caught up.
  static constexpr std::size_t MAX_IN_FLIGHT = 2;

  // An engine on the shared device and live cells; it does not fail.
  static Engine with_live(gpu::Gpu gpu, std::shared_ptr<live::Live> live);

  // One render turn: every mix that is due is drawn and pushed into its
  // frame pool, with one submit. Render thread only.
  void render(Turn& turn);
  // Whether the mix renders this turn and with which clock.
  std::optional<Clock> step(Turn& turn, Output& output);
  // Read and cleared by the render thread.
  bool take_status_changed() { return std::exchange(status_changed_, false); }
  std::uint64_t turn() const { return turn_; }

  // Applies a setup, keeping whatever matches.
  void set(const Setup& setup);
  // One look's setting put where it stands, relative to the setup applied
  // last: nothing is matched or built again, and the mix draws anew. False
  // when the places name no setting. Allocates nothing.
  bool set_value(const ValueEdit& edit);
  // The program audio, under the empty name.
  void set_audio(std::shared_ptr<audio::AudioIn> audio_in);
  // Starts the shader build thread unless one runs.
  void build_off_thread();
  // What wakes the render thread on a new source frame or a mix's pacing.
  void wake_with(std::function<void()> wake);

  // Installs the builds the build thread finished, when its results are
  // free; true when any was taken. Never waits.
  bool take_programs();
  // Without a build thread: looks at every look's file; true when any took
  // a new build.
  bool reload();

  // Brings the status list up to date in place; true when anything
  // changed. Allocates nothing when nothing did.
  bool status_into(std::vector<OutputStatus>& list) const;

  const std::vector<Src>& srcs() const { return srcs_; }
  std::vector<Src>& srcs() { return srcs_; }
  std::vector<Output>& outputs() { return outputs_; }
  const std::vector<Output>& outputs() const { return outputs_; }
  const std::vector<std::pair<std::string, audio::Audio>>& audio() const { return audio_; }
  const std::vector<std::pair<std::string, std::shared_ptr<audio::AudioIn>>>& audio_pending() const {
    return audio_pending_;
  }
  const std::optional<Builder>& builder() const { return builder_; }
  const std::shared_ptr<depth::Depths>& depths() const { return depths_; }
  std::uint64_t next_node() const { return next_node_; }

 private:
  Engine(gpu::Gpu gpu, std::shared_ptr<live::Live> live) : gpu_(std::move(gpu)), live_(std::move(live)) {}
  void wire_cells();
  Wanted wanted() const;

  std::vector<Src> srcs_;
  std::vector<Output> outputs_;
  // The audio mixes' textures; `audio_pending_` holds inputs opened but not
  // yet made into them (the render turn does).
  std::vector<std::pair<std::string, audio::Audio>> audio_;
  std::vector<std::pair<std::string, std::shared_ptr<audio::AudioIn>>> audio_pending_;
  std::optional<timing::Timing> timing_;
  gpu::Gpu gpu_;
  std::shared_ptr<live::Live> live_;
  std::shared_ptr<depth::Depths> depths_ = depth::Depths::make();
  std::shared_ptr<zelmor_video_in::ring::Listener> wake_;
  std::optional<Builder> builder_;
  std::uint64_t next_node_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_look_;
  struct Push {
    frame::GpuFrame picture;
    std::size_t mix = 0;
    HostTime at;
  };
  // Pictures finished this turn, pushed into the mixes' pools after the submit.
  std::vector<Push> pushes_;
  // The submissions of the frames still on the device, oldest first.
  std::vector<std::uint64_t> in_flight_;
  std::uint64_t turn_ = 0;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> zeros_;
  bool status_changed_ = false;
  // Set by a mix's render within a turn.
  struct Drawing;
  void draw(Drawing& d, std::size_t mix, const Clock& clock);
  // The steps of `render` and `draw`, in their order (turn.cpp).
  struct LookDraw;
  void begin_turn();
  Src* depth_source(Output& output, const Node& node);
  bool ingest(Drawing& drawing, Output& output);
  void take_depth_maps(const gpu::Gpu& gpu, Output& output);
  std::pair<bool, bool> write_params(Drawing& drawing, Output& output, const Clock& clock);
  void render_output(Turn& turn, Drawing& drawing, std::size_t mix,
                     std::chrono::steady_clock::time_point instant);
  void submit_turn(Drawing& drawing);
  void slot_pictures(Drawing& d, Output& output);
  audio::Audio* hear(const gpu::Gpu& gpu, Output& output);
  void run_passes(Drawing& d, std::size_t mix, std::size_t look_index, Ready& ready, const LookDraw& look,
                  const gpu::ViewRef& result, const std::array<gpu::ViewRef, 9>& reads,
                  const gpu::ViewRef& depth, const gpu::ViewRef& chain);
  gpu::ViewRef blend_amount(Drawing& d, std::size_t mix, std::size_t look_index, Output& output, Node& node,
                            bool last, const frame::GpuFrame& picture, const gpu::ViewRef& result,
                            const gpu::ViewRef& chain);
  gpu::ViewRef draw_look(Drawing& d, std::size_t mix, std::size_t look_index, Output& output,
                         const LookDraw& look, const gpu::ViewRef& chain);
};

}  // namespace zelmor_video::engine
