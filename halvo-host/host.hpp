// The host library's format-neutral surface: the plug-in descriptor, the
// error every fallible call returns, parameters and their normalizer, the
// parameter-change hand-off to the audio thread, and the two interfaces each
// format implements: the loaded instance and its real-time processor.
//
// One format-neutral surface (`host`: `PluginInstance`, `AudioProcessor`,
// `PluginDescriptor`, `HostError`, `ParamInfo`, the `Normalizer`, the
// parameter-change ring of `ParamChange`s, `Host::load`), the notices a
// plug-in raises and their ring (`notice`), the block's buffers and events
// (`process`), channel-voice messages from UMP (`midi`), which thread made the
// first live instance of a plug-in file (`binary`: `Lease`, `first_thread`),
// and an instance made again elsewhere (`replica`). CLAP (`clap`) is declared
// from its published C interface in `clap/abi.hpp` (layouts pinned by
// `static_assert`); a file's entry is opened and initialised once while
// anything holds it (`entry`), after `loadable` has read its ELF headers
// (class, byte order, machine, type, and every segment within the file's size:
// the loader would fault the process on a file cut short) and refused it in
// words when it is no whole shared object for this machine, as `module` does
// for a VST3 bundle's library; `probe` lists a file's classes;
// `ClapPluginInstance` (`instance`, with `params`, `state`, `ports`) runs on
// its home thread, the host object "Halvo" (`host`) turns the plug-in's calls
// from any thread into flags and messages that `pump` drains, and offers
// `clap.timer-support` and `clap.posix-fd-support`, whose timers and
// descriptors (`chores`) `pump` runs without waiting; its editor (`gui`:
// `ClapEditor` in the host's window, floating, or embedded in a caller's X11
// window, with `attach`) is opened, fitted and, once the user closed its
// window or the plug-in said its GUI closed, let go of by `pump` with an
// `EditorClosed` notice. The host's editor window (`editor_window`:
// `EditorWindow`, "Halvo — Plugin", content of at least 200 × 120 at (140,
// 140), opened on the main thread only) is an X11 top-level window on a
// display connection of its own (`x11`: the close button unmaps it, shown or
// minimised read from the map state and `WM_STATE`, fitted to its last child)
// or, for tests, a row in a table they drive (`headless`); the display is
// asked for before a plug-in makes its GUI, since some fault making one
// without; `ClapAudioProcessor` (`process`, with the output list
// `NoticeWriter`) runs a block on the audio thread without locking or
// allocating. VST3 (`vst3`) is declared from its published interfaces in
// `vst3/abi.hpp` (vtable order, interface ids in the non-Windows byte order,
// the structures down to the 48-byte `Event`, layouts pinned by
// `static_assert`), with counted references and the frame of the host's own
// objects in `com`. A bundle's Linux library
// (`<name>.vst3/Contents/x86_64-linux/<name>.so`, or a plain `.so`) is opened
// once while anything holds it (`module`), its `ModuleEntry` called right
// after opening and its `ModuleExit` right before closing; `probe` lists its
// audio-effect classes by their 32-digit class ids. `editor` holds a view
// (`Vst3Editor`, in the host's window or a caller's X11 window) with its
// `Vst3PlugFrame`, which applies the view's own resizes and sends them through
// the handler channel, and is Linux's run loop for the view (its timers and
// descriptors run from the instance's `pump`). The catalogue of installed
// plug-ins: the library's own `config.toml` (`config`: `Config`, extra folders
// per format, `search_paths_for` with `~/.clap`, `/usr/lib/clap`,
// `/usr/local/lib/clap` and the same three for `.vst3` first) and `catalog`
// (`scan_dir` to depth 8 with extensions in any case, `CatalogCache` in
// `catalog-cache.json` keyed by bundle path and whole-second modification
// time, written beside its place and renamed in,
// `PluginCatalog::load_or_scan_in`, which hands the bundles to probe to one
// `Prober` at once: `probe_here` in this process unless told otherwise); both
// files live in `$XDG_DATA_HOME/halvo/` (`HALVO_CONFIG` names another
// configuration). `Vst3PluginInstance` (`instance`) holds the component, its
// processor, the edit controller (separate or the component itself), the host
// application "Halvo" and the module, and tears them down in a fixed order;
// `params` lists parameters, builds `Normalizer::from_controller` and keeps
// the `PendingParams` of an inactive instance; `state` is the `HostStream`;
// `handler` turns the controller's calls from any thread into a channel that
// `pump` drains (`HandlerQueue::drain`) into notices, edits for the processor
// and pending changes. `Vst3AudioProcessor` (`process`, with the queues of
// `param_changes` and the list of `event_list`) turns each block's changes,
// MIDI-mapped controllers, notes, expressions and transport into the plug-in's
// structures without locking or allocating, and its output changes into
// notices; the host's changes it took go back through a ring that `pump` hands
// to the edit controller, whose values the host reads. Its tests load test
// plug-ins built beside them as `.clap` files and `.vst3` bundles (among them
// a CLAP and a VST3 with a fixed-size X11 editor painted from its host-run
// timer; and CLAP plug-ins built in), and Debian's `zam-plugins` (CLAP and
// VST3) when installed. The program's `plugins` module is its one user.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "halvo-host/notice.hpp"
#include "halvo-host/process.hpp"
#include "ovanti-rt/spsc.hpp"

