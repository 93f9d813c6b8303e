// The one handle through which the video engine reaches the GPU, and the
// mechanics every pass uses: render targets, the bind groups of the one
// layout and their cache, one full-screen draw, pipelines from compiled
// shaders, and pictures read back into memory at any size.
//
// Bindings of every pass: 0 the globals, 1 the first image, 2 the sampler,
// 3 the parameters, 4–11 further images (`blank` where none is given).
//
// `Gpu` (`make` from an instance, `with` on a device: the shared fixed
// resources, the five own pipelines compiled from their WGSL by the shader
// library, `black` and `blank`, a process-unique `GpuId` from 1, the eleven
// `Counts`), `target`, `bind_with`, `Binds` (32 cached bind groups keyed by
// view identity), `pass_timed`, `make_pipeline` ("the GPU refused it: {}"),
// `program_pipelines`, and read-back: `Readback`, `read_format_into`, `read`
// (the map's answer is awaited within the read's 5 s too, and a failed read
// lets the reader's target and buffer go).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/cpu.hpp"
#include "platform/gpu/gpu.hpp"
#include "zelmor-shader/shader.hpp"

namespace zelmor_video::gpu {

namespace device = ovanti_platform::gpu;
using device::Format;
using ViewRef = std::shared_ptr<device::View>;
using BufferRef = std::shared_ptr<device::Buffer>;
using BindGroupRef = std::shared_ptr<device::BindGroup>;
using PipelineRef = std::shared_ptr<device::RenderPipeline>;

// A texture, its default view and its size.
struct Target {
  std::shared_ptr<device::Texture> texture;
  ViewRef view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Tells the `Gpu`s of one process apart; the first is 1.
struct GpuId {
  std::uint64_t value = 0;
  static GpuId mint();
  auto operator<=>(const GpuId&) const = default;
};

// The engine's activity, each counter raised by one where it happens.
class Counts {
 public:
  struct Values {
    std::uint64_t uploads = 0;
    std::uint64_t imports = 0;
    std::uint64_t reused = 0;
    std::uint64_t shared = 0;
    std::uint64_t converted = 0;
    std::uint64_t readbacks = 0;
    std::uint64_t passes = 0;
    std::uint64_t frames = 0;
    std::uint64_t targets = 0;
    std::uint64_t submits = 0;
    std::uint64_t writes = 0;
    bool operator==(const Values&) const = default;
  };

  std::atomic<std::uint64_t> uploads{0};
  std::atomic<std::uint64_t> imports{0};
  std::atomic<std::uint64_t> reused{0};
  std::atomic<std::uint64_t> shared{0};
  std::atomic<std::uint64_t> converted{0};
  std::atomic<std::uint64_t> readbacks{0};
  std::atomic<std::uint64_t> passes{0};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> targets{0};
  std::atomic<std::uint64_t> submits{0};
  std::atomic<std::uint64_t> writes{0};

  // Each counter read on its own: a copy taken while the engine runs may
  // mix adjacent moments.
  Values get() const;
};

// Up to eight extra views of a pass, the i-th at binding 4 + i.
using Extras = std::array<ViewRef, 8>;

class Readback;

// The fields of a `Gpu`, fixed once it is made.
struct GpuState {
  std::string adapter;
  Target black;
  Target blank;
  std::shared_ptr<device::Device> device;
  std::shared_ptr<device::BindGroupLayout> layout;
  std::shared_ptr<device::PipelineLayout> pipeline_layout;
  std::shared_ptr<device::ShaderModule> vertex;
  std::shared_ptr<device::Sampler> sampler;
  PipelineRef copy_rgba;
  PipelineRef copy_bgra;
  PipelineRef uyvy;
  PipelineRef primaries;
  PipelineRef crossfade;
  BufferRef globals;
  BufferRef params;
  GpuId id;
  mutable Counts counts;
};

// Shared and immutable: copies share one state, the last holder releases it.
class Gpu {
 public:
  // The engine's own device, from the first adapter the instance offers.
  static std::expected<Gpu, std::string> make(device::Instance& instance);
  // The engine's resources and its own pipelines on a device that exists.
  static std::expected<Gpu, std::string> with(std::shared_ptr<device::Device> device, std::string adapter);

  const GpuState* operator->() const { return state_.get(); }
  const GpuState& state() const { return *state_; }