namespace halvo_host::replica {
struct Replica;
}
namespace halvo_host::vst3::abi {
class IEditController;
}

namespace halvo_host::host {

enum class PluginFormat : std::uint8_t { Vst3 = 0, Clap = 1 };

// "Vst3" or "Clap".
std::string_view debug_text(PluginFormat f);

// One plug-in class inside a plug-in file.
struct PluginDescriptor {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> vendor;
  std::optional<std::string> version;
  bool operator==(const PluginDescriptor&) const = default;
};

// {"id":…,"name":…,"vendor":…,"version":…}, compact, absent ones as null.
std::string to_json_text(const PluginDescriptor& d);
void to_json(nlohmann::json& j, const PluginDescriptor& d);
// Reads the object form or the four-element array form.
std::expected<PluginDescriptor, std::string> descriptor_from_json(const nlohmann::json& j);

struct HostError {
  enum class Kind : std::uint8_t { Unsupported, Load, Preset, Other };
  Kind kind = Kind::Other;
  PluginFormat format = PluginFormat::Clap;  // Unsupported only
  std::string text;

  static HostError unsupported(PluginFormat f) { return {Kind::Unsupported, f, {}}; }
  static HostError load(std::string t) { return {Kind::Load, PluginFormat::Clap, std::move(t)}; }
  static HostError preset(std::string t) { return {Kind::Preset, PluginFormat::Clap, std::move(t)}; }
  static HostError other(std::string t) { return {Kind::Other, PluginFormat::Clap, std::move(t)}; }

  // The display text: "failed to load plugin: …" for `Load`, and so on.
  std::string message() const;
  bool operator==(const HostError&) const = default;
};

template <typename T>
using Result = std::expected<T, HostError>;
using Status = std::expected<void, HostError>;

struct ParamInfo {
  std::uint32_t id = 0;
  std::string name;
  std::string module;
  double min = 0;
  double max = 0;
  double default_value = 0;
  bool stepped = false;
  bool read_only = false;
  bool hidden = false;
  bool bypass = false;
  bool automatable = false;
  bool modulatable = false;
  bool operator==(const ParamInfo&) const = default;
};

struct PresetInfo {
  std::string name;
  std::optional<std::string> location;
  std::uint32_t program_list = 0;
  std::uint32_t program_index = 0;
  bool operator==(const PresetInfo&) const = default;
};

struct Linear {
  double min = 0;
  double max = 0;
  bool operator==(const Linear&) const = default;
};
// The plain values at normalized k/32 for k = 0..32.
struct Table {
  std::array<double, 33> points{};
  bool operator==(const Table&) const = default;
};
using Curve = std::variant<Linear, Table>;

// Plain values to 0..1 and back without asking the plug-in; allocation-free
// lookups, so the audio thread may use its own copy.
struct Normalizer {
  std::vector<std::uint32_t> ids;  // ascending, no duplicates
  std::vector<Curve> curves;       // the curve of ids[i]

  // Every parameter's [min, max]; of equal ids the first wins.
  static Normalizer linear(const std::vector<ParamInfo>& params);
  // A VST3 controller's parameters: stepped and straight ones linear, any
  // other as a table of 33 points; empty without a controller.
  static Normalizer from_controller(vst3::abi::IEditController* controller);
  // Sorted by id, the first of equal ids kept.
  static Normalizer from_pairs(std::vector<std::pair<std::uint32_t, Curve>> pairs);
  double normalize(std::uint32_t id, double plain) const;
  // `x` in 0..1.
  double denormalize(std::uint32_t id, double x) const;
  bool operator==(const Normalizer&) const = default;
};

struct ParamChange {
  double value = 0;  // plain value
  std::uint32_t id = 0;
  std::uint32_t offset = 0;  // sample offset in the next block

  // Into an instance's producer while it is active.
  static Status queue(ovanti_rt::Producer<ParamChange>* producer, ParamChange change);
  bool operator==(const ParamChange&) const = default;
};

using ParamProducer = ovanti_rt::Producer<ParamChange>;
using ParamConsumer = ovanti_rt::Consumer<ParamChange>;
inline constexpr std::size_t kParamRingCapacity = 1024;

struct EventSupport {
  bool midi_controllers = false;
  bool notes = false;
};

// A native window an editor is embedded in.
struct WindowHandle {
  enum class Kind : std::uint8_t { AppKit, X11, Win32 };
  Kind kind = Kind::X11;
  std::uintptr_t handle = 0;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct VoiceInfo {
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;
  bool operator==(const VoiceInfo&) const = default;
};

// The real-time side of an activated instance; audio thread only.
class AudioProcessor {
 public:
  virtual ~AudioProcessor() = default;
  virtual Status start_processing() = 0;
  virtual void stop_processing() = 0;
  virtual void process(const process::ProcessBlock& block) = 0;
  // Delivers the queued parameter changes with no audio, for a processor
  // that no block runs: the plug-in holds them, and its state carries them.
  // Called in the audio thread's stead, never at the same time as `process`.
  virtual void flush() {}
};

// One loaded plug-in instance, used on its home thread (the editor calls on
// the main thread).
class PluginInstance {
 public:
  virtual ~PluginInstance() = default;

  virtual Result<std::unique_ptr<AudioProcessor>> activate(double sample_rate, std::uint32_t max_frames) = 0;
  virtual void deactivate() = 0;
  virtual EventSupport event_support() const = 0;
  virtual ParamProducer* param_producer() = 0;
  virtual std::optional<ParamProducer> take_param_producer() = 0;
  virtual Status send_param_change(ParamChange change);
  virtual Status set_param(std::uint32_t id, double value) = 0;
  virtual Status set_param_normalized(std::uint32_t id, double normalized);
  virtual Normalizer normalizer();
  virtual std::vector<ParamInfo> params() = 0;
  virtual std::optional<double> param_value(std::uint32_t id) = 0;
  virtual std::optional<std::string> param_value_to_text(std::uint32_t id, double value) = 0;
  virtual std::optional<double> param_text_to_value(std::uint32_t id, std::string_view text) = 0;
  virtual std::vector<PresetInfo> presets();
  virtual Status load_preset(std::string_view preset);
  virtual Result<std::vector<std::uint8_t>> save_state() = 0;
  virtual Status load_state(std::span<const std::uint8_t> bytes) = 0;
  virtual std::uint32_t latency() = 0;
  virtual std::optional<VoiceInfo> voice_info();
  virtual Status open_editor() = 0;
  virtual Result<Size> open_editor_in(WindowHandle parent) = 0;
  virtual std::optional<Size> editor_size() = 0;
  virtual Result<Size> resize_editor(std::uint32_t width, std::uint32_t height) = 0;
  virtual void close_editor() = 0;
  virtual void pump() = 0;
  virtual std::vector<notice::Notice> take_notices() = 0;
  virtual Result<replica::Replica> replica() = 0;
  virtual std::filesystem::path binary() const = 0;
};

// A catalogued plug-in: the file, the class inside it, and its format.
struct PluginRef {
  std::filesystem::path path;
  PluginDescriptor descriptor;
  PluginFormat format = PluginFormat::Clap;
};

struct Host {
  // A new, inactive instance of the catalogued plug-in, in its format.
  static Result<std::unique_ptr<PluginInstance>> load(const PluginRef& plugin);
};

}  // namespace halvo_host::host