  // A 2-D texture labelled "zelmor-video" (a side of 0 becomes 1), usable to
  // copy from and to and to bind, and to render to when `render`.
  Target target(std::uint32_t width, std::uint32_t height, Format format, bool render) const;

  // A bind group on the one layout; absent buffers are the defaults, extras
  // from `count` on and absent ones are `blank`.
  BindGroupRef bind_with(const ViewRef& image, std::span<const ViewRef> extras, std::size_t count,
                         const BufferRef& globals = nullptr, const BufferRef& params = nullptr) const;

  // One full-screen pass into `target`, cleared to (0, 0, 0, 1) first.
  void pass_timed(device::Encoder& encoder, const PipelineRef& pipeline, const BindGroupRef& binds,
                  const ViewRef& target, std::optional<device::TimestampWrites> stamps = std::nullopt) const;

  // The picture at `view` scaled to width × height (0 counts as 1) in the
  // format's byte order, rows top to bottom, tightly packed, into `out`.
  // False, with `out` as it was, when the GPU does not finish within 5 s,
  // the device is lost or the map fails.
  bool read_format_into(Readback& readback, const ViewRef& view, std::uint32_t width, std::uint32_t height,
                        Format format, std::vector<std::uint8_t>& out) const;
  // The one-off read as RGBA bytes.
  std::optional<std::vector<std::uint8_t>> read(const ViewRef& view, std::uint32_t width,
                                                std::uint32_t height) const;

 private:
  explicit Gpu(std::shared_ptr<const GpuState> state) : state_(std::move(state)) {}
  std::shared_ptr<const GpuState> state_;
};

// The engine's device on this machine: the first Vulkan adapter; with
// `validation` (tests) the validation layer too where it is installed, its
// words then giving refusals. `said` hears what the driver says outside any
// refusal. "no GPU adapter: {}" and the reason where there is none. The CPU
// device is no choice here: it runs no user's shader.
std::expected<Gpu, std::string> open_vulkan(std::function<void(std::string_view)> said, bool validation);

// Whether a device meant for the engine asks for timestamp writes: when its
// adapter offers them.
bool wanted_features(const device::AdapterInfo& adapter);

// A render pipeline for the compiled shader into the format, or "the GPU
// refused it: {}" with the device's words (no line).
std::expected<PipelineRef, zelmor_shader::shader::ShaderError> make_pipeline(
    device::Device& device, const std::shared_ptr<device::PipelineLayout>& layout,
    const std::shared_ptr<device::ShaderModule>& vertex, const zelmor_shader::shader::Compiled& shader,
    const std::string& label, Format format);

// One pipeline per pass of a program, in pass order: `Rgba16Float` for a
// pass into a buffer declared float, `Rgba8Unorm` otherwise; the first
// failure ends the list.
std::expected<std::vector<PipelineRef>, zelmor_shader::shader::ShaderError> program_pipelines(
    const Gpu& gpu, const zelmor_shader::shader::Compiled& shader, const std::string& label);

// The bind groups of one user, at most 32, oldest first, keyed by the views'
// identity; the buffers a user passes are always the same and are no part of
// the key.
class Binds {
 public:
  static constexpr std::size_t MAX = 32;
  BindGroupRef get_with(const Gpu& gpu, const ViewRef& image, std::span<const ViewRef> extras,
                        std::size_t count, const BufferRef& globals = nullptr,
                        const BufferRef& params = nullptr);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    ViewRef image;
    Extras extras;
    BindGroupRef group;
  };
  std::vector<Entry> entries_;
};

// What one reader keeps between reads: its target and staging buffer for
// the size and format last asked for, and the bind groups of the last 8
// pictures it read.
class Readback {
 public:
  static constexpr std::size_t MAX_BINDS = 8;
  std::optional<GpuId> made;
  std::vector<std::pair<ViewRef, BindGroupRef>> binds;
  std::optional<Target> target;
  BufferRef buffer;
  std::uint64_t buffer_bytes = 0;
  std::optional<Format> format;
};

// The staging buffer's row pitch for a width: 4 bytes a pixel rounded up to
// the copy alignment.
std::uint32_t read_pitch(std::uint32_t width);

// Lets the CPU device run the engine's own pipelines: registers the modules
// their WGSL compiles to.
void own_on_cpu(device::CpuControl& control);

}  // namespace zelmor_video::gpu
